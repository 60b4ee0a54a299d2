/*
 * Makes synthetic PNM images and checks decoded bitmaps against them. makeBenchImage fills a
 * padded bitmap with pseudo-random bytes from a seed tied to the form, then encodePnmFile turns
 * that same bitmap into file bytes, picking a row writer by form and text layout. The bitmap is
 * therefore the expected result of decoding the file, and samePixels compares a decoded bitmap
 * with it.
 */
#include "bench/bench_images.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace bench {

namespace {

constexpr size_t LINE_LIMIT = 70;  // characters per ASCII line, as common writers keep them

// splitmix64: fast, and good enough for pixel noise.
struct Random {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
};

// Whole 64-bit words are copied while eight bytes remain; the rest comes from one more word, low
// byte first. With 20 bytes, two words fill 0 to 15 and a third gives 16 to 19.
void fillRandom(std::vector<uint8_t>& bytes, uint64_t seed) {
    Random random{seed};
    size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        uint64_t word = random.next();
        std::memcpy(bytes.data() + i, &word, 8);
    }
    uint64_t word = random.next();
    for (; i < bytes.size(); ++i, word >>= 8) bytes[i] = static_cast<uint8_t>(word);
}

void append(std::vector<uint8_t>& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
}

std::string headerOf(int pnmType, int32_t width, int32_t height) {
    std::string header = "P" + std::to_string(pnmType) + "\n" + std::to_string(width) + " " +
                         std::to_string(height) + "\n";
    if (pnmType != 1 && pnmType != 4) header += "255\n";
    return header;
}

bool pixelBit(const uint8_t* row, int32_t x) {
    return (row[x / 8] >> (7 - x % 8)) & 1;
}

// PBM text: "0" for a white pixel (bit 1), "1" for black, 70 to a line, each row on new lines.
void appendPlainBitmapRow(std::vector<uint8_t>& out, const uint8_t* row, int32_t width) {
    for (int32_t x = 0; x < width; ++x) {
        out.push_back(pixelBit(row, x) ? '0' : '1');
        if ((x + 1) % LINE_LIMIT == 0 || x + 1 == width) out.push_back('\n');
    }
}

// Grey or colour text: samples separated by a space, lines within 70 characters.
void appendPlainSampleRow(std::vector<uint8_t>& out, const uint8_t* row, int32_t samples) {
    size_t lineLength = 0;
    for (int32_t i = 0; i < samples; ++i) {
        std::string text = std::to_string(row[i]);
        // The 1 counts the separating space. Seventeen three-digit samples with their spaces take
        // 67 characters; an eighteenth would make 71, so it starts a new line.
        if (lineLength != 0 && lineLength + 1 + text.size() > LINE_LIMIT) {
            out.push_back('\n');
            lineLength = 0;
        } else if (lineLength != 0) {
            out.push_back(' ');
            ++lineLength;
        }
        append(out, text);
        lineLength += text.size();
    }
    out.push_back('\n');
}

// The one-line layout: every value followed by a space, no line breaks.
void appendOneLineRow(std::vector<uint8_t>& out, int pnmType, const uint8_t* row, int32_t width,
                      int32_t samples) {
    if (pnmType == 1) {
        for (int32_t x = 0; x < width; ++x) {
            out.push_back(pixelBit(row, x) ? '0' : '1');
            out.push_back(' ');
        }
        return;
    }
    for (int32_t i = 0; i < samples; ++i) {
        append(out, std::to_string(row[i]));
        out.push_back(' ');
    }
}

}  // namespace

int benchScale() {
    const char* text = std::getenv("PNMFILTER_BENCH_SCALE");
    // atoi gives 0 for text that does not start with a number; the next line lifts that to 1, so
    // benchSize cannot divide by zero.
    int scale = text == nullptr ? 1 : std::atoi(text);
    return scale < 1 ? 1 : scale;
}

ImageSize benchSize(int pnmType) {
    int32_t side = pnmType == 4 ? 16384 : (pnmType == 5 || pnmType == 6) ? 8192 : 4096;
    side /= benchScale();
    if (side < 1) side = 1;
    return {side, side};
}

int32_t bitsPerPixelOf(int pnmType) {
    switch (pnmType) {
    case 1:
    case 4: return 1;
    case 2:
    case 5: return 8;
    default: return 24;
    }
}

int32_t formatCodeOf(int pnmType) {
    constexpr int32_t codes[] = {0, 102, 104, 106, 103, 105, 107};  // FMT_PBM_ASCII ... by magic digit
    return pnmType >= 1 && pnmType <= 6 ? codes[pnmType] : 0;
}

int32_t strideOf(int32_t bitsPerPixel, int32_t width) {
    // Adding 31 bits before cutting to a multiple of 4 bytes rounds up to a 32-bit word: 10 pixels
    // of 24 bits are 240 bits, 271 >> 3 is 33, and the stride is 32.
    return static_cast<int32_t>(((static_cast<uint64_t>(bitsPerPixel) * width + 31) >> 3) & ~3ull);
}

std::string formName(int pnmType) {
    return "P" + std::to_string(pnmType);
}

std::vector<uint8_t> encodePnmFile(int pnmType, int32_t width, int32_t height,
                                   const std::vector<uint8_t>& bitmap, TextLayout layout) {
    const int32_t bits = bitsPerPixelOf(pnmType);
    const int32_t stride = strideOf(bits, width);
    // The bytes of a row that hold pixels, without the padding that stride includes. At 8 and 24
    // bits this is also the number of samples in the row.
    const int32_t rowBytes = bits == 1 ? (width + 7) / 8 : bits / 8 * width;
    std::vector<uint8_t> out;
    append(out, headerOf(pnmType, width, height));
    out.reserve(out.size() + static_cast<size_t>(height) * (pnmType <= 3 ? 4 * rowBytes + 2 : rowBytes));
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = bitmap.data() + static_cast<size_t>(y) * stride;
        if (pnmType <= 3 && layout == TextLayout::OneLine) {
            appendOneLineRow(out, pnmType, row, width, rowBytes);
            continue;
        }
        switch (pnmType) {
        case 1: appendPlainBitmapRow(out, row, width); break;
        case 4:
            // A set bit is white in the bitmap but black in PBM, so every byte is inverted.
            for (int32_t i = 0; i < rowBytes; ++i) out.push_back(static_cast<uint8_t>(~row[i]));
            break;
        case 2:
        case 3: appendPlainSampleRow(out, row, rowBytes); break;
        default: out.insert(out.end(), row, row + rowBytes); break;
        }
    }
    return out;
}

BenchImage makeBenchImage(int pnmType, int32_t width, int32_t height, TextLayout layout) {
    BenchImage image;
    image.pnmType = pnmType;
    image.width = width;
    image.height = height;
    image.bitsPerPixel = bitsPerPixelOf(pnmType);
    image.stride = strideOf(image.bitsPerPixel, width);
    image.bitmap.resize(static_cast<size_t>(image.stride) * height);
    // The seed does not depend on the layout, so both layouts of a form hold the same pixels.
    // Padding gets random values too, which a comparison has to leave out.
    fillRandom(image.bitmap, 0x504E4D00u + pnmType);
    image.file = encodePnmFile(pnmType, width, height, image.bitmap, layout);
    return image;
}

// Both bitmaps are walked with image.stride, so the other one must have the same row spacing and
// row order; a longer one is accepted.
bool samePixels(const BenchImage& image, const std::vector<uint8_t>& bitmap) {
    if (bitmap.size() < image.bitmap.size()) return false;
    const uint64_t rowBits = static_cast<uint64_t>(image.bitsPerPixel) * image.width;
    const size_t wholeBytes = static_cast<size_t>(rowBits / 8);
    const unsigned tailBits = rowBits % 8;
    // With 3 tail bits, 0xFF00 >> 3 is 0x1FE0, and its low byte 0xE0 keeps the three leftmost
    // pixels.
    const uint8_t tailMask = static_cast<uint8_t>(0xFF00u >> tailBits);
    for (int32_t y = 0; y < image.height; ++y) {
        const uint8_t* want = image.bitmap.data() + static_cast<size_t>(y) * image.stride;
        const uint8_t* got = bitmap.data() + static_cast<size_t>(y) * image.stride;
        if (std::memcmp(want, got, wholeBytes) != 0) return false;
        // The tailBits test also keeps the index in range: a row that fills its stride has no byte
        // at wholeBytes.
        if (tailBits != 0 && ((want[wholeBytes] ^ got[wholeBytes]) & tailMask) != 0) return false;
    }
    return true;
}

}  // namespace bench
