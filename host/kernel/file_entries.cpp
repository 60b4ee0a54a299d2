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
};

namespace {

// Entries registered on this thread, oldest first.
thread_local std::vector<std::shared_ptr<FileEntry::Registered>> threadEntries;

}  // namespace

FileEntry::FileEntry(std::string name, UniqueFd file, Access access)
    : registered_(std::make_shared<Registered>(Registered{std::move(name), std::move(file), access})) {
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

std::optional<EntryOpen> openEntry(std::string_view name) {
    auto found = std::find_if(threadEntries.rbegin(), threadEntries.rend(),
                              [&](const auto& entry) { return entry->name == name; });
    if (found == threadEntries.rend()) return std::nullopt;
    EntryOpen opened;
    opened.fd = UniqueFd(::fcntl((*found)->file.get(), F_DUPFD_CLOEXEC, 0));
    opened.writable = (*found)->access == FileEntry::Access::ReadWrite;
    if (!opened.fd) opened.error = errno;
    return opened;
}

}  // namespace host
