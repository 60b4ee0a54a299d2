// A PNM header read the way the filter reads it, for the host's own checks
// and messages: the numbers it holds in full (fltInfo reports no maximum
// sample value, and nothing at all for a header it refuses) and its length.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace host {

struct PnmHeader {
    int pnmType = 0;  // the digit of the magic, 1 to 6
    // The numbers as written, up to NUMBER_CEILING; 0 where the header ended
    // before them. PBM has no maximum value.
    uint64_t width = 0;
    uint64_t height = 0;
    uint64_t maxValue = 0;
    uint64_t size = 0;  // bytes of the header, the separator that ends it included
    // How many of the numbers (width, height and, but for PBM, maximum
    // value) hold a digit: fewer than numbersWanted() when the bytes ended
    // before the last, a header cut short.
    int numbersFound = 0;
    // The scan stopped at its byte bound before the header ended.
    bool tooLong = false;
    int numbersWanted() const { return pnmType == 1 || pnmType == 4 ? 2 : 3; }
    bool cutShort() const { return !tooLong && numbersFound < numbersWanted(); }
    // "width", "height" or "maximum value": the first number missing.
    const char* missingNumber() const;
};

// Numbers are counted up to this and no further.
inline constexpr uint64_t NUMBER_CEILING = UINT64_MAX;

// No bound on the bytes a scan reads.
inline constexpr uint64_t UNBOUNDED_HEADER = UINT64_MAX;

// The header at the start of `bytes`: the magic P1 to P6, then width,
// height and (PGM, PPM) maximum value, between separators (bytes 9, 10, 13,
// 32, 255) and comments ('#' to the end of the line); the end of the bytes
// ends it anywhere after the magic (numbersFound tells how far it came).
// Nothing when it is not a PNM header: too short for the magic, another
// magic, or a byte that belongs in no header. At most `maxBytes` are read:
// a header still going on there is tooLong.
std::optional<PnmHeader> scanPnmHeader(std::string_view bytes, uint64_t maxBytes = UNBOUNDED_HEADER);

// The same, read from the start of a file the host opened (file table
// handle), a byte per read, so that a stream is never asked for a byte past
// the header.
std::optional<PnmHeader> scanPnmHeader(int32_t handle, uint64_t maxBytes = UNBOUNDED_HEADER);

}  // namespace host
