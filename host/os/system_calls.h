// The host's own system calls, as one table. The os and kernel rooms call
// the file system through the active table, which is the system's own
// unless a test puts another in its place to fail any single call at any
// moment, as the kernel's nine operations can be failed (kernel_table.h).
// Each entry takes and returns what the system call of its name does,
// errno included; none is variadic.
#pragma once

#include <poll.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>

namespace host {

struct SystemCalls {
    int (*open)(const char* path, int flags, mode_t mode);
    int (*openat)(int directory, const char* path, int flags, mode_t mode);
    int (*close)(int fd);
    ssize_t (*read)(int fd, void* buffer, size_t count);
    ssize_t (*pread)(int fd, void* buffer, size_t count, off_t offset);
    ssize_t (*write)(int fd, const void* buffer, size_t count);
    ssize_t (*pwrite)(int fd, const void* buffer, size_t count, off_t offset);
    off_t (*lseek)(int fd, off_t offset, int whence);
    int (*fstat)(int fd, struct stat* status);
    int (*fstatat)(int directory, const char* path, struct stat* status, int flags);
    int (*fstatfs)(int fd, struct statfs* status);
    int (*fsync)(int fd);
    int (*ftruncate)(int fd, off_t length);
    int (*linkat)(int fromDirectory, const char* from, int toDirectory, const char* to, int flags);
    int (*renameat)(int fromDirectory, const char* from, int toDirectory, const char* to);
    int (*unlinkat)(int directory, const char* path, int flags);
    int (*mkdirat)(int directory, const char* path, mode_t mode);
    ssize_t (*readlinkat)(int directory, const char* path, char* buffer, size_t size);
    int (*faccessat)(int directory, const char* path, int mode, int flags);
    int (*fchown)(int fd, uid_t owner, gid_t group);
    int (*fchmod)(int fd, mode_t mode);
    // F_DUPFD_CLOEXEC, F_GETFL, F_SETFL: the commands whose argument is an int.
    int (*fcntl)(int fd, int command, int argument);
    int (*memfdCreate)(const char* label, unsigned flags);
    int (*poll)(struct pollfd* entries, nfds_t count, int timeout);
    int (*dup3)(int from, int to, int flags);
    // Positioned reads and writes of several parts in one call: the kernel's
    // files join their buffer and the caller's bytes with them.
    ssize_t (*preadv)(int fd, const struct iovec* parts, int count, off_t offset);
    ssize_t (*pwritev)(int fd, const struct iovec* parts, int count, off_t offset);
};

// The system's own calls.
const SystemCalls& standardSystemCalls();

// The table the host calls now.
const SystemCalls& systemCalls();

// Puts `table` in the place of the active one, for every thread, while the
// override lives; the table must outlive it. Overrides nest.
class SystemCallOverride {
public:
    explicit SystemCallOverride(const SystemCalls& table);
    ~SystemCallOverride();
    SystemCallOverride(const SystemCallOverride&) = delete;
    SystemCallOverride& operator=(const SystemCallOverride&) = delete;

private:
    const SystemCalls* previous_;
};

// An open that never hands out descriptor 0, 1 or 2 (see
// standard_streams.h): a descriptor the system gave there is moved above
// them, and the standard one it took is given to the null device. Retries
// on EINTR. -1 with errno set on failure.
int openDescriptor(const char* path, int flags, mode_t mode = 0);
int openDescriptorAt(int directory, const char* path, int flags, mode_t mode = 0);
// The same for any call that made a new descriptor (memfd_create, a dup):
// `fd` moved above the standard ones where it is one of them.
int aboveStandardDescriptors(int fd);

}  // namespace host
