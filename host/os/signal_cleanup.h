// Names that a fatal signal must not leave behind: the named temporary file
// of a save in progress (where the file system takes no unnamed files), and
// for a moment at the end of a save the name under which its finished file
// waits to be renamed over the target.
#pragma once

#include <string_view>

namespace host {

// For each signal that ends the process by default and is not ignored
// (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM,
// SIGVTALRM, SIGPROF, SIGXCPU), installs a handler that removes the
// registered names and then ends the process as the signal would have.
// SIGKILL cannot be caught: see save_target.h for what it leaves.
void removeTemporariesOnSignal();

// Registers `name` in the directory `directory` (a descriptor that outlives
// the registration) for removal on such a signal, while it lives. A name
// longer than a directory entry can be, or a full table, only means no
// removal on a signal.
class RemovalOnSignal {
public:
    RemovalOnSignal(int directory, std::string_view name);
    ~RemovalOnSignal();  // unregisters; removes nothing
    RemovalOnSignal(const RemovalOnSignal&) = delete;
    RemovalOnSignal& operator=(const RemovalOnSignal&) = delete;

private:
    int slot_;  // -1 when not registered
};

}  // namespace host
