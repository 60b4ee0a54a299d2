// A source made openable by name for the module: a path is opened by the
// module itself (a FIFO or a device is read whole first); a descriptor or
// bytes in memory become a file entry under the source's name. While the
// Input lives, the kernel's opens on the constructing thread find that
// file under name().
#pragma once

#include <memory>
#include <string>

#include "host/kernel/file_entries.h"
#include "pnmhost/pnmhost.h"

namespace host {

class Input {
public:
    // Throws Error naming the source when it cannot be read.
    Input(const pnmhost::Source& source, const pnmhost::Limits& limits);

    // The name to hand to the module and to show in messages.
    const std::string& name() const { return name_; }

private:
    std::string name_;
    std::unique_ptr<FileEntry> entry_;  // none for a file opened by its own name
};

}  // namespace host
