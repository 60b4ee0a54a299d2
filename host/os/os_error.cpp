/*
 * Turns errno values and file-type bits into short phrases that callers splice into messages of
 * their own, and rejects empty file names by throwing OsError. The functions share no state.
 * SaveTarget, for one, puts an errno phrase after a colon, so the fixed phrases start in lower
 * case and name no file.
 */
#include "host/os/os_error.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace host {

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
    case EBADF: return "bad file descriptor";
    default: {
        // The system's own words, in the lower case of the rest.
        std::string text = std::error_code(errorNumber, std::generic_category()).message();
        // Only a lone leading capital is lowered: "Broken pipe" becomes "broken pipe", while a
        // text opening with two capitals, such as an acronym, stays whole.
        if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && (text.size() < 2 || !(text[1] >= 'A' && text[1] <= 'Z')))
            text[0] = static_cast<char>(text[0] - 'A' + 'a');
        return text;
    }
    }
}

std::string fileTypeText(mode_t type) {
    // The mask drops the permission bits, so a full st_mode will do: 040755 & 0170000 leaves
    // 040000, a directory.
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
    // The error number stays 0, since no system call has failed.
    if (name.empty()) throw OsError(OsError::Kind::NoName, "(no name)", "no file name given");
}

}  // namespace host
