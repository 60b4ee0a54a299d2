// One open file of the kernel: a descriptor, the position the caller sees,
// and one buffer that holds either bytes read ahead or bytes not yet
// written. The module reads a header one byte per call, so reads are served
// from the buffer; small writes are gathered in it. A file in memory has no
// buffer: its reads and writes copy straight from and to its bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "host/kernel/file_backings.h"
#include "host/kernel/file_watch.h"
#include "host/os/unique_fd.h"

namespace host {

// Bytes buffered per open file.
inline constexpr size_t FILE_BUFFER_BYTES = 64 * 1024;

// A read or write of at least this many bytes (a binary row, mostly) goes
// straight between the caller's bytes and the file, without a copy through
// the buffer; one system call then moves enough bytes to be worth it.
inline constexpr size_t DIRECT_TRANSFER_BYTES = 16 * 1024;

class BufferedFile {
public:
    // `watch` (may be null) hears of every failure and of the close. The
    // caller's position 0 is `base` in the file: a file entry may start
    // past the file's start. With a `stream`, `fd` is its file of kept
    // bytes, and reads past them read the stream on; such a file has no
    // identity (a stream has no length or version to tell).
    BufferedFile(UniqueFd fd, std::shared_ptr<FileWatch::State> watch, int64_t base = 0,
                 std::shared_ptr<KeptStream> stream = nullptr);
    // A file that keeps nothing: reads find its end.
    BufferedFile(std::shared_ptr<NullFile> null, std::shared_ptr<FileWatch::State> watch);
    // A file in memory.
    BufferedFile(std::shared_ptr<MemoryFile> memory, std::shared_ptr<FileWatch::State> watch);
    ~BufferedFile();
    BufferedFile(const BufferedFile&) = delete;
    BufferedFile& operator=(const BufferedFile&) = delete;

    // Bytes read (fewer only at the end of the file), 0 at the end, -1 on failure.
    int32_t read(std::span<uint8_t> into);
    // The number of bytes taken, or -1. Taken bytes may still be buffered: a
    // failure to write them shows at the next seek, read or close.
    int32_t write(std::span<const uint8_t> bytes);
    // origin 0 start, 1 current position, 2 end. The new position (capped
    // at INT32_MAX), or -1.
    int32_t seek(int64_t offset, int32_t origin);
    // Writes what is pending, syncs a watched file that was written (when
    // the watch asks for it), closes. 0, or -1 when any of it failed.
    int32_t close();

    // A failure given for this file by a layer above it (the kernel's table):
    // recorded as the file's own failures are, unless one came first.
    void noteFailure(int error);

    int lastError();
    std::optional<FileIdentity> identity();

    // How a transfer that involves both the buffer and the caller's bytes
    // reaches the file. Joined: one preadv or pwritev of both, so a row that
    // does not fit the buffer is never copied into it, and a read that
    // empties the buffer reads the rest of the caller's bytes and the next
    // buffer in one call. Plain: a pread or pwrite of each in turn, the
    // caller's bytes copied through the buffer where they are small.
    enum class Transfers { Joined, Plain };
    void useTransfers(Transfers transfers);

private:
    bool usable();
    std::optional<FileIdentity> identityLocked();
    int32_t fail(int error);
    ssize_t readAt(std::span<uint8_t> into, std::span<uint8_t> then = {});
    bool writeAt(std::span<const uint8_t> bytes, std::span<const uint8_t> then = {});
    int32_t readMemory(std::span<uint8_t> into);
    int32_t writeMemory(std::span<const uint8_t> bytes);
    bool flush();
    void dropReadAhead();
    int32_t moveTo(int64_t position);

    // Every system read and write is positioned (pread, pwrite) at
    // filePosition_, so descriptors that share one open file (handles to a
    // file entry) never disturb one another. Of the buffer, at most one of
    // the two uses is live:
    //   reading: buffer_[readBegin_, readEnd_) are the file's bytes from
    //            position_ on, and filePosition_ is just past them;
    //   writing: buffer_[0, pending_) are bytes for filePosition_ on, and
    //            position_ is just past them.
    // With neither, position_ == filePosition_.
    std::mutex mutex_;
    UniqueFd fd_;
    bool open_ = true;
    std::shared_ptr<KeptStream> stream_;
    std::shared_ptr<NullFile> null_;
    std::shared_ptr<MemoryFile> memory_;
    Transfers transfers_ = Transfers::Joined;
    std::shared_ptr<FileWatch::State> watch_;
    std::vector<uint8_t> buffer_;  // sized on first use
    size_t readBegin_ = 0;
    size_t readEnd_ = 0;
    size_t pending_ = 0;
    int64_t position_ = 0;
    int64_t filePosition_ = 0;
    int64_t base_ = 0;  // added to filePosition_ for the system's offset
    bool wrote_ = false;
    bool writeFailed_ = false;  // a failed write drops its bytes: every later write fails too
    int lastError_ = 0;
};

}  // namespace host
