#include "host/os/signal_cleanup.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <climits>
#include <csignal>
#include <cstring>

namespace host {

namespace {

// One registered name. The handler reads only slots that are READY and
// takes each before it reads it; a thread writes a slot only while it holds
// it as WRITING. No slot's bytes are ever freed, so whatever a handler
// reads is a whole name that some save registered.
struct Slot {
    enum : int { FREE, WRITING, READY, TAKEN };
    std::atomic<int> state{FREE};
    int directory = -1;
    char name[NAME_MAX + 1] = {};
};
static_assert(std::atomic<int>::is_always_lock_free, "the handler needs lock-free slots");

std::array<Slot, 64> slots;

void removeRegisteredAndEnd(int signalNumber) {
    for (Slot& slot : slots) {
        int ready = Slot::READY;
        if (slot.state.compare_exchange_strong(ready, Slot::TAKEN)) ::unlinkat(slot.directory, slot.name, 0);
    }
    // The handler was reset on entry (SA_RESETHAND): the signal, raised
    // again, ends the process once the handler returns.
    ::raise(signalNumber);
}

}  // namespace

RemovalOnSignal::RemovalOnSignal(int directory, std::string_view name) : slot_(-1) {
    if (name.empty() || name.size() > NAME_MAX) return;
    for (size_t i = 0; i < slots.size(); ++i) {
        int free = Slot::FREE;
        if (!slots[i].state.compare_exchange_strong(free, Slot::WRITING)) continue;
        slots[i].directory = directory;
        std::memcpy(slots[i].name, name.data(), name.size());
        slots[i].name[name.size()] = '\0';
        slots[i].state.store(Slot::READY);
        slot_ = static_cast<int>(i);
        return;
    }
}

RemovalOnSignal::~RemovalOnSignal() {
    if (slot_ < 0) return;
    // A slot that a handler took stays taken: the process is ending.
    int ready = Slot::READY;
    slots[static_cast<size_t>(slot_)].state.compare_exchange_strong(ready, Slot::FREE);
}

void removeTemporariesOnSignal() {
    for (int signalNumber :
         {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU}) {
        struct sigaction current {};
        if (::sigaction(signalNumber, nullptr, &current) != 0) continue;
        if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
        struct sigaction action {};
        action.sa_handler = removeRegisteredAndEnd;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND;
        ::sigaction(signalNumber, &action, nullptr);
    }
}

}  // namespace host
