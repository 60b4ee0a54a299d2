/*
 * Gives host tests their scratch folders, byte files, child processes and comparable images.
 * Commands from pnmkit and shell end in run, which sends the child's output to files in a
 * TempFolder and reads them back once the child has ended. Images come down to Samples by two
 * routes, parsePlain for text and samplesOf for bitmaps, which share one sample order and polarity
 * so that results can be compared with ==. The plug-in and the Netpbm check are kept in function
 * statics, so later calls reuse the first result.
 */
#include "host/tests/support/test_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "pnmfilter/kernel.h"

// POSIX leaves this declaration to the program; run passes it on so that children inherit the
// test's environment.
extern char** environ;

namespace hosttest {

std::string errorLine(const pnmhost::Error& error) {
    return error.file() + ": " + error.message() + " (" + pnmhost::statusName(error.status()) + ", " +
           std::to_string(error.status()) + ")";
}

TempFolder::TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "pnmhost-test-XXXXXX").string();
    // mkdtemp overwrites the X's in place, so it needs a writable buffer, and pattern holds the
    // real name only afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempFolder::~TempFolder() {
    // The filesystem calls below take an error code, because an exception leaving a destructor
    // ends the process. The walk restores a directory's permissions before the increment descends
    // into it.
    std::error_code error;
    // Undo permission changes that tests make, so that everything can go.
    for (auto it = fs::recursive_directory_iterator(path_, error); !error && it != fs::end(it); it.increment(error))
        if (it->is_directory(error)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
    // The walk yields only what lies below path_, so the folder itself needs its own call.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, error);
    fs::remove_all(path_, error);
}

std::vector<std::string> TempFolder::names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path_)) names.push_back(entry.path().filename().string());
    // Directory iteration has no specified order.
    std::sort(names.begin(), names.end());
    return names;
}

void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The command must hold at least the program's name, which is looked up in PATH when it has no
// slash.
RunResult run(const std::vector<std::string>& command) {
    // Files, unlike pipes, cannot fill up and block a child while the parent waits for it.
    TempFolder capture;
    std::string outPath = capture.file("out"), errPath = capture.file("err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A child that reads its input meets the end at once instead of waiting on the test's own
    // input.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv;
    for (const auto& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    RunResult result;
    // posix_spawnp returns its error. exitStatus then stays -1, as after a signal, and only err
    // tells the two apart.
    if (spawned != 0) {
        result.err = "cannot run " + command[0];
        return result;
    }
    int status = 0;
    // A signal handler may interrupt the wait; without the retry, status would still be 0 and read
    // as a successful exit.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = readBytes(outPath);
    result.err = readBytes(errPath);
    return result;
}

// Arguments reach the program as separate strings, so spaces and quotes in them need no quoting,
// unlike in a line for shell.
RunResult pnmkit(const std::vector<std::string>& arguments) {
    std::vector<std::string> command{PNMKIT_PATH};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return run(command);
}

RunResult shell(const std::string& line) {
    return run({"/bin/sh", "-c", line});
}

bool haveNetpbm() {
    // The && chain fails at the first tool that is missing.
    static const bool present = shell("command -v pamfile && command -v pamtopnm && command -v pbmmake && "
                                      "command -v pgmramp && command -v ppmpat && command -v pnmtoplainpnm")
                                    .exitStatus == 0;
    return present;
}

const host::FilterModule& plugin() {
    static const auto module = host::FilterModule::load(PNMFILTER_PLUGIN_PATH);
    return *module;
}

namespace {

// Plain PNM tokens: numbers, and for P1 single digits; comments skipped.
class PlainReader {
public:
    explicit PlainReader(const std::string& text) : text_(text) {}

    // Text that ends early gives a shorter magic, which parsePlain refuses. at_ may then pass the
    // end, which number and skip both check for.
    std::string magic() {
        skip();
        std::string magic = text_.substr(at_, 2);
        at_ += 2;
        return magic;
    }

    // P1 samples may stand without spaces: "0110" is four samples with singleDigit, but the number
    // 110 without it.
    int number(bool singleDigit = false) {
        skip();
        if (at_ >= text_.size() || !std::isdigit(static_cast<unsigned char>(text_[at_])))
            throw std::runtime_error("plain PNM: number expected at byte " + std::to_string(at_));
        int value = 0;
        do value = value * 10 + (text_[at_++] - '0');
        while (!singleDigit && at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_])));
        return value;
    }

private:
    void skip() {
        while (at_ < text_.size()) {
            if (text_[at_] == '#') {
                while (at_ < text_.size() && text_[at_] != '\n') ++at_;
            } else if (std::isspace(static_cast<unsigned char>(text_[at_]))) {
                ++at_;
            } else {
                return;
            }
        }
    }

    // Only a reference, so the text must outlive the reader.
    const std::string& text_;
    size_t at_ = 0;
};

}  // namespace

Samples parsePlain(const std::string& text) {
    PlainReader reader(text);
    std::string magic = reader.magic();
    Samples samples;
    if (magic == "P1") samples.kind = 'b', samples.channels = 1;
    else if (magic == "P2") samples.kind = 'g', samples.channels = 1;
    else if (magic == "P3") samples.kind = 'c', samples.channels = 3;
    else throw std::runtime_error("not plain PNM: " + magic);
    samples.width = reader.number();
    samples.height = reader.number();
    // P1 has no maximum in its header; reading one would swallow the first pixel.
    samples.maxValue = samples.kind == 'b' ? 1 : reader.number();
    // Widening comes before multiplying: 50000 × 50000 would overflow 32 bits.
    size_t count = size_t(samples.width) * size_t(samples.height) * size_t(samples.channels);
    for (size_t i = 0; i < count; ++i) {
        int value = reader.number(samples.kind == 'b');
        samples.values.push_back(samples.kind == 'b' ? 1 - value : value);  // PBM 1 is black
    }
    return samples;
}

Samples samplesOf(const host::Bitmap& bitmap) {
    Samples samples;
    samples.width = bitmap.width();
    samples.height = bitmap.height();
    int32_t bits = bitmap.bitsPerPixel();
    samples.kind = bits == 1 ? 'b' : bits == 8 ? 'g' : 'c';
    samples.channels = bits == 24 ? 3 : 1;
    for (int32_t y = 0; y < bitmap.height(); ++y) {
        for (int32_t x = 0; x < bitmap.width(); ++x) {
            host::Rgb colour = bitmap.pixel(x, y);
            if (bits == 24) {
                samples.values.insert(samples.values.end(), {colour.red, colour.green, colour.blue});
            } else if (bits == 8) {
                samples.values.push_back(colour.red);  // a grey palette: red = green = blue
            } else {
                samples.values.push_back(colour.red == 255 ? 1 : 0);
            }
        }
    }
    // Above 1 bit this is the largest sample present, not a stated maximum: levels up to 15 give
    // 15 even if the file said 255. Such an image equals a parsed one only if some sample reaches
    // the file's maximum.
    samples.maxValue = bits == 1 ? 1 : 0;
    if (bits != 1)
        for (int value : samples.values) samples.maxValue = std::max(samples.maxValue, value);
    return samples;
}

std::unique_ptr<host::Bitmap> colourImage(int32_t width, int32_t height) {
    auto image = std::make_unique<host::Bitmap>(width, height, 24);
    for (int32_t y = 0; y < height; ++y) {
        auto row = image->imageRow(y);
        for (int32_t x = 0; x < width; ++x) {
            auto at = static_cast<size_t>(3 * x);
            // The divisor is at least 1, so a single column does not divide by zero. A width of 5
            // gives 0, 63, 127, 191, 255.
            row[at] = static_cast<uint8_t>((x * 255) / std::max(width - 1, 1));
            row[at + 1] = static_cast<uint8_t>((y * 255) / std::max(height - 1, 1));
            // Wraps instead of rising evenly: x 3, y 2 gives 293 % 256 = 37.
            row[at + 2] = static_cast<uint8_t>((x * 37 + y * 91) % 256);
        }
    }
    // Pure black and white pixels, and the largest sample 255 in every channel.
    if (width > 1 && height > 0) {
        // Two pixels take six bytes, hence the check for a width above 1.
        auto top = image->imageRow(0);
        std::fill(top.begin(), top.begin() + 3, uint8_t{0});
        std::fill(top.begin() + 3, top.begin() + 6, uint8_t{255});
    }
    return image;
}

// Within single quotes the shell takes everything literally except the quote itself, so each one
// closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

namespace {

int32_t PNM_CALL acceptEveryReason(void*, uint32_t, void*) {
    return STATUS_SUCCESS;
}
int32_t PNM_CALL refuseInfo(InfoRequest*) {
    return ERR_FILE_FORMAT;
}
int32_t PNM_CALL refuseLoad(LoadRequest*) {
    return ERR_FILE_FORMAT;
}

}  // namespace

// Built from functions in the test process, with no file loaded; the braces hold the entry, info,
// load and save functions in that order.
host::FilterModule saveOnlyModule(const char* name, FilterSaveFunction save) {
    return host::FilterModule(name, {acceptEveryReason, refuseInfo, refuseLoad, save});
}

}  // namespace hosttest
