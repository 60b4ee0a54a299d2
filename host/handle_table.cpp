#include "host/handle_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <vector>

#include "host/buffered_file.h"
#include "host/file_entries.h"
#include "host/unique_fd.h"

namespace host {

namespace {

// A handle is a slot number and the slot's generation: generation <<
// SLOT_BITS | slot. A slot's generation moves on at every close, so a handle
// used after its close fails instead of reaching the file that has taken the
// slot since. Generations run from 1 to MAX_GENERATION and then start over,
// so a handle's value comes back only after that many opens of one slot.
// Every handle lies in [2^SLOT_BITS, 2^31 - 1]: positive, never -1.
constexpr int SLOT_BITS = 12;
static_assert(MAX_OPEN_FILES == size_t{1} << SLOT_BITS);
constexpr uint32_t MAX_GENERATION = (uint32_t{1} << (31 - SLOT_BITS)) - 1;

class HandleTable {
public:
    int32_t add(std::shared_ptr<BufferedFile> file) {
        std::lock_guard lock(mutex_);
        auto free = std::find_if(slots_.begin(), slots_.end(), [](const Slot& slot) { return !slot.file; });
        if (free == slots_.end()) {
            if (slots_.size() >= MAX_OPEN_FILES) return KRN_NO_HANDLE;
            free = slots_.insert(slots_.end(), Slot{});
        }
        free->file = std::move(file);
        ++count_;
        auto slot = static_cast<uint32_t>(free - slots_.begin());
        return static_cast<int32_t>(free->generation << SLOT_BITS | slot);
    }

    std::shared_ptr<BufferedFile> find(int32_t handle) {
        std::lock_guard lock(mutex_);
        Slot* slot = slotOf(handle);
        return slot != nullptr ? slot->file : nullptr;
    }

    std::shared_ptr<BufferedFile> remove(int32_t handle) {
        std::lock_guard lock(mutex_);
        Slot* slot = slotOf(handle);
        if (slot == nullptr) return nullptr;
        slot->generation = slot->generation == MAX_GENERATION ? 1 : slot->generation + 1;
        --count_;
        return std::exchange(slot->file, nullptr);
    }

    size_t count() {
        std::lock_guard lock(mutex_);
        return count_;
    }

private:
    struct Slot {
        std::shared_ptr<BufferedFile> file;  // null: free
        uint32_t generation = 1;
    };

    // The slot of an open handle of the current generation, or null.
    Slot* slotOf(int32_t handle) {
        if (handle <= 0) return nullptr;
        auto value = static_cast<uint32_t>(handle);
        size_t index = value & ((uint32_t{1} << SLOT_BITS) - 1);
        if (index >= slots_.size()) return nullptr;
        Slot& slot = slots_[index];
        return slot.file && slot.generation == value >> SLOT_BITS ? &slot : nullptr;
    }

    std::mutex mutex_;
    std::vector<Slot> slots_;
    size_t count_ = 0;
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
    do fd = ::open(path, osFlags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return {KRN_NO_HANDLE, errno, 0};
    owned.reset(fd);
    struct stat status {};
    if (::fstat(fd, &status) != 0) return {KRN_NO_HANDLE, errno, 0};
    if (!S_ISREG(status.st_mode))
        return {KRN_NO_HANDLE, S_ISDIR(status.st_mode) ? EISDIR : EINVAL, status.st_mode & S_IFMT};
    if (::fcntl(fd, F_SETFL, osFlags & O_ACCMODE) != 0) return {KRN_NO_HANDLE, errno, 0};
    return {};
}

// The descriptor for a name from this thread's entries. Opened to be
// written, the entry's file is emptied, as a file opened by path is.
OpenResult openEntryFile(EntryOpen&& entry, int osFlags, UniqueFd& owned) {
    if (!entry.fd) return {KRN_NO_HANDLE, entry.error, 0};
    bool write = (osFlags & O_ACCMODE) != O_RDONLY;
    if (write && !entry.writable) return {KRN_NO_HANDLE, EACCES, 0};
    if (write && ::ftruncate(entry.fd.get(), 0) != 0) return {KRN_NO_HANDLE, errno, 0};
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
    OpenResult opened = entry ? openEntryFile(std::move(*entry), osFlags, owned) : openPath(path, osFlags, owned);
    if (opened.error != 0) return opened;

    auto watch = watchFor(path);
    int32_t handle = table().add(std::make_shared<BufferedFile>(std::move(owned), watch));
    if (handle == KRN_NO_HANDLE) return {KRN_NO_HANDLE, EMFILE, 0};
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
