#include "host/os/input_file.h"

#include <fcntl.h>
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

// Streams cannot be opened twice or sought in: they are read whole.
bool isStream(mode_t mode) {
    return !S_ISREG(mode) && !S_ISDIR(mode) && !S_ISBLK(mode);
}

OsError readFailure(const std::string& name, int error) {
    return OsError(OsError::Kind::Open, name, "cannot read: " + osErrorText(error), error);
}

// A copy is read from its start: the kernel's entry reads a file from the
// position it is given at.
void rewind(int fd, const std::string& name) {
    if (systemCalls().lseek(fd, 0, SEEK_SET) != 0)
        throw OsError(OsError::Kind::Memory, name, "cannot keep the input: " + osErrorText(errno), errno);
}

// Every byte of the stream, in an anonymous file.
UniqueFd readWhole(const std::string& name, int stream, uint64_t maxBytes) {
    UniqueFd copy = anonymousFile("pnmkit-input");
    if (!copy) throw OsError(OsError::Kind::Open, name, "cannot make an anonymous file: " + osErrorText(errno), errno);
    CopyFailure failure = copyStream(stream, copy.get(), maxBytes);
    if (failure.readError != 0)
        throw OsError(OsError::Kind::Read, name, "cannot read: " + osErrorText(failure.readError), failure.readError);
    if (failure.writeError != 0)
        throw OsError(OsError::Kind::Memory, name, "cannot keep the input: " + osErrorText(failure.writeError),
                      failure.writeError);
    if (failure.tooLong)
        throw OsError(OsError::Kind::TooLong, name,
                      "a stream of more than " + std::to_string(maxBytes) + " bytes, above the stream limit");
    rewind(copy.get(), name);
    return copy;
}

UniqueFd openedAs(UniqueFd input, const std::string& name, uint64_t maxBytes) {
    struct stat status {};
    if (systemCalls().fstat(input.get(), &status) != 0) throw readFailure(name, errno);
    if (S_ISREG(status.st_mode)) return input;
    if (!isStream(status.st_mode))
        throw OsError(OsError::Kind::Refused, name, "is " + fileTypeText(status.st_mode) + ", not a regular file");
    return readWhole(name, input.get(), maxBytes);
}

}  // namespace

std::optional<UniqueFd> streamOfPath(const std::string& path, const std::string& name, uint64_t maxBytes) {
    // Anything but a FIFO or a device stays for the module to open (or
    // refuse) by its name, as any file.
    // A name of one of this process's descriptors (/dev/stdin, /dev/fd/N)
    // is read as that descriptor is, from its position.
    int named = descriptorNamedBy(path);
    if (named >= 0) return fileOfDescriptor(named, name, maxBytes);
    struct stat status {};
    if (systemCalls().fstatat(AT_FDCWD, path.c_str(), &status, 0) != 0 || !isStream(status.st_mode)) return std::nullopt;
    int fd = openDescriptor(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) throw readFailure(name, errno);
    return openedAs(UniqueFd(fd), name, maxBytes);
}

UniqueFd fileOfDescriptor(int fd, const std::string& name, uint64_t maxBytes) {
    if (isClosedStandardStream(fd)) {
        std::string stream = standardStreamName(fd);
        throw OsError(OsError::Kind::Read, name, name == "(" + stream + ")" ? "the stream is closed" : stream + " is closed",
                      EBADF);
    }
    // A regular file is read from the descriptor's position on (the
    // kernel's entry starts there), as a program reading it would.
    UniqueFd input(systemCalls().fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
    if (!input) throw readFailure(name, errno);
    return openedAs(std::move(input), name, maxBytes);
}

UniqueFd fileOfBytes(const uint8_t* bytes, size_t size, const std::string& name) {
    UniqueFd copy = anonymousFile("pnmkit-input");
    if (!copy) throw OsError(OsError::Kind::Open, name, "cannot make an anonymous file: " + osErrorText(errno), errno);
    for (size_t done = 0; done < size;) {
        ssize_t put = systemCalls().write(copy.get(), bytes + done, size - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            int error = put < 0 ? errno : EIO;
            throw OsError(OsError::Kind::Memory, name, "cannot keep the input: " + osErrorText(error), error);
        }
        done += static_cast<size_t>(put);
    }
    rewind(copy.get(), name);
    return copy;
}

}  // namespace host
