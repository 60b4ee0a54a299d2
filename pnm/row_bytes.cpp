// The plain loops of the binary row passes and of the P1 text, and the
// choice of block path. The portable path is the plain loop itself: the
// compiler vectorises these loops for the baseline target already.
#include "pnm/row_bytes.h"

#include <array>
#include <cstring>

namespace {

// The P1 text of the eight pixels of one row byte, leftmost pixel (the
// high bit) first: "0 " for a 1 bit (white), "1 " for a 0 bit (black).
constexpr std::array<std::array<char, 16>, 256> makeBitTexts() {
    std::array<std::array<char, 16>, 256> texts{};
    for (uint32_t byte = 0; byte < 256; ++byte) {
        for (uint32_t pixel = 0; pixel < 8; ++pixel) {
            bool white = (byte >> (7 - pixel) & 1u) != 0;
            texts[byte][2 * pixel] = white ? '0' : '1';
            texts[byte][2 * pixel + 1] = ' ';
        }
    }
    return texts;
}

constexpr std::array<std::array<char, 16>, 256> BIT_TEXTS = makeBitTexts();

// The text of row bytes `first` on, from the table.
void writeBitTextFrom(const uint8_t* row, uint32_t width, uint8_t* text, uint32_t first) {
    const uint32_t wholeBytes = width / 8;
    for (uint32_t i = first; i < wholeBytes; ++i) std::memcpy(text + 16 * i, BIT_TEXTS[row[i]].data(), 16);
    if (width % 8 != 0) std::memcpy(text + 16 * wholeBytes, BIT_TEXTS[row[wholeBytes]].data(), 2 * (width % 8));
}

}  // namespace

void invertBytesPlain(const uint8_t* in, uint8_t* out, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(~in[i]);
}

uint8_t largestBytePlain(const uint8_t* bytes, uint32_t count) {
    uint8_t largest = 0;
    for (uint32_t i = 0; i < count; ++i) largest = bytes[i] > largest ? bytes[i] : largest;
    return largest;
}

void clampBytesPlain(uint8_t* bytes, uint32_t count, uint8_t limit) {
    for (uint32_t i = 0; i < count; ++i) bytes[i] = bytes[i] > limit ? limit : bytes[i];
}

void writeBitTextPlain(const uint8_t* row, uint32_t width, uint8_t* text) {
    writeBitTextFrom(row, width, text, 0);
}

void invertBytes(ScanPath path, const uint8_t* in, uint8_t* out, uint32_t count) {
    uint32_t done = 0;
    switch (path) {
#if PNM_SCAN_X86
    case ScanPath::Avx2: done = invertBytesAvx2(in, out, count); break;
    case ScanPath::Sse41: done = invertBytesSse41(in, out, count); break;
#endif
    default: break;
    }
    invertBytesPlain(in + done, out + done, count - done);
}

uint8_t largestByte(ScanPath path, const uint8_t* bytes, uint32_t count) {
    uint8_t largest = 0;
    uint32_t done = 0;
    switch (path) {
#if PNM_SCAN_X86
    case ScanPath::Avx2: done = largestByteAvx2(bytes, count, &largest); break;
    case ScanPath::Sse41: done = largestByteSse41(bytes, count, &largest); break;
#endif
    default: break;
    }
    const uint8_t rest = largestBytePlain(bytes + done, count - done);
    return rest > largest ? rest : largest;
}

void clampBytes(ScanPath path, uint8_t* bytes, uint32_t count, uint8_t limit) {
    uint32_t done = 0;
    switch (path) {
#if PNM_SCAN_X86
    case ScanPath::Avx2: done = clampBytesAvx2(bytes, count, limit); break;
    case ScanPath::Sse41: done = clampBytesSse41(bytes, count, limit); break;
#endif
    default: break;
    }
    clampBytesPlain(bytes + done, count - done, limit);
}

void writeBitText(ScanPath path, const uint8_t* row, uint32_t width, uint8_t* text) {
    uint32_t done = 0;
    switch (path) {
#if PNM_SCAN_X86
    case ScanPath::Avx2: done = writeBitTextAvx2(row, width / 8, text); break;
    case ScanPath::Sse41: done = writeBitTextSse41(row, width / 8, text); break;
#endif
    default: break;
    }
    writeBitTextFrom(row, width, text, done);
}
