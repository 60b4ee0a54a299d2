// The kernel's files: small integer handles into a guarded table of open
// files, each with its own buffer, over plain system calls. The krn* file
// operations the module imports are thin wrappers around these functions.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "kernel/kernel.h"

namespace host {

// Bytes buffered per handle. The module reads a header one byte per call, so
// reads are served from this buffer; small writes are gathered in it.
inline constexpr size_t FILE_BUFFER_BYTES = 64 * 1024;

// A read or write of at least this many bytes (a binary row, mostly) goes
// straight between the caller's bytes and the file, without a copy through
// the buffer; one system call then moves enough bytes to be worth it.
inline constexpr size_t DIRECT_TRANSFER_BYTES = 16 * 1024;

// A file and the version of it: another file under the same name, or a
// change of this one's length, content or status, gives another identity
// (as far as the file system's timestamps tell changes apart).
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t modified = 0;  // nanoseconds
    int64_t changed = 0;   // nanoseconds, of the last status change
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// Watches every file opened under one path on the constructing thread while
// the watch lives. A request runs on one thread, so a host that hands the
// module a file name learns what happened to the handle the module opened
// for it, including errors the module never sees (a failed flush at close).
class FileWatch {
public:
    struct State {
        std::string path;
        bool syncOnClose = false;
        std::atomic<int> error{0};  // errno of the first failure on a watched handle
        std::atomic<int> opened{0};
        std::atomic<int> stillOpen{0};
        std::mutex closedMutex;
        std::optional<FileIdentity> closed;  // the file as the last watched handle left it
        void record(int errorNumber) {
            int none = 0;
            error.compare_exchange_strong(none, errorNumber);
        }
    };

    // syncOnClose: data of a written file is flushed to the device at close,
    // and a failure then counts like a failed write.
    explicit FileWatch(std::string path, bool syncOnClose = false);
    ~FileWatch();
    FileWatch(const FileWatch&) = delete;
    FileWatch& operator=(const FileWatch&) = delete;

    int error() const { return state_->error.load(); }
    int opened() const { return state_->opened.load(); }
    int stillOpen() const { return state_->stillOpen.load(); }
    // The identity of the file when the last watched handle to it was
    // closed; nothing before a close.
    std::optional<FileIdentity> identityAtClose() const {
        std::lock_guard lock(state_->closedMutex);
        return state_->closed;
    }

private:
    std::shared_ptr<State> state_;
};

struct OpenResult {
    int32_t handle = KRN_NO_HANDLE;
    int error = 0;     // errno when the open failed
    mode_t type = 0;   // file type bits (S_IFMT) when the path named something other than a regular file
};

// Opens with the kernel's flags: KRN_OPEN_READ, or KRN_OPEN_READ_WRITE_CREATE
// (a missing file is created with mode 0666 less the umask; an existing one is
// not emptied). Only regular files are opened; a FIFO is refused without
// waiting for a writer.
OpenResult openFile(const char* path, int32_t flags);

// 0, or -1 when pending data could not be written or the close failed.
int32_t closeFile(int32_t handle);

// Bytes read (fewer only at the end of the file), 0 at the end, -1 on failure.
int32_t readFile(int32_t handle, std::span<uint8_t> into);

// The number of bytes taken, or -1. Taken bytes may still be buffered: a
// failure to write them shows at the next seek, read or close.
int32_t writeFile(int32_t handle, std::span<const uint8_t> bytes);

// origin 0 start, 1 current position, 2 end. The new position (capped at
// INT32_MAX), or -1.
int32_t seekFile(int32_t handle, int64_t offset, int32_t origin);

// The identity of the open file, or nothing when the system cannot tell it.
std::optional<FileIdentity> fileIdentity(int32_t handle);

// errno of the last failure on the handle (EBADF for an unknown handle).
int fileError(int32_t handle);

size_t openFileCount();

}  // namespace host
