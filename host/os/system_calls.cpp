/*
 * Sends system calls through a replaceable table of functions and keeps newly opened descriptors
 * off the numbers 0 to 2. systemCalls() reads one atomic pointer shared by all threads, which
 * starts at the table of direct calls; an override exchanges it and its destructor puts the former
 * one back. Both open functions call through that table, repeat an interrupted call and pass the
 * result to aboveStandardDescriptors(), which moves a low descriptor up and has its old number
 * filled.
 */
#include "host/os/system_calls.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "host/os/standard_streams.h"

namespace host {

namespace {

// Filled by position, so the entries must keep the order of the fields in SystemCalls. Two entries
// of one signature, such as preadv and pwritev, could change places without a compile error.
const SystemCalls STANDARD_CALLS{
    [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
    [](int directory, const char* path, int flags, mode_t mode) { return ::openat(directory, path, flags, mode); },
    [](int fd) { return ::close(fd); },
    [](int fd, void* buffer, size_t count) { return ::read(fd, buffer, count); },
    [](int fd, void* buffer, size_t count, off_t offset) { return ::pread(fd, buffer, count, offset); },
    [](int fd, const void* buffer, size_t count) { return ::write(fd, buffer, count); },
    [](int fd, const void* buffer, size_t count, off_t offset) { return ::pwrite(fd, buffer, count, offset); },
    [](int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); },
    [](int fd, struct stat* status) { return ::fstat(fd, status); },
    [](int directory, const char* path, struct stat* status, int flags) {
        return ::fstatat(directory, path, status, flags);
    },
    [](int fd, struct statfs* status) { return ::fstatfs(fd, status); },
    [](int fd) { return ::fsync(fd); },
    [](int fd, off_t length) { return ::ftruncate(fd, length); },
    [](int fromDirectory, const char* from, int toDirectory, const char* to, int flags) {
        return ::linkat(fromDirectory, from, toDirectory, to, flags);
    },
    [](int fromDirectory, const char* from, int toDirectory, const char* to) {
        return ::renameat(fromDirectory, from, toDirectory, to);
    },
    [](int directory, const char* path, int flags) { return ::unlinkat(directory, path, flags); },
    [](int directory, const char* path, mode_t mode) { return ::mkdirat(directory, path, mode); },
    [](int directory, const char* path, char* buffer, size_t size) {
        return ::readlinkat(directory, path, buffer, size);
    },
    [](int directory, const char* path, int mode, int flags) { return ::faccessat(directory, path, mode, flags); },
    [](int fd, uid_t owner, gid_t group) { return ::fchown(fd, owner, group); },
    [](int fd, mode_t mode) { return ::fchmod(fd, mode); },
    [](int fd, int command, int argument) { return ::fcntl(fd, command, argument); },
    [](const char* label, unsigned flags) { return ::memfd_create(label, flags); },
    [](struct pollfd* entries, nfds_t count, int timeout) { return ::poll(entries, count, timeout); },
    [](int from, int to, int flags) { return ::dup3(from, to, flags); },
    [](int fd, const struct iovec* parts, int count, off_t offset) { return ::preadv(fd, parts, count, offset); },
    [](int fd, const struct iovec* parts, int count, off_t offset) { return ::pwritev(fd, parts, count, offset); },
};

std::atomic<const SystemCalls*> activeCalls{&STANDARD_CALLS};

}  // namespace

const SystemCalls& standardSystemCalls() {
    return STANDARD_CALLS;
}

const SystemCalls& systemCalls() {
    return *activeCalls.load(std::memory_order_acquire);
}

// The table kept here may be that of an outer override, so overrides must end in the reverse order
// of their making.
SystemCallOverride::SystemCallOverride(const SystemCalls& table)
    : previous_(activeCalls.exchange(&table, std::memory_order_acq_rel)) {}

SystemCallOverride::~SystemCallOverride() {
    activeCalls.store(previous_, std::memory_order_release);
}

int aboveStandardDescriptors(int fd) {
    // The -1 of a failed call passes through with its errno untouched, so callers need not test
    // the result first.
    if (fd < 0 || fd > STDERR_FILENO) return fd;
    const SystemCalls& calls = systemCalls();
    // Takes the lowest free number from 3 up: where an open was given 0, and 3 is free, the file
    // moves to 3 and 0 goes to the null device. The copy is close-on-exec whatever flags `fd` had.
    int moved = calls.fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    int error = errno;
    // The standard descriptor was closed when this call was made: it now
    // stands for a closed stream, as standInForClosed() makes it.
    standInForClosed(fd);
    if (moved < 0) errno = error;
    return moved;
}

int openDescriptor(const char* path, int flags, mode_t mode) {
    int fd;
    do fd = systemCalls().open(path, flags, mode);
    while (fd < 0 && errno == EINTR);
    return aboveStandardDescriptors(fd);
}

int openDescriptorAt(int directory, const char* path, int flags, mode_t mode) {
    int fd;
    do fd = systemCalls().openat(directory, path, flags, mode);
    while (fd < 0 && errno == EINTR);
    return aboveStandardDescriptors(fd);
}

}  // namespace host
