// Whether an image is loaded or saved at all, and the words of every
// refusal: the limits of the 32-bit sizes that the filter and the bitmaps
// work with, images without pixels, files too short for the pixel data
// their header announces. Every command asks here, between fltInfo and any
// allocation or fltLoad; none words such a refusal of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/kernel/file_backings.h"
#include "host/lib/formats.h"
#include "host/lib/header_scan.h"
#include "host/lib/image_info.h"
#include "pnmhost/pnmhost.h"

namespace host {

// The largest width, height and header length: signed 32-bit fields.
inline constexpr uint64_t MAX_HEADER_NUMBER = 2147483647;
// The bytes of a row's pixels, at most: the stride rule of the filter adds
// 31 to the row's bits in 32 bits, so 8 x 536870908 + 31 is the last sum
// that does not wrap.
inline constexpr uint64_t MAX_ROW_BYTES = 536870908;
// The bytes of a whole bitmap, at most.
inline constexpr uint64_t MAX_IMAGE_BYTES = 2147483647;
inline constexpr uint64_t MAX_SAMPLE_VALUE = 255;

// Why an image of this size cannot be held at this depth, in words
// ("30000 x 30000 x 24 bits is 2700000000 bytes, above the 2147483647
// limit"), or nothing when it can: the filter's own bounds, and `limits`
// within them.
std::optional<std::string> sizeLimitExceeded(uint64_t width, uint64_t height, int32_t bitsPerPixel,
                                             const pnmhost::Limits& limits = {});

// The fewest bytes of pixel data from which the filter can load an image of
// this form and size: rows x bytes per row for the binary forms, a digit per
// pixel for P1, a digit and a separator per sample for P2 and P3 (the last
// sample of a row ends only at the separator after it). Saturates at
// UINT64_MAX.
uint64_t fewestPixelBytes(const PnmFormat& form, uint64_t width, uint64_t height);

// The bytes of the file after the image's pixel data (a second image, for
// instance), for a binary form whose pixel data has a fixed length and a
// file whose length is known; -1 otherwise.
int64_t bytesAfterImage(const ImageInfo& info);

// A refusal in words, and what kind of failure it is.
struct Refusal {
    pnmhost::ErrorCode code;
    std::string words;
};

// Why the filter refused this header (it refuses wrong magics and numbers
// out of range alike), or nothing when none of the limits explains it.
// `fileSize` is the file's length, or negative when unknown.
std::optional<Refusal> headerRefusal(const PnmHeader& header, int64_t fileSize);

// Throws Error naming the file when the image that fltInfo described is not
// to be loaded: no pixels in its rows (width 0, height above 0), a file
// too short for the pixel data, or a size above the limits. A height of 0
// is loaded (an empty image).
void admitLoad(const std::string& name, const ImageInfo& info, const pnmhost::Limits& limits = {});

// For a stream that an admitted image is loaded from: reads it on until it
// holds the header and the fewest bytes of pixel data that the header
// announces (all of it for a binary form), and no further. Throws Error
// naming the input when that is above the stream limit (before reading
// any of it), when the reading fails, and when the stream ends before
// (cut short, as a file would be, its length then known).
void readAnnouncedBytes(const std::string& name, ImageInfo& info, KeptStream& stream,
                        const pnmhost::Limits& limits = {});

// Throws Error naming the target when the form cannot hold an image of this
// size.
void admitSave(const std::string& target, int32_t width, int32_t height, const PnmFormat& form,
               const pnmhost::Limits& limits = {});

}  // namespace host
