// The kernel's handles: small positive numbers for open files, held in one
// guarded table. Names are opened from the thread's file entries first
// (files the host made, see file_entries.h) and from the file system
// otherwise; either way the handle reaches a BufferedFile.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "host/kernel/file_watch.h"
#include "pnmfilter/kernel.h"

namespace host {

// At most this many files are open at once.
inline constexpr size_t MAX_OPEN_FILES = 4096;

struct OpenResult {
    int32_t handle = KRN_NO_HANDLE;
    int error = 0;     // errno when the open failed
    mode_t type = 0;   // file type bits (S_IFMT) when the path named something other than a regular file
};

// Opens with the kernel's flags: KRN_OPEN_READ, or KRN_OPEN_READ_WRITE_CREATE,
// which creates a missing file with mode 0666 less the umask and empties an
// existing one. Only regular files are opened; a FIFO is refused without
// waiting for a writer. A file entry of this thread under the name is
// opened instead of the path (read-only entries refuse to be written).
OpenResult openFile(const char* path, int32_t flags);

// 0, or -1 when pending data could not be written, the close failed or the
// handle is not open.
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

// Records a failure that the kernel gave the module on the handle (a read,
// write or seek that came back failed), so that the host hears of every
// failure the module saw, also one the module took for the end of the file.
// The file's own failures, recorded first, keep their errno.
void recordFailure(int32_t handle, int error);

// errno of the last failure on the handle (EBADF for a handle not open).
int fileError(int32_t handle);

size_t openFileCount();

}  // namespace host
