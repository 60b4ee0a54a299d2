// What a kernel file may stand on besides a plain descriptor: a stream kept
// as it is read, which the module may open twice and seek in, or nothing at
// all, a file that takes every write and keeps none of it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>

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

}  // namespace host
