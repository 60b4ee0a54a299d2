// Shared helpers of the host tests: temporary folders, files, running
// pnmkit and Netpbm's tools, a reader for plain PNM text, the plug-in.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "host/kernel/bitmap.h"
#include "pnmhost/pnmhost.h"
#include "host/lib/filter_module.h"

namespace hosttest {

// An error as pnmkit words it: "FILE: MESSAGE (STATUS_NAME, STATUS)".
std::string errorLine(const pnmhost::Error& error);

namespace fs = std::filesystem;

// A new folder under the system's temporary folder, removed with its content.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const fs::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    // Names in the folder, sorted.
    std::vector<std::string> names() const;

private:
    fs::path path_;
};

void writeBytes(const std::string& path, const std::string& bytes);
std::string readBytes(const std::string& path);

struct RunResult {
    int exitStatus = -1;  // the exit code, or -1 when killed by a signal
    std::string out;
    std::string err;
};

// Runs a program with arguments (no shell), its output captured.
RunResult run(const std::vector<std::string>& command);
RunResult pnmkit(const std::vector<std::string>& arguments);
// Runs a shell command line.
RunResult shell(const std::string& line);

bool haveNetpbm();

// The built plug-in, loaded once for the test process.
const host::FilterModule& plugin();

// An image as its samples: width × height × channels values (channels 1 for
// PBM and PGM, 3 for PPM). PBM samples are 0 black, 1 white.
struct Samples {
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 0;
    int32_t maxValue = 0;   // 1 for PBM
    char kind = 0;          // 'b' PBM, 'g' PGM, 'c' PPM
    std::vector<int> values;
    friend bool operator==(const Samples&, const Samples&) = default;
};

// Parses plain PNM text (P1, P2, P3), as Netpbm's pnmtoplainpnm writes it.
Samples parsePlain(const std::string& text);

// The samples of a bitmap, for the PNM kind that its depth holds: 1 bit as
// PBM (white 1), 8 bits as PGM grey levels, 24 bits as PPM.
Samples samplesOf(const host::Bitmap& bitmap);

// A 24-bit bitmap with a spread of colours, greys, black and white.
std::unique_ptr<host::Bitmap> colourImage(int32_t width, int32_t height);

std::string quote(const std::string& text);

// A filter module whose only working entry point is `save`: its info and
// load refuse every file.
host::FilterModule saveOnlyModule(const char* name, FilterSaveFunction save);

}  // namespace hosttest
