// The file that a save to a target name would replace, found one path
// component at a time (each opened without following a link): a symbolic
// link, wherever it stands in the path, is followed only where the
// system's rule for links in sticky world-writable directories
// (protected_symlinks) lets this user follow it, whether or not the system
// enforces that rule, and a dangling link is not followed at all. A name
// that reaches one of this process's descriptors through /proc
// (/dev/stdout, /dev/fd/N, /proc/self/fd/N) names that descriptor, not the
// file the descriptor has open.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

#include "host/os/unique_fd.h"

namespace host {

struct ResolvedTarget {
    UniqueFd directory;          // holds the file; opened for reading where it may be, so that it can be synced
    bool directorySyncable = false;
    std::string directoryName;   // for messages
    std::string base;            // the file's name in the directory
    std::optional<struct stat> existing;  // what stands there now (never a symbolic link)
    int descriptor = -1;         // the descriptor of this process the name reaches; the rest is empty then
};

// Throws OsError naming the target: NoName for an empty one, Refused for a
// missing directory, a link not followed, a dangling link or another
// user's file in a sticky directory, Open for a failed system call.
ResolvedTarget resolveTarget(const std::string& target);

// The descriptor of this process that `path` reaches through a link in
// /proc (/dev/stdin, /dev/fd/N, /proc/self/fd/N, or a link to one of
// them); -1 for any other path, and for one that cannot be walked.
int descriptorNamedBy(const std::string& path);

// Opens the directory `path`, making it and its parents where missing,
// under the same rule for links. Throws OsError naming it.
UniqueFd makeDirectoryPath(const std::string& path);

// Whether a link owned by `linkOwner` in the directory of status `directory`
// may be followed by the user `follower`: anywhere but in a sticky
// directory that everyone may write; there only when the link belongs to
// the follower or to the directory's owner.
bool mayFollowLink(const struct stat& directory, uid_t linkOwner, uid_t follower);

// Whether the file of owner `fileOwner` in the directory of status
// `directory` may be replaced by `user`: in a sticky directory that
// everyone may write, only a file of the user or of the directory's owner
// (the rule of protected_regular, whether or not the system enforces it);
// in another sticky directory, as the system lets a rename replace it.
bool mayReplaceFile(const struct stat& directory, uid_t fileOwner, uid_t user);

}  // namespace host
