// A source made openable by name for the module: a path is opened by the
// module itself; a descriptor or bytes in memory become a file entry under
// the source's name, and so does a stream (a pipe, a FIFO, a device), which
// is read only as far as the module's reads reach, within
// Limits::streamBytes. While the Input lives, the kernel's opens on the
// constructing thread find that file under name().
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "host/kernel/file_entries.h"
#include "host/lib/error.h"
#include "pnmhost/pnmhost.h"

namespace host {

class Input {
public:
    // Throws Error naming the source when it cannot be opened.
    Input(const pnmhost::Source& source, const pnmhost::Limits& limits);

    // The name to hand to the module and to show in messages.
    const std::string& name() const { return name_; }

    // Runs `work`, which reads the input. A stream that went on past the
    // stream limit fails it with that limit's words, whatever the filter
    // made of the read that was refused.
    template <typename Work>
    auto reading(Work&& work) -> decltype(work()) {
        try {
            return work();
        } catch (const Error&) {
            if (auto failure = streamFailure()) throw *failure;
            throw;
        }
    }

private:
    std::optional<Error> streamFailure() const;

    std::string name_;
    std::shared_ptr<KeptStream> stream_;
    std::unique_ptr<FileEntry> entry_;  // none for a file opened by its own name
};

}  // namespace host
