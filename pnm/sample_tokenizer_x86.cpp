// The SSE4.1 and AVX2 block paths of the P2/P3 sample tokenizer. Both work
// on the whole block at once: digit and separator classes by compares and a
// table shuffle, then for every byte the value of the number that ends just
// before it, (100 a + 10 b + c) mod 256 from the three bytes before it, and
// at last a shuffle that gathers the values at the block's number ends.
#include "pnm/ascii_scan.h"

#if PNM_SCAN_X86

#include <immintrin.h>

#include <cstdint>

#include "pnm/ascii_blocks.h"
#include "pnm/scan_x86.h"

namespace {

// The separator of each low nibble (space, TAB, LF, CR, 255) and 0 for the
// nibbles that have none: a byte is a separator when it equals the entry of
// its own low nibble (0 never does, its nibble being 0 and that entry a space).
#define PNM_SEPARATOR_TABLE ' ', 0, 0, 0, 0, 0, 0, 0, 0, '\t', '\n', 0, 0, '\r', 0, static_cast<char>(0xFF)

// The value that a number of 1 to 3 digits ending just before each byte
// would have, for 16 bytes: `values` holds the digit values of the bytes
// (0 for separators), `digits` their digit lanes (0xFF), `previous...` the
// same for the 16 bytes before.
PNM_TARGET_SSE41 inline __m128i numberValues(__m128i values, __m128i digits, __m128i previousValues,
                                             __m128i previousDigits) {
    const __m128i tens = _mm_loadu_si128(reinterpret_cast<const __m128i*>(TENS));
    const __m128i hundreds = _mm_loadu_si128(reinterpret_cast<const __m128i*>(HUNDREDS));
    const __m128i ones = _mm_alignr_epi8(values, previousValues, 15);
    const __m128i tensDigit = _mm_alignr_epi8(values, previousValues, 14);
    const __m128i hundredsDigit = _mm_alignr_epi8(values, previousValues, 13);
    // The hundreds digit belongs to the number only if the tens byte is a digit.
    const __m128i tensIsDigit = _mm_alignr_epi8(digits, previousDigits, 14);
    return _mm_add_epi8(_mm_add_epi8(ones, _mm_shuffle_epi8(tens, tensDigit)),
                        _mm_and_si128(_mm_shuffle_epi8(hundreds, hundredsDigit), tensIsDigit));
}

struct Sse41Samples {
    // The values before the first vector are taken as 0: separators.
    static constexpr bool HEADLESS = true;

    PNM_TARGET_SSE41 static uint64_t classify(const uint8_t* block, uint64_t* digitBits) {
        const __m128i zeroChar = _mm_set1_epi8('0');
        const __m128i nine = _mm_set1_epi8(9);
        const __m128i lowNibble = _mm_set1_epi8(0x0F);
        const __m128i separators = _mm_setr_epi8(PNM_SEPARATOR_TABLE);
        uint64_t digits = 0;
        uint64_t known = 0;
        for (uint32_t k = 0; k < TEXT_BLOCK / 16; ++k) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * k));
            const __m128i fromZero = _mm_sub_epi8(bytes, zeroChar);
            const __m128i isDigit = _mm_cmpeq_epi8(_mm_min_epu8(fromZero, nine), fromZero);
            const __m128i isSeparator = _mm_cmpeq_epi8(_mm_shuffle_epi8(separators, _mm_and_si128(bytes, lowNibble)), bytes);
            digits |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(isDigit))} << (16 * k);
            known |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(_mm_or_si128(isDigit, isSeparator)))} << (16 * k);
        }
        *digitBits = digits;
        return ~known;
    }

    PNM_TARGET_SSE41 static uint8_t* writeAhead(const uint8_t* block, uint64_t, uint64_t ends, uint8_t* out) {
        const __m128i zeroChar = _mm_set1_epi8('0');
        const __m128i nine = _mm_set1_epi8(9);
        __m128i previousValues = _mm_setzero_si128();
        __m128i previousDigits = _mm_setzero_si128();
        for (uint32_t k = 0; k < TEXT_BLOCK / 16; ++k) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * k));
            const __m128i fromZero = _mm_sub_epi8(bytes, zeroChar);
            const __m128i isDigit = _mm_cmpeq_epi8(_mm_min_epu8(fromZero, nine), fromZero);
            const __m128i values = _mm_and_si128(fromZero, isDigit);
            const uint32_t lanes = static_cast<uint32_t>(ends >> (16 * k)) & 0xFFFFu;
            if (lanes != 0) gatherSamples(numberValues(values, isDigit, previousValues, previousDigits), lanes, &out);
            previousValues = values;
            previousDigits = isDigit;
        }
        return out;
    }

    PNM_TARGET_SSE41 static uint8_t* writeExact(const uint8_t* block, uint64_t digits, uint64_t ends, uint8_t* out) {
        uint8_t gathered[TEXT_BLOCK];
        const auto count = static_cast<uint32_t>(writeAhead(block, digits, ends, gathered) - gathered);
        copyFewBytes(out, gathered, count);
        return out + count;
    }
};

// The same with 32-byte vectors; the gathering goes by halves.
struct Avx2Samples {
    static constexpr bool HEADLESS = true;

    PNM_TARGET_AVX2 static uint64_t classify(const uint8_t* block, uint64_t* digitBits) {
        const __m256i zeroChar = _mm256_set1_epi8('0');
        const __m256i nine = _mm256_set1_epi8(9);
        const __m256i lowNibble = _mm256_set1_epi8(0x0F);
        const __m256i separators = _mm256_setr_epi8(PNM_SEPARATOR_TABLE, PNM_SEPARATOR_TABLE);
        uint64_t digits = 0;
        uint64_t known = 0;
        for (uint32_t k = 0; k < TEXT_BLOCK / 32; ++k) {
            const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32 * k));
            const __m256i fromZero = _mm256_sub_epi8(bytes, zeroChar);
            const __m256i isDigit = _mm256_cmpeq_epi8(_mm256_min_epu8(fromZero, nine), fromZero);
            const __m256i isSeparator =
                _mm256_cmpeq_epi8(_mm256_shuffle_epi8(separators, _mm256_and_si256(bytes, lowNibble)), bytes);
            digits |= uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(isDigit))} << (32 * k);
            known |= uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(isDigit, isSeparator)))}
                     << (32 * k);
        }
        *digitBits = digits;
        return ~known;
    }

    PNM_TARGET_AVX2 static uint8_t* writeAhead(const uint8_t* block, uint64_t, uint64_t ends, uint8_t* out) {
        const __m256i zeroChar = _mm256_set1_epi8('0');
        const __m256i nine = _mm256_set1_epi8(9);
        const __m256i tens = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(TENS)));
        const __m256i hundreds =
            _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(HUNDREDS)));
        __m256i previousValues = _mm256_setzero_si256();
        __m256i previousDigits = _mm256_setzero_si256();
        for (uint32_t k = 0; k < TEXT_BLOCK / 32; ++k) {
            const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32 * k));
            const __m256i fromZero = _mm256_sub_epi8(bytes, zeroChar);
            const __m256i isDigit = _mm256_cmpeq_epi8(_mm256_min_epu8(fromZero, nine), fromZero);
            const __m256i values = _mm256_and_si256(fromZero, isDigit);
            // Byte shifts by 1 to 3 across the whole 32 bytes: the aligning
            // works per 16-byte half, so the half before each is lined up first.
            const __m256i valuesBefore = _mm256_permute2x128_si256(previousValues, values, 0x21);
            const __m256i digitsBefore = _mm256_permute2x128_si256(previousDigits, isDigit, 0x21);
            const __m256i ones = _mm256_alignr_epi8(values, valuesBefore, 15);
            const __m256i tensDigit = _mm256_alignr_epi8(values, valuesBefore, 14);
            const __m256i hundredsDigit = _mm256_alignr_epi8(values, valuesBefore, 13);
            const __m256i tensIsDigit = _mm256_alignr_epi8(isDigit, digitsBefore, 14);
            const __m256i samples =
                _mm256_add_epi8(_mm256_add_epi8(ones, _mm256_shuffle_epi8(tens, tensDigit)),
                                _mm256_and_si256(_mm256_shuffle_epi8(hundreds, hundredsDigit), tensIsDigit));
            const uint32_t lanes = static_cast<uint32_t>(ends >> (32 * k));
            if ((lanes & 0xFFFFu) != 0) gatherSamples(_mm256_castsi256_si128(samples), lanes & 0xFFFFu, &out);
            if ((lanes >> 16) != 0) gatherSamples(_mm256_extracti128_si256(samples, 1), lanes >> 16, &out);
            previousValues = values;
            previousDigits = isDigit;
        }
        return out;
    }

    PNM_TARGET_AVX2 static uint8_t* writeExact(const uint8_t* block, uint64_t digits, uint64_t ends, uint8_t* out) {
        uint8_t gathered[TEXT_BLOCK];
        const auto count = static_cast<uint32_t>(writeAhead(block, digits, ends, gathered) - gathered);
        copyFewBytes(out, gathered, count);
        return out + count;
    }
};

}  // namespace

PNM_TARGET_SSE41 void decodeTextRunSse41(const uint8_t* text, uint32_t offset, uint32_t left, TextRun* run) {
    decodeTextRunWith<Sse41Samples>(text, offset, left, run);
}

PNM_TARGET_AVX2 void decodeTextRunAvx2(const uint8_t* text, uint32_t offset, uint32_t left, TextRun* run) {
    decodeTextRunWith<Avx2Samples>(text, offset, left, run);
}

#endif
