/*
 * Turns a descriptor's status into a comparable identity, and keeps each thread's list of watches.
 * openFile finds the newest state for its path and gives it to the file it opens, which shares
 * ownership of it.
 */
#include "host/kernel/file_watch.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "host/os/system_calls.h"

namespace host {

namespace {

// Watches registered on this thread, oldest first.
thread_local std::vector<std::shared_ptr<FileWatch::State>> threadWatches;

}  // namespace

std::optional<FileIdentity> identityOf(int fd) {
    struct stat status {};
    if (systemCalls().fstat(fd, &status) != 0) return std::nullopt;
    constexpr int64_t NS = 1'000'000'000;
    // Seconds and nanoseconds become one number: 2 s and 5 ns give 2000000005.
    return FileIdentity{status.st_dev, status.st_ino, status.st_size,
                        int64_t{status.st_mtim.tv_sec} * NS + status.st_mtim.tv_nsec,
                        int64_t{status.st_ctim.tv_sec} * NS + status.st_ctim.tv_nsec};
}

FileWatch::FileWatch(std::string path, bool syncOnClose) : state_(std::make_shared<State>()) {
    state_->path = std::move(path);
    state_->syncOnClose = syncOnClose;
    threadWatches.push_back(state_);
}

FileWatch::~FileWatch() {
    // Later opens no longer find this state, but files already opened keep reporting to it.
    std::erase(threadWatches, state_);
}

std::shared_ptr<FileWatch::State> watchFor(std::string_view path) {
    auto found = std::find_if(threadWatches.rbegin(), threadWatches.rend(),
                              [&](const auto& watch) { return watch->path == path; });
    return found == threadWatches.rend() ? nullptr : *found;
}

}  // namespace host
