// The watch side channel of the kernel's files: a host that hands the module
// a file name learns, through a watch on that name, what became of the
// handles the module opened for it, including failures the module never
// sees (a failed flush or sync at close), and which file it was.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace host {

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

// The identity of an open descriptor, or nothing when the system cannot tell it.
std::optional<FileIdentity> identityOf(int fd);

// Watches every file opened under one name on the constructing thread while
// the watch lives. A request runs on one thread, so the handles opened on
// that thread under the name are the request's.
class FileWatch {
public:
    // What the handles of a watched name report; shared with them.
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

// The newest watch of this thread on `path`, or null.
std::shared_ptr<FileWatch::State> watchFor(std::string_view path);

}  // namespace host
