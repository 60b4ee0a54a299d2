#include "host/os/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "host/os/system_calls.h"

namespace host {

namespace {

// Bit fd for each standard descriptor that was found closed.
std::atomic<unsigned> closedStreams{0};

bool isStandard(int fd) {
    return fd >= STDIN_FILENO && fd <= STDERR_FILENO;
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
        return;
    }
    (void)calls.dup3(null, fd, 0);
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
    if ((closedStreams.load() & (1u << fd)) != 0) return true;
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
