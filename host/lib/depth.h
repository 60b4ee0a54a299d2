// Depth conversion of bitmap rows: to 24 bits through the palette; to 8 bits
// as grey levels with a 256-level ramp palette; to 1 bit by a threshold at
// half intensity with the palette black, white.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "host/kernel/bitmap.h"
#include "host/kernel/row_callbacks.h"

namespace host {

// Luma of a colour, weights 0.299, 0.587, 0.114, rounded.
constexpr uint8_t greyLevel(Rgb colour) {
    return static_cast<uint8_t>((299u * colour.red + 587u * colour.green + 114u * colour.blue + 500u) / 1000u);
}

// Half intensity and above is white.
constexpr bool isWhite(uint8_t level) {
    return level >= 128;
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

// The rows of a bitmap being saved, through a RowConverter to the depth
// that the module asks for.
class ConvertedRows final : public RowSource {
public:
    explicit ConvertedRows(const Bitmap& source) : source_(source) {}
    int32_t prepare(int32_t bitsPerPixel) override {
        converter_.emplace(source_, bitsPerPixel);
        return converter_->targetStride();
    }
    void fetch(int32_t index, std::span<uint8_t> out) const override { converter_->convert(index, out); }

private:
    const Bitmap& source_;
    std::optional<RowConverter> converter_;
};

// A new bitmap of the same size and row order in the target depth.
std::unique_ptr<Bitmap> convertDepth(const Bitmap& source, int32_t targetBits);

}  // namespace host
