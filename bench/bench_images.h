// Benchmark images: random pixels in the kernel's bitmap layout and the PNM
// file that holds them, laid out as common PNM writers lay them out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct BenchImage {
    int pnmType = 0;  // 1 to 6, the digit of the magic
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerPixel = 0;   // of the bitmap rows: 1, 8 or 24
    int32_t stride = 0;         // bytes per bitmap row, padded to 32-bit words
    std::vector<uint8_t> bitmap;  // height rows of stride bytes, as a load delivers them
    std::vector<uint8_t> file;    // the PNM file
};

// The benchmark size of each form: 8192 x 8192 for P5 and P6, 16384 x 16384
// for P4, 4096 x 4096 for the ASCII forms; each side divided by the value of
// PNMFILTER_BENCH_SCALE (default 1) for quick runs.
struct ImageSize {
    int32_t width;
    int32_t height;
};
ImageSize benchSize(int pnmType);
int benchScale();

// How the pixel data of an ASCII file is laid out.
enum class TextLayout {
    // As common PNM writers lay it out: every row starts on a new line,
    // lines stay within 70 characters, samples are separated by one space
    // and PBM digits by nothing.
    ShortLines,
    // As this module's encoder writes it: every value followed by one
    // space, the whole raster on one line.
    OneLine,
};

// Random content (a fixed seed per form, so every run sees the same image):
// uniform bytes for grey and colour, so ASCII samples have 1 to 3 digits;
// uniform bits for PBM. The file has the header "Pn\nW H\n255\n" (no maximum
// for PBM), then the pixel data in the given layout.
BenchImage makeBenchImage(int pnmType, int32_t width, int32_t height,
                          TextLayout layout = TextLayout::ShortLines);

// Just the file, for a given bitmap (height rows of stride bytes).
std::vector<uint8_t> encodePnmFile(int pnmType, int32_t width, int32_t height,
                                   const std::vector<uint8_t>& bitmap,
                                   TextLayout layout = TextLayout::ShortLines);

int32_t bitsPerPixelOf(int pnmType);
int32_t formatCodeOf(int pnmType);  // 102 to 107
int32_t strideOf(int32_t bitsPerPixel, int32_t width);

// True when the two bitmaps hold the same pixels (padding bits and bytes beyond
// the width are not compared).
bool samePixels(const BenchImage& image, const std::vector<uint8_t>& bitmap);

// "P1" ... "P6".
std::string formName(int pnmType);

}  // namespace bench
