// Where the bytes of a save go and how they become visible. The module
// writes a file that the host made and keeps: the host registers it as a
// file entry under name(), so the module's krnOpen of that name reaches that
// very file and nothing else. Nothing reaches the target until commit().
//
// A named file: the file is made unnamed in the target's directory
// (O_TMPFILE) and receives a name only at commit, once its data is complete
// and synced; a killed process leaves nothing at all of it. At commit a new
// target is linked under its name at once; an existing one is replaced by a
// link under a temporary name (.NAME.xxxxxxxx.tmp) renamed over it, then the
// directory is synced. Only a SIGKILL between that link and the rename, two
// system calls, leaves the finished file under the temporary name; other
// fatal signals remove it (removeTemporariesOnSignal). Where the file system
// takes no unnamed files, the file is a named temporary file beside the
// target from the start, removed after a failure or a catchable signal;
// SIGKILL then leaves it, as large as the part written. A replaced target
// keeps its mode and, where the process may set them, its owner and group;
// its hard links keep the old content.
//
// A symbolic link at the target is followed only where the system's own
// rule would let this user follow it: in a sticky directory that everyone
// may write, only a link owned by the user or by the directory's owner. A
// dangling link is refused and left as it is.
//
// "-" is standard output: the save goes into an anonymous file that is
// copied to standard output at commit, so a failed save writes nothing
// there. The null device takes the save into an anonymous file that is
// then dropped. Other FIFOs and devices, directories and files that may not
// be written are refused.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>

#include "host/kernel/file_entries.h"
#include "host/os/signal_cleanup.h"
#include "host/os/unique_fd.h"

namespace host {

// How messages name standard output.
inline constexpr std::string_view STANDARD_OUTPUT_NAME = "(standard output)";

class SaveTarget {
public:
    // Unnamed where the file system allows it; Named forces the named
    // temporary file that stands in where it does not.
    enum class Temporary { Unnamed, Named };

    // Checks the target and makes the file. Throws host::Error naming the
    // target (ERR_NO_FILENAME for an empty one, ERR_FILE_OPEN otherwise).
    explicit SaveTarget(const std::string& target, Temporary temporary = Temporary::Unnamed);
    ~SaveTarget();  // removes what was made, unless committed
    SaveTarget(const SaveTarget&) = delete;
    SaveTarget& operator=(const SaveTarget&) = delete;

    // The name under which the module opens the file, and under which
    // messages name the target: the operand, "(standard output)" for "-".
    const std::string& name() const { return name_; }

    // The named temporary file, when the save writes one (else empty).
    const std::string& temporaryName() const { return temporary_; }

    // Syncs the file and makes it the target (or copies it to standard
    // output). Throws host::Error (ERR_FILE_WRITE).
    void commit();

private:
    enum class Kind { File, StandardOutput, Discard };

    UniqueFd makeUnnamed();
    UniqueFd makeNamed();
    void takeOverOwnerAndMode(int fd) const;
    void linkAsTarget();
    void renameOverTarget(const std::string& from, bool madeHere);
    void copyToStandardOutput();

    std::string name_;
    Kind kind_ = Kind::File;
    UniqueFd directory_;          // the directory of the file replaced
    bool directorySyncable_ = false;
    std::string directoryName_;   // for messages
    std::string base_;            // the target's name in that directory
    std::optional<struct stat> replaced_;
    std::string temporary_;       // the named temporary file's name in the directory
    std::optional<RemovalOnSignal> removal_;  // of the named temporary file
    std::optional<FileEntry> entry_;
    bool committed_ = false;
};

}  // namespace host
