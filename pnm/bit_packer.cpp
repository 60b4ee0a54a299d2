// The P1 bit packer: the byte-by-byte reading, the portable block path, and
// the chunk loop that uses whichever block path it is given.
#include <bit>
#include <cstdint>
#include <cstring>

#include "pnm/ascii_blocks.h"
#include "pnm/ascii_scan.h"

namespace {

constexpr uint64_t BYTE_ONES = 0x0101010101010101u;
constexpr uint64_t BYTE_HIGHS = BYTE_ONES * 0x80;

// High bit of each byte of `word` set where that byte is 0.
uint64_t zeroBytes(uint64_t word) {
    return ~(((word & ~BYTE_HIGHS) + ~BYTE_HIGHS) | word) & BYTE_HIGHS;
}

// The high bits of the eight bytes of `highs` as eight bits, byte 0 in the
// top bit: the multiply moves bit 8j + 7 to bit 63 - j, and nothing else
// into the top byte.
uint64_t gatherHighBitsFirstOnTop(uint64_t highs) {
    return ((highs >> 7) * 0x8040201008040201u) >> 56;
}

// The portable classification of 64 P1 characters, eight bytes at a time.
struct PortablePixels {
    static void classify(const uint8_t* block, uint64_t* white, uint64_t* digits) {
        uint64_t whiteBits = 0;
        uint64_t digitBits = 0;
        for (uint32_t k = 0; k < PIXEL_BLOCK / 8; ++k) {
            uint64_t word;
            std::memcpy(&word, block + 8 * k, sizeof word);
            const uint64_t fromZero = word ^ (BYTE_ONES * '0');  // "0" gives 0, "1" gives 1
            whiteBits |= gatherHighBitsFirstOnTop(zeroBytes(fromZero)) << (56 - 8 * k);
            digitBits |= gatherHighBitsFirstOnTop(zeroBytes(fromZero & ~BYTE_ONES)) << (56 - 8 * k);
        }
        *white = whiteBits;
        *digits = digitBits;
    }
};

uint32_t packPixelBlocks(ScanPath path, const uint8_t* chars, uint32_t count, PixelWriter* writer) {
    switch (path) {
#if PNM_SCAN_X86
    case ScanPath::Avx2:
        return packPixelBlocksAvx2(chars, count, writer);
    case ScanPath::Sse41:
        return packPixelBlocksSse41(chars, count, writer);
#endif
    default:
        return packPixelBlocksWith<PortablePixels>(chars, count, writer);
    }
}

// Bytes a chunk shorter than one block may make the writer touch: 63
// pixels and 7 before them fill 9 bytes, and a write reaches 16 past its
// position.
constexpr uint32_t SHORT_CHUNK_STAGE = 32;

}  // namespace

uint32_t packPixelBytes(const uint8_t* chars, uint32_t count, uint8_t* row, uint32_t pixel) {
    if (pixel % 8 != 0) row[pixel / 8] &= static_cast<uint8_t>(0xFF00u >> (pixel % 8));
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t value = chars[i] - uint32_t{'0'};
        if (value > 1) continue;
        if (pixel % 8 == 0) row[pixel / 8] = 0;
        if (value == 0) row[pixel / 8] |= static_cast<uint8_t>(0x80u >> (pixel % 8));
        ++pixel;
    }
    return pixel;
}

// The row's bytes are staged (at the front of the chunk, which a writer
// stays behind, or for a short chunk in a local buffer) and copied into the
// row at the end: the byte that pixel `pixel` falls into keeps its earlier
// pixels, the bits after the last pixel placed are 0, and no byte after it
// is written.
uint32_t packPixels(ScanPath path, uint8_t* chars, uint32_t count, uint8_t* row, uint32_t pixel) {
    uint8_t shortStage[SHORT_CHUNK_STAGE];
    uint8_t* const stage = count >= PIXEL_BLOCK ? chars : shortStage;
    const uint32_t held = pixel % 8;
    const uint64_t heldBits = held == 0 ? 0 : uint64_t{row[pixel / 8]} >> (8 - held) << (64 - held);
    PixelWriter writer{stage, heldBits, held};
    const uint32_t done = packPixelBlocks(path, chars, count, &writer);
    uint32_t bytes = static_cast<uint32_t>(writer.out - stage);
    if (writer.used != 0) stage[bytes++] = static_cast<uint8_t>(writer.bits >> 56);
    std::memcpy(row + pixel / 8, stage, bytes);
    return pixel + done;
}
