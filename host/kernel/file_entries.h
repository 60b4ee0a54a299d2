// Files the host made itself, each under a name: standard input as it is, a
// stream read whole into an anonymous file, the unnamed file of a save.
// While an entry lives, the kernel's opens on the thread that made it find
// the entry's file for that name before they look at the file system, so
// the module opens it as any other file and never learns where the bytes
// came from, and no one can put another file under that name.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/kernel/file_backings.h"
#include "host/os/unique_fd.h"

namespace host {

class FileEntry {
public:
    enum class Access { ReadOnly, ReadWrite };

    // Registers `file` (a regular file or an anonymous one) under `name` on
    // this thread. A newer entry under the same name hides an older one. A
    // read-only entry starts where the descriptor's position is now (the
    // rest of standard input, where the shell left it); one to be written
    // starts at the file's start.
    FileEntry(std::string name, UniqueFd file, Access access);
    // A stream, read only as far as the module's reads reach (read-only).
    FileEntry(std::string name, std::shared_ptr<KeptStream> stream);
    // A file that keeps nothing written to it (read-write).
    FileEntry(std::string name, std::shared_ptr<NullFile> null);
    // A file in memory: read-only for the caller's bytes, read-write for a
    // file that grows as it is written.
    FileEntry(std::string name, std::shared_ptr<MemoryFile> memory);
    ~FileEntry();
    FileEntry(const FileEntry&) = delete;
    FileEntry& operator=(const FileEntry&) = delete;

    const std::string& name() const;
    int descriptor() const;  // -1 for a null file and a file in memory

    struct Registered;

private:
    std::shared_ptr<Registered> registered_;
};

struct EntryOpen {
    UniqueFd fd;  // a new descriptor of the entry's open file; empty when that failed, and for a null file or one in memory
    int error = 0;  // errno of the failure
    bool writable = false;
    std::shared_ptr<KeptStream> stream;  // for a stream's entry
    std::shared_ptr<NullFile> null;      // for a null file's entry
    std::shared_ptr<MemoryFile> memory;  // for a file in memory
    int64_t base = 0;  // where the entry's bytes start in the file
};

// The newest entry of this thread under `name`, opened again; nothing when
// this thread has no entry under that name.
std::optional<EntryOpen> openEntry(std::string_view name);

// The stream of this thread's newest entry under `name`; null when that is
// no stream's entry, or there is none.
std::shared_ptr<KeptStream> entryStream(std::string_view name);

}  // namespace host
