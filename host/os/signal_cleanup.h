// Names that a fatal signal must not leave behind: the named temporary file
// of a save in progress (where the file system takes no unnamed files), and
// for a moment at the end of a save the name under which its finished file
// waits to be renamed over the target.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <string_view>

namespace host {

// For each signal that ends the process by default and is not ignored
// (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM,
// SIGVTALRM, SIGPROF, SIGXCPU), installs a handler that removes the
// registered names and then ends the process as the signal would have.
// SIGKILL cannot be caught: see save_target.h for what it leaves.
void removeTemporariesOnSignal();

// Makes room for at least `count` registrations at once, so that a batch of
// that many jobs registers without allocating. Registrations beyond the
// room make more; the handler never allocates. Throws OsError (Memory).
void reserveRemovalsOnSignal(size_t count);

// Registers `name` in the directory `directory` (a descriptor that outlives
// the registration) for removal on such a signal, while it lives: the
// handler removes it only while that name is still the file of `device`
// and `inode`, never a file someone else put under it. Throws OsError
// (Memory) when it cannot register: no save goes on unprotected.
class RemovalOnSignal {
public:
    RemovalOnSignal(int directory, std::string_view name, dev_t device, ino_t inode);
    ~RemovalOnSignal();  // unregisters; removes nothing
    RemovalOnSignal(const RemovalOnSignal&) = delete;
    RemovalOnSignal& operator=(const RemovalOnSignal&) = delete;

private:
    void* slot_;
};

// Around the making of a file that is then registered: while it lives, the
// handler's signals are held on this thread, and a handler running on
// another thread waits (a bounded time) for it before it removes the
// registered names, so that a file made is never left unregistered. When
// the process is already ending, allowed() is false: nothing is to be made.
class CreationGuard {
public:
    CreationGuard();
    ~CreationGuard();
    CreationGuard(const CreationGuard&) = delete;
    CreationGuard& operator=(const CreationGuard&) = delete;
    bool allowed() const { return allowed_; }

private:
    sigset_t previous_;
    bool allowed_ = false;
};

}  // namespace host
