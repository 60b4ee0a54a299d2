/*
 * Converts bitmap rows between 1, 8 and 24 bits by table lookup. The converter's constructor does
 * the arithmetic once, filling tables that clamp a level and give each palette index its colour
 * and grey, and decides whether rows can simply be copied. Each row is then either copied or sent
 * through the loop for the target depth, and the converter itself stays unchanged. The
 * whole-bitmap conversion at the end runs every stored row through one such converter.
 */
#include "host/lib/depth.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace host {

std::vector<PaletteEntry> greyRampPalette() {
    return greyRampPalette(255);
}

// A maximum of 15 gives 16 entries; one outside 0 to 255 is clamped, so the ramp has at least one
// entry and at most 256.
std::vector<PaletteEntry> greyRampPalette(int maxValue) {
    std::vector<PaletteEntry> ramp(static_cast<size_t>(std::clamp(maxValue, 0, 255)) + 1);
    for (size_t i = 0; i < ramp.size(); ++i) {
        auto level = static_cast<uint8_t>(i);
        ramp[i] = {level, level, level, 0};
    }
    return ramp;
}

std::vector<PaletteEntry> blackWhitePalette() {
    return {{0, 0, 0, 0}, {255, 255, 255, 0}};
}

RowConverter::RowConverter(const Bitmap& source, int32_t targetBits, int maxValue)
    : source_(source), targetBits_(targetBits), scale_(levelScale(source.bitsPerPixel(), maxValue)), copies_(false) {
    if (targetBits != 1 && targetBits != 8 && targetBits != 24)
        throw std::invalid_argument("bits per pixel must be 1, 8 or 24");
    // A bilevel source has scale 255 whatever maxValue is, so this check concerns only the other
    // depths.
    if (scale_ < 1 || scale_ > 255) throw std::invalid_argument("the maximum sample value must be 1 to 255");
    targetStride_ = Bitmap::strideFor(source.width(), source.height(), targetBits);
    rowBytes_ = pixelBytesPerRow(source.width(), targetBits);
    // Filled first because both tables below are built through it. With scale 100, a level of 200
    // becomes 100.
    for (uint32_t i = 0; i < 256; ++i) clamped_[i] = static_cast<uint8_t>(std::min<uint32_t>(i, uint32_t(scale_)));
    for (uint32_t i = 0; i < 256; ++i) {
        Rgb colour = paletteColour(source, i);
        colours_[i] = {clamped_[colour.red], clamped_[colour.green], clamped_[colour.blue]};
        greys_[i] = greyLevel(colours_[i]);
    }
    // Copying needs tables that change nothing. For 8 bits a scale below 255 rules it out, since
    // greys_[255] cannot exceed the scale; for 1 bit a palette with white first goes through
    // toBilevel, which flips the bits.
    if (source.bitsPerPixel() != targetBits) return;
    switch (targetBits) {
    case 24: copies_ = scale_ == 255; break;
    case 8:
        copies_ = true;
        for (uint32_t i = 0; i < 256; ++i) copies_ = copies_ && greys_[i] == i;
        break;
    default: copies_ = !isWhite(greys_[0], scale_) && isWhite(greys_[1], scale_); break;
    }
}

void RowConverter::convert(int32_t index, std::span<uint8_t> out) const {
    auto row = source_.storedRow(index);
    out = out.first(static_cast<size_t>(targetStride_));
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(rowBytes_), out.end(), uint8_t{0});
    if (copies_) {
        // A bitmap without pixels has no row memory at all.
        if (rowBytes_ != 0) std::memcpy(out.data(), row.data(), rowBytes_);
        return;
    }
    switch (targetBits_) {
    case 24: toColour(row, out); break;
    case 8: toGrey(row, out); break;
    default: toBilevel(row, out); break;
    }
}

uint32_t RowConverter::indexAt(std::span<const uint8_t> row, size_t x) const {
    // The leftmost pixel is the highest bit: x = 10 reads byte 1 shifted right by 5.
    if (source_.bitsPerPixel() == 1) return (row[x / 8] >> (7 - x % 8)) & 1u;
    return row[x];
}

uint8_t RowConverter::lumaAt(std::span<const uint8_t> row, size_t x) const {
    if (source_.bitsPerPixel() != 24) return greys_[indexAt(row, x)];
    return greyLevel({clamped_[row[3 * x]], clamped_[row[3 * x + 1]], clamped_[row[3 * x + 2]]});
}

void RowConverter::toColour(std::span<const uint8_t> row, std::span<uint8_t> out) const {
    auto width = static_cast<size_t>(source_.width());
    if (source_.bitsPerPixel() == 24) {
        for (size_t i = 0; i < 3 * width; ++i) out[i] = clamped_[row[i]];
        return;
    }
    for (size_t x = 0; x < width; ++x) {
        Rgb colour = colours_[indexAt(row, x)];
        out[3 * x] = colour.red;
        out[3 * x + 1] = colour.green;
        out[3 * x + 2] = colour.blue;
    }
}

void RowConverter::toGrey(std::span<const uint8_t> row, std::span<uint8_t> out) const {
    auto width = static_cast<size_t>(source_.width());
    for (size_t x = 0; x < width; ++x) out[x] = lumaAt(row, x);
}

void RowConverter::toBilevel(std::span<const uint8_t> row, std::span<uint8_t> out) const {
    auto width = static_cast<size_t>(source_.width());
    // The loop only sets bits, so whatever the buffer held before must be cleared. At scale 15,
    // level 8 is white (16 >= 15) and 7 is black.
    std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(rowBytes_), uint8_t{0});
    for (size_t x = 0; x < width; ++x)
        if (isWhite(lumaAt(row, x), scale_)) out[x / 8] = static_cast<uint8_t>(out[x / 8] | (0x80u >> (x % 8)));
}

std::unique_ptr<Bitmap> convertDepth(const Bitmap& source, int32_t targetBits, int maxValue) {
    RowConverter converter(source, targetBits, maxValue);
    auto target = std::make_unique<Bitmap>(source.width(), source.height(), targetBits);
    // Rows are converted by stored index, so the target must share the source's row order or the
    // image would appear flipped.
    target->setOrientation(source.orientation());
    target->descriptor()->colorOrder = source.descriptor()->colorOrder;
    if (targetBits == 8) target->setPalette(greyRampPalette());
    if (targetBits == 1) target->setPalette(blackWhitePalette());
    for (int32_t row = 0; row < source.height(); ++row) converter.convert(row, target->storedRow(row));
    return target;
}

}  // namespace host
