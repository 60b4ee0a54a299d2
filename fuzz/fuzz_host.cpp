// libFuzzer target: the host's whole path on arbitrary bytes (see
// host_path.h), with the module linked in and the host's own kernel, in a
// scratch directory. A crash, a sanitizer report, an exception other than
// the host's refusals, or a saved file that does not read back aborts the run.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "frame/entry_points.h"
#include "fuzz/host_path.h"
#include "host/lib/filter_module.h"

namespace {

namespace fs = std::filesystem;

// A new directory, in memory where the system has /dev/shm (a save syncs
// its file), removed with its content at exit.
class ScratchDirectory {
public:
    ScratchDirectory() {
        fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string pattern = (base / "pnmfilter-fuzz-host.XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("fuzz_host: cannot make a scratch directory");
            std::abort();
        }
        path_ = pattern;
    }
    ~ScratchDirectory() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const ScratchDirectory scratch;
    static const host::FilterModule module("pnmfilter (linked in)",
                                           host::FilterEntries{DllMain, fltInfo, fltLoad, fltSave});
    std::string problem = hostfuzz::checkHostInput(module, scratch.path(), data, size);
    if (!problem.empty()) {
        std::fprintf(stderr, "fuzz check failed: %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
