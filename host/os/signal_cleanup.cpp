#include "host/os/signal_cleanup.h"

#include <fcntl.h>
#include <pthread.h>
#include <time.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "host/os/os_error.h"

namespace host {

namespace {

constexpr int CAUGHT_SIGNALS[] = {SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT, SIGPIPE, SIGUSR1,
                                  SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU};

// One registered name. The handler reads only slots that are READY and
// takes each before it reads it; a thread writes a slot only while it holds
// it as WRITING. No slot's bytes are ever freed while the process runs, so
// whatever a handler reads is a whole name that some save registered.
struct Slot {
    enum : int { FREE, WRITING, READY, TAKEN };
    std::atomic<int> state{FREE};
    int directory = -1;
    dev_t device = 0;
    ino_t inode = 0;
    char name[NAME_MAX + 1] = {};
};
static_assert(std::atomic<int>::is_always_lock_free, "the handler needs lock-free slots");
static_assert(std::atomic<void*>::is_always_lock_free, "the handler needs lock-free chunk links");

constexpr size_t SLOTS_PER_CHUNK = 64;

// Slots come in chunks linked from the first; a chunk, once linked, stays
// until the process ends. Only registration links new ones (under the
// mutex); the handler follows the links.
struct Chunk {
    std::array<Slot, SLOTS_PER_CHUNK> slots;
    std::atomic<Chunk*> next{nullptr};
};

Chunk firstChunk;

// Files being made under a CreationGuard, and whether a handler has begun.
std::atomic<int> creating{0};
std::atomic<bool> ending{false};
constexpr int CREATION_WAITS = 2000;
constexpr long CREATION_WAIT_NANOSECONDS = 500'000;  // at most a second in all
std::mutex growth;
std::vector<std::unique_ptr<Chunk>> grownChunks;  // owns every chunk after the first

size_t chunkCount() {
    size_t count = 0;
    for (Chunk* chunk = &firstChunk; chunk != nullptr; chunk = chunk->next.load()) ++count;
    return count;
}

// Links one more chunk at the end. Throws std::bad_alloc.
void grow() {
    auto chunk = std::make_unique<Chunk>();
    Chunk* last = &firstChunk;
    while (Chunk* next = last->next.load()) last = next;
    grownChunks.reserve(grownChunks.size() + 1);
    last->next.store(chunk.get());
    grownChunks.push_back(std::move(chunk));
}

Slot* claimFreeSlot() {
    for (Chunk* chunk = &firstChunk; chunk != nullptr; chunk = chunk->next.load())
        for (Slot& slot : chunk->slots) {
            int free = Slot::FREE;
            if (slot.state.compare_exchange_strong(free, Slot::WRITING)) return &slot;
        }
    return nullptr;
}

void removeRegisteredAndEnd(int signalNumber) {
    // Only async-signal-safe calls, made directly: a test's table of system
    // calls need not be. Files being made on other threads are waited for,
    // so that their names are registered when the slots are read; a thread
    // stuck in a system call is not waited for long.
    ending.store(true);
    for (int waited = 0; waited < CREATION_WAITS && creating.load() != 0; ++waited) {
        struct timespec pause {0, CREATION_WAIT_NANOSECONDS};
        ::nanosleep(&pause, nullptr);
    }
    for (Chunk* chunk = &firstChunk; chunk != nullptr; chunk = chunk->next.load())
        for (Slot& slot : chunk->slots) {
            int ready = Slot::READY;
            if (!slot.state.compare_exchange_strong(ready, Slot::TAKEN)) continue;
            struct stat named {};
            if (::fstatat(slot.directory, slot.name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                named.st_dev == slot.device && named.st_ino == slot.inode)
                ::unlinkat(slot.directory, slot.name, 0);
        }
    // The handler was reset on entry (SA_RESETHAND): the signal, raised
    // again, ends the process once the handler returns.
    ::raise(signalNumber);
}

OsError cannotRegister(std::string_view name, OsError::Kind kind, int error) {
    return OsError(kind, std::string(name), "cannot keep the temporary file's name for clean-up: " + osErrorText(error),
                   error);
}

}  // namespace

void reserveRemovalsOnSignal(size_t count) {
    try {
        std::lock_guard lock(growth);
        while (chunkCount() * SLOTS_PER_CHUNK < count) grow();
    } catch (const std::bad_alloc&) {
        throw cannotRegister("(clean-up)", OsError::Kind::Memory, ENOMEM);
    }
}

RemovalOnSignal::RemovalOnSignal(int directory, std::string_view name, dev_t device, ino_t inode) : slot_(nullptr) {
    if (name.empty() || name.size() > NAME_MAX) throw cannotRegister(name, OsError::Kind::Refused, ENAMETOOLONG);
    Slot* slot = claimFreeSlot();
    while (slot == nullptr) {
        try {
            std::lock_guard lock(growth);
            grow();
        } catch (const std::bad_alloc&) {
            throw cannotRegister(name, OsError::Kind::Memory, ENOMEM);
        }
        slot = claimFreeSlot();
    }
    slot->directory = directory;
    slot->device = device;
    slot->inode = inode;
    std::memcpy(slot->name, name.data(), name.size());
    slot->name[name.size()] = '\0';
    slot->state.store(Slot::READY);
    slot_ = slot;
}

RemovalOnSignal::~RemovalOnSignal() {
    // A slot that a handler took stays taken: the process is ending.
    int ready = Slot::READY;
    static_cast<Slot*>(slot_)->state.compare_exchange_strong(ready, Slot::FREE);
}

CreationGuard::CreationGuard() {
    sigset_t held;
    sigemptyset(&held);
    for (int signalNumber : CAUGHT_SIGNALS) sigaddset(&held, signalNumber);
    ::pthread_sigmask(SIG_BLOCK, &held, &previous_);
    // Counted before the look at `ending`, as the handler sets `ending`
    // before it looks at the count: one of the two sees the other.
    creating.fetch_add(1);
    allowed_ = !ending.load();
    if (!allowed_) creating.fetch_sub(1);
}

CreationGuard::~CreationGuard() {
    if (allowed_) creating.fetch_sub(1);
    ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

void removeTemporariesOnSignal() {
    for (int signalNumber : CAUGHT_SIGNALS) {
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
