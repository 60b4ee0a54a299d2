/*
 * Supplies bytes to open files from a stream, from memory, or from nothing. A stream can be read
 * only once, so extendFor moves its bytes to the end of the kept file, and readers then take them
 * from there by offset; fillTo repeats that until enough are kept. Stream and memory files hold
 * their own mutex for each call, so handles that share one see whole steps. A null file needs just
 * an atomic length.
 */
#include "host/kernel/file_backings.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include "host/kernel/bitmap.h"
#include "host/os/input_file.h"
#include "host/os/system_calls.h"

namespace host {

namespace {

// The most one read of a stream asks for.
constexpr uint64_t MAX_STREAM_READ = 1 << 20;

}  // namespace

KeptStream::KeptStream(UniqueFd stream, UniqueFd kept, uint64_t limit)
    : stream_(std::move(stream)), kept_(std::move(kept)), limit_(limit) {}

int KeptStream::extendFor(int64_t position, size_t wanted) {
    std::lock_guard lock(mutex_);
    if (position < 0) return 0;
    auto at = static_cast<uint64_t>(position);
    std::vector<uint8_t> bytes;
    // Reads until a byte at `position` is kept (one read, unless a seek went
    // past the bytes kept), the stream ends, or it fails.
    while (at >= keptBytes_ && !ended_) {
        // Tested only when more bytes are needed, so positions already kept still succeed after a
        // failure.
        if (error_ != 0) return error_;
        // At the limit one byte more is asked for, to tell a stream that
        // ends there from one that goes on.
        uint64_t room = limit_ - keptBytes_;
        // Covers the gap as well: with 100 bytes kept, position 150 and 10 wanted, this asks for
        // 60. A wanted count of 0 becomes 1, since a read of no bytes would return 0 and pass for
        // the end of the stream.
        uint64_t asked = std::max<uint64_t>(wanted, 1) + (at - keptBytes_);
        asked = std::min<uint64_t>(std::min<uint64_t>(asked, room), MAX_STREAM_READ);
        bytes.resize(room == 0 ? 1 : static_cast<size_t>(asked));
        ssize_t got = readSome(stream_.get(), bytes);
        if (got < 0) return error_ = errno;
        if (got == 0) {
            ended_ = true;
            break;
        }
        // The extra byte is dropped, so keptBytes_ never passes limit_.
        if (room == 0) {
            overLimit_.store(true);
            return error_ = EFBIG;
        }
        for (size_t done = 0; done < static_cast<size_t>(got);) {
            ssize_t put = systemCalls().pwrite(kept_.get(), bytes.data() + done, static_cast<size_t>(got) - done,
                                   static_cast<off_t>(keptBytes_ + done));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return error_ = put < 0 ? errno : EIO;
            done += static_cast<size_t>(put);
        }
        // Counted only once the whole block is written. The stream cannot give these bytes again,
        // so a failed write must stay in error_ or later reads would leave a hole.
        keptBytes_ += static_cast<uint64_t>(got);
    }
    return 0;
}

// No lock is held between the calls. If another thread extends the stream first, extendFor returns
// 0 without reading and the next round measures again. An end past the limit gives EFBIG if the
// stream goes on, 0 if it stops there.
int KeptStream::fillTo(uint64_t end) {
    for (;;) {
        uint64_t have = kept();
        if (have >= end) return 0;
        auto wanted = static_cast<size_t>(std::min<uint64_t>(end - have, MAX_STREAM_READ));
        if (int error = extendFor(static_cast<int64_t>(have), wanted); error != 0) return error;
        if (kept() == have) return 0;  // the stream ended
    }
}

uint64_t KeptStream::kept() {
    std::lock_guard lock(mutex_);
    return keptBytes_;
}

void NullFile::reachedBy(int64_t end) {
    int64_t length = length_.load();
    // A failed exchange reloads length, so the loop stops once another thread has stored a larger
    // end; with 100 stored, an end of 80 changes nothing.
    while (end > length && !length_.compare_exchange_weak(length, end)) {
    }
}

// Only the size is set, so two null files of equal length compare equal.
FileIdentity NullFile::identity() const {
    FileIdentity identity;
    identity.size = static_cast<off_t>(length());
    return identity;
}

size_t MemoryFile::read(int64_t at, std::span<uint8_t> into) {
    std::lock_guard lock(mutex_);
    std::span<const uint8_t> file = readOnly_ ? view_ : std::span<const uint8_t>(bytes_);
    if (at < 0 || static_cast<uint64_t>(at) >= file.size()) return 0;
    size_t n = std::min(into.size(), file.size() - static_cast<size_t>(at));
    if (n > 0) std::memcpy(into.data(), file.data() + at, n);
    return n;
}

int MemoryFile::write(int64_t at, std::span<const uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    if (readOnly_) return EBADF;
    if (at < 0) return EINVAL;
    // Keeps start plus the byte count from wrapping in the sums below.
    if (static_cast<uint64_t>(at) > std::numeric_limits<size_t>::max() - bytes.size()) return EFBIG;
    auto start = static_cast<size_t>(at);
    try {
        // True at the first write, and again after take() has moved the storage away.
        if (bytes_.capacity() == 0 && expected_ > 0) {
            bytes_.reserve(expected_);
            adviseHugePages(bytes_.data(), bytes_.capacity());
        }
        // Appends (the usual case) copy once, without clearing the bytes first.
        if (start > bytes_.size()) bytes_.resize(start);
        // With 10 bytes in the file, 6 bytes written at 8 overwrite 2 and append 4. After a gap
        // was filled, start equals the size and all are appended.
        size_t inside = std::min(bytes.size(), bytes_.size() - start);
        if (inside > 0) std::memcpy(bytes_.data() + start, bytes.data(), inside);
        bytes_.insert(bytes_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(inside), bytes.end());
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    } catch (const std::length_error&) {
        // Thrown for a size past the vector's own maximum, which can be lower than the bound
        // checked above.
        return EFBIG;
    }
    return 0;
}

void MemoryFile::empty() {
    std::lock_guard lock(mutex_);
    if (!readOnly_) bytes_.clear();
}

int64_t MemoryFile::length() {
    std::lock_guard lock(mutex_);
    return static_cast<int64_t>(readOnly_ ? view_.size() : bytes_.size());
}

FileIdentity MemoryFile::identity() {
    FileIdentity identity;
    identity.size = static_cast<off_t>(length());
    return identity;
}

// Moves the storage out without copying. A read-only file gives an empty vector, as its bytes are
// in view_.
std::vector<uint8_t> MemoryFile::take() {
    std::lock_guard lock(mutex_);
    return std::exchange(bytes_, {});
}

}  // namespace host
