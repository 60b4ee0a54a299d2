#include "host/os/target_resolution.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <pwd.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <deque>
#include <string_view>

#include "host/os/os_error.h"
#include "host/os/system_calls.h"

namespace host {

namespace {

// The system's own limit on links followed in one name.
constexpr int MAX_LINKS_FOLLOWED = 40;

// Attempts at making a missing directory that others keep making or removing.
constexpr int MAKE_ATTEMPTS = 10;

OsError refusal(const std::string& target, const std::string& message, int error = 0) {
    return OsError(OsError::Kind::Refused, target, message, error);
}

OsError callFailure(const std::string& target, const std::string& message, int error) {
    return OsError(OsError::Kind::Open, target, message + osErrorText(error), error);
}

std::string joined(const std::string& directory, const std::string& name) {
    if (directory.empty() || directory == ".") return name;
    return directory.ends_with('/') ? directory + name : directory + "/" + name;
}

// "user nobody (65534)", or "user 4321" where the system has no name for it.
std::string ownerText(uid_t owner) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[1024];
    std::string text = "user ";
    if (::getpwuid_r(owner, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
        return text + found->pw_name + " (" + std::to_string(owner) + ")";
    return text + std::to_string(owner);
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool allDigits(std::string_view text) {
    return !text.empty() && text.size() < 10 && std::all_of(text.begin(), text.end(), [](char c) {
        return c >= '0' && c <= '9';
    });
}

// One component of a name still to walk; `fromLink` when a link's text gave it.
struct Component {
    std::string name;
    bool fromLink = false;
};

void pushFront(std::deque<Component>& rest, std::string_view text, bool fromLink) {
    std::deque<Component> parts;
    size_t start = 0;
    while (start <= text.size()) {
        size_t slash = text.find('/', start);
        if (slash == std::string_view::npos) slash = text.size();
        if (slash > start) parts.push_back({std::string(text.substr(start, slash - start)), fromLink});
        start = slash + 1;
    }
    // A name that ends in a slash names a directory: its last part is ".".
    if (!text.empty() && text.back() == '/') parts.push_back({".", fromLink});
    rest.insert(rest.begin(), parts.begin(), parts.end());
}

// Walks a name one component at a time, from the directory it starts in.
class PathWalk {
public:
    PathWalk(const std::string& target, bool applyLinkRule) : target_(target), applyLinkRule_(applyLinkRule) {}

    // Sets out at the start of `name`: "/" for an absolute name, else the
    // current directory.
    void start(const std::string& name) {
        pushFront(rest_, name, false);
        openStart(name.starts_with('/'));
    }

    bool done() const { return rest_.empty(); }
    Component next() {
        Component c = std::move(rest_.front());
        rest_.pop_front();
        return c;
    }
    bool isLast() const { return rest_.empty(); }
    void retry(Component c) { rest_.push_front(std::move(c)); }

    int directory() const { return directory_.get(); }
    const std::string& shown() const { return shown_; }
    std::string shownDirectory() const { return shown_.empty() ? "." : shown_; }
    UniqueFd takeDirectory() { return std::move(directory_); }
    bool syncable() const { return syncable_; }

    // The status of `name` in the current directory, the link itself for a
    // link; false (errno set) when it cannot be had.
    bool status(const std::string& name, struct stat& into) const {
        return systemCalls().fstatat(directory_.get(), name.c_str(), &into, AT_SYMLINK_NOFOLLOW) == 0;
    }

    // The descriptor of this process that the link `name` in the current
    // directory is (a link in /proc/self/fd or /proc/thread-self/fd), or -1.
    int magicDescriptor(const std::string& name) const {
        if (!allDigits(name)) return -1;
        const SystemCalls& calls = systemCalls();
        struct statfs fileSystem {};
        if (calls.fstatfs(directory_.get(), &fileSystem) != 0 || fileSystem.f_type != PROC_SUPER_MAGIC) return -1;
        struct stat here {}, own {};
        if (calls.fstat(directory_.get(), &here) != 0) return -1;
        bool ours = false;
        for (const char* table : {"/proc/thread-self/fd", "/proc/self/fd"})
            if (calls.fstatat(AT_FDCWD, table, &own, 0) == 0 && sameFile(here, own)) ours = true;
        if (!ours) return -1;
        int fd = std::stoi(name);
        // The link and the descriptor must reach one file: the descriptor
        // may have been closed (and its number taken again) since.
        struct stat reached {}, open {};
        if (calls.fstatat(directory_.get(), name.c_str(), &reached, 0) != 0 || calls.fstat(fd, &open) != 0 ||
            !sameFile(reached, open))
            return -1;
        return fd;
    }

    // Follows the link `name` (of status `link`) in the current directory:
    // its text takes its place among the components still to walk.
    void follow(const std::string& name, const struct stat& link) {
        requireMayFollow(name, link);
        std::string linkName = joined(shown_, name);
        if (++followed_ > MAX_LINKS_FOLLOWED) throw refusal(target_, osErrorText(ELOOP), ELOOP);
        char text[PATH_MAX];
        ssize_t length = systemCalls().readlinkat(directory_.get(), name.c_str(), text, sizeof text);
        if (length < 0) throw callFailure(target_, "cannot read the symbolic link " + linkName + ": ", errno);
        if (static_cast<size_t>(length) == sizeof text) throw refusal(target_, osErrorText(ENAMETOOLONG), ENAMETOOLONG);
        if (length == 0) throw refusal(target_, "not writing through dangling symbolic link " + linkName);
        std::string_view linkText(text, static_cast<size_t>(length));
        pushFront(rest_, linkText, true);
        if (linkText.starts_with('/')) openStart(true);
    }

    // Refuses the link `name` (of status `link`) in the current directory
    // where the rule for sticky world-writable directories forbids it.
    void requireMayFollow(const std::string& name, const struct stat& link) const {
        std::string linkName = joined(shown_, name);
        if (applyLinkRule_) {
            struct stat here {};
            if (systemCalls().fstat(directory_.get(), &here) != 0)
                throw callFailure(target_, "cannot use the directory " + shownDirectory() + ": ", errno);
            if (!mayFollowLink(here, link.st_uid, ::geteuid()))
                throw refusal(target_, "not following the symbolic link " + linkName + " of " +
                                           ownerText(link.st_uid) +
                                           ": it lies in a sticky directory that everyone may write and belongs "
                                           "to neither you nor the directory's owner");
        }
    }

    // Enters the directory `name` of the current one, never through a link.
    // False (errno set) when it cannot be opened.
    bool enter(const std::string& name) {
        const int flags = O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int fd = openDescriptorAt(directory_.get(), name.c_str(), O_RDONLY | flags);
        bool syncable = fd >= 0;
        if (fd < 0 && errno == EACCES) fd = openDescriptorAt(directory_.get(), name.c_str(), O_PATH | flags);
        if (fd < 0) return false;
        directory_.reset(fd);
        syncable_ = syncable;
        shown_ = name == "." ? shownDirectory() : joined(shown_, name);
        return true;
    }

private:
    void openStart(bool root) {
        const char* path = root ? "/" : ".";
        int fd = openDescriptor(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        syncable_ = fd >= 0;
        if (fd < 0 && errno == EACCES) fd = openDescriptor(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) throw callFailure(target_, std::string("cannot use the directory ") + path + ": ", errno);
        directory_.reset(fd);
        // Messages name directories as the user wrote them: a relative
        // name stays relative.
        if (root) shown_ = "/";
        else if (shown_.empty() || shown_ == ".") shown_.clear();
    }

    const std::string& target_;
    bool applyLinkRule_;
    UniqueFd directory_;
    bool syncable_ = false;
    std::string shown_;
    std::deque<Component> rest_;
    int followed_ = 0;
};

}  // namespace

bool mayFollowLink(const struct stat& directory, uid_t linkOwner, uid_t follower) {
    bool stickyWorldWritable = (directory.st_mode & S_ISVTX) != 0 && (directory.st_mode & S_IWOTH) != 0;
    return !stickyWorldWritable || linkOwner == follower || linkOwner == directory.st_uid;
}

bool mayReplaceFile(const struct stat& directory, uid_t fileOwner, uid_t user) {
    if ((directory.st_mode & S_ISVTX) == 0 || fileOwner == user) return true;
    if ((directory.st_mode & S_IWOTH) != 0) return fileOwner == directory.st_uid;
    // The system's own rule for renaming over a file in a sticky directory.
    return user == 0 || directory.st_uid == user;
}

ResolvedTarget resolveTarget(const std::string& target) {
    if (target.empty()) throw OsError(OsError::Kind::NoName, "(no name)", "no file name given");
    PathWalk walk(target, /*applyLinkRule=*/true);
    walk.start(target);
    for (;;) {
        Component c = walk.next();
        bool last = walk.isLast();
        if (c.name == "." && !last) continue;
        std::string shownName = joined(walk.shown(), c.name);
        struct stat status {};
        if (!walk.status(c.name, status)) {
            int error = errno;
            if (error != ENOENT) throw callFailure(target, "", error);
            if (c.fromLink) throw refusal(target, "not writing through dangling symbolic link");
            if (!last) throw refusal(target, "the directory " + shownName + " does not exist");
            ResolvedTarget resolved;
            resolved.directorySyncable = walk.syncable();
            resolved.directoryName = walk.shownDirectory();
            resolved.base = c.name;
            resolved.directory = walk.takeDirectory();
            return resolved;  // a new file
        }
        if (S_ISLNK(status.st_mode)) {
            int fd = last ? walk.magicDescriptor(c.name) : -1;
            if (fd >= 0) {
                ResolvedTarget resolved;
                resolved.descriptor = fd;
                return resolved;
            }
            walk.follow(c.name, status);
            continue;
        }
        if (!last) {
            if (!S_ISDIR(status.st_mode)) throw refusal(target, shownName + " is not a directory");
            if (!walk.enter(c.name))
                throw callFailure(target, "cannot use the directory " + shownName + ": ", errno);
            continue;
        }
        struct stat directory {};
        if (systemCalls().fstat(walk.directory(), &directory) != 0)
            throw callFailure(target, "cannot use the directory " + walk.shownDirectory() + ": ", errno);
        if (S_ISREG(status.st_mode) && !mayReplaceFile(directory, status.st_uid, ::geteuid()))
            throw refusal(target, "not replacing " + (shownName == target ? std::string("the file") : shownName) +
                                      " of " + ownerText(status.st_uid) +
                                      ": it lies in a sticky directory and belongs to neither you nor the "
                                      "directory's owner");
        ResolvedTarget resolved;
        resolved.directorySyncable = walk.syncable();
        resolved.directoryName = walk.shownDirectory();
        resolved.base = c.name;
        resolved.existing = status;
        resolved.directory = walk.takeDirectory();
        return resolved;
    }
}

int descriptorNamedBy(const std::string& path) {
    if (path.empty()) return -1;
    try {
        PathWalk walk(path, /*applyLinkRule=*/false);
        walk.start(path);
        while (!walk.done()) {
            Component c = walk.next();
            bool last = walk.isLast();
            if (c.name == "." && !last) continue;
            struct stat status {};
            if (!walk.status(c.name, status)) return -1;
            if (S_ISLNK(status.st_mode)) {
                if (last) {
                    int fd = walk.magicDescriptor(c.name);
                    if (fd >= 0) return fd;
                }
                walk.follow(c.name, status);
                continue;
            }
            if (last || !S_ISDIR(status.st_mode) || !walk.enter(c.name)) return -1;
        }
    } catch (const OsError&) {
    }
    return -1;
}

UniqueFd makeDirectoryPath(const std::string& path) {
    requireFileName(path);
    PathWalk walk(path, /*applyLinkRule=*/true);
    walk.start(path);
    int attempts = 0;
    while (!walk.done()) {
        Component c = walk.next();
        if (c.name == ".") continue;
        // The name the user gave is named once, by the message's file.
        bool given = walk.isLast() && !c.fromLink;
        std::string shownName = joined(walk.shown(), c.name);
        auto named = [&](const std::string& words) { return given ? words : shownName + " " + words; };
        struct stat status {};
        if (!walk.status(c.name, status)) {
            int error = errno;
            if (error != ENOENT) throw callFailure(path, "cannot make the directory: ", error);
            if (c.fromLink) throw refusal(path, "not making a directory through dangling symbolic link");
            if (systemCalls().mkdirat(walk.directory(), c.name.c_str(), 0777) != 0) {
                error = errno;
                if (error != EEXIST || ++attempts > MAKE_ATTEMPTS)
                    throw callFailure(path, "cannot make the directory: ", error);
            }
            // Walked again: what stands there now, made here or by someone else.
            walk.retry(std::move(c));
            continue;
        }
        if (S_ISLNK(status.st_mode)) {
            walk.requireMayFollow(c.name, status);
            struct stat reached {};
            if (systemCalls().fstatat(walk.directory(), c.name.c_str(), &reached, 0) != 0) {
                int error = errno;
                if (error == ELOOP) throw refusal(path, given ? osErrorText(ELOOP) : shownName + ": " + osErrorText(ELOOP), ELOOP);
                if (error == ENOENT) throw refusal(path, named("is a symbolic link to nothing"));
            }
            walk.follow(c.name, status);
            continue;
        }
        if (!S_ISDIR(status.st_mode)) {
            if (given) throw refusal(path, "is not a directory");
            throw refusal(path, "cannot make the directory: " + osErrorText(ENOTDIR), ENOTDIR);
        }
        if (!walk.enter(c.name)) throw callFailure(path, "cannot use the directory " + shownName + ": ", errno);
    }
    return walk.takeDirectory();
}

}  // namespace host
