#include "host/kernel/handle_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <vector>

#include "host/kernel/buffered_file.h"
#include "host/kernel/file_entries.h"
#include "host/os/system_calls.h"
#include "host/os/unique_fd.h"

namespace host {

namespace {

// A handle is a slot number and the slot's generation: generation <<
// SLOT_BITS | slot. A slot's generation moves on at every close, so a handle
// used after its close fails instead of reaching the file that has taken the
// slot since. Generations run from 1 to MAX_GENERATION and then start over,
// so a handle's value comes back only after that many opens of one slot;
// slots are taken in turn round the table, so that takes MAX_GENERATION x
// MAX_OPEN_FILES opens (about 2^31) however few files are open at once.
// Every handle lies in [2^SLOT_BITS, 2^31 - 1]: positive, never -1.
constexpr int SLOT_BITS = 12;
static_assert(MAX_OPEN_FILES == size_t{1} << SLOT_BITS);
constexpr uint32_t MAX_GENERATION = (uint32_t{1} << (31 - SLOT_BITS)) - 1;

// Handles index a fixed array of slots. A slot holds its open file and the
// generation it was opened in as one immutable record behind an atomic
// shared pointer, so that a lookup (every read and write makes one) touches
// only its own slot and takes no lock that other threads share; opening and
// closing take the table's lock to find and free slots.
class HandleTable {
public:
    // Takes a free slot for a file about to be opened: the slot after the
    // one taken last, round the table, so that a slot comes back only after
    // every other free one has been used, and a generation wraps only after
    // MAX_GENERATION x MAX_OPEN_FILES opens. Nothing when every slot is busy.
    std::optional<uint32_t> reserve() {
        std::lock_guard lock(mutex_);
        for (uint32_t tried = 0; tried < MAX_OPEN_FILES; ++tried) {
            uint32_t slot = (next_ + tried) & SLOT_MASK;
            if (busy_[slot]) continue;
            busy_[slot] = true;
            next_ = (slot + 1) & SLOT_MASK;
            ++count_;
            return slot;
        }
        return std::nullopt;
    }

    // The handle of the file in its reserved slot.
    int32_t fill(uint32_t slot, std::shared_ptr<BufferedFile> file) {
        std::lock_guard lock(mutex_);
        slots_[slot].store(std::make_shared<const Open>(Open{std::move(file), generations_[slot]}),
                           std::memory_order_release);
        return static_cast<int32_t>(generations_[slot] << SLOT_BITS | slot);
    }

    // Gives back a reserved slot that no file filled: as if never taken.
    void release(uint32_t slot) {
        std::lock_guard lock(mutex_);
        busy_[slot] = false;
        --count_;
    }

    std::shared_ptr<BufferedFile> find(int32_t handle) {
        auto open = current(handle);
        return open ? open->file : nullptr;
    }

    std::shared_ptr<BufferedFile> remove(int32_t handle) {
        std::lock_guard lock(mutex_);
        auto open = current(handle);
        if (!open) return nullptr;
        auto slot = static_cast<uint32_t>(handle) & SLOT_MASK;
        generations_[slot] = generations_[slot] == MAX_GENERATION ? 1 : generations_[slot] + 1;
        busy_[slot] = false;
        slots_[slot].store(nullptr, std::memory_order_release);
        --count_;
        return open->file;
    }

    size_t count() {
        std::lock_guard lock(mutex_);
        return count_;
    }

private:
    static constexpr uint32_t SLOT_MASK = (uint32_t{1} << SLOT_BITS) - 1;

    struct Open {
        std::shared_ptr<BufferedFile> file;
        uint32_t generation;
    };

    // The slot's record when the handle is open in the slot's current generation.
    std::shared_ptr<const Open> current(int32_t handle) {
        if (handle <= 0) return nullptr;
        auto value = static_cast<uint32_t>(handle);
        auto open = slots_[value & SLOT_MASK].load(std::memory_order_acquire);
        return open && open->generation == value >> SLOT_BITS ? open : nullptr;
    }

    std::array<std::atomic<std::shared_ptr<const Open>>, MAX_OPEN_FILES> slots_;
    std::mutex mutex_;  // guards what follows, and every store into slots_
    std::array<bool, MAX_OPEN_FILES> busy_{};
    std::array<uint32_t, MAX_OPEN_FILES> generations_ = initialGenerations();
    size_t count_ = 0;
    uint32_t next_ = 0;  // where the search for a free slot starts

    static std::array<uint32_t, MAX_OPEN_FILES> initialGenerations() {
        std::array<uint32_t, MAX_OPEN_FILES> generations{};
        generations.fill(1);
        return generations;
    }
};

HandleTable& table() {
    static HandleTable instance;
    return instance;
}

int openFlags(int32_t kernelFlags) {
    switch (kernelFlags) {
    case KRN_OPEN_READ: return O_RDONLY;
    case KRN_OPEN_READ_WRITE_CREATE: return O_RDWR | O_CREAT | O_TRUNC;
    default: return -1;
    }
}

// The descriptor for a name from the file system: regular files only.
OpenResult openPath(const char* path, int osFlags, UniqueFd& owned) {
    // Non-blocking, so that opening a FIFO does not wait for a writer.
    int fd;
    fd = openDescriptor(path, osFlags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd < 0) return {KRN_NO_HANDLE, errno, 0};
    owned.reset(fd);
    struct stat status {};
    if (systemCalls().fstat(fd, &status) != 0) return {KRN_NO_HANDLE, errno, 0};
    if (!S_ISREG(status.st_mode))
        return {KRN_NO_HANDLE, S_ISDIR(status.st_mode) ? EISDIR : EINVAL, status.st_mode & S_IFMT};
    if (systemCalls().fcntl(fd, F_SETFL, osFlags & O_ACCMODE) != 0) return {KRN_NO_HANDLE, errno, 0};
    return {};
}

// The descriptor for a name from this thread's entries. Opened to be
// written, the entry's file is emptied, as a file opened by path is.
OpenResult openEntryFile(EntryOpen& entry, int osFlags, UniqueFd& owned) {
    if (!entry.fd && !entry.null && !entry.memory) return {KRN_NO_HANDLE, entry.error, 0};
    bool write = (osFlags & O_ACCMODE) != O_RDONLY;
    if (write && !entry.writable) return {KRN_NO_HANDLE, EACCES, 0};
    if (write && entry.null) entry.null->empty();
    else if (write && entry.memory) entry.memory->empty();
    else if (write && systemCalls().ftruncate(entry.fd.get(), 0) != 0) return {KRN_NO_HANDLE, errno, 0};
    owned = std::move(entry.fd);
    return {};
}

}  // namespace

OpenResult openFile(const char* path, int32_t flags) {
    int osFlags = openFlags(flags);
    if (path == nullptr) return {KRN_NO_HANDLE, EFAULT, 0};
    if (osFlags < 0) return {KRN_NO_HANDLE, EINVAL, 0};
    UniqueFd owned;
    auto entry = openEntry(path);
    int64_t base = entry ? entry->base : 0;
    OpenResult opened = entry ? openEntryFile(*entry, osFlags, owned) : openPath(path, osFlags, owned);
    auto watch = watchFor(path);
    // A failed system call in an open is a failure of the watched name too:
    // the caller's message then names its cause.
    if (opened.error != 0) {
        if (watch && opened.type == 0) watch->record(opened.error);
        return opened;
    }

    // The slot first: a full table leaves no trace, neither a file that
    // would count its close in the watch nor a count of its open.
    auto slot = table().reserve();
    if (!slot) return {KRN_NO_HANDLE, EMFILE, 0};
    std::shared_ptr<BufferedFile> file;
    try {
        if (entry && entry->null) file = std::make_shared<BufferedFile>(std::move(entry->null), watch);
        else if (entry && entry->memory) file = std::make_shared<BufferedFile>(std::move(entry->memory), watch);
        else
            file = std::make_shared<BufferedFile>(std::move(owned), watch, base,
                                                  entry ? std::move(entry->stream) : nullptr);
    } catch (...) {
        table().release(*slot);
        throw;
    }
    int32_t handle = table().fill(*slot, std::move(file));
    if (watch) {
        watch->opened.fetch_add(1);
        watch->stillOpen.fetch_add(1);
    }
    return {handle, 0, 0};
}

int32_t closeFile(int32_t handle) {
    auto file = table().remove(handle);
    return file ? file->close() : -1;
}

int32_t readFile(int32_t handle, std::span<uint8_t> into) {
    auto file = table().find(handle);
    return file ? file->read(into) : -1;
}

int32_t writeFile(int32_t handle, std::span<const uint8_t> bytes) {
    auto file = table().find(handle);
    return file ? file->write(bytes) : -1;
}

int32_t seekFile(int32_t handle, int64_t offset, int32_t origin) {
    auto file = table().find(handle);
    return file ? file->seek(offset, origin) : -1;
}

std::optional<FileIdentity> fileIdentity(int32_t handle) {
    auto file = table().find(handle);
    return file ? file->identity() : std::nullopt;
}

void recordFailure(int32_t handle, int error) {
    if (auto file = table().find(handle)) file->noteFailure(error);
}

int fileError(int32_t handle) {
    auto file = table().find(handle);
    return file ? file->lastError() : EBADF;
}

size_t openFileCount() {
    return table().count();
}

}  // namespace host
