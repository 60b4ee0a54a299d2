#include "host/lib/image_impl.h"

#include <algorithm>
#include <array>

#include "host/lib/depth.h"

namespace host {

std::unique_ptr<pnmhost::Image::Impl> convertedImage(const pnmhost::Image::Impl& image, int bitsPerPixel) {
    auto converted = std::make_unique<pnmhost::Image::Impl>();
    converted->bitmap = convertDepth(*image.bitmap, bitsPerPixel, image.maxValue);
    converted->maxValue = convertedMaxValue(image.bitmap->bitsPerPixel(), bitsPerPixel, image.maxValue);
    return converted;
}

namespace {

// The level of each level 0 to 255 scaled to 0..255, those above the
// maximum at 255.
std::array<uint8_t, 256> scaledLevels(int maxValue) {
    std::array<uint8_t, 256> level{};
    auto maximum = static_cast<unsigned>(std::clamp(maxValue, 1, 255));
    for (unsigned v = 0; v < level.size(); ++v)
        level[v] = static_cast<uint8_t>((std::min(v, maximum) * 255 + maximum / 2) / maximum);
    return level;
}

}  // namespace

std::unique_ptr<pnmhost::Image::Impl> scaledImage(const pnmhost::Image::Impl& image) {
    const Bitmap& source = *image.bitmap;
    int32_t bits = source.bitsPerPixel();
    // The rows in the same depth first: grey levels through the palette,
    // levels above the maximum at the maximum.
    auto scaled = std::make_unique<pnmhost::Image::Impl>();
    scaled->form = image.form;
    scaled->bitmap = convertDepth(source, bits, image.maxValue);
    scaled->maxValue = bits == 1 ? 1 : 255;
    if (bits == 1) return scaled;
    auto level = scaledLevels(image.maxValue);
    Bitmap& target = *scaled->bitmap;
    size_t rowBytes = pixelBytesPerRow(target.width(), bits);
    for (int32_t y = 0; y < target.height(); ++y)
        for (uint8_t& sample : target.storedRow(y).first(rowBytes)) sample = level[sample];
    return scaled;
}

}  // namespace host
