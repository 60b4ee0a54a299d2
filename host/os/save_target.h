// Where the bytes of a save go and how they become visible. The module
// writes a file that the host made and keeps (descriptor()): the kernel
// registers it under name(), so the module's krnOpen of that name reaches
// that very file and nothing else. Nothing reaches the target until
// commit().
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
// An open descriptor (standard output, a pipe), and a name that reaches one
// of this process's descriptors through /proc (/dev/stdout, /dev/fd/N,
// /proc/self/fd/N): the save goes into an unnamed file in the temporary
// directory ($TMPDIR, else /tmp; in memory where neither takes one) that is
// copied to the descriptor at commit, so a failed save writes nothing there;
// a descriptor opened for appending is appended to. A standard descriptor
// that the process was started without is refused. Memory has no file
// either (descriptor() is -1): the save goes into a kernel file in memory
// whose bytes the target is given (keepBytes) once the save succeeded. The
// null device, and a discard target, have no file: the save goes to a kernel
// file that keeps nothing (descriptor() is -1), and only its length is noted.
// Other FIFOs and devices, directories and files that may not be written
// are refused.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/os/signal_cleanup.h"
#include "host/os/unique_fd.h"

namespace host {

class SaveTarget {
public:
    // Unnamed where the file system allows it; Named forces the named
    // temporary file that stands in where it does not.
    enum class Temporary { Unnamed, Named };

    enum class Kind { File, Descriptor, Memory, Discard };

    // A file by its path: checks the target and makes the file. Throws
    // OsError naming the target (NoName for an empty one).
    explicit SaveTarget(const std::string& target, Temporary temporary = Temporary::Unnamed);
    // Any other kind, named `name` in messages; `fd` for a descriptor.
    SaveTarget(Kind kind, std::string name, int fd = -1);
    ~SaveTarget();  // removes what was made, unless committed
    SaveTarget(const SaveTarget&) = delete;
    SaveTarget& operator=(const SaveTarget&) = delete;

    // The name under which the module opens the file, and under which
    // messages name the target.
    const std::string& name() const { return name_; }
    Kind kind() const { return kind_; }
    // The file that the save writes; -1 for a discard target.
    int descriptor() const { return file_.get(); }

    // The length of what a discard target was given, as the save notes it.
    int64_t discarded() const { return discarded_; }
    void noteDiscarded(int64_t bytes) { discarded_ = bytes; }

    // A memory target's bytes, given after the save succeeded, taken by the caller.
    void keepBytes(std::vector<uint8_t> bytes) { bytes_ = std::move(bytes); }
    std::vector<uint8_t> takeBytes() { return std::move(bytes_); }

    // The named temporary file, when the save writes one (else empty).
    const std::string& temporaryName() const { return temporary_; }

    // Syncs the file and makes it the target (or copies it to the
    // descriptor). Throws OsError (Write).
    void commit();

private:
    UniqueFd makeUnnamed();
    UniqueFd makeNamed();
    void takeOverOwnerAndMode(int fd) const;
    void linkAsTarget();
    void renameOverTarget(const std::string& from, bool madeHere);
    void copyToDescriptor();
    void requireOpenStream() const;

    std::string name_;
    Kind kind_ = Kind::File;
    UniqueFd directory_;          // the directory of the file replaced
    bool directorySyncable_ = false;
    std::string directoryName_;   // for messages
    std::string base_;            // the target's name in that directory
    std::optional<struct stat> replaced_;
    std::string temporary_;       // the named temporary file's name in the directory
    std::optional<RemovalOnSignal> removal_;  // of the named temporary file
    int targetFd_ = -1;           // the descriptor target
    UniqueFd file_;
    int64_t discarded_ = 0;
    std::vector<uint8_t> bytes_;  // of a memory target
    bool committed_ = false;
};

}  // namespace host
