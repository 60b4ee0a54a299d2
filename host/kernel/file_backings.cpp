#include "host/kernel/file_backings.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "host/os/input_file.h"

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
        if (error_ != 0) return error_;
        // At the limit one byte more is asked for, to tell a stream that
        // ends there from one that goes on.
        uint64_t room = limit_ - keptBytes_;
        uint64_t asked = std::max<uint64_t>(wanted, 1) + (at - keptBytes_);
        asked = std::min<uint64_t>(std::min<uint64_t>(asked, room), MAX_STREAM_READ);
        bytes.resize(room == 0 ? 1 : static_cast<size_t>(asked));
        ssize_t got = readSome(stream_.get(), bytes);
        if (got < 0) return error_ = errno;
        if (got == 0) {
            ended_ = true;
            break;
        }
        if (room == 0) {
            overLimit_.store(true);
            return error_ = EFBIG;
        }
        for (size_t done = 0; done < static_cast<size_t>(got);) {
            ssize_t put = ::pwrite(kept_.get(), bytes.data() + done, static_cast<size_t>(got) - done,
                                   static_cast<off_t>(keptBytes_ + done));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return error_ = put < 0 ? errno : EIO;
            done += static_cast<size_t>(put);
        }
        keptBytes_ += static_cast<uint64_t>(got);
    }
    return 0;
}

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
    while (end > length && !length_.compare_exchange_weak(length, end)) {
    }
}

FileIdentity NullFile::identity() const {
    FileIdentity identity;
    identity.size = static_cast<off_t>(length());
    return identity;
}

}  // namespace host
