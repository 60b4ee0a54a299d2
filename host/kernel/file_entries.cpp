#include "host/kernel/file_entries.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace host {

struct FileEntry::Registered {
    std::string name;
    UniqueFd file;
    Access access;
    std::shared_ptr<KeptStream> stream;
    std::shared_ptr<NullFile> null;
};

namespace {

// Entries registered on this thread, oldest first.
thread_local std::vector<std::shared_ptr<FileEntry::Registered>> threadEntries;

}  // namespace

FileEntry::FileEntry(std::string name, UniqueFd file, Access access)
    : registered_(
          std::make_shared<Registered>(Registered{std::move(name), std::move(file), access, nullptr, nullptr})) {
    threadEntries.push_back(registered_);
}

FileEntry::FileEntry(std::string name, std::shared_ptr<KeptStream> stream)
    : registered_(std::make_shared<Registered>(
          Registered{std::move(name), UniqueFd(::fcntl(stream->keptFile(), F_DUPFD_CLOEXEC, 0)), Access::ReadOnly,
                     std::move(stream), nullptr})) {
    threadEntries.push_back(registered_);
}

FileEntry::FileEntry(std::string name, std::shared_ptr<NullFile> null)
    : registered_(std::make_shared<Registered>(
          Registered{std::move(name), UniqueFd(), Access::ReadWrite, nullptr, std::move(null)})) {
    threadEntries.push_back(registered_);
}

FileEntry::~FileEntry() {
    std::erase(threadEntries, registered_);
}

const std::string& FileEntry::name() const {
    return registered_->name;
}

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
    if (opened.null) return opened;
    opened.fd = UniqueFd(::fcntl(found->file.get(), F_DUPFD_CLOEXEC, 0));
    if (!opened.fd) opened.error = errno;
    return opened;
}

}  // namespace host
