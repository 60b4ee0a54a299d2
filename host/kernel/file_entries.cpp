/*
 * Keeps a list of named files for each thread and answers opens from it. A FileEntry appends one
 * shared record when built and erases that same record when destroyed, which must happen on the
 * same thread for the record to be found. Lookups run from the newest end. openEntry passes on the
 * record's backing, and duplicates a descriptor where the backing has one.
 */
#include "host/kernel/file_entries.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "host/os/system_calls.h"

namespace host {

// Each constructor sets one backing among file, stream, null and memory, and leaves the others
// empty.
struct FileEntry::Registered {
    std::string name;
    UniqueFd file;
    Access access;
    std::shared_ptr<KeptStream> stream;
    std::shared_ptr<NullFile> null;
    int64_t base;
    std::shared_ptr<MemoryFile> memory;
};

namespace {

// Entries registered on this thread, oldest first.
thread_local std::vector<std::shared_ptr<FileEntry::Registered>> threadEntries;

// A move of 0 from SEEK_CUR reports the position without changing it. A descriptor that cannot
// seek gives -1, which counts as 0.
int64_t startOf(int fd, FileEntry::Access access) {
    if (access != FileEntry::Access::ReadOnly) return 0;
    off_t position = systemCalls().lseek(fd, 0, SEEK_CUR);
    return position > 0 ? int64_t{position} : 0;
}

}  // namespace

FileEntry::FileEntry(std::string name, UniqueFd file, Access access)
    : registered_(std::make_shared<Registered>(
          Registered{std::move(name), std::move(file), access, nullptr, nullptr, 0, nullptr})) {
    // Asks the record's descriptor, because the parameter has been moved from by now.
    registered_->base = startOf(registered_->file.get(), access);
    threadEntries.push_back(registered_);
}

FileEntry::FileEntry(std::string name, std::shared_ptr<KeptStream> stream)
    : registered_(std::make_shared<Registered>(
          Registered{std::move(name), UniqueFd(), Access::ReadOnly, std::move(stream), nullptr, 0, nullptr})) {
    threadEntries.push_back(registered_);
}

FileEntry::FileEntry(std::string name, std::shared_ptr<NullFile> null)
    : registered_(std::make_shared<Registered>(
          Registered{std::move(name), UniqueFd(), Access::ReadWrite, nullptr, std::move(null), 0, nullptr})) {
    threadEntries.push_back(registered_);
}

// Braced initializers run left to right, so memory->writable() is called before the pointer is
// moved; Registered must keep access ahead of memory.
FileEntry::FileEntry(std::string name, std::shared_ptr<MemoryFile> memory)
    : registered_(std::make_shared<Registered>(
          Registered{std::move(name), UniqueFd(), memory->writable() ? Access::ReadWrite : Access::ReadOnly, nullptr,
                     nullptr, 0, std::move(memory)})) {
    threadEntries.push_back(registered_);
}

FileEntry::~FileEntry() {
    // Compares pointers, not names, so an older entry under the same name stays and is found
    // again.
    std::erase(threadEntries, registered_);
}

const std::string& FileEntry::name() const {
    return registered_->name;
}

// A stream's entry has no descriptor here either; its kept file is reached through the stream.
int FileEntry::descriptor() const {
    return registered_->file.get();
}

namespace {

std::shared_ptr<FileEntry::Registered> newestEntry(std::string_view name) {
    auto found = std::find_if(threadEntries.rbegin(), threadEntries.rend(),
                              [&](const auto& entry) { return entry->name == name; });
    return found == threadEntries.rend() ? nullptr : *found;
}

}  // namespace

std::shared_ptr<KeptStream> entryStream(std::string_view name) {
    auto entry = newestEntry(name);
    return entry ? entry->stream : nullptr;
}

std::optional<EntryOpen> openEntry(std::string_view name) {
    auto found = newestEntry(name);
    if (!found) return std::nullopt;
    EntryOpen opened;
    opened.writable = found->access == FileEntry::Access::ReadWrite;
    opened.stream = found->stream;
    opened.null = found->null;
    opened.base = found->base;
    opened.memory = found->memory;
    // These have no descriptor, so duplicating one would report a failure for a good entry.
    if (opened.null || opened.memory) return opened;
    // A stream's entry opens its file of kept bytes.
    int file = found->stream ? found->stream->keptFile() : found->file.get();
    // The duplicate is numbered 3 or higher, even when a standard descriptor is closed. It shares
    // the entry's open file and position, but can be closed without closing the entry's own.
    opened.fd = UniqueFd(systemCalls().fcntl(file, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
    // The result is still returned, so openFile reports this error instead of trying the file
    // system.
    if (!opened.fd) opened.error = errno;
    return opened;
}

}  // namespace host
