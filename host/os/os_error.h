// Failures of the host's system plumbing: which file, what went wrong in
// words, the kind of step that failed and the errno behind it. The library
// above turns them into its own errors.
#pragma once

#include <sys/types.h>

#include <stdexcept>
#include <string>

namespace host {

class OsError : public std::runtime_error {
public:
    enum class Kind {
        NoName,   // an empty name
        Refused,  // the host's own rule refuses the file (a directory, a device, a link not followed)
        Open,     // opening or making a file failed
        Read,
        Write,
        Memory,   // a copy of a stream could not be kept
        TooLong,  // a stream longer than its limit
    };

    OsError(Kind kind, std::string file, const std::string& message, int error = 0)
        : std::runtime_error(message), kind_(kind), file_(std::move(file)), error_(error) {}

    Kind kind() const noexcept { return kind_; }
    const std::string& file() const noexcept { return file_; }
    int error() const noexcept { return error_; }

private:
    Kind kind_;
    std::string file_;
    int error_;
};

// An operating-system error in words: "no such file or directory", ...
std::string osErrorText(int errorNumber);

// "a FIFO", "a directory", "a character device", ... for the S_IFMT bits.
std::string fileTypeText(mode_t type);

// An empty name names no file, whether it is read or written. Throws
// OsError (NoName).
void requireFileName(const std::string& name);

}  // namespace host
