#include "host/os/input_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "host/os/anonymous_file.h"
#include "host/os/os_error.h"
#include "host/os/standard_streams.h"
#include "host/os/system_calls.h"
#include "host/os/target_resolution.h"

namespace host {

namespace {

// Streams cannot be opened twice or sought in: they are kept as they are read.
bool isStream(mode_t mode) {
    return !S_ISREG(mode) && !S_ISDIR(mode) && !S_ISBLK(mode);
}

OsError readFailure(const std::string& name, int error) {
    return OsError(OsError::Kind::Open, name, "cannot read: " + osErrorText(error), error);
}

DescriptorInput openedAs(UniqueFd input, const std::string& name) {
    struct stat status {};
    if (systemCalls().fstat(input.get(), &status) != 0) throw readFailure(name, errno);
    if (S_ISREG(status.st_mode)) return {std::move(input), false};
    if (!isStream(status.st_mode))
        throw OsError(OsError::Kind::Refused, name, "is " + fileTypeText(status.st_mode) + ", not a regular file");
    return {std::move(input), true};
}

}  // namespace

std::optional<DescriptorInput> inputOfPath(const std::string& path, const std::string& name) {
    // A name of one of this process's descriptors (/dev/stdin, /dev/fd/N)
    // is read as that descriptor is, from its position.
    int named = descriptorNamedBy(path);
    if (named >= 0) return inputOfDescriptor(named, name);
    // Anything but a FIFO or a device stays for the module to open (or
    // refuse) by its name, as any file.
    struct stat status {};
    if (systemCalls().fstatat(AT_FDCWD, path.c_str(), &status, 0) != 0 || !isStream(status.st_mode)) return std::nullopt;
    int fd = openDescriptor(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) throw readFailure(name, errno);
    return openedAs(UniqueFd(fd), name);
}

DescriptorInput inputOfDescriptor(int fd, const std::string& name) {
    if (isClosedStandardStream(fd)) {
        std::string stream = standardStreamName(fd);
        throw OsError(OsError::Kind::Read, name, name == "(" + stream + ")" ? "the stream is closed" : stream + " is closed",
                      EBADF);
    }
    // A regular file is read from the descriptor's position on (the
    // kernel's entry starts there), as a program reading it would.
    UniqueFd input(systemCalls().fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
    if (!input) throw readFailure(name, errno);
    return openedAs(std::move(input), name);
}

UniqueFd fileForStream(const std::string& name) {
    // On disk where it can be: a stream's bytes may run to the stream limit.
    UniqueFd kept = temporaryFile("pnmhost-input");
    if (!kept) throw OsError(OsError::Kind::Open, name, "cannot make an anonymous file: " + osErrorText(errno), errno);
    return kept;
}

ssize_t readSome(int stream, std::span<uint8_t> into) {
    for (;;) {
        ssize_t got = systemCalls().read(stream, into.data(), into.size());
        if (got >= 0) return got;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        // A wait that fails fails the read, rather than reading again for ever.
        if (int error = waitFor(stream, POLLIN); error != 0) {
            errno = error;
            return -1;
        }
    }
}

}  // namespace host
