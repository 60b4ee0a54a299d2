// What a kernel file may stand on besides a plain descriptor: a stream kept
// as it is read, which the module may open twice and seek in, bytes in
// memory, or nothing at all, a file that takes every write and keeps none of
// it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "host/kernel/file_watch.h"
#include "host/os/unique_fd.h"

namespace host {

// A stream (a pipe, a FIFO, a character device, a socket) and the bytes
// read from it so far, kept in a file (`kept`, an anonymous one) at their
// offsets. The stream is read only as the kernel's reads reach past what is
// kept, one read of the stream at a time, so a reader that stops at the
// end of a header never waits for more, and at most `limit` bytes are ever
// taken from it.
class KeptStream {
public:
    KeptStream(UniqueFd stream, UniqueFd kept, uint64_t limit);
    KeptStream(const KeptStream&) = delete;
    KeptStream& operator=(const KeptStream&) = delete;

    // The file of the kept bytes.
    int keptFile() const { return kept_.get(); }
    uint64_t limit() const { return limit_; }

    // Reads the stream once more when `position` is at or past the bytes
    // kept (at most `wanted` bytes), and keeps what came. 0, or the errno
    // of a failed read or write; EFBIG when the stream goes on past the
    // limit.
    int extendFor(int64_t position, size_t wanted);

    // Reads the stream until `end` bytes are kept or it ends (a stream of
    // fewer bytes), within the limit. 0, or the errno of the failure.
    int fillTo(uint64_t end);
    uint64_t kept();

    // Whether a read asked for more than the limit allows of the stream.
    bool overLimit() const { return overLimit_.load(); }

private:
    std::mutex mutex_;
    UniqueFd stream_;
    UniqueFd kept_;
    uint64_t limit_;
    uint64_t keptBytes_ = 0;
    bool ended_ = false;
    int error_ = 0;  // a failed read stays failed
    std::atomic<bool> overLimit_{false};
};

// A file that keeps nothing: writes are taken and forgotten, seeks move
// the position, reads find its end. Its length (the furthest byte written)
// is all that is kept, so that a save into it knows how large it was.
class NullFile {
public:
    int64_t length() const { return length_.load(); }
    void reachedBy(int64_t end);
    void empty() { length_.store(0); }
    FileIdentity identity() const;

private:
    std::atomic<int64_t> length_{0};
};

// A file in memory: either the caller's bytes, read in place and never
// written, or a buffer that grows as it is written, whose bytes the save
// hands over whole once it succeeded. Reads and writes copy straight
// between the caller's bytes and the file's; nothing is buffered on the way.
class MemoryFile {
public:
    // An empty file to be written, with room for `expected` bytes made at
    // the first write, so that a save of a known size never moves its bytes.
    explicit MemoryFile(size_t expected = 0) : expected_(expected) {}
    // `bytes`, which must outlive the file, as a read-only file.
    explicit MemoryFile(std::span<const uint8_t> bytes) : view_(bytes), readOnly_(true) {}
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    bool writable() const { return !readOnly_; }
    // Bytes copied into `into` from `at` on: fewer only at the end.
    size_t read(int64_t at, std::span<uint8_t> into);
    // Writes `bytes` at `at`, a gap before them reading as zeros. 0, or the
    // errno: EBADF for a read-only file, ENOMEM when it cannot grow.
    int write(int64_t at, std::span<const uint8_t> bytes);
    // A writable file opened to be written again starts empty.
    void empty();
    int64_t length();
    FileIdentity identity();
    // The bytes written, handed over; the file is empty afterwards.
    std::vector<uint8_t> take();

private:
    std::mutex mutex_;
    std::vector<uint8_t> bytes_;
    std::span<const uint8_t> view_;
    size_t expected_ = 0;
    bool readOnly_ = false;
};

}  // namespace host
