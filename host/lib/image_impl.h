// What a pnmhost::Image holds: a kernel bitmap, the largest level its
// samples may have, and the form it was loaded from; and the new images
// made from one (another depth, scaled levels).
#pragma once

#include <memory>
#include <optional>

#include "host/kernel/bitmap.h"
#include "pnmhost/pnmhost.h"

namespace pnmhost {

struct Image::Impl {
    std::unique_ptr<host::Bitmap> bitmap;
    int maxValue = 255;  // 1 for a bilevel bitmap
    std::optional<Form> form;
    int64_t trailingBytes = -1;  // of the file loaded, after its pixel data
};

}  // namespace pnmhost

namespace host {

// The image in another depth, in the scale of its maximum: to colour
// through its levels, to grey as the luma of each pixel, to bilevel by a
// threshold at half the maximum. From bilevel the maximum becomes 255;
// otherwise it stays.
std::unique_ptr<pnmhost::Image::Impl> convertedImage(const pnmhost::Image::Impl& image, int bitsPerPixel);

// The image with its levels scaled to 0..255 by its maximum, v × 255 / max
// rounded to the nearest (as Netpbm's pamdepth and Pillow read such files).
std::unique_ptr<pnmhost::Image::Impl> scaledImage(const pnmhost::Image::Impl& image);

// The same in place, on a bitmap whose levels run to `maxValue`, which
// becomes 255 (a bilevel bitmap stays as it is): colour samples through one
// table, grey levels through the palette and that table.
void scaleLevels(Bitmap& bitmap, int& maxValue);

}  // namespace host
