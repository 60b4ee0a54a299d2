// What the codec knows about each of the six PNM forms, and the byte classes
// shared by the header and the ASCII pixel data.
#pragma once

#include <cstdint>

#include "frame/stage_protocol.h"

struct PnmForm {
    int32_t pnmType;          // the digit of the magic, 1 to 6
    int32_t fileFormat;       // FMT_PBM_ASCII ... FMT_PPM_BINARY
    int32_t bitsPerPixel;     // of the bitmap rows: 1, 8 or 24
    int32_t samplesPerPixel;  // 0 for PBM (no maximum value), 1 for PGM, 3 for PPM
    int32_t paletteSize;      // 2 for PBM, 0 for PPM; PGM's depends on its maximum
    bool binary;
};

inline PnmForm pnmFormOf(int32_t pnmType) {
    switch (pnmType) {
    case 1: return {1, FMT_PBM_ASCII, 1, 0, 2, false};
    case 2: return {2, FMT_PGM_ASCII, 8, 1, 0, false};
    case 3: return {3, FMT_PPM_ASCII, 24, 3, 0, false};
    case 4: return {4, FMT_PBM_BINARY, 1, 0, 2, true};
    case 5: return {5, FMT_PGM_BINARY, 8, 1, 0, true};
    case 6: return {6, FMT_PPM_BINARY, 24, 3, 0, true};
    default: return {0, 0, 0, 0, 0, false};
    }
}

// Bytes of the load-side work buffer for one row: a byte per pixel character
// for P1, the packed row for P4, a byte per sample for the other forms.
inline uint64_t pnmLoadRowBufferSize(const PnmForm& form, uint64_t width) {
    if (form.pnmType == 1) return width;
    if (form.pnmType == 4) return (width + 7) / 8;
    return static_cast<uint64_t>(form.bitsPerPixel) * width / 8;
}

// Whether an image of this form fits the module's signed 32-bit sizes: the
// stride rule's 32-bit sum does not wrap, and the work buffer, the stride and
// stride × height fit 31 bits. Width and height are at most 2^31 here, so
// nothing below overflows 64 bits.
inline bool pnmSizesFit(const PnmForm& form, uint64_t width, uint64_t height, uint64_t rowBufferSize) {
    constexpr uint64_t SIGNED_MAX = 0x7FFFFFFF;
    uint64_t rowBits = static_cast<uint64_t>(form.bitsPerPixel) * width + 31;
    uint64_t stride = (rowBits >> 3) & ~uint64_t{3};
    return width <= SIGNED_MAX + 1 && height <= SIGNED_MAX + 1 && rowBufferSize <= SIGNED_MAX &&
           rowBits <= 0xFFFFFFFF && stride <= SIGNED_MAX && stride * height <= SIGNED_MAX;
}

// Separators are the same five bytes in the header and in ASCII pixel data.
inline bool isPnmSeparator(uint8_t byte) {
    return byte == 9 || byte == 10 || byte == 13 || byte == 32 || byte == 255;
}

inline bool isPnmDigit(uint8_t byte) {
    return byte >= '0' && byte <= '9';
}
