#include "host/os/standard_streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cerrno>

#include "host/os/system_calls.h"

namespace host {

namespace {

// Bit fd for each standard descriptor that was found closed.
std::atomic<unsigned> closedStreams{0};

// The file that stands in for each closed one (the null device): a stream
// is closed only while that file is still there, not once the program put a
// file of its own in its place.
struct StandIn {
    std::atomic<uint64_t> device{0};
    std::atomic<uint64_t> inode{0};
};
std::array<StandIn, 3> standIns;

bool isStandard(int fd) {
    return fd >= STDIN_FILENO && fd <= STDERR_FILENO;
}

void noteStandIn(int fd) {
    struct stat status {};
    if (systemCalls().fstat(fd, &status) != 0) return;
    standIns[static_cast<size_t>(fd)].device.store(status.st_dev);
    standIns[static_cast<size_t>(fd)].inode.store(status.st_ino);
}

bool standInIsThere(int fd) {
    struct stat status {};
    if (systemCalls().fstat(fd, &status) != 0) return true;  // nothing there: closed all the same
    const StandIn& standIn = standIns[static_cast<size_t>(fd)];
    return status.st_dev == standIn.device.load() && status.st_ino == standIn.inode.load();
}

}  // namespace

void standInForClosed(int fd) {
    if (!isStandard(fd)) return;
    closedStreams.fetch_or(1u << fd);
    const SystemCalls& calls = systemCalls();
    int null = calls.open("/dev/null", O_RDONLY | O_CLOEXEC, 0);
    if (null < 0) {
        // Without the null device the file stays at fd as well as above it;
        // the stream is still known as closed, and nothing is written to it.
        return;
    }
    if (null == fd) {
        // It took the free place itself; standard descriptors are inherited.
        (void)calls.fcntl(fd, F_SETFD, 0);
        noteStandIn(fd);
        return;
    }
    if (calls.dup3(null, fd, 0) == fd) noteStandIn(fd);
    if (isStandard(null)) standInForClosed(null);  // a lower one was closed too
    else (void)calls.close(null);
}

ClosedStandardStreams guardStandardDescriptors() {
    ClosedStandardStreams closed;
    bool* flags[] = {&closed.input, &closed.output, &closed.error};
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (systemCalls().fcntl(fd, F_GETFD, 0) >= 0 || errno != EBADF) continue;
        standInForClosed(fd);
    }
    unsigned known = closedStreams.load();
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) *flags[fd] = (known & (1u << fd)) != 0;
    return closed;
}

bool isClosedStandardStream(int fd) {
    if (!isStandard(fd)) return false;
    if ((closedStreams.load() & (1u << fd)) != 0 && standInIsThere(fd)) return true;
    return systemCalls().fcntl(fd, F_GETFD, 0) < 0 && errno == EBADF;
}

std::string standardStreamName(int fd) {
    switch (fd) {
    case STDIN_FILENO: return "standard input";
    case STDOUT_FILENO: return "standard output";
    case STDERR_FILENO: return "standard error";
    default: return {};
    }
}

}  // namespace host
