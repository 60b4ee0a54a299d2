// The file that a save to a target name would replace, found one symbolic
// link at a time: a link is followed only where the system's rule for links
// in sticky world-writable directories (protected_symlinks) lets this user
// follow it, whether or not the system enforces that rule, and a dangling
// link is not followed at all.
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
};

// Throws OsError naming the target: NoName for an empty one, Refused for a
// missing directory, a link not followed or a dangling link, Open for a
// failed system call.
ResolvedTarget resolveTarget(const std::string& target);

// Whether a link owned by `linkOwner` in the directory of status `directory`
// may be followed by the user `follower`: anywhere but in a sticky
// directory that everyone may write; there only when the link belongs to
// the follower or to the directory's owner.
bool mayFollowLink(const struct stat& directory, uid_t linkOwner, uid_t follower);

}  // namespace host
