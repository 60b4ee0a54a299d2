/*
 * Makes files that no name reaches and copies bytes between descriptors. copyStream and copyBytes
 * share one loop, copy, and differ in how they treat the end of the source: the first reads until
 * the end with maxBytes as a ceiling, the second stops at exactly its length. When a descriptor
 * would block, the loop sleeps in waitFor and then retries.
 */
#include "host/os/anonymous_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "host/os/system_calls.h"

namespace host {

namespace {

constexpr size_t COPY_BUFFER_BYTES = 256 * 1024;

}  // namespace

int waitFor(int fd, short events) {
    pollfd entry{fd, events, 0};
    for (;;) {
        // An error or hang-up ends the wait too, as revents is not examined; the caller's next
        // read or write meets it.
        if (systemCalls().poll(&entry, 1, -1) >= 0) return 0;
        if (errno != EINTR) return errno;
    }
}

UniqueFd anonymousFile(const char* label) {
    UniqueFd file(aboveStandardDescriptors(systemCalls().memfdCreate(label, MFD_CLOEXEC)));
    // Other failures, such as too many open descriptors, get no fallback and reach the caller in
    // errno.
    if (!file && (errno == ENOSYS || errno == EPERM || errno == EINVAL))
        file.reset(openDescriptor(P_tmpdir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    return file;
}

UniqueFd temporaryFile(const char* label) {
    const char* named = std::getenv("TMPDIR");
    // An unset or empty TMPDIR gives a null entry, which is skipped.
    for (const char* directory : {named != nullptr && *named != '\0' ? named : nullptr, "/tmp"}) {
        if (directory == nullptr) continue;
        UniqueFd file(openDescriptor(directory, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
        if (file) return file;
    }
    return anonymousFile(label);
}

namespace {

// Copies from `from` to `to` until its end, or until `length` bytes when
// `exact` (the end is then not read for).
CopyFailure copy(int from, int to, uint64_t maxBytes, bool exact) {
    std::vector<uint8_t> buffer(COPY_BUFFER_BYTES);
    uint64_t copied = 0;
    for (;;) {
        if (exact && copied == maxBytes) return {};
        // An exact length of 300000 asks for at most 262144 bytes, then for no more than what
        // remains, so nothing past the length is consumed.
        size_t wanted = exact ? static_cast<size_t>(std::min<uint64_t>(buffer.size(), maxBytes - copied)) : buffer.size();
        ssize_t got = systemCalls().read(from, buffer.data(), wanted);
        if (got < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (int error = waitFor(from, POLLIN); error != 0) return {error, 0};
                continue;
            }
            return {errno, 0};
        }
        if (got == 0) return exact ? CopyFailure{EIO, 0} : CopyFailure{};
        // The subtraction cannot wrap, as `copied` never exceeds maxBytes. The chunk that goes
        // over is not written, but earlier chunks stay in the destination.
        if (static_cast<uint64_t>(got) > maxBytes - copied) return {0, 0, true};
        copied += static_cast<uint64_t>(got);
        for (size_t done = 0; done < static_cast<size_t>(got);) {
            ssize_t put = systemCalls().write(to, buffer.data() + done, static_cast<size_t>(got) - done);
            if (put < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    if (int error = waitFor(to, POLLOUT); error != 0) return {0, error};
                    continue;
                }
                return {0, errno};
            }
            // Retrying a write that takes nothing could loop for ever.
            if (put == 0) return {0, EIO};
            done += static_cast<size_t>(put);
        }
    }
}

}  // namespace

CopyFailure copyStream(int from, int to, uint64_t maxBytes) {
    return copy(from, to, maxBytes, false);
}

CopyFailure copyBytes(int from, int to, uint64_t length) {
    return copy(from, to, length, true);
}

}  // namespace host
