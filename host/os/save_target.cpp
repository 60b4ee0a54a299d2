#include "host/os/save_target.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "host/os/anonymous_file.h"
#include "host/os/os_error.h"
#include "host/os/standard_streams.h"
#include "host/os/system_calls.h"
#include "host/os/target_resolution.h"

namespace host {

namespace {

// Attempts at a free temporary name before giving up.
constexpr int NAME_ATTEMPTS = 100;

// Room left for ".", ".xxxxxxxx.tmp" within a directory entry's 255 bytes.
constexpr size_t TEMPORARY_BASE_BYTES = 200;

OsError targetError(const std::string& target, const std::string& message) {
    return OsError(OsError::Kind::Refused, target, message);
}

OsError openError(const std::string& target, const std::string& message, int error) {
    return OsError(OsError::Kind::Open, target, message + ": " + osErrorText(error), error);
}

OsError writeError(const std::string& target, const std::string& message, int error) {
    return OsError(OsError::Kind::Write, target, message + (error != 0 ? ": " + osErrorText(error) : ""), error);
}

bool isNullDevice(const struct stat& status) {
    struct stat null {};
    if (!S_ISCHR(status.st_mode)) return false;
    if (systemCalls().fstatat(AT_FDCWD, "/dev/null", &null, 0) == 0) return S_ISCHR(null.st_mode) && status.st_rdev == null.st_rdev;
    return status.st_rdev == makedev(1, 3);
}

std::string randomSuffix() {
    static constexpr char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 generator{std::random_device{}() ^ (static_cast<uint64_t>(::getpid()) << 32)};
    std::string suffix(8, 'x');
    for (char& c : suffix) c = digits[generator() % (sizeof digits - 1)];
    return suffix;
}

// ".NAME.xxxxxxxx.tmp", beside the target.
std::string temporaryNameFor(const std::string& base) {
    std::string name(".");
    name.append(base, 0, TEMPORARY_BASE_BYTES).append(".").append(randomSuffix()).append(".tmp");
    return name;
}

// Whether `name` in `directory` is the open file `fd`.
bool namesFile(int directory, const std::string& name, int fd, int& error) {
    struct stat named {}, open {};
    const SystemCalls& calls = systemCalls();
    if (calls.fstatat(directory, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || calls.fstat(fd, &open) != 0) {
        error = errno;
        return false;
    }
    error = 0;
    return named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

// Gives the unnamed file `fd` the name `name` in `directory`: through its
// entry in /proc, or where /proc is missing by the descriptor itself (which
// the system may allow only to privileged processes). 0, or an errno.
int linkUnnamed(int fd, int directory, const std::string& name) {
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    const SystemCalls& calls = systemCalls();
    if (calls.linkat(AT_FDCWD, self.c_str(), directory, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    int error = errno;
    if (error == EEXIST) return error;
    if (calls.linkat(fd, "", directory, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
    return error;
}

}  // namespace

SaveTarget::SaveTarget(const std::string& target, Temporary temporary) : name_(target) {
    ResolvedTarget resolved = resolveTarget(target);
    if (resolved.descriptor >= 0) {
        // /dev/stdout and its kind: written through the descriptor, as the
        // descriptor itself would be, never renamed over what it has open.
        kind_ = Kind::Descriptor;
        targetFd_ = resolved.descriptor;
        requireOpenStream();
        file_ = temporaryFile("pnmhost-save");
        if (!file_) throw openError(name_, "cannot make an anonymous file", errno);
        return;
    }
    if (resolved.existing) {
        const struct stat& status = *resolved.existing;
        if (S_ISDIR(status.st_mode)) throw targetError(target, "is a directory, not a file");
        if (isNullDevice(status)) kind_ = Kind::Discard;
        else if (!S_ISREG(status.st_mode))
            throw targetError(target, "is " + fileTypeText(status.st_mode) + ", not a regular file");
        else if (systemCalls().faccessat(resolved.directory.get(), resolved.base.c_str(), W_OK, 0) != 0)
            throw OsError(OsError::Kind::Refused, target, "cannot be written: " + osErrorText(errno), errno);
    }
    directory_ = std::move(resolved.directory);
    directorySyncable_ = resolved.directorySyncable;
    directoryName_ = std::move(resolved.directoryName);
    base_ = std::move(resolved.base);
    replaced_ = resolved.existing;
    // The null device keeps nothing: the save goes to a kernel file that keeps nothing either.
    if (kind_ == Kind::Discard) return;
    file_ = temporary == Temporary::Unnamed ? makeUnnamed() : UniqueFd();
    if (!file_) file_ = makeNamed();
    takeOverOwnerAndMode(file_.get());
}

SaveTarget::SaveTarget(Kind kind, std::string name, int fd) : name_(std::move(name)), kind_(kind), targetFd_(fd) {
    switch (kind_) {
    case Kind::Discard:
    case Kind::Memory: return;
    case Kind::Descriptor:
        requireOpenStream();
        file_ = temporaryFile("pnmhost-save");
        break;
    case Kind::File: file_ = anonymousFile("pnmhost-save"); break;
    }
    if (!file_) throw openError(name_, "cannot make an anonymous file", errno);
}

SaveTarget::~SaveTarget() {
    if (committed_ || temporary_.empty() || !file_) return;
    // Only while the name is still the file made here: another file put
    // under it since is not this save's to remove.
    int error = 0;
    if (namesFile(directory_.get(), temporary_, file_.get(), error))
        systemCalls().unlinkat(directory_.get(), temporary_.c_str(), 0);
}

// The file unnamed in the target's directory; empty where the file system
// takes no unnamed files.
UniqueFd SaveTarget::makeUnnamed() {
    UniqueFd file(openDescriptorAt(directory_.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
    if (file) return file;
    int error = errno;
    // Refused by the file system (or by a system without unnamed files).
    if (error == EOPNOTSUPP || error == EISDIR || error == EINVAL) return {};
    throw openError(name_, "cannot create a file in " + directoryName_, error);
}

UniqueFd SaveTarget::makeNamed() {
    for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
        std::string name = temporaryNameFor(base_);
        // Made and registered under the guard, so that no moment leaves it
        // unregistered; registered by its device and inode, so that the
        // handler never removes a file someone else put there.
        CreationGuard guard;
        if (!guard.allowed()) throw OsError(OsError::Kind::Open, name_, "not made: the process is ending");
        UniqueFd file(openDescriptorAt(directory_.get(), name.c_str(),
                                       O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666));
        if (!file) {
            int error = errno;
            if (error != EEXIST && error != EINTR)
                throw openError(name_, "cannot create a file in " + directoryName_, error);
            continue;
        }
        struct stat made {};
        try {
            if (systemCalls().fstat(file.get(), &made) != 0) throw openError(name_, "cannot create a file in " + directoryName_, errno);
            removal_.emplace(directory_.get(), name, made.st_dev, made.st_ino);
        } catch (...) {
            systemCalls().unlinkat(directory_.get(), name.c_str(), 0);
            throw;
        }
        temporary_ = std::move(name);
        return file;
    }
    throw OsError(OsError::Kind::Open, name_, "cannot find a free temporary name in " + directoryName_, EEXIST);
}

// The file replaced keeps its owner and group where this process may give
// them, and its mode (set after the owner, which may clear set-id bits).
void SaveTarget::takeOverOwnerAndMode(int fd) const {
    if (!replaced_) return;
    const SystemCalls& calls = systemCalls();
    if (calls.fchown(fd, replaced_->st_uid, replaced_->st_gid) != 0 &&
        calls.fchown(fd, static_cast<uid_t>(-1), replaced_->st_gid) != 0) {
        // Neither may be given: the file keeps this process's owner and group.
    }
    (void)calls.fchmod(fd, replaced_->st_mode & 07777);
}

void SaveTarget::commit() {
    switch (kind_) {
    case Kind::Descriptor: copyToDescriptor(); break;
    case Kind::Memory:
    case Kind::Discard: break;
    case Kind::File:
        if (systemCalls().fsync(file_.get()) != 0) throw writeError(name_, "cannot write", errno);
        if (temporary_.empty()) linkAsTarget();
        else renameOverTarget(temporary_, /*madeHere=*/true);
        // The new name survives a power loss only once the directory is synced.
        if (directorySyncable_) (void)systemCalls().fsync(directory_.get());
        break;
    }
    committed_ = true;
}

// A new target takes the file's name at once. An existing one is replaced:
// the file is linked under a temporary name and renamed over it (a link
// cannot replace a name); a SIGKILL between the two leaves that name.
void SaveTarget::linkAsTarget() {
    int fd = file_.get();
    if (!replaced_) {
        int error = linkUnnamed(fd, directory_.get(), base_);
        if (error == 0) return;
        // A file that appeared under the name since the check is replaced like any other.
        if (error != EEXIST) throw writeError(name_, "cannot name the file", error);
    }
    struct stat own {};
    if (systemCalls().fstat(fd, &own) != 0) throw writeError(name_, "cannot name the file", errno);
    for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
        std::string name = temporaryNameFor(base_);
        // Linked and renamed under the guard, as a named temporary file is
        // made: a handler on another thread waits for the rename, so that a
        // catchable signal never leaves this name behind.
        CreationGuard guard;
        if (!guard.allowed()) throw writeError(name_, "not named: the process is ending", 0);
        RemovalOnSignal removal(directory_.get(), name, own.st_dev, own.st_ino);
        int error = linkUnnamed(fd, directory_.get(), name);
        if (error == 0) {
            renameOverTarget(name, /*madeHere=*/false);
            return;
        }
        if (error != EEXIST) throw writeError(name_, "cannot name the file", error);
    }
    throw writeError(name_, "cannot find a free temporary name in " + directoryName_, 0);
}

// Renames `from` (a name of this save's file) over the target; removes it
// when that fails. `madeHere`: the named temporary file, which someone who
// may write the directory could have replaced since it was made.
void SaveTarget::renameOverTarget(const std::string& from, bool madeHere) {
    int error = 0;
    if (madeHere && !namesFile(directory_.get(), from, file_.get(), error))
        throw OsError(OsError::Kind::Write, name_,
                      "cannot replace the file: " + (error != 0 ? osErrorText(error) : "its temporary file was replaced"),
                      error);
    if (systemCalls().renameat(directory_.get(), from.c_str(), directory_.get(), base_.c_str()) == 0) return;
    error = errno;
    systemCalls().unlinkat(directory_.get(), from.c_str(), 0);
    if (madeHere) temporary_.clear();
    throw writeError(name_, "cannot replace the file", error);
}

// A standard descriptor that the process was started without is refused
// before anything is made: the save would otherwise succeed into nothing.
void SaveTarget::requireOpenStream() const {
    if (!isClosedStandardStream(targetFd_)) return;
    std::string stream = standardStreamName(targetFd_);
    throw OsError(OsError::Kind::Refused, name_,
                  name_ == "(" + stream + ")" ? "the stream is closed" : stream + " is closed", EBADF);
}

void SaveTarget::copyToDescriptor() {
    int fd = file_.get();
    off_t size = systemCalls().lseek(fd, 0, SEEK_END);
    if (size < 0 || systemCalls().lseek(fd, 0, SEEK_SET) != 0) throw writeError(name_, "cannot read back", errno);
    CopyFailure failure = copyBytes(fd, targetFd_, static_cast<uint64_t>(size));
    if (failure.readError != 0) throw writeError(name_, "cannot read back", failure.readError);
    if (failure.writeError != 0) throw writeError(name_, "cannot write", failure.writeError);
}

}  // namespace host
