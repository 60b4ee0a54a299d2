// The SSE4.1 and AVX2 block paths of the binary row passes and of the P1
// text: whole vectors only, the plain loops of row_bytes.cpp finish.
#include "pnm/row_bytes.h"

#if PNM_SCAN_X86

#include <immintrin.h>

#include "pnm/scan_x86.h"

namespace {

// Bytes between the largest-sample scan's looks for a 255, past which no
// sample can raise it.
constexpr uint32_t LARGEST_CHECK_BYTES = 256;

// The bit of each even lane: 0x80 (written as the char -0x80) down to 1.
#define PNM_BIT_TEXT_MASK -0x80, 0, 0x40, 0, 0x20, 0, 0x10, 0, 8, 0, 4, 0, 2, 0, 1, 0
// The text before any bit is applied: every pixel is taken as the digit 1, each followed by its
// space.
#define PNM_BIT_TEXT_BASE '1', ' ', '1', ' ', '1', ' ', '1', ' ', '1', ' ', '1', ' ', '1', ' ', '1', ' '
// What a set bit takes off the base: 1 from a digit lane, 0 from a space lane. The zeros matter,
// because the space lanes have mask 0 and so always compare as set.
#define PNM_BIT_TEXT_ONES 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0

}  // namespace

// Returns how many bytes were done, a multiple of 16, and the caller goes on from there: a count
// of 40 gives 32, a count below 16 gives 0 with nothing written.
PNM_TARGET_SSE41 uint32_t invertBytesSse41(const uint8_t* in, uint8_t* out, uint32_t count) {
    const __m128i allOnes = _mm_set1_epi8(-1);
    uint32_t i = 0;
    // i never passes count, so the unsigned difference cannot wrap, whereas i + 16 could for a
    // count near the top of the range.
    for (; count - i >= 16; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_xor_si128(bytes, allOnes));
    }
    return i;
}

PNM_TARGET_AVX2 uint32_t invertBytesAvx2(const uint8_t* in, uint8_t* out, uint32_t count) {
    const __m256i allOnes = _mm256_set1_epi8(-1);
    uint32_t i = 0;
    for (; count - i >= 32; i += 32) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_xor_si256(bytes, allOnes));
    }
    return i;
}

// Stops early once a 255 is seen: then the largest is known.
PNM_TARGET_SSE41 uint32_t largestByteSse41(const uint8_t* bytes, uint32_t count, uint8_t* largest) {
    // Zero is neutral for an unsigned maximum; with fewer than 16 bytes it is also the result,
    // beside a return of 0.
    __m128i most = _mm_setzero_si128();
    uint32_t i = 0;
    while (count - i >= 16) {
        // The next stretch is 256 bytes, or the whole vectors that remain. For a count of 300 the
        // stretches end at 256 and at 256 + 44 / 16 * 16 = 288, which leaves 12 bytes to the
        // caller.
        const uint32_t end = count - i >= LARGEST_CHECK_BYTES ? i + LARGEST_CHECK_BYTES : i + (count - i) / 16 * 16;
        for (; i < end; i += 16)
            most = _mm_max_epu8(most, _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i)));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(most, _mm_set1_epi8(-1))) != 0) {
            *largest = 255;
            // Returning count instead of i tells the caller that no bytes are left to look at.
            return count;
        }
    }
    // Folds the upper half onto the lower, then quarters, and so on: after shifts of 8, 4, 2 and 1
    // the lowest byte holds the maximum of all sixteen.
    most = _mm_max_epu8(most, _mm_srli_si128(most, 8));
    most = _mm_max_epu8(most, _mm_srli_si128(most, 4));
    most = _mm_max_epu8(most, _mm_srli_si128(most, 2));
    most = _mm_max_epu8(most, _mm_srli_si128(most, 1));
    *largest = static_cast<uint8_t>(_mm_cvtsi128_si32(most));
    return i;
}

PNM_TARGET_AVX2 uint32_t largestByteAvx2(const uint8_t* bytes, uint32_t count, uint8_t* largest) {
    __m256i most = _mm256_setzero_si256();
    uint32_t i = 0;
    while (count - i >= 32) {
        const uint32_t end = count - i >= LARGEST_CHECK_BYTES ? i + LARGEST_CHECK_BYTES : i + (count - i) / 32 * 32;
        for (; i < end; i += 32)
            most = _mm256_max_epu8(most, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i)));
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(most, _mm256_set1_epi8(-1))) != 0) {
            *largest = 255;
            return count;
        }
    }
    // The 256-bit byte shifts stay inside each 128-bit half, so the two halves are merged first
    // and the folding goes on in one.
    __m128i half = _mm_max_epu8(_mm256_castsi256_si128(most), _mm256_extracti128_si256(most, 1));
    half = _mm_max_epu8(half, _mm_srli_si128(half, 8));
    half = _mm_max_epu8(half, _mm_srli_si128(half, 4));
    half = _mm_max_epu8(half, _mm_srli_si128(half, 2));
    half = _mm_max_epu8(half, _mm_srli_si128(half, 1));
    *largest = static_cast<uint8_t>(_mm_cvtsi128_si32(half));
    return i;
}

// Works in place. The minimum is unsigned, so a limit of 200 still acts as 200 although it passes
// through a signed char.
PNM_TARGET_SSE41 uint32_t clampBytesSse41(uint8_t* bytes, uint32_t count, uint8_t limit) {
    const __m128i most = _mm_set1_epi8(static_cast<char>(limit));
    uint32_t i = 0;
    for (; count - i >= 16; i += 16) {
        auto* at = reinterpret_cast<__m128i*>(bytes + i);
        _mm_storeu_si128(at, _mm_min_epu8(_mm_loadu_si128(at), most));
    }
    return i;
}

PNM_TARGET_AVX2 uint32_t clampBytesAvx2(uint8_t* bytes, uint32_t count, uint8_t limit) {
    const __m256i most = _mm256_set1_epi8(static_cast<char>(limit));
    uint32_t i = 0;
    for (; count - i >= 32; i += 32) {
        auto* at = reinterpret_cast<__m256i*>(bytes + i);
        _mm256_storeu_si256(at, _mm256_min_epu8(_mm256_loadu_si256(at), most));
    }
    return i;
}

// Sixteen text bytes per row byte: the byte spread over the vector, each
// even lane tested for its bit (the digit 1 less one where the bit is set
// gives "0"), each odd lane a space.
PNM_TARGET_SSE41 uint32_t writeBitTextSse41(const uint8_t* row, uint32_t wholeBytes, uint8_t* text) {
    const __m128i mask = _mm_setr_epi8(PNM_BIT_TEXT_MASK);
    const __m128i base = _mm_setr_epi8(PNM_BIT_TEXT_BASE);
    const __m128i ones = _mm_setr_epi8(PNM_BIT_TEXT_ONES);
    uint32_t i = 0;
    for (; wholeBytes - i >= 16; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
        // Each round turns 16 row bytes into 256 text bytes, so the text buffer needs 16 bytes for
        // every row byte handled.
        for (int k = 0; k < 16; ++k) {
            const __m128i spread = _mm_shuffle_epi8(bytes, _mm_set1_epi8(static_cast<char>(k)));
            // Compared with the mask, not with zero, to get 0xFF where the bit is set. The row
            // byte 0xA0 has its first and third bits set and becomes "0 1 0 1 1 1 1 1 ".
            const __m128i white = _mm_cmpeq_epi8(_mm_and_si128(spread, mask), mask);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(text + 16 * (i + static_cast<uint32_t>(k))),
                             _mm_sub_epi8(base, _mm_and_si128(white, ones)));
        }
    }
    return i;
}

// The same two row bytes at a time: one in each 128-bit lane.
PNM_TARGET_AVX2 uint32_t writeBitTextAvx2(const uint8_t* row, uint32_t wholeBytes, uint8_t* text) {
    const __m256i mask = _mm256_setr_epi8(PNM_BIT_TEXT_MASK, PNM_BIT_TEXT_MASK);
    const __m256i base = _mm256_setr_epi8(PNM_BIT_TEXT_BASE, PNM_BIT_TEXT_BASE);
    const __m256i ones = _mm256_setr_epi8(PNM_BIT_TEXT_ONES, PNM_BIT_TEXT_ONES);
    const __m256i laneIndex = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                               1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1);
    uint32_t i = 0;
    // The step is 16 row bytes here too, as eight stores of 32 text bytes each use up one load.
    for (; wholeBytes - i >= 16; i += 16) {
        // The byte shuffle picks only from its own 128-bit lane, so both lanes need a copy of all
        // 16 row bytes.
        const __m256i bytes =
            _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i)));
        for (int k = 0; k < 8; ++k) {
            // Round k takes row byte 2k in the low lane and 2k + 1 in the high one: k = 3 spreads
            // bytes 6 and 7, whose text starts at 32 * 3 = 16 * 6 = 96.
            const __m256i index = _mm256_add_epi8(laneIndex, _mm256_set1_epi8(static_cast<char>(2 * k)));
            const __m256i spread = _mm256_shuffle_epi8(bytes, index);
            const __m256i white = _mm256_cmpeq_epi8(_mm256_and_si256(spread, mask), mask);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(text + 16 * i + 32 * static_cast<uint32_t>(k)),
                                _mm256_sub_epi8(base, _mm256_and_si256(white, ones)));
        }
    }
    return i;
}

#endif
