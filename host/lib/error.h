// Failures of host operations: which file, what went wrong in words, and the
// status constant that the failure is reported under.
#pragma once

#include <sys/types.h>

#include <stdexcept>
#include <string>
#include <string_view>

#include "frame/status_codes.h"

namespace host {

// "ERR_FILE_FORMAT"; a code the module does not define reads "status 42".
std::string statusName(StatusCode status);

// What a status means in words, as a failure of the request it ended.
std::string statusMeaning(StatusCode status);

// An operating-system error in words: "no such file or directory", ...
std::string osErrorText(int errorNumber);

// "a FIFO", "a directory", "a character device", ... for the S_IFMT bits.
std::string fileTypeText(mode_t type);

class Error : public std::runtime_error {
public:
    Error(std::string file, const std::string& message, StatusCode status)
        : std::runtime_error(message), file_(std::move(file)), status_(status) {}

    const std::string& file() const { return file_; }
    StatusCode status() const { return status_; }
    std::string message() const { return what(); }
    // "photo.ppm: not a PNM file (ERR_FILE_FORMAT, -9)"
    std::string line() const;

private:
    std::string file_;
    StatusCode status_;
};

// An empty operand names no file, whether it is read or written; every
// command answers it alike. Throws Error (ERR_NO_FILENAME).
void requireFileName(const std::string& name);

}  // namespace host
