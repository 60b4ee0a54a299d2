// The kernel's bitmap: the BitmapDescriptor the module sees, the pixel rows
// (1, 8 or 24 bits per pixel, rows of `stride` bytes) and the palette.
// Every bitmap is registered while it lives, so that the kernel finds it from
// a descriptor pointer the module hands back, and refuses pointers it never
// gave out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "pnmfilter/kernel.h"

namespace host {

// Bytes of a row that hold its pixels, without the padding up to the stride.
constexpr size_t pixelBytesPerRow(int32_t width, int32_t bitsPerPixel) {
    return (static_cast<size_t>(bitsPerPixel) * static_cast<size_t>(width) + 7) / 8;
}

// The same, and a row's stride (padded to 32-bit words), in 64 bits, for
// sizes that are still to be checked against the limits.
constexpr uint64_t rowBytesOf(uint64_t width, uint64_t bitsPerPixel) {
    return (bitsPerPixel * width + 7) / 8;
}
constexpr uint64_t strideOf(uint64_t width, uint64_t bitsPerPixel) {
    return ((bitsPerPixel * width + 31) >> 3) & ~uint64_t{3};
}

struct Rgb {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// Asks for huge pages for the whole pages of a block of at least 2 MiB that
// is about to be filled in order (a bitmap, a save into memory), so that
// filling it takes few page faults. Where huge pages do not come cheap
// (docs/benchmarks.md) a fill may take longer instead.
void adviseHugePages(void* block, size_t bytes);

// Zeroed memory for pixels, without a pass that clears it (fresh pages from
// the system are zero). A large block asks for huge pages.
class PixelMemory {
public:
    explicit PixelMemory(size_t bytes);  // throws std::bad_alloc
    ~PixelMemory();
    PixelMemory(const PixelMemory&) = delete;
    PixelMemory& operator=(const PixelMemory&) = delete;

    std::span<uint8_t> bytes() { return {data_, size_}; }
    std::span<const uint8_t> bytes() const { return {data_, size_}; }

private:
    uint8_t* data_;
    size_t size_;
};

class Bitmap {
public:
    // Throws std::invalid_argument for a depth other than 1, 8 or 24 or a
    // negative size, std::length_error when the stride or the image size does
    // not fit in 32 bits, std::bad_alloc when memory is short.
    Bitmap(int32_t width, int32_t height, int32_t bitsPerPixel);
    ~Bitmap();
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;

    // The stride of such a bitmap; throws like the constructor.
    static int32_t strideFor(int32_t width, int32_t height, int32_t bitsPerPixel);

    // The registered bitmap of a descriptor, or null.
    static Bitmap* find(const BitmapDescriptor* descriptor);

    BitmapDescriptor* descriptor() { return &descriptor_; }
    const BitmapDescriptor* descriptor() const { return &descriptor_; }
    int32_t width() const { return descriptor_.width; }
    int32_t height() const { return descriptor_.height; }
    int32_t bitsPerPixel() const { return bitsPerPixel_; }
    int32_t stride() const { return stride_; }
    int32_t orientation() const { return descriptor_.orientation; }
    void setOrientation(int32_t orientation) { descriptor_.orientation = orientation; }

    // A row as stored; with orientation 4 stored row 0 is the bottom row.
    std::span<uint8_t> storedRow(int32_t index);
    std::span<const uint8_t> storedRow(int32_t index) const;
    // A row counted from the top of the image.
    std::span<uint8_t> imageRow(int32_t fromTop) { return storedRow(storedIndex(fromTop)); }
    std::span<const uint8_t> imageRow(int32_t fromTop) const { return storedRow(storedIndex(fromTop)); }
    int32_t storedIndex(int32_t fromTop) const {
        return orientation() == ORIENTATION_BOTTOM_FIRST ? height() - 1 - fromTop : fromTop;
    }

    std::span<const PaletteEntry> palette() const { return palette_; }
    // At most 256 entries; sets the descriptor's colour count.
    void setPalette(std::span<const PaletteEntry> entries);

    // The colour of pixel x of a row counted from the top, through the palette.
    Rgb pixel(int32_t x, int32_t fromTop) const;

private:
    BitmapDescriptor descriptor_{};
    int32_t bitsPerPixel_;
    int32_t stride_;
    PixelMemory pixels_;
    std::vector<PaletteEntry> palette_;
};

// The colour of palette index `index` of a 1- or 8-bit bitmap: its palette
// entry, or where the palette has none, black and white for 1 bit and the
// grey level `index` for 8 bits.
Rgb paletteColour(const Bitmap& bitmap, uint32_t index);

inline constexpr int32_t MAX_PALETTE_ENTRIES = 256;

}  // namespace host
