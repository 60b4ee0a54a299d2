/*
 * Implements the kernel's file calls on POSIX descriptors. openFile accepts regular files only,
 * attaches the watch this thread registered for the path and puts a BufferedFile into one table
 * shared by the process; the other functions look up the handle and forward to that file. A lookup
 * returns a shared pointer, so a file closed by another thread stays alive until the running call
 * ends, and the file's own mutex puts such calls in order. Errors are kept as errno values in the
 * file and passed on to its watch.
 */
#include "host/file_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <vector>

#include "host/unique_fd.h"

namespace host {

namespace {

constexpr size_t MAX_HANDLES = 4096;

// Watches registered on this thread.
thread_local std::vector<std::shared_ptr<FileWatch::State>> threadWatches;

// Paths are compared as text, so the module must open exactly the spelling that was registered. If
// two watches share a path, the older one gets the file.
std::shared_ptr<FileWatch::State> watchFor(const char* path) {
    for (const auto& watch : threadWatches)
        if (watch->path == path) return watch;
    return nullptr;
}

std::optional<FileIdentity> identityOf(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) return std::nullopt;
    constexpr int64_t NS = 1'000'000'000;
    return FileIdentity{status.st_dev, status.st_ino, status.st_size,
                        int64_t{status.st_mtim.tv_sec} * NS + status.st_mtim.tv_nsec,
                        int64_t{status.st_ctim.tv_sec} * NS + status.st_ctim.tv_nsec};
}

// Caps only the reported value: a position of 3,000,000,000 is returned as 2,147,483,647 while
// position_ keeps the real one.
int32_t toResult(int64_t value) {
    return static_cast<int32_t>(std::min<int64_t>(value, INT32_MAX));
}

// One open file: a descriptor, its position as the caller sees it, and one
// buffer that holds either bytes read ahead or bytes not yet written.
class BufferedFile {
public:
    BufferedFile(UniqueFd fd, std::shared_ptr<FileWatch::State> watch)
        : fd_(std::move(fd)), watch_(std::move(watch)) {}

    // Covers a file dropped without closeFile. There is no caller to tell, so a failure shows only
    // in the watch.
    ~BufferedFile() {
        if (fd_) close();
    }

    BufferedFile(const BufferedFile&) = delete;
    BufferedFile& operator=(const BufferedFile&) = delete;

    int32_t read(std::span<uint8_t> into) {
        std::lock_guard lock(mutex_);
        // Pending writes go out first, since the buffer cannot hold both kinds of bytes.
        if (!usable() || !endWriting()) return -1;
        // Keeps the byte count within the int32_t result.
        into = into.first(std::min<size_t>(into.size(), INT32_MAX));
        size_t done = 0;
        while (done < into.size()) {
            // Buffered bytes are used up before the file is read again. With 100 bytes buffered, a
            // request for 20,000 copies those 100 and then reads the remaining 19,900 directly.
            if (begin_ == end_) {
                begin_ = end_ = 0;
                // A large read goes straight into the caller's buffer, a small one through ours.
                bool direct = into.size() - done >= DIRECT_TRANSFER_BYTES;
                ssize_t got = direct ? readSome(into.subspan(done)) : refill();
                // A failure after some bytes were delivered returns the short count; the error
                // stays available through lastError.
                if (got < 0 && done == 0) return -1;
                if (got <= 0) break;
                if (direct) {
                    done += static_cast<size_t>(got);
                    position_ += got;
                    continue;
                }
            }
            size_t n = std::min(end_ - begin_, into.size() - done);
            std::memcpy(into.data() + done, buffer_.data() + begin_, n);
            begin_ += n;
            done += n;
            position_ += static_cast<int64_t>(n);
        }
        return static_cast<int32_t>(done);
    }

    int32_t write(std::span<const uint8_t> bytes) {
        std::lock_guard lock(mutex_);
        if (!usable()) return -1;
        if (bytes.size() > INT32_MAX) return fail(EFBIG);
        if (bytes.empty()) return 0;
        // After a failed write some bytes are already lost, so accepting more would leave a gap in
        // the file.
        if (writeFailed_) return fail(lastError_ != 0 ? lastError_ : EIO);
        // Until this call end_ marks the end of read-ahead bytes; afterwards it is 0 and can count
        // pending ones.
        if (!writing_ && !endReading()) return -1;
        writing_ = true;
        const bool direct = bytes.size() >= DIRECT_TRANSFER_BYTES;
        // A direct write must not overtake bytes still pending. A small one flushes only when it
        // does not fit: with 60,000 of 65,536 bytes pending, 5,536 are free, so 6,000 more force a
        // flush.
        if ((direct || bytes.size() > FILE_BUFFER_BYTES - end_) && !flush()) return -1;
        if (!direct) {
            if (buffer_.empty()) buffer_.resize(FILE_BUFFER_BYTES);
            std::memcpy(buffer_.data() + end_, bytes.data(), bytes.size());
            end_ += bytes.size();
        } else if (!writeAll(bytes)) {
            return -1;
        }
        position_ += static_cast<int64_t>(bytes.size());
        return static_cast<int32_t>(bytes.size());
    }

    int32_t seek(int64_t offset, int32_t origin) {
        std::lock_guard lock(mutex_);
        if (!usable() || !endWriting()) return -1;
        if (origin == 0 || origin == 1) {
            // Relative to the caller's position, not the descriptor's, which may be ahead by the
            // bytes read into the buffer.
            int64_t target = origin == 0 ? offset : position_ + offset;
            if (target < 0) return fail(EINVAL);
            // A target inside the bytes read ahead needs no system call.
            int64_t bufferStart = position_ - static_cast<int64_t>(begin_);
            // With 100 bytes read from offset 0 and 10 taken, bufferStart is 0, and a seek to 50
            // just sets begin_ to 50. A target at the very end is allowed too: the buffer is then
            // empty and the descriptor already stands there.
            if (target >= bufferStart && target <= bufferStart + static_cast<int64_t>(end_)) {
                begin_ = static_cast<size_t>(target - bufferStart);
                position_ = target;
                return toResult(target);
            }
            return seekTo(target, SEEK_SET);
        }
        if (origin == 2) return seekTo(offset, SEEK_END);
        return fail(EINVAL);
    }

    // Writes what is pending, syncs a watched file that was written, closes.
    int32_t close() {
        std::lock_guard lock(mutex_);
        if (!fd_) return fail(EBADF);
        // A failed flush does not end the close: the descriptor must still be released and the
        // watch updated.
        bool ok = endWriting();
        if (ok && wrote_ && watch_ && watch_->syncOnClose && ::fsync(fd_.get()) != 0) {
            fail(errno);
            ok = false;
        }
        if (watch_) {
            // Taken after the flush, which changes size and times, and before the descriptor is
            // gone.
            auto identity = identityOf(fd_.get());
            std::lock_guard closedLock(watch_->closedMutex);
            watch_->closed = identity;
        }
        // Linux releases the descriptor even when close reports EINTR.
        if (::close(fd_.release()) != 0 && errno != EINTR) {
            fail(errno);
            ok = false;
        }
        // Comes last, so that whoever sees the count drop finds the error and the identity already
        // stored.
        if (watch_) watch_->stillOpen.fetch_sub(1);
        return ok ? 0 : -1;
    }

    int lastError() {
        std::lock_guard lock(mutex_);
        return lastError_;
    }

    std::optional<FileIdentity> identity() {
        std::lock_guard lock(mutex_);
        return fd_ ? identityOf(fd_.get()) : std::nullopt;
    }

private:
    bool usable() {
        if (fd_) return true;
        fail(EBADF);
        return false;
    }

    // Records a failure; returns -1 for the caller to pass on.
    int32_t fail(int error) {
        // The file keeps its latest error, whereas the watch keeps its first.
        lastError_ = error;
        if (watch_) watch_->record(error);
        return -1;
    }

    ssize_t readSome(std::span<uint8_t> into) {
        ssize_t got;
        do got = ::read(fd_.get(), into.data(), into.size());
        while (got < 0 && errno == EINTR);
        if (got < 0) fail(errno);
        return got;
    }

    ssize_t refill() {
        // Allocated on first need, so a handle used only for large transfers never has a buffer.
        if (buffer_.empty()) buffer_.resize(FILE_BUFFER_BYTES);
        ssize_t got = readSome(buffer_);
        if (got > 0) end_ = static_cast<size_t>(got);
        return got;
    }

    bool writeAll(std::span<const uint8_t> bytes) {
        // Set before the first attempt, so that a write that fails halfway still counts as having
        // touched the file.
        wrote_ = true;
        while (!bytes.empty()) {
            ssize_t put = ::write(fd_.get(), bytes.data(), bytes.size());
            if (put < 0 && errno == EINTR) continue;
            // A result of 0 counts as an error too; retrying it could loop forever.
            if (put <= 0) {
                writeFailed_ = true;
                fail(put < 0 ? errno : EIO);
                return false;
            }
            // The system may take only part of the bytes, so the loop goes on with the rest.
            bytes = bytes.subspan(static_cast<size_t>(put));
        }
        return true;
    }

    // Writes the pending bytes. They are dropped when that fails: the error
    // stays recorded and every later write fails.
    bool flush() {
        // Emptied before writing, so no later flush can send the same bytes twice.
        size_t pending = std::exchange(end_, 0);
        return pending == 0 || writeAll(std::span(buffer_).first(pending));
    }

    bool endWriting() {
        if (!writing_) return true;
        writing_ = false;
        return flush();
    }

    // Puts the descriptor back at the caller's position, behind the bytes it
    // has taken, before anything is written.
    bool endReading() {
        // With everything read ahead also taken, the descriptor already stands at position_.
        if (begin_ == end_) {
            begin_ = end_ = 0;
            return true;
        }
        // If 65,536 bytes were read ahead from the start and 10 taken, the descriptor moves back
        // from 65,536 to 10; otherwise the write would land too far on.
        return seekTo(position_, SEEK_SET) >= 0;
    }

    // Discards the buffer, so callers must have flushed pending writes before.
    int32_t seekTo(int64_t offset, int whence) {
        begin_ = end_ = 0;
        off_t now = ::lseek(fd_.get(), static_cast<off_t>(offset), whence);
        if (now < 0) return fail(errno);
        position_ = now;
        return toResult(now);
    }

    std::mutex mutex_;
    UniqueFd fd_;
    std::shared_ptr<FileWatch::State> watch_;
    std::vector<uint8_t> buffer_;
    size_t begin_ = 0;  // reading: unread bytes are [begin_, end_)
    size_t end_ = 0;    // writing: pending bytes are [0, end_)
    // Tells which of the two meanings the buffer has.
    bool writing_ = false;
    bool wrote_ = false;
    bool writeFailed_ = false;
    // While reading, the descriptor stands at position_ + (end_ - begin_); while writing, at
    // position_ - end_.
    int64_t position_ = 0;
    int lastError_ = 0;
};

// Handles index a fixed array of slots. Each slot is an atomic shared
// pointer of its own, so that a lookup (every read and write makes one)
// touches only its own file's slot and no lock that other threads share;
// only opening and closing take the table's lock.
class FileTable {
public:
    // Takes the lowest free slot, so the number of a closed handle is soon given out again. A full
    // table yields KRN_NO_HANDLE.
    int32_t add(std::shared_ptr<BufferedFile> file) {
        std::lock_guard lock(mutex_);
        for (size_t i = 0; i < MAX_HANDLES; ++i) {
            if (used_[i]) continue;
            used_[i] = true;
            slots_[i].store(std::move(file));
            ++count_;
            return static_cast<int32_t>(i) + 1;
        }
        return KRN_NO_HANDLE;
    }

    std::shared_ptr<BufferedFile> find(int32_t handle) {
        return valid(handle) ? slots_[static_cast<size_t>(handle) - 1].load() : nullptr;
    }

    // Taking the file out under the lock means that, of two threads closing one handle, only one
    // gets the file.
    std::shared_ptr<BufferedFile> remove(int32_t handle) {
        std::lock_guard lock(mutex_);
        if (!valid(handle) || !used_[static_cast<size_t>(handle) - 1]) return nullptr;
        used_[static_cast<size_t>(handle) - 1] = false;
        --count_;
        return slots_[static_cast<size_t>(handle) - 1].exchange(nullptr);
    }

    size_t count() {
        std::lock_guard lock(mutex_);
        return count_;
    }

private:
    static bool valid(int32_t handle) { return handle >= 1 && static_cast<size_t>(handle) <= MAX_HANDLES; }

    std::mutex mutex_;  // for add, remove, count
    std::array<std::atomic<std::shared_ptr<BufferedFile>>, MAX_HANDLES> slots_{};  // handle n is slot n - 1
    std::array<bool, MAX_HANDLES> used_{};
    size_t count_ = 0;
};

FileTable& table() {
    static FileTable instance;
    return instance;
}

int openFlags(int32_t kernelFlags) {
    switch (kernelFlags) {
    case KRN_OPEN_READ: return O_RDONLY;
    case KRN_OPEN_READ_WRITE_CREATE: return O_RDWR | O_CREAT;
    // O_RDONLY is 0 on Linux, so unknown flags need a negative result.
    default: return -1;
    }
}

}  // namespace

FileWatch::FileWatch(std::string path, bool syncOnClose) : state_(std::make_shared<State>()) {
    state_->path = std::move(path);
    state_->syncOnClose = syncOnClose;
    threadWatches.push_back(state_);
}

FileWatch::~FileWatch() {
    // The list belongs to the thread, so a watch must be destroyed on the thread that made it.
    // Files still open share the state and can go on recording into it.
    std::erase(threadWatches, state_);
}

OpenResult openFile(const char* path, int32_t flags) {
    int osFlags = openFlags(flags);
    if (path == nullptr) return {KRN_NO_HANDLE, EFAULT, 0};
    if (osFlags < 0) return {KRN_NO_HANDLE, EINVAL, 0};
    // Non-blocking, so that opening a FIFO does not wait for a writer.
    int fd;
    do fd = ::open(path, osFlags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return {KRN_NO_HANDLE, errno, 0};
    UniqueFd owned(fd);
    struct stat status {};
    if (::fstat(fd, &status) != 0) return {KRN_NO_HANDLE, errno, 0};
    if (!S_ISREG(status.st_mode))
        return {KRN_NO_HANDLE, S_ISDIR(status.st_mode) ? EISDIR : EINVAL, status.st_mode & S_IFMT};
    // Turns O_NONBLOCK off again now that the file is known to be regular.
    if (::fcntl(fd, F_SETFL, osFlags & O_ACCMODE) != 0) return {KRN_NO_HANDLE, errno, 0};

    auto watch = watchFor(path);
    auto file = std::make_shared<BufferedFile>(std::move(owned), watch);
    int32_t handle = table().add(file);
    if (handle == KRN_NO_HANDLE) return {KRN_NO_HANDLE, EMFILE, 0};
    if (watch) {
        watch->opened.fetch_add(1);
        watch->stillOpen.fetch_add(1);
    }
    return {handle, 0, 0};
}

int32_t closeFile(int32_t handle) {
    // The handle becomes invalid before the flush and close, and stays so even if they fail.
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

int fileError(int32_t handle) {
    auto file = table().find(handle);
    return file ? file->lastError() : EBADF;
}

size_t openFileCount() {
    return table().count();
}

}  // namespace host

// The kernel's file operations as the module imports them. Nothing thrown
// crosses back into the module.
extern "C" {

int32_t PNM_CALL krnOpen(const char* fileName, int32_t flags, int32_t /*permission*/) try {
    // Only the handle reaches the module; the errno and file type are dropped here.
    return host::openFile(fileName, flags).handle;
} catch (...) {
    return KRN_NO_HANDLE;
}

int32_t PNM_CALL krnClose(int32_t handle) try {
    return host::closeFile(handle);
} catch (...) {
    return -1;
}

int32_t PNM_CALL krnRead(int32_t handle, void* buffer, uint32_t count) try {
    // A null buffer is accepted only for an empty transfer.
    if (buffer == nullptr && count != 0) return -1;
    return host::readFile(handle, std::span(static_cast<uint8_t*>(buffer), count));
} catch (...) {
    return -1;
}

int32_t PNM_CALL krnWrite(int32_t handle, const void* buffer, uint32_t count) try {
    if (buffer == nullptr && count != 0) return -1;
    return host::writeFile(handle, std::span(static_cast<const uint8_t*>(buffer), count));
} catch (...) {
    return -1;
}

int32_t PNM_CALL krnSeek(int32_t handle, int32_t offset, int32_t origin) try {
    // The offset widens to 64 bits, so adding it to a large position does not overflow 32 bits.
    return host::seekFile(handle, offset, origin);
} catch (...) {
    return -1;
}

}  // extern "C"
