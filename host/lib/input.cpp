/*
 * Decides how the module will reach a source. The constructor ends with no entry, when inputOfPath
 * leaves the path to the module, with an entry over a descriptor or bytes, or with one over a
 * KeptStream. stream_ shares that KeptStream with the entry, so streamFailure can ask it
 * afterwards whether the limit was passed.
 */
#include "host/lib/input.h"

#include "host/os/input_file.h"

namespace host {

namespace {

uint64_t streamLimit(const pnmhost::Limits& limits) {
    // A negative limit becomes 0, since the cast alone would turn -1 into 2^64 - 1 and allow
    // almost anything.
    return limits.streamBytes < 0 ? 0 : static_cast<uint64_t>(limits.streamBytes);
}

}  // namespace

Input::Input(const pnmhost::Source& source, const pnmhost::Limits& limits) : name_(source.name()) {
    try {
        requireFileName(name_);
        std::optional<UniqueFd> stream;
        std::optional<DescriptorInput> opened;
        switch (source.kind()) {
        case pnmhost::Source::Kind::Path: opened = inputOfPath(source.path().string(), name_); break;
        case pnmhost::Source::Kind::Descriptor: opened = inputOfDescriptor(source.fd(), name_); break;
        case pnmhost::Source::Kind::Memory:
            // Read in place: the caller's bytes outlive the call that reads them.
            entry_ = std::make_unique<FileEntry>(name_, std::make_shared<MemoryFile>(source.bytes()));
            break;
        }
        // `opened` is empty for memory, whose entry exists already, and for a path that the module
        // opens itself.
        if (opened && opened->stream) stream = std::move(opened->fd);
        else if (opened) entry_ = std::make_unique<FileEntry>(name_, std::move(opened->fd), FileEntry::Access::ReadOnly);
        if (stream) {
            stream_ = std::make_shared<KeptStream>(std::move(*stream), fileForStream(name_), streamLimit(limits));
            entry_ = std::make_unique<FileEntry>(name_, stream_);
        }
    } catch (const OsError& failure) {
        throw errorOf(failure);
    }
}

std::optional<Error> Input::streamFailure() const {
    if (!stream_ || !stream_->overLimit()) return std::nullopt;
    return Error(ErrorCode::TooLarge, name_,
                 "a stream of more than " + std::to_string(stream_->limit()) + " bytes, the stream limit",
                 ERR_FILE_READ);
}

}  // namespace host
