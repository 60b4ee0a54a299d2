#include "host/lib/image_impl.h"

#include <array>

#include "host/lib/depth.h"

namespace host {

std::unique_ptr<pnmhost::Image::Impl> convertedImage(const pnmhost::Image::Impl& image, int bitsPerPixel) {
    auto converted = std::make_unique<pnmhost::Image::Impl>();
    converted->bitmap = convertDepth(*image.bitmap, bitsPerPixel);
    converted->maxValue = bitsPerPixel == 1 ? 1 : image.bitmap->bitsPerPixel() == 1 ? 255 : image.maxValue;
    return converted;
}

std::unique_ptr<pnmhost::Image::Impl> scaledImage(const pnmhost::Image::Impl& image) {
    const Bitmap& source = *image.bitmap;
    auto scaled = std::make_unique<pnmhost::Image::Impl>();
    scaled->form = image.form;
    scaled->maxValue = source.bitsPerPixel() == 1 ? 1 : 255;
    scaled->bitmap = std::make_unique<Bitmap>(source.width(), source.height(), source.bitsPerPixel());
    Bitmap& target = *scaled->bitmap;
    target.setOrientation(source.orientation());
    target.setPalette(source.palette());
    std::array<uint8_t, 256> level{};
    auto maximum = static_cast<unsigned>(image.maxValue);
    for (unsigned v = 0; v < level.size(); ++v)
        level[v] = static_cast<uint8_t>(std::min(255u, (v * 255 + maximum / 2) / maximum));
    size_t rowBytes = pixelBytesPerRow(source.width(), source.bitsPerPixel());
    bool bilevel = source.bitsPerPixel() == 1;
    if (source.bitsPerPixel() == 8) target.setPalette(greyRampPalette());
    for (int32_t y = 0; y < source.height(); ++y) {
        auto from = source.storedRow(y).first(rowBytes);
        auto to = target.storedRow(y);
        for (size_t i = 0; i < rowBytes; ++i) to[i] = bilevel ? from[i] : level[from[i]];
    }
    return scaled;
}

}  // namespace host
