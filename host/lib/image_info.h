// What fltInfo tells of a file, and what the host learns beside it.
#pragma once

#include <cstdint>
#include <optional>

#include "host/kernel/file_watch.h"

namespace host {

struct ImageInfo {
    int32_t fileFormat = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerPixel = 0;
    int32_t imageSize = 0;
    int32_t orientation = 0;
    int32_t colorOrder = 0;
    int32_t pageNumber = 0;
    int32_t pageCount = 0;
    std::optional<FileIdentity> file;  // the file as it was before its header was read
    int64_t fileSize = -1;             // bytes; negative when not known
    int64_t headerSize = -1;           // bytes up to the first pixel byte; negative when not known
    int maxValue = 0;                  // the header's maximum sample value; 1 for PBM
};

// The maximum sample value of the image loaded from the file: the header's,
// and 1 for a maximum of 0, which the filter reads (its samples can only be
// 0) and other readers refuse.
inline int imageMaxValue(const ImageInfo& info) {
    return info.maxValue < 1 ? 1 : info.maxValue;
}

}  // namespace host
