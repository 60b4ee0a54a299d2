#include "host/os/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "host/os/anonymous_file.h"
#include "host/os/os_error.h"

namespace host {

namespace {

// Streams cannot be opened twice or sought in: they are read whole.
bool isStream(mode_t mode) {
    return !S_ISREG(mode) && !S_ISDIR(mode) && !S_ISBLK(mode);
}

OsError readFailure(const std::string& name, int error) {
    return OsError(OsError::Kind::Open, name, "cannot read: " + osErrorText(error), error);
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
    return copy;
}

UniqueFd openedAs(UniqueFd input, const std::string& name, uint64_t maxBytes) {
    struct stat status {};
    if (::fstat(input.get(), &status) != 0) throw readFailure(name, errno);
    if (S_ISREG(status.st_mode)) return input;
    if (!isStream(status.st_mode))
        throw OsError(OsError::Kind::Refused, name, "is " + fileTypeText(status.st_mode) + ", not a regular file");
    return readWhole(name, input.get(), maxBytes);
}

}  // namespace

std::optional<UniqueFd> streamOfPath(const std::string& path, const std::string& name, uint64_t maxBytes) {
    // Anything but a FIFO or a device stays for the module to open (or
    // refuse) by its name, as any file.
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0 || !isStream(named.st_mode)) return std::nullopt;
    int fd;
    do fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) throw readFailure(name, errno);
    return openedAs(UniqueFd(fd), name, maxBytes);
}

UniqueFd fileOfDescriptor(int fd, const std::string& name, uint64_t maxBytes) {
    UniqueFd input(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!input) throw readFailure(name, errno);
    // The module reads a file from its start: a regular file whose offset
    // is past it is read from there on as a stream, so that the image is
    // the one at the offset.
    struct stat status {};
    if (::fstat(input.get(), &status) == 0 && S_ISREG(status.st_mode) && ::lseek(input.get(), 0, SEEK_CUR) > 0)
        return readWhole(name, input.get(), maxBytes);
    return openedAs(std::move(input), name, maxBytes);
}

UniqueFd fileOfBytes(const uint8_t* bytes, size_t size, const std::string& name) {
    UniqueFd copy = anonymousFile("pnmkit-input");
    if (!copy) throw OsError(OsError::Kind::Open, name, "cannot make an anonymous file: " + osErrorText(errno), errno);
    for (size_t done = 0; done < size;) {
        ssize_t put = ::write(copy.get(), bytes + done, size - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            int error = put < 0 ? errno : EIO;
            throw OsError(OsError::Kind::Memory, name, "cannot keep the input: " + osErrorText(error), error);
        }
        done += static_cast<size_t>(put);
    }
    return copy;
}

}  // namespace host
