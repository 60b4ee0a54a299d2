// Inputs made openable by name for the module, which opens a file by name
// twice (fltInfo, then fltLoad) and seeks in it. A regular file can be
// opened as it is; a stream (a pipe, a FIFO, a terminal, a character
// device, a socket) is opened here and read as the module reads it (see
// host/kernel/file_backings.h), never further.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "host/os/unique_fd.h"

namespace host {

// An open descriptor as an input: a new descriptor of the same open file,
// and whether it is a stream (else a regular file, read from the
// descriptor's position on). Throws OsError naming `name` for anything else
// (a directory, a block device) and for a standard stream that the process
// was started without.
struct DescriptorInput {
    UniqueFd fd;
    bool stream = false;
};
DescriptorInput inputOfDescriptor(int fd, const std::string& name);

// For a path: nothing when the module may open it by its own name (any
// but a FIFO, a character device or a socket, and not a name of one of this
// process's descriptors such as /dev/stdin or /dev/fd/N); else that
// descriptor, or the stream opened for reading. A FIFO waits for its
// writer, as a reader of it expects. Throws OsError naming `name`.
std::optional<DescriptorInput> inputOfPath(const std::string& path, const std::string& name);

// An unnamed file (temporaryFile) to keep the bytes read from a stream.
// Throws OsError.
UniqueFd fileForStream(const std::string& name);

// One read of a stream, waiting for one that is non-blocking: the bytes
// read, 0 at its end, -1 with errno set.
ssize_t readSome(int stream, std::span<uint8_t> into);

}  // namespace host
