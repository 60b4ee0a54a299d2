/*
 * Prepares a replacement for a file beside it and swaps it in with one rename. Constructing an
 * AtomicTarget follows a symbolic link, checks the file and its folder, creates an empty temporary
 * file there and lists its path for the signal handler. The caller writes to that path and then
 * calls commit; without a commit the destructor deletes the temporary file. The handler works only
 * on the shared table of path pointers, and removeTemporariesOnSignal has to run once to install
 * it.
 */
#include "host/atomic_save.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <random>

#include "host/error.h"
#include "host/unique_fd.h"

namespace host {

namespace {

namespace fs = std::filesystem;

// Temporary files of saves in progress, for the signal handler. Slots hold
// pointers to the owners' strings; a full table only means no cleanup.
std::array<std::atomic<const char*>, 64> pendingTemporaries{};

// Claims the first free slot atomically, so saves on several threads need no lock. The string
// behind the pointer must stay alive and unchanged until removePending.
void addPending(const char* path) {
    for (auto& slot : pendingTemporaries) {
        // A failed exchange overwrites this variable with the slot's content, so it is set anew
        // for each slot.
        const char* empty = nullptr;
        if (slot.compare_exchange_strong(empty, path)) return;
    }
}

// Compares pointers, not text: pass the same c_str() that was added. A path that is not listed is
// ignored, so the destructor may call this again after commit.
void removePending(const char* path) {
    for (auto& slot : pendingTemporaries) {
        const char* expected = path;
        if (slot.compare_exchange_strong(expected, nullptr)) return;
    }
}

// Runs inside a signal handler, so it is limited to atomics and async-signal-safe calls: no locks,
// no allocation. With the default action restored, the raised signal then ends the process.
void removeTemporariesAndExit(int signalNumber) {
    for (auto& slot : pendingTemporaries)
        if (const char* path = slot.exchange(nullptr)) ::unlink(path);
    ::signal(signalNumber, SIG_DFL);
    ::raise(signalNumber);
}

Error targetError(const std::string& target, const std::string& message, StatusCode status = ERR_FILE_OPEN) {
    return Error(target, message, status);
}

// The file a save replaces. A symbolic link is followed, so that the file it
// names is replaced and the link stays.
std::string resolveTarget(const std::string& target) {
    if (target.empty()) throw targetError("(no name)", "no file name given", ERR_NO_FILENAME);
    struct stat status {};
    if (::lstat(target.c_str(), &status) != 0) {
        // A missing target is fine: the save will create it.
        if (errno == ENOENT) return target;
        throw targetError(target, osErrorText(errno));
    }
    if (!S_ISLNK(status.st_mode)) return target;
    std::error_code error;
    auto resolved = fs::canonical(target, error);
    return error ? target : resolved.string();  // a dangling link is replaced itself
}

// Refuses what cannot or must not be replaced by a regular file.
void checkExisting(const std::string& target, const std::string& file, struct stat& status, bool& exists) {
    exists = false;
    if (::stat(file.c_str(), &status) != 0) {
        if (errno == ENOENT) return;
        throw targetError(target, osErrorText(errno));
    }
    exists = true;
    if (S_ISDIR(status.st_mode)) throw targetError(target, "is a folder, not a file");
    if (!S_ISREG(status.st_mode)) throw targetError(target, "is " + fileTypeText(status.st_mode) + ", not a regular file");
    // A rename needs write permission on the folder only, so without this test a read-only file
    // would be replaced.
    if (::access(file.c_str(), W_OK) != 0) throw targetError(target, "cannot be written: " + osErrorText(errno));
}

void checkFolder(const std::string& target, const fs::path& folder) {
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0) {
        if (errno == ENOENT) throw targetError(target, "the folder " + folder.string() + " does not exist");
        throw targetError(target, "cannot use the folder " + folder.string() + ": " + osErrorText(errno));
    }
    if (!S_ISDIR(status.st_mode)) throw targetError(target, folder.string() + " is not a folder");
}

std::string randomSuffix() {
    static constexpr char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 generator{std::random_device{}() ^ (static_cast<uint64_t>(::getpid()) << 32)};
    std::string suffix(8, 'x');
    for (char& c : suffix) c = digits[generator() % (sizeof digits - 1)];
    return suffix;
}

// Creates the temporary file exclusively, with the mode a new file gets (or
// the mode of the file it will replace).
std::string createTemporary(const std::string& target, const fs::path& file, const struct stat* replaced) {
    fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    // The cut keeps the temporary name within the usual limit of 255 bytes: 1 + 200 + 1 + 8 + 4
    // makes 214 at most.
    std::string base = file.filename().string().substr(0, 200);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path = (folder / ("." + base + "." + randomSuffix() + ".tmp")).string();
        UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666));
        if (!fd) {
            // A name already taken gets a new suffix on the next attempt; other errors would only
            // repeat.
            if (errno == EEXIST || errno == EINTR) continue;
            throw targetError(target, "cannot create a file in " + folder.string() + ": " + osErrorText(errno));
        }
        // The umask has reduced the mode given to open, so the replaced file's permission bits are
        // set explicitly. A failure here does not stop the save.
        if (replaced != nullptr) (void)::fchmod(fd.get(), replaced->st_mode & 07777);
        return path;
    }
    throw targetError(target, "cannot create a temporary file in " + folder.string());
}

// The rename itself survives a power loss only once the folder is synced. Errors are ignored
// because the file has already been replaced by then.
void syncFolder(const fs::path& file) {
    fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) (void)::fsync(fd.get());
}

}  // namespace

AtomicTarget::AtomicTarget(std::string target) : target_(std::move(target)) {
    final_ = resolveTarget(target_);
    struct stat status {};
    bool exists = false;
    checkExisting(target_, final_, status, exists);
    fs::path file(final_);
    checkFolder(target_, file.parent_path().empty() ? fs::path(".") : file.parent_path());
    temporary_ = createTemporary(target_, file, exists ? &status : nullptr);
    addPending(temporary_.c_str());
}

AtomicTarget::~AtomicTarget() {
    // Unlisted first, because the handler must not find a pointer to a string that is about to be
    // destroyed.
    removePending(temporary_.c_str());
    if (!committed_) ::unlink(temporary_.c_str());
}

void AtomicTarget::commit() {
    // When this fails, committed_ stays false and the destructor removes the temporary file.
    if (::rename(temporary_.c_str(), final_.c_str()) != 0)
        throw Error(target_, "cannot replace the file: " + osErrorText(errno), ERR_FILE_WRITE);
    committed_ = true;
    removePending(temporary_.c_str());
    syncFolder(final_);
}

void removeTemporariesOnSignal() {
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction action {};
        action.sa_handler = removeTemporariesAndExit;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND;
        ::sigaction(signalNumber, &action, nullptr);
    }
}

}  // namespace host
