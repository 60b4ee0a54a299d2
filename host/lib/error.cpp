/*
 * Turns failures into the library's Error and gives codes and statuses their text. A system
 * failure enters errorOf as an OsError and leaves as an Error that carries an ErrorCode, a status
 * number and, for some kinds, the system's own error number. The rest are lookups from a number to
 * words: statusName gives the constant's name, statusMeaning a phrase fit for a message. No state
 * is kept between calls.
 */
#include "host/lib/error.h"

namespace pnmhost {

// The base class is built first, while file and message still hold their text; they are moved into
// the members after that. For "a.pgm" and "out of memory", what() gives "a.pgm: out of memory",
// and the two parts are also kept apart.
Error::Error(ErrorCode code, std::string file, std::string message, int32_t status, int osError)
    : std::runtime_error(file + ": " + message),
      code_(code),
      file_(std::move(file)),
      message_(std::move(message)),
      status_(status),
      osError_(osError) {}

std::string_view errorCodeName(ErrorCode code) {
    switch (code) {
    case ErrorCode::NotPnm: return "not-pnm";
    case ErrorCode::DamagedHeader: return "damaged-header";
    case ErrorCode::DamagedPixels: return "damaged-pixels";
    case ErrorCode::CutShort: return "cut-short";
    case ErrorCode::TooLarge: return "too-large";
    case ErrorCode::NoPixels: return "no-pixels";
    case ErrorCode::Unsupported: return "unsupported";
    case ErrorCode::Changed: return "changed";
    case ErrorCode::Io: return "io";
    case ErrorCode::NoMemory: return "no-memory";
    case ErrorCode::NoName: return "no-name";
    case ErrorCode::TargetRefused: return "target-refused";
    case ErrorCode::BatchRefused: return "batch-refused";
    case ErrorCode::Cancelled: return "cancelled";
    case ErrorCode::Module: return "module";
    }
    // Reached by a value that matches no case, such as an integer cast to ErrorCode.
    return "unknown";
}

std::string systemErrorText(int osError) {
    return host::osErrorText(osError);
}

std::string statusName(int32_t status) {
    switch (status) {
    case STATUS_SUCCESS: return "STATUS_SUCCESS";
    case STATUS_UNKNOWN_STAGE: return "STATUS_UNKNOWN_STAGE";
    case ERR_NO_MEMORY: return "ERR_NO_MEMORY";
    case ERR_FILE_WRITE: return "ERR_FILE_WRITE";
    case ERR_FILE_READ: return "ERR_FILE_READ";
    case ERR_NO_FILENAME: return "ERR_NO_FILENAME";
    case ERR_FILE_FORMAT: return "ERR_FILE_FORMAT";
    case ERR_FILE_OPEN: return "ERR_FILE_OPEN";
    case ERR_HEADER_SYNTAX: return "ERR_HEADER_SYNTAX";
    case ERR_BITS_PER_PIXEL: return "ERR_BITS_PER_PIXEL";
    // An unlisted status keeps its number in the text, which is why this returns a string and not
    // a view of a literal.
    default: return "status " + std::to_string(status);
    }
}

}  // namespace pnmhost

namespace host {

std::string statusMeaning(StatusCode status) {
    switch (status) {
    case STATUS_SUCCESS: return "success";
    case STATUS_UNKNOWN_STAGE: return "the filter refused the request";
    case ERR_NO_MEMORY: return "out of memory, or the header could not be written";
    case ERR_FILE_WRITE: return "the file could not be written";
    case ERR_FILE_READ: return "the file ends before its header does";
    case ERR_NO_FILENAME: return "no file name given";
    case ERR_FILE_FORMAT: return "not a PNM file";
    case ERR_FILE_OPEN: return "the file could not be opened";
    case ERR_HEADER_SYNTAX: return "damaged PNM header: a byte that is neither a digit, a separator nor a comment";
    case ERR_BITS_PER_PIXEL: return "this form cannot hold an image of that depth";
    default: return "the filter failed";
    }
}

// The kind picks code and status together: Open, Read and Write share the code Io and differ in
// the status. NoName and TooLong pass no system error number, so the constructor's default stands.
Error errorOf(const OsError& failure) {
    std::string message = failure.what();
    switch (failure.kind()) {
    case OsError::Kind::NoName: return Error(ErrorCode::NoName, failure.file(), message, ERR_NO_FILENAME);
    case OsError::Kind::Refused:
        return Error(ErrorCode::TargetRefused, failure.file(), message, ERR_FILE_OPEN, failure.error());
    case OsError::Kind::Open: return Error(ErrorCode::Io, failure.file(), message, ERR_FILE_OPEN, failure.error());
    case OsError::Kind::Read: return Error(ErrorCode::Io, failure.file(), message, ERR_FILE_READ, failure.error());
    case OsError::Kind::Write: return Error(ErrorCode::Io, failure.file(), message, ERR_FILE_WRITE, failure.error());
    case OsError::Kind::Memory:
        return Error(ErrorCode::NoMemory, failure.file(), message, ERR_NO_MEMORY, failure.error());
    case OsError::Kind::TooLong: return Error(ErrorCode::TooLarge, failure.file(), message, ERR_FILE_READ);
    }
    // A kind outside the cases above is reported as a failed open.
    return Error(ErrorCode::Io, failure.file(), message, ERR_FILE_OPEN, failure.error());
}

}  // namespace host
