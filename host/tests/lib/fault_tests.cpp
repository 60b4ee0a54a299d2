// The stand-in kernel and pnmkit under fault: a file that changes between
// its information and its load, a disk that fills at any byte, targets on
// devices and in folders no one may write, a target that changes while it is
// saved, a save interrupted by a signal. Each failure is reported in words
// with its status; nothing stays open, allocated or behind in the folder,
// and an existing target keeps its bytes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <thread>

#include "host/lib/error.h"
#include "host/kernel/file_table.h"
#include "host/lib/formats.h"
#include "host/lib/image_io.h"
#include "host/kernel/memory.h"
#include "host/os/signal_cleanup.h"
#include "host/tests/support/test_support.h"

namespace {

using namespace hosttest;

// A binary PNM file of the form with the given size and pixel bytes from a
// pattern.
std::string pnmFile(const char* magic, int width, int height) {
    int bytesPerRow = magic[1] == '4' ? (width + 7) / 8 : magic[1] == '5' ? width : 3 * width;
    std::string file = std::string(magic) + " " + std::to_string(width) + " " + std::to_string(height) +
                       (magic[1] == '4' ? "\n" : " 255\n");
    for (int i = 0; i < bytesPerRow * height; ++i) file += static_cast<char>(i * 37 % 256);
    return file;
}

// Replaces the file by another one under its name, as an editor or an atomic
// save would: a new file renamed over it.
void replaceWith(const std::string& path, const std::string& bytes) {
    writeBytes(path + ".new", bytes);
    fs::rename(path + ".new", path);
}

size_t lineCount(const std::string& text) {
    return size_t(std::count(text.begin(), text.end(), '\n'));
}

// Exit 1 and one line on stderr that names the file, says what happened and
// gives the status constant.
void expectOneFailureLine(const RunResult& result, const std::string& file, const std::string& words,
                          const std::string& status) {
    EXPECT_EQ(result.exitStatus, 1) << result.err;
    EXPECT_EQ(lineCount(result.err), 1u) << result.err;
    EXPECT_TRUE(result.err.starts_with(file + ": ")) << result.err;
    EXPECT_NE(result.err.find(words), std::string::npos) << result.err;
    EXPECT_TRUE(result.err.ends_with("(" + status + ")\n")) << result.err;
}

// Names in a folder that look like a save's temporary file for `base`.
std::vector<std::string> temporariesFor(const std::string& folder, const std::string& base) {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        std::string name = entry.path().filename().string();
        if (name.starts_with("." + base + ".") && name.ends_with(".tmp")) found.push_back(name);
    }
    return found;
}

TEST(FileChanges, AFileThatChangesBetweenItsInformationAndItsLoadIsNotLoaded) {
    // The bitmap is made for 3 x 4 at 8 bits (rows of 4 bytes); then the file
    // goes, is cut, or is replaced by one whose rows no longer fit it, some
    // of them as wide in bytes as the bitmap's rows.
    struct Change {
        const char* what;
        std::function<void(const std::string&)> apply;
        StatusCode status;
        const char* words;
    };
    const char* changed = "the file changed while it was read";
    const Change changes[] = {
        {"removed", [](const std::string& path) { fs::remove(path); }, ERR_FILE_OPEN, "could not open the file"},
        {"replaced by a folder",
         [](const std::string& path) {
             fs::remove(path);
             fs::create_directory(path);
         },
         ERR_FILE_OPEN, "could not open the file"},
        {"replaced by a FIFO",
         [](const std::string& path) {
             fs::remove(path);
             ::mkfifo(path.c_str(), 0600);
         },
         ERR_FILE_OPEN, "could not open the file"},
        {"emptied", [](const std::string& path) { fs::resize_file(path, 0); }, ERR_FILE_FORMAT, changed},
        {"cut inside its rows", [](const std::string& path) { fs::resize_file(path, fs::file_size(path) - 5); },
         ERR_FILE_FORMAT, changed},
        {"replaced by a wider image", [](const std::string& path) { replaceWith(path, pnmFile("P5", 9, 4)); },
         ERR_FILE_FORMAT, changed},
        {"replaced by a wider image with rows as long",
         [](const std::string& path) { replaceWith(path, pnmFile("P5", 4, 4)); }, ERR_FILE_FORMAT, changed},
        {"replaced by a colour image with rows as long",
         [](const std::string& path) { replaceWith(path, pnmFile("P6", 1, 4)); }, ERR_FILE_FORMAT, changed},
        {"replaced by a bilevel image with rows as long",
         [](const std::string& path) { replaceWith(path, pnmFile("P4", 20, 4)); }, ERR_FILE_FORMAT, changed},
        {"replaced by a taller image", [](const std::string& path) { replaceWith(path, pnmFile("P5", 3, 6)); },
         ERR_FILE_FORMAT, changed},
        {"replaced by a shorter image", [](const std::string& path) { replaceWith(path, pnmFile("P5", 3, 2)); },
         ERR_FILE_FORMAT, changed},
    };
    TempFolder folder;
    std::string path = folder.file("image.pgm");
    const std::string original = pnmFile("P5", 3, 4);
    size_t blocks = host::blocksHeld(), files = host::openFileCount();
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        fs::remove_all(path);
        writeBytes(path, original);
        host::ImageInfo info = host::readInfo(plugin(), path);
        auto bitmap = host::bitmapFor(path, info);
        change.apply(path);
        try {
            host::loadInto(plugin(), path, *bitmap, nullptr, &info);
            ADD_FAILURE() << "loaded";
        } catch (const host::Error& error) {
            EXPECT_EQ(error.status(), change.status) << errorLine(error);
            EXPECT_NE(error.message().find(change.words), std::string::npos) << errorLine(error);
            EXPECT_EQ(error.file(), path);
        }
        EXPECT_EQ(host::blocksHeld(), blocks);
        EXPECT_EQ(host::openFileCount(), files);
    }
    // Unchanged, the same file loads.
    fs::remove_all(path);
    writeBytes(path, original);
    host::ImageInfo info = host::readInfo(plugin(), path);
    auto bitmap = host::bitmapFor(path, info);
    host::loadInto(plugin(), path, *bitmap, nullptr, &info);
    EXPECT_EQ(bitmap->storedRow(3)[2], static_cast<uint8_t>(11 * 37 % 256));
}

TEST(FullDisk, AWriteThatFailsAtAnyByteFailsTheWholeSaveInEveryForm) {
    // A file-size limit stands in for a full disk. The smallest limit still
    // lets pnmkit write its message to stderr (a file here, under the same
    // limit); the one a byte short of the whole file fails the last write,
    // which for files that fit the kernel's buffer happens only when pending
    // bytes are written at the seek back to the PPM header or at the close.
    // The limit of the whole file lets the save through.
    TempFolder folder;
    std::string source = folder.file("source.ppm");
    host::saveImage(plugin(), *colourImage(200, 150), host::PNM_FORMATS[5], source);
    const std::string kept = "an existing target";
    for (const auto& form : host::PNM_FORMATS) {
        SCOPED_TRACE(form.magic);
        std::string option(form.name);
        std::string expected = folder.file("expected-" + option), target = folder.file("target-" + option);
        ASSERT_EQ(pnmkit({"convert", "--format", option, source, expected}).exitStatus, 0);
        uintmax_t size = fs::file_size(expected);
        std::string message = target + ": cannot write: file too large (ERR_FILE_WRITE, -5)\n";
        writeBytes(target, kept);
        auto before = folder.names();
        auto convertWithin = [&](uintmax_t limit) {
            return run({"prlimit", "--fsize=" + std::to_string(limit), PNMKIT_PATH, "convert", "--format", option,
                        source, target});
        };
        for (uintmax_t limit : {uintmax_t{message.size()}, size / 2, size - 1}) {
            RunResult result = convertWithin(limit);
            EXPECT_EQ(result.exitStatus, 1) << "limit " << limit;
            EXPECT_EQ(result.err, message) << "limit " << limit;
            EXPECT_EQ(readBytes(target), kept) << "limit " << limit;
            EXPECT_EQ(folder.names(), before) << "limit " << limit;
        }
        RunResult whole = convertWithin(size);
        EXPECT_EQ(whole.exitStatus, 0) << whole.err;
        EXPECT_EQ(readBytes(target), readBytes(expected));
    }
}

TEST(UnwritableTargets, DevicesAndFoldersThatTakeNoNewFileAreRefusedWhoeverRuns) {
    // Root may write anywhere the permission bits forbid, but not a regular
    // file onto a device nor a new file into /proc.
    TempFolder folder;
    std::string good = folder.file("good.ppm"), link = folder.file("full.ppm");
    host::saveImage(plugin(), *colourImage(5, 3), host::PNM_FORMATS[5], good);
    fs::create_symlink("/dev/full", link);
    const std::string version = readBytes("/proc/version");
    bool root = ::geteuid() == 0;
    struct Case {
        std::string target, words, folder;
    };
    const Case cases[] = {
        {"/dev/full", "is a character device, not a regular file", "/dev"},
        {link, "is a character device, not a regular file", folder.path().string()},
        {"/proc/version", root ? "cannot create a file in /proc" : "cannot be written: permission denied", "/proc"},
        {"/proc/pnmkit-test.ppm", "cannot create a file in /proc", "/proc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        auto before = folder.names();
        expectOneFailureLine(pnmkit({"convert", good, c.target}), c.target, c.words, "ERR_FILE_OPEN, -10");
        EXPECT_EQ(folder.names(), before);
        EXPECT_EQ(temporariesFor(c.folder, fs::path(c.target).filename().string()), std::vector<std::string>{});
    }
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(readBytes("/proc/version"), version);
    EXPECT_FALSE(fs::exists("/proc/pnmkit-test.ppm"));
}

// A module whose save runs the plug-in's and then does what the test asks,
// before the host replaces the target.
std::function<void(const SaveRequest&)> afterSave;

int32_t PNM_CALL saveThenMeddle(SaveRequest* request) {
    int32_t status = plugin().save(*request);
    afterSave(*request);
    return status;
}

class TargetChanges : public ::testing::Test {
protected:
    TempFolder folder;
    std::string target = folder.file("out.ppm");
    const std::string original = "the original target";
    std::unique_ptr<host::Bitmap> image = colourImage(6, 4);
    host::FilterModule meddling = saveOnlyModule("meddling", saveThenMeddle);

    void SetUp() override { writeBytes(target, original); }
    void TearDown() override { afterSave = nullptr; }
};

TEST_F(TargetChanges, ATargetThatChangesWhileItIsSavedIsReplacedOrLeftWithNothingBeside) {
    struct Case {
        const char* what;
        std::function<void(const SaveRequest&)> meddle;
        const char* words;  // null: the save succeeds
    };
    const Case cases[] = {
        {"target replaced by a directory",
         [&](const SaveRequest&) {
             fs::remove(target);
             fs::create_directory(target);
             writeBytes(target + "/inside", "x");
         },
         "cannot replace the file: "},
        {"target removed", [&](const SaveRequest&) { fs::remove(target); }, nullptr},
        {"target replaced by another file", [&](const SaveRequest&) { replaceWith(target, "another"); }, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(target);
        writeBytes(target, original);
        afterSave = c.meddle;
        try {
            host::saveImage(meddling, *image, host::PNM_FORMATS[5], target);
            EXPECT_EQ(c.words, nullptr) << "saved";
            EXPECT_EQ(readBytes(target).substr(0, 2), "P6");
        } catch (const host::Error& error) {
            ASSERT_NE(c.words, nullptr) << errorLine(error);
            EXPECT_EQ(error.status(), ERR_FILE_WRITE) << errorLine(error);
            EXPECT_NE(error.message().find(c.words + host::osErrorText(EISDIR)), std::string::npos) << errorLine(error);
        }
        EXPECT_EQ(folder.names(), std::vector<std::string>{"out.ppm"});
    }
}

using TargetChangesDeathTest = TargetChanges;

// In a child process: the handlers in place, a save interrupted by the
// signal after the module wrote its file and before the target is replaced.
// The child dies of the signal and leaves nothing beside the target.
TEST_F(TargetChangesDeathTest, AnInterruptedSaveLeavesNoTemporaryFile) {
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGUSR1}) {
        SCOPED_TRACE(signalNumber);
        EXPECT_EXIT(
            {
                host::removeTemporariesOnSignal();
                afterSave = [signalNumber](const SaveRequest&) { ::raise(signalNumber); };
                host::saveImage(meddling, *image, host::PNM_FORMATS[5], target);
                std::_Exit(0);
            },
            ::testing::KilledBySignal(signalNumber), "");
        EXPECT_EQ(readBytes(target), original);
        EXPECT_EQ(folder.names(), std::vector<std::string>{"out.ppm"});
    }
}

// Starts pnmkit with its streams on /dev/null; its process id.
pid_t startPnmkit(const std::vector<std::string>& arguments) {
    std::vector<std::string> command{PNMKIT_PATH};
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : command) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), nullptr);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

// Whether the process has a file open in the directory that holds bytes
// already: a save in the middle of its writing.
bool writingInto(pid_t pid, const fs::path& directory) {
    std::error_code error;
    fs::path descriptors = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : fs::directory_iterator(descriptors, error)) {
        auto file = fs::read_symlink(entry.path(), error);
        struct stat status {};
        if (!error && file.string().starts_with(directory.string() + "/") && ::stat(entry.path().c_str(), &status) == 0 &&
            S_ISREG(status.st_mode) && status.st_size > 0)
            return true;
    }
    return false;
}

// pnmkit killed in the middle of a save, by SIGKILL or by another signal
// that ends it: nothing stays beside the target, which keeps its bytes.
TEST(KilledSave, LeavesNothingBehindWhateverTheSignal) {
    TempFolder sources, targets;
    std::string source = sources.file("large.ppm"), target = targets.file("out.ppm");
    host::saveImage(plugin(), *colourImage(1200, 800), host::PNM_FORMATS[5], source);
    const std::string original = "the original target";
    for (bool existing : {true, false}) {
        for (int signalNumber : {SIGKILL, SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGUSR1}) {
            SCOPED_TRACE(std::string(existing ? "over a target, " : "new target, ") + "signal " +
                         std::to_string(signalNumber));
            fs::remove(target);
            if (existing) writeBytes(target, original);
            pid_t pid = startPnmkit({"convert", "--format", "p3", source, target});
            ASSERT_GT(pid, 0);
            // Until the save has written bytes (or pnmkit ended, which fails below).
            int status = 0;
            bool saving = false;
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!(saving = writingInto(pid, targets.path())) && waitpid(pid, &status, WNOHANG) == 0 &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            EXPECT_TRUE(saving) << "the save was not seen in progress";
            ::kill(pid, signalNumber);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber) << "status " << status;
            EXPECT_EQ(targets.names(), existing ? std::vector<std::string>{"out.ppm"} : std::vector<std::string>{});
            if (existing) {
                EXPECT_EQ(readBytes(target), original);
            }
        }
    }
}

}  // namespace
