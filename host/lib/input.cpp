#include "host/lib/input.h"

#include "host/lib/error.h"
#include "host/os/input_file.h"

namespace host {

namespace {

uint64_t streamLimit(const pnmhost::Limits& limits) {
    return limits.streamBytes < 0 ? 0 : static_cast<uint64_t>(limits.streamBytes);
}

UniqueFd fileOf(const pnmhost::Source& source, const pnmhost::Limits& limits, std::string& name) {
    switch (source.kind()) {
    case pnmhost::Source::Kind::Path: {
        auto stream = streamOfPath(source.path().string(), name, streamLimit(limits));
        return stream ? std::move(*stream) : UniqueFd();
    }
    case pnmhost::Source::Kind::Descriptor: return fileOfDescriptor(source.fd(), name, streamLimit(limits));
    case pnmhost::Source::Kind::Memory: return fileOfBytes(source.bytes().data(), source.bytes().size(), name);
    }
    return {};
}

}  // namespace

Input::Input(const pnmhost::Source& source, const pnmhost::Limits& limits) : name_(source.name()) {
    try {
        requireFileName(name_);
        UniqueFd file = fileOf(source, limits, name_);
        if (file) entry_ = std::make_unique<FileEntry>(name_, std::move(file), FileEntry::Access::ReadOnly);
    } catch (const OsError& failure) {
        throw errorOf(failure);
    }
}

}  // namespace host
