#include "host/os/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "host/os/anonymous_file.h"
#include "host/lib/error.h"
#include "host/kernel/file_entries.h"

namespace host {

namespace {

// Streams cannot be opened twice or sought in: they are read whole.
bool isStream(mode_t mode) {
    return !S_ISREG(mode) && !S_ISDIR(mode) && !S_ISBLK(mode);
}

// Every byte of the stream, in an anonymous file.
UniqueFd readWhole(const std::string& name, int stream) {
    UniqueFd copy = anonymousFile("pnmkit-input");
    if (!copy) throw Error(name, "cannot make an anonymous file: " + osErrorText(errno), ERR_FILE_OPEN);
    CopyFailure failure = copyStream(stream, copy.get());
    if (failure.readError != 0) throw Error(name, "cannot read: " + osErrorText(failure.readError), ERR_FILE_READ);
    if (failure.writeError != 0)
        throw Error(name, "cannot keep the input: " + osErrorText(failure.writeError), ERR_NO_MEMORY);
    return copy;
}

}  // namespace

InputFile::InputFile(const std::string& operand) : name_(operand) {
    UniqueFd input;
    if (operand == "-") {
        name_ = STANDARD_INPUT_NAME;
        input.reset(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0));
        if (!input) throw Error(name_, "cannot read: " + osErrorText(errno), ERR_FILE_OPEN);
    } else {
        // Anything but a FIFO or a device stays for the module to open (or
        // refuse) by its name, as any file.
        struct stat named {};
        if (::stat(operand.c_str(), &named) != 0 || !isStream(named.st_mode)) return;
        // Blocking: a FIFO waits for its writer, as a reader of it expects.
        int fd;
        do fd = ::open(operand.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
        while (fd < 0 && errno == EINTR);
        if (fd < 0) throw Error(name_, "cannot read: " + osErrorText(errno), ERR_FILE_OPEN);
        input.reset(fd);
    }
    struct stat status {};
    if (::fstat(input.get(), &status) != 0) throw Error(name_, "cannot read: " + osErrorText(errno), ERR_FILE_OPEN);
    if (S_ISREG(status.st_mode)) {
        entry_ = std::make_unique<FileEntry>(name_, std::move(input), FileEntry::Access::ReadOnly);
        return;
    }
    if (!isStream(status.st_mode))
        throw Error(name_, "is " + fileTypeText(status.st_mode) + ", not a regular file", ERR_FILE_OPEN);
    entry_ = std::make_unique<FileEntry>(name_, readWhole(name_, input.get()), FileEntry::Access::ReadOnly);
}

InputFile::~InputFile() = default;

}  // namespace host
