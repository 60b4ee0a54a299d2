/*
 * Gives an open file a position of its own and buffers small reads and writes around it, over a
 * descriptor, a null file or a memory file, the last without the buffer. One buffer serves both
 * directions: it holds either bytes waiting to be written or bytes read ahead, not both. position_
 * is where the caller stands and filePosition_ where the next system transfer starts; they differ
 * by pending_ while writing and by the unread bytes while reading. So read and seek flush first,
 * and write drops the read-ahead first. Calls from outside lock mutex_; the helpers behind them
 * expect it held.
 */
#include "host/kernel/buffered_file.h"

#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <limits>
#include <utility>

#include "host/os/system_calls.h"

namespace host {

namespace {

// Results are 32-bit, so a position of 5 GiB is reported as 2147483647 while position_ keeps the
// true value.
int32_t toResult(int64_t value) {
    return static_cast<int32_t>(std::min<int64_t>(value, INT32_MAX));
}

}  // namespace

// open_ is worked out from the member fd_, not from the moved-from parameter, so fd_ must be
// declared before open_.
BufferedFile::BufferedFile(UniqueFd fd, std::shared_ptr<FileWatch::State> watch, int64_t base,
                           std::shared_ptr<KeptStream> stream)
    : fd_(std::move(fd)), open_(static_cast<bool>(fd_)), stream_(std::move(stream)), watch_(std::move(watch)),
      base_(base) {}

// Here open_ tests the parameter, so it must be initialised before the move into null_ empties
// that pointer. The memory constructor needs the same order.
BufferedFile::BufferedFile(std::shared_ptr<NullFile> null, std::shared_ptr<FileWatch::State> watch)
    : open_(null != nullptr), null_(std::move(null)), watch_(std::move(watch)) {}

BufferedFile::BufferedFile(std::shared_ptr<MemoryFile> memory, std::shared_ptr<FileWatch::State> watch)
    : open_(memory != nullptr), memory_(std::move(memory)), watch_(std::move(watch)) {}

// The result of this close is lost, but a failure still reaches watch_ through fail().
BufferedFile::~BufferedFile() {
    if (open_) close();
}

int32_t BufferedFile::read(std::span<uint8_t> into) {
    std::lock_guard lock(mutex_);
    if (!usable() || !flush()) return -1;
    // The count returned is 32-bit, so a longer request is cut and gets a short read.
    into = into.first(std::min<size_t>(into.size(), INT32_MAX));
    if (memory_) return readMemory(into);
    size_t done = 0;
    while (done < into.size()) {
        if (readBegin_ == readEnd_) {
            readBegin_ = readEnd_ = 0;
            std::span<uint8_t> rest = into.subspan(done);
            // A large read goes straight into the caller's bytes, without reading ahead.
            if (rest.size() >= DIRECT_TRANSFER_BYTES) {
                ssize_t got = readAt(rest);
                // An error after some bytes have arrived gives a short count instead of -1; it
                // stays recorded in lastError_.
                if (got < 0 && done == 0) return -1;
                if (got <= 0) break;
                done += static_cast<size_t>(got);
                position_ = filePosition_;
                continue;
            }
            if (buffer_.empty()) buffer_.resize(FILE_BUFFER_BYTES);
            if (transfers_ == Transfers::Joined) {
                // A small one too, with the next buffer read ahead in the same call.
                ssize_t got = readAt(rest, buffer_);
                if (got < 0 && done == 0) return -1;
                if (got <= 0) break;
                // With 100 bytes wanted and 4196 received, 100 are already in the caller's memory
                // and the other 4096 lie at the start of buffer_, so readEnd_ becomes 4096.
                size_t taken = std::min(static_cast<size_t>(got), rest.size());
                done += taken;
                position_ += static_cast<int64_t>(taken);
                readEnd_ = static_cast<size_t>(got) - taken;
                continue;
            }
            ssize_t got = readAt(buffer_);
            if (got < 0 && done == 0) return -1;
            if (got <= 0) break;
            readEnd_ = static_cast<size_t>(got);
        }
        size_t n = std::min(readEnd_ - readBegin_, into.size() - done);
        std::memcpy(into.data() + done, buffer_.data() + readBegin_, n);
        readBegin_ += n;
        done += n;
        position_ += static_cast<int64_t>(n);
    }
    return static_cast<int32_t>(done);
}

int32_t BufferedFile::write(std::span<const uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    if (!usable()) return -1;
    if (bytes.size() > INT32_MAX) return fail(EFBIG);
    if (bytes.empty()) return 0;
    // After a failed write, buffered bytes may be gone, so writing on would leave a gap in the
    // file.
    if (writeFailed_) return fail(lastError_ != 0 ? lastError_ : EIO);
    if (memory_) return writeMemory(bytes);
    // Must come before anything is put into buffer_, which pending bytes fill from its start.
    if (readEnd_ != 0) dropReadAhead();
    const bool direct = bytes.size() >= DIRECT_TRANSFER_BYTES;
    if (direct || bytes.size() > FILE_BUFFER_BYTES - pending_) {
        // The pending bytes and these in one call, these never copied; within
        // what one call may move.
        if (transfers_ == Transfers::Joined && pending_ > 0 && bytes.size() <= INT32_MAX - FILE_BUFFER_BYTES) {
            // The pending bytes were counted in position_ when they were accepted, so only the new
            // ones are added below.
            size_t pending = std::exchange(pending_, 0);
            if (!writeAt(std::span(buffer_).first(pending), bytes)) return -1;
            position_ += static_cast<int64_t>(bytes.size());
            return static_cast<int32_t>(bytes.size());
        }
        if (!flush()) return -1;
    }
    if (direct) {
        if (!writeAt(bytes)) return -1;
    } else {
        if (buffer_.empty()) buffer_.resize(FILE_BUFFER_BYTES);
        // A small write must fit an empty buffer, so DIRECT_TRANSFER_BYTES may not exceed
        // FILE_BUFFER_BYTES by more than one.
        std::memcpy(buffer_.data() + pending_, bytes.data(), bytes.size());
        pending_ += bytes.size();
    }
    position_ += static_cast<int64_t>(bytes.size());
    return static_cast<int32_t>(bytes.size());
}

int32_t BufferedFile::seek(int64_t offset, int32_t origin) {
    std::lock_guard lock(mutex_);
    // Pending bytes belong at the old position, and the size asked for below must include them.
    if (!usable() || !flush()) return -1;
    int64_t target = 0;
    switch (origin) {
    case 0: target = offset; break;
    case 1: target = position_ + offset; break;
    case 2: {
        // A stream's end is that of the bytes read so far.
        struct stat status {};
        if (null_) status.st_size = static_cast<off_t>(null_->length());
        else if (memory_) status.st_size = static_cast<off_t>(memory_->length());
        else if (systemCalls().fstat(fd_.get(), &status) != 0) return fail(errno);
        // The end is counted from base_: a size of 1000, a base of 200 and an offset of -100 give
        // 700.
        target = std::max<int64_t>(int64_t{status.st_size} - base_, 0) + offset;
        break;
    }
    default: return fail(EINVAL);
    }
    if (target < 0) return fail(EINVAL);
    // A target inside the bytes read ahead keeps them.
    int64_t bufferStart = filePosition_ - static_cast<int64_t>(readEnd_);
    // With 4096 bytes read ahead from 0, target 10 sets readBegin_ to 10. Bytes already handed out
    // still count, so short steps back need no system call; a target equal to filePosition_ leaves
    // nothing unread and the next read refills.
    if (readEnd_ != 0 && target >= bufferStart && target <= filePosition_) {
        readBegin_ = static_cast<size_t>(target - bufferStart);
        position_ = target;
        return toResult(target);
    }
    return moveTo(target);
}

int32_t BufferedFile::close() {
    std::lock_guard lock(mutex_);
    if (!open_) return fail(EBADF);
    // Cleared first, so a second close fails with EBADF. The steps below go on after an error, so
    // that the descriptor is released in any case.
    open_ = false;
    bool ok = flush();
    if (ok && fd_ && wrote_ && watch_ && watch_->syncOnClose && systemCalls().fsync(fd_.get()) != 0) {
        fail(errno);
        ok = false;
    }
    if (watch_) {
        // Taken after the flush, so the size is final, and before the descriptor goes. identity()
        // would not do: it locks mutex_ again and returns nothing once open_ is false.
        auto identity = identityLocked();
        // A file whose identity the system cannot tell: the watcher hears why.
        if (!identity && fd_ && !stream_) {
            fail(errno != 0 ? errno : EIO);
            ok = false;
        }
        std::lock_guard closedLock(watch_->closedMutex);
        watch_->closed = identity;
    }
    // Linux releases the descriptor even when close reports EINTR.
    if (fd_ && systemCalls().close(fd_.release()) != 0 && errno != EINTR) {
        fail(errno);
        ok = false;
    }
    // Counted down after the identity is stored, so a watcher that sees the count fall finds it
    // there.
    if (watch_) watch_->stillOpen.fetch_sub(1);
    return ok ? 0 : -1;
}

void BufferedFile::noteFailure(int error) {
    std::lock_guard lock(mutex_);
    // Keeps an earlier error, unlike fail(), which overwrites it.
    if (lastError_ == 0) lastError_ = error;
    if (watch_) watch_->record(error);
}

int BufferedFile::lastError() {
    std::lock_guard lock(mutex_);
    return lastError_;
}

void BufferedFile::useTransfers(Transfers transfers) {
    std::lock_guard lock(mutex_);
    // Both modes leave the buffer and positions in the same state, so the mode may change between
    // calls.
    transfers_ = transfers;
}

std::optional<FileIdentity> BufferedFile::identity() {
    std::lock_guard lock(mutex_);
    return open_ ? identityLocked() : std::nullopt;
}

// The file's identity, its size counted from the base as the caller sees it.
std::optional<FileIdentity> BufferedFile::identityLocked() {
    if (null_) return null_->identity();
    if (memory_) return memory_->identity();
    if (stream_ || !fd_) return std::nullopt;
    auto identity = identityOf(fd_.get());
    if (identity) identity->size = static_cast<off_t>(std::max<int64_t>(int64_t{identity->size} - base_, 0));
    return identity;
}

bool BufferedFile::usable() {
    if (open_) return true;
    fail(EBADF);
    return false;
}

// Records a failure; returns -1 for the caller to pass on.
int32_t BufferedFile::fail(int error) {
    lastError_ = error;
    if (watch_) watch_->record(error);
    return -1;
}

// Reads at filePosition_ into `into`, and on into `then` where it is given
// (the buffer, read ahead).
ssize_t BufferedFile::readAt(std::span<uint8_t> into, std::span<uint8_t> then) {
    if (null_) return 0;
    if (stream_) {
        // The stream must first have kept enough bytes to cover the whole range, read-ahead
        // included.
        if (int error = stream_->extendFor(filePosition_, into.size() + then.size()); error != 0) {
            fail(error);
            return -1;
        }
    }
    const auto offset = static_cast<off_t>(base_ + filePosition_);
    // preadv fills the first part before the second, so buffer_ receives bytes only once the
    // caller's span is full.
    const iovec parts[2] = {{into.data(), into.size()}, {then.data(), then.size()}};
    ssize_t got;
    do got = then.empty() ? systemCalls().pread(fd_.get(), into.data(), into.size(), offset)
                          : systemCalls().preadv(fd_.get(), parts, 2, offset);
    while (got < 0 && errno == EINTR);
    if (got < 0) {
        fail(errno);
        return got;
    }
    filePosition_ += got;
    return got;
}

// Writes `bytes`, then `then`, at filePosition_: both in one call where
// both are given, as many calls as the system needs.
bool BufferedFile::writeAt(std::span<const uint8_t> bytes, std::span<const uint8_t> then) {
    // Set even if the write then fails; close() looks at it to decide whether a sync is needed.
    wrote_ = true;
    if (null_) {
        // Nothing is stored for a null file; only the furthest position reached is passed on.
        filePosition_ += static_cast<int64_t>(bytes.size() + then.size());
        null_->reachedBy(filePosition_);
        return true;
    }
    while (!bytes.empty() || !then.empty()) {
        if (bytes.empty()) bytes = std::exchange(then, {});
        const auto offset = static_cast<off_t>(base_ + filePosition_);
        ssize_t put;
        if (then.empty()) {
            put = systemCalls().pwrite(fd_.get(), bytes.data(), bytes.size(), offset);
        } else {
            // iovec has no const form; pwritev only reads through these pointers.
            const iovec parts[2] = {{const_cast<uint8_t*>(bytes.data()), bytes.size()},
                                    {const_cast<uint8_t*>(then.data()), then.size()}};
            put = systemCalls().pwritev(fd_.get(), parts, 2, offset);
        }
        if (put < 0 && errno == EINTR) continue;
        // A call that moves nothing counts as an error, or the loop would never end.
        if (put <= 0) {
            writeFailed_ = true;
            fail(put < 0 ? errno : EIO);
            return false;
        }
        filePosition_ += put;
        auto written = static_cast<size_t>(put);
        // With 10 bytes in the first span and 100 in the second, a call that wrote 30 empties the
        // first and leaves 80 of the second, which the next round moves into `bytes`.
        size_t first = std::min(written, bytes.size());
        bytes = bytes.subspan(first);
        then = then.subspan(written - first);
    }
    return true;
}

int32_t BufferedFile::readMemory(std::span<uint8_t> into) {
    // Memory files are read at position_ directly, without buffer_ or filePosition_.
    size_t got = memory_->read(position_, into);
    position_ += static_cast<int64_t>(got);
    return static_cast<int32_t>(got);
}

int32_t BufferedFile::writeMemory(std::span<const uint8_t> bytes) {
    wrote_ = true;
    if (int error = memory_->write(position_, bytes); error != 0) {
        // An EBADF does not block later writes, which ask memory_ again; other errors make them
        // fail at once.
        if (error != EBADF) writeFailed_ = true;
        return fail(error);
    }
    position_ += static_cast<int64_t>(bytes.size());
    return static_cast<int32_t>(bytes.size());
}

// Writes the pending bytes. They are dropped when that fails: the error
// stays recorded and every later write fails.
bool BufferedFile::flush() {
    size_t pending = std::exchange(pending_, 0);
    return pending == 0 || writeAt(std::span(buffer_).first(pending));
}

// Forgets the bytes read ahead; the file's position goes back to the
// caller's. Only while reading: nothing is pending then.
void BufferedFile::dropReadAhead() {
    readBegin_ = readEnd_ = 0;
    // Otherwise the next write would land after the bytes read ahead: with 4096 read and 100
    // handed out, it belongs at 100.
    filePosition_ = position_;
}

int32_t BufferedFile::moveTo(int64_t position) {
    // Subtracting instead of adding keeps the test itself from overflowing, and the sum base_ +
    // filePosition_ then fits off_t at the next transfer.
    if (position > std::numeric_limits<off_t>::max() - base_) return fail(EOVERFLOW);
    readBegin_ = readEnd_ = 0;
    // No system seek is needed, as each transfer passes its own offset.
    position_ = filePosition_ = position;
    return toResult(position);
}

}  // namespace host
