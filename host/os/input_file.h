// Inputs made openable by name for the module, which opens a file by name
// twice (fltInfo, then fltLoad) and seeks in it. A regular file can be
// opened as it is; a stream (a pipe, a FIFO, a terminal, a character
// device, a socket) is read whole into an anonymous file first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/os/unique_fd.h"

namespace host {

// For a path: nothing when the module may open it by its own name (any
// but a FIFO, a character device or a socket); else the stream read whole
// into an anonymous file (at most `maxBytes`). A FIFO waits for its writer,
// as a reader of it expects. Throws OsError naming `name`.
std::optional<UniqueFd> streamOfPath(const std::string& path, const std::string& name, uint64_t maxBytes);

// For an open descriptor: a new descriptor of the same file when it is a
// regular file, else the stream read whole into an anonymous file (at
// most `maxBytes`). Throws OsError naming `name`.
UniqueFd fileOfDescriptor(int fd, const std::string& name, uint64_t maxBytes);

// An anonymous file holding `size` bytes from `bytes`. Throws OsError.
UniqueFd fileOfBytes(const uint8_t* bytes, size_t size, const std::string& name);

}  // namespace host
