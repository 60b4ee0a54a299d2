// Depth conversion of bitmap rows: to 24 bits through the palette; to 8 bits
// as grey levels with a 256-level ramp palette; to 1 bit by a threshold at
// half intensity with the palette black, white.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "host/kernel/bitmap.h"

namespace host {

// Luma of a colour, weights 0.299, 0.587, 0.114, rounded.
constexpr uint8_t greyLevel(Rgb colour) {
    return static_cast<uint8_t>((299u * colour.red + 587u * colour.green + 114u * colour.blue + 500u) / 1000u);
}

// Half intensity and above is white.
constexpr bool isWhite(uint8_t level) {
    return level >= 128;
}

// Bytes of a row that hold its pixels, without the padding up to the stride.
constexpr size_t pixelBytesPerRow(int32_t width, int32_t bitsPerPixel) {
    return (static_cast<size_t>(bitsPerPixel) * static_cast<size_t>(width) + 7) / 8;
}

std::vector<PaletteEntry> greyRampPalette();
std::vector<PaletteEntry> blackWhitePalette();

// Delivers rows of one bitmap in another depth (or the same one: 8-bit rows
// then carry grey levels, which for a grey ramp are the indexes unchanged).
// The source must not change while a converter works on it.
class RowConverter {
public:
    RowConverter(const Bitmap& source, int32_t targetBits);

    int32_t targetBits() const { return targetBits_; }
    int32_t targetStride() const { return targetStride_; }

    // Stored row `index` of the source in the target depth. `out` holds at
    // least targetStride() bytes; those past the row's pixels become 0.
    void convert(int32_t index, std::span<uint8_t> out) const;

private:
    void toColour(std::span<const uint8_t> row, std::span<uint8_t> out) const;
    void toGrey(std::span<const uint8_t> row, std::span<uint8_t> out) const;
    void toBilevel(std::span<const uint8_t> row, std::span<uint8_t> out) const;
    uint32_t indexAt(std::span<const uint8_t> row, size_t x) const;

    const Bitmap& source_;
    int32_t targetBits_;
    int32_t targetStride_;
    size_t rowBytes_;  // bytes of the target row that hold pixels
    bool copies_;      // the source's bytes are already the target's
    std::array<Rgb, 256> colours_{};
    std::array<uint8_t, 256> greys_{};
};

// A new bitmap of the same size and row order in the target depth.
std::unique_ptr<Bitmap> convertDepth(const Bitmap& source, int32_t targetBits);

}  // namespace host
