// The SSE4.1 and AVX2 block paths of the P1 bit packer: 64 characters
// classified by compares, each 8-byte group reversed first so that the
// compare masks, byte-swapped, hold the first character in the top bit.
#include "pnm/ascii_scan.h"

#if PNM_SCAN_X86

#include <immintrin.h>

#include <cstdint>

#include "pnm/ascii_blocks.h"
#include "pnm/scan_x86.h"

namespace {

// Shuffle indices that reverse the bytes within each 8-byte half. A movemask puts byte 0 in bit 0,
// so after this shuffle character 0 lands in bit 7 and character 8 in bit 15.
#define PNM_REVERSE_EIGHTS 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8

struct Sse41Pixels {
    PNM_TARGET_SSE41 static void classify(const uint8_t* block, uint64_t* white, uint64_t* digits) {
        const __m128i reverse = _mm_setr_epi8(PNM_REVERSE_EIGHTS);
        const __m128i zeroChar = _mm_set1_epi8('0');
        const __m128i oneChar = _mm_set1_epi8('1');
        // Setting the low bit turns '0' (0x30) into '1' (0x31) and leaves '1' alone. No other byte
        // becomes 0x31, so one compare finds both digits.
        const __m128i lowBit = _mm_set1_epi8(1);
        uint64_t whiteBits = 0;
        uint64_t digitBits = 0;
        for (uint32_t k = 0; k < PIXEL_BLOCK / 16; ++k) {
            const __m128i bytes =
                _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * k)), reverse);
            whiteBits |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zeroChar)))} << (16 * k);
            digitBits |= uint64_t{static_cast<uint16_t>(
                             _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(bytes, lowBit), oneChar)))}
                         << (16 * k);
        }
        *white = __builtin_bswap64(whiteBits);
        *digits = __builtin_bswap64(digitBits);
    }
};

struct Avx2Pixels {
    PNM_TARGET_AVX2 static void classify(const uint8_t* block, uint64_t* white, uint64_t* digits) {
        // The 256-bit shuffle works within each 16-byte lane, so the indices are given twice. No
        // group of eight crosses a lane, so no permute is needed.
        const __m256i reverse = _mm256_setr_epi8(PNM_REVERSE_EIGHTS, PNM_REVERSE_EIGHTS);
        const __m256i zeroChar = _mm256_set1_epi8('0');
        const __m256i oneChar = _mm256_set1_epi8('1');
        const __m256i lowBit = _mm256_set1_epi8(1);
        uint64_t whiteBits = 0;
        uint64_t digitBits = 0;
        for (uint32_t k = 0; k < PIXEL_BLOCK / 32; ++k) {
            const __m256i bytes =
                _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32 * k)), reverse);
            // The cast to uint32_t must come before the widening: a match at character 24 sets bit
            // 31, and the negative int would otherwise sign-extend into the bits of characters 32
            // to 63.
            whiteBits |= uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, zeroChar)))}
                         << (32 * k);
            digitBits |= uint64_t{static_cast<uint32_t>(
                             _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_or_si256(bytes, lowBit), oneChar)))}
                         << (32 * k);
        }
        *white = __builtin_bswap64(whiteBits);
        *digits = __builtin_bswap64(digitBits);
    }
};

}  // namespace

// Call only where scanPathRuns accepts Sse41. packPixels adds the result to its starting pixel.
PNM_TARGET_SSE41 uint32_t packPixelBlocksSse41(const uint8_t* chars, uint32_t count, PixelWriter* writer) {
    return packPixelBlocksWith<Sse41Pixels>(chars, count, writer);
}

PNM_TARGET_AVX2 uint32_t packPixelBlocksAvx2(const uint8_t* chars, uint32_t count, PixelWriter* writer) {
    return packPixelBlocksWith<Avx2Pixels>(chars, count, writer);
}

#endif
