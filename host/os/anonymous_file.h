// Anonymous files, which no name reaches, and the copies of a stream into
// one and of one into a stream.
#pragma once

#include <cstdint>

#include "host/os/unique_fd.h"

namespace host {

// A new empty anonymous file, readable and writable, in memory
// (memfd_create) or, where the system refuses that, unnamed in the
// temporary directory. Empty with errno set when neither can be made.
UniqueFd anonymousFile(const char* label);

// A new empty file, readable and writable, that no name reaches, for bytes
// that should cost disk rather than memory: unnamed (O_TMPFILE) in the
// temporary directory ($TMPDIR, else /tmp); an anonymous file in memory
// where neither takes unnamed files. Empty with errno set when none can
// be made.
UniqueFd temporaryFile(const char* label);

struct CopyFailure {
    int readError = 0;   // errno of a failed read of the source
    int writeError = 0;  // errno of a failed write of the destination
    bool tooLong = false;  // the source held more than the bytes allowed
    explicit operator bool() const { return readError != 0 || writeError != 0 || tooLong; }
};

// Copies every byte of `from`, from its position to its end, to `to` at its
// position. Either may be a pipe, a terminal, a device or a file, and
// either may be non-blocking (the copy then waits for it).
// Waits until a non-blocking descriptor can take (POLLOUT) or give (POLLIN)
// bytes: 0, or the errno of a wait that failed (which a retry would only
// repeat).
int waitFor(int fd, short events);

// At most `maxBytes` are copied: a source with more fails as tooLong.
CopyFailure copyStream(int from, int to, uint64_t maxBytes = UINT64_MAX);

// Copies exactly `length` bytes of `from`, from its position, to `to`: the
// end is not read for, so that once the last byte is written nothing else
// can fail. A source that ends before fails with EIO as its read error.
CopyFailure copyBytes(int from, int to, uint64_t length);

}  // namespace host
