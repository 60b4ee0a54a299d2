/*
 * Makes new images from an existing one, either in another depth or with levels stretched to
 * 0..255. Both makers get their pixels from convertDepth, and scaledImage then runs scaleLevels in
 * place on that result. Bitmap and maximum change together, because a sample only has meaning
 * against its maximum.
 */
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
    // At least 1, as it is the divisor below.
    auto maximum = static_cast<unsigned>(std::clamp(maxValue, 1, 255));
    // Adding half the maximum rounds to nearest: for maximum 100, level 1 gives (255 + 50) / 100 =
    // 3.
    for (unsigned v = 0; v < level.size(); ++v)
        level[v] = static_cast<uint8_t>((std::min(v, maximum) * 255 + maximum / 2) / maximum);
    return level;
}

}  // namespace

void scaleLevels(Bitmap& bitmap, int& maxValue) {
    int32_t bits = bitmap.bitsPerPixel();
    if (bits == 1) return;
    auto level = scaledLevels(maxValue);
    // Overwritten only once the table is built from the old maximum.
    maxValue = 255;
    size_t rowBytes = pixelBytesPerRow(bitmap.width(), bits);
    if (bits == 8) {
        // Grey levels through the palette, then scaled: one table.
        std::array<uint8_t, 256> grey{};
        for (uint32_t i = 0; i < grey.size(); ++i) grey[i] = level[greyLevel(paletteColour(bitmap, i))];
        level = grey;
        // Samples become levels instead of palette indices, so the old palette would map them
        // twice.
        bitmap.setPalette(greyRampPalette());
    } else if (level == scaledLevels(255)) {
        return;  // colour of maximum 255: every level stays
    }
    for (int32_t y = 0; y < bitmap.height(); ++y)
        for (uint8_t& sample : bitmap.storedRow(y).first(rowBytes)) sample = level[sample];
}

std::unique_ptr<pnmhost::Image::Impl> scaledImage(const pnmhost::Image::Impl& image) {
    auto scaled = std::make_unique<pnmhost::Image::Impl>();
    scaled->form = image.form;
    scaled->maxValue = image.maxValue;
    // Asks for the depth it already has, to get a separate bitmap.
    scaled->bitmap = convertDepth(*image.bitmap, image.bitmap->bitsPerPixel(), image.maxValue);
    scaleLevels(*scaled->bitmap, scaled->maxValue);
    return scaled;
}

}  // namespace host
