#include "host/lib/error.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace host {

std::string statusName(StatusCode status) {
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
    default: return "status " + std::to_string(status);
    }
}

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

std::string osErrorText(int errorNumber) {
    switch (errorNumber) {
    case ENOENT: return "no such file or directory";
    case EACCES:
    case EPERM: return "permission denied";
    case EISDIR: return "is a directory, not a file";
    case ENOTDIR: return "a part of the path is not a directory";
    case ENOSPC: return "no space left on the device";
    case EDQUOT: return "disk quota exceeded";
    case EFBIG: return "file too large";
    case EOVERFLOW: return "file too large for this build to open";
    case EROFS: return "read-only file system";
    case EIO: return "input/output error";
    case EMFILE:
    case ENFILE: return "too many open files";
    case ENAMETOOLONG: return "file name too long";
    case ELOOP: return "too many levels of symbolic links";
    case ENOMEM: return "out of memory";
    case EXDEV: return "the directory is on another file system";
    default: return std::error_code(errorNumber, std::generic_category()).message();
    }
}

std::string fileTypeText(mode_t type) {
    switch (type & S_IFMT) {
    case S_IFDIR: return "a directory";
    case S_IFIFO: return "a FIFO";
    case S_IFSOCK: return "a socket";
    case S_IFCHR: return "a character device";
    case S_IFBLK: return "a block device";
    case S_IFLNK: return "a symbolic link";
    default: return "not a regular file";
    }
}

void requireFileName(const std::string& name) {
    if (name.empty()) throw Error("(no name)", "no file name given", ERR_NO_FILENAME);
}

std::string Error::line() const {
    return file_ + ": " + what() + " (" + statusName(status_) + ", " + std::to_string(status_) + ")";
}

}  // namespace host
