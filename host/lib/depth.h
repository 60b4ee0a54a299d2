// Depth conversion of bitmap rows, in the scale of the bitmap's levels (its
// maximum sample value): to 24 bits through the palette; to 8 bits as grey
// levels with a 256-level ramp palette; to 1 bit by a threshold at half the
// maximum with the palette black, white. Levels above the maximum count as
// the maximum.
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

// The maximum sample value of a bitmap whose maximum is not known, such as
// one that another program hands in through the kernel interface: its
// levels mean 0 to 255.
inline constexpr int UNKNOWN_MAX_VALUE = 255;

// Luma of a colour, weights 0.299, 0.587, 0.114, rounded. In any scale: the
// luma of levels up to a maximum is a level up to that maximum.
constexpr uint8_t greyLevel(Rgb colour) {
    return static_cast<uint8_t>((299u * colour.red + 587u * colour.green + 114u * colour.blue + 500u) / 1000u);
}

// Half the maximum and above is white, as Netpbm's threshold has it.
constexpr bool isWhite(uint8_t level, int maxValue) {
    return 2 * int{level} >= maxValue;
}

// The scale in which a bitmap's colours are given: the image's maximum for
// grey and colour; black and white of a bilevel palette are 0 and 255.
constexpr int levelScale(int32_t bitsPerPixel, int maxValue) {
    return bitsPerPixel == 1 ? 255 : maxValue;
}

// The maximum sample value of a bitmap of `maxValue` converted from
// `sourceBits` to `targetBits`: bilevel has 1; from bilevel, 255; grey and
// colour keep the maximum.
constexpr int convertedMaxValue(int32_t sourceBits, int32_t targetBits, int maxValue) {
    return targetBits == 1 ? 1 : levelScale(sourceBits, maxValue);
}

std::vector<PaletteEntry> greyRampPalette();
std::vector<PaletteEntry> blackWhitePalette();
// The grey levels 0 to maxValue: a palette whose largest component is the
// maximum, as the module reads a PGM's maximum from it.
std::vector<PaletteEntry> greyRampPalette(int maxValue);

// Delivers rows of one bitmap in another depth (or the same one: 8-bit rows
// then carry grey levels, which for a grey ramp are the indexes unchanged),
// in the scale of `maxValue` (1 to 255), the largest level the bitmap's
// samples may have. The source must not change while a converter works on it.
class RowConverter {
public:
    RowConverter(const Bitmap& source, int32_t targetBits, int maxValue = UNKNOWN_MAX_VALUE);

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
    uint8_t lumaAt(std::span<const uint8_t> row, size_t x) const;

    const Bitmap& source_;
    int32_t targetBits_;
    int32_t targetStride_;
    int scale_;        // the largest level of the source's colours
    size_t rowBytes_;  // bytes of the target row that hold pixels
    bool copies_;      // the source's bytes are already the target's
    std::array<uint8_t, 256> clamped_{};  // a level, at most the maximum
    std::array<Rgb, 256> colours_{};      // of each palette index, clamped
    std::array<uint8_t, 256> greys_{};
};

// The rows of a bitmap being saved, through a RowConverter to the depth
// that the module asks for.
class ConvertedRows final : public RowSource {
public:
    explicit ConvertedRows(const Bitmap& source, int maxValue = UNKNOWN_MAX_VALUE)
        : source_(source), maxValue_(maxValue) {}
    int32_t prepare(int32_t bitsPerPixel) override {
        converter_.emplace(source_, bitsPerPixel, maxValue_);
        return converter_->targetStride();
    }
    void fetch(int32_t index, std::span<uint8_t> out) const override { converter_->convert(index, out); }

private:
    const Bitmap& source_;
    int maxValue_;
    std::optional<RowConverter> converter_;
};

// A new bitmap of the same size and row order in the target depth, its
// levels in the scale of `maxValue` (convertedMaxValue gives the new one).
std::unique_ptr<Bitmap> convertDepth(const Bitmap& source, int32_t targetBits, int maxValue = UNKNOWN_MAX_VALUE);

}  // namespace host
