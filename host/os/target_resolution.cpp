#include "host/os/target_resolution.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string_view>

#include "host/os/os_error.h"

namespace host {

namespace {

// The system's own limit on links followed in one name.
constexpr int MAX_LINKS_FOLLOWED = 40;

OsError refusal(const std::string& target, const std::string& message, int error = 0) {
    return OsError(OsError::Kind::Refused, target, message, error);
}

struct SplitName {
    std::string directory;  // "." when the name has none
    std::string base;       // "." for a name that ends in a slash
};

SplitName split(std::string_view name) {
    size_t slash = name.rfind('/');
    if (slash == std::string_view::npos) return {".", std::string(name)};
    std::string directory(name.substr(0, slash == 0 ? 1 : slash));
    std::string base(name.substr(slash + 1));
    return {directory, base.empty() ? "." : base};
}

std::string joined(const std::string& directory, const std::string& name) {
    if (name.starts_with('/') || directory == ".") return name;
    return directory.ends_with('/') ? directory + name : directory + "/" + name;
}

// Opens a directory (relative to `from`) to create files in it: for
// reading where that is allowed, else as a path only. `throughLink`: the
// directory is named by a symbolic link, which dangles when it is missing.
void openDirectory(const std::string& target, int from, const std::string& path, const std::string& shownAs,
                   bool throughLink, ResolvedTarget& into) {
    int fd = ::openat(from, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    into.directorySyncable = fd >= 0;
    if (fd < 0 && errno == EACCES) fd = ::openat(from, path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        if (error == ENOENT && throughLink) throw refusal(target, "not writing through dangling symbolic link");
        if (error == ENOENT) throw refusal(target, "the directory " + shownAs + " does not exist");
        struct stat status {};
        if (error == ENOTDIR && ::fstatat(from, path.c_str(), &status, 0) == 0)
            throw refusal(target, shownAs + " is not a directory");
        throw OsError(OsError::Kind::Open, target, "cannot use the directory " + shownAs + ": " + osErrorText(error), error);
    }
    into.directory.reset(fd);
    into.directoryName = shownAs;
}

std::string readLink(const std::string& target, int directory, const std::string& name) {
    char text[PATH_MAX];
    ssize_t length = ::readlinkat(directory, name.c_str(), text, sizeof text);
    if (length < 0) throw OsError(OsError::Kind::Open, target, "cannot read its symbolic link: " + osErrorText(errno), errno);
    if (static_cast<size_t>(length) == sizeof text) throw refusal(target, osErrorText(ENAMETOOLONG), ENAMETOOLONG);
    if (length == 0) throw refusal(target, "not writing through dangling symbolic link");
    return std::string(text, static_cast<size_t>(length));
}

}  // namespace

bool mayFollowLink(const struct stat& directory, uid_t linkOwner, uid_t follower) {
    bool stickyWorldWritable = (directory.st_mode & S_ISVTX) != 0 && (directory.st_mode & S_IWOTH) != 0;
    return !stickyWorldWritable || linkOwner == follower || linkOwner == directory.st_uid;
}

ResolvedTarget resolveTarget(const std::string& target) {
    if (target.empty()) throw OsError(OsError::Kind::NoName, "(no name)", "no file name given");
    ResolvedTarget resolved;
    SplitName name = split(target);
    openDirectory(target, AT_FDCWD, name.directory, name.directory, false, resolved);
    resolved.base = name.base;
    for (int followed = 0;; ++followed) {
        struct stat status {};
        if (::fstatat(resolved.directory.get(), resolved.base.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) throw OsError(OsError::Kind::Open, target, osErrorText(errno), errno);
            if (followed > 0) throw refusal(target, "not writing through dangling symbolic link");
            return resolved;  // a new file
        }
        if (!S_ISLNK(status.st_mode)) {
            resolved.existing = status;
            return resolved;
        }
        std::string linkName = joined(resolved.directoryName, resolved.base);
        struct stat directory {};
        if (::fstat(resolved.directory.get(), &directory) != 0) throw OsError(OsError::Kind::Open, target, osErrorText(errno), errno);
        if (!mayFollowLink(directory, status.st_uid, ::geteuid()))
            throw refusal(target, "not following the symbolic link " + linkName +
                                      ": it lies in a sticky directory that everyone may write and belongs to "
                                      "neither you nor the directory's owner");
        if (followed == MAX_LINKS_FOLLOWED) throw refusal(target, osErrorText(ELOOP), ELOOP);
        std::string text = readLink(target, resolved.directory.get(), resolved.base);
        SplitName next = split(text);
        ResolvedTarget step;
        std::string shownAs = text.find('/') == std::string::npos ? resolved.directoryName
                                                                 : joined(resolved.directoryName, next.directory);
        openDirectory(target, resolved.directory.get(), next.directory, shownAs, true, step);
        resolved.directory = std::move(step.directory);
        resolved.directorySyncable = step.directorySyncable;
        resolved.directoryName = step.directoryName;
        resolved.base = next.base;
    }
}

}  // namespace host
