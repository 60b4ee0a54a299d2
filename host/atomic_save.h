// A save that replaces its target whole or not at all: the bytes go to a
// new temporary file in the target's folder, which is renamed over the
// target only when everything was written; otherwise it is removed and the
// target stays as it was.
#pragma once

#include <sys/types.h>

#include <string>

namespace host {

class AtomicTarget {
public:
    // Checks the target (a folder, a FIFO, a file that may not be written, a
    // missing folder are refused) and creates the temporary file. Throws
    // host::Error naming the target.
    explicit AtomicTarget(std::string target);
    ~AtomicTarget();  // removes the temporary file unless committed
    AtomicTarget(const AtomicTarget&) = delete;
    AtomicTarget& operator=(const AtomicTarget&) = delete;

    const std::string& temporaryPath() const { return temporary_; }

    // Renames the temporary file over the target. Throws host::Error.
    void commit();

private:
    std::string target_;    // as given, for messages
    std::string final_;     // the file replaced: the target, or where its symbolic link points
    std::string temporary_;
    bool committed_ = false;
};

// Installs handlers that remove the temporary files of saves in progress
// when the process is interrupted or terminated, then end it as the signal
// would have.
void removeTemporariesOnSignal();

}  // namespace host
