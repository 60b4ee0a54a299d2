// What the SSE4.1 and AVX2 block paths of both ASCII scanners share: the
// target attributes that compile a function for an instruction set (the
// rest of the module stays for the baseline target), and the step that
// gathers a vector's completed samples. Included only on x86.
#pragma once

#include <immintrin.h>

#include <bit>
#include <cstdint>

#include "pnm/ascii_blocks.h"

#define PNM_TARGET_SSE41 __attribute__((target("sse4.1,popcnt")))
#define PNM_TARGET_AVX2 __attribute__((target("avx2,popcnt")))

// Writes the bytes of `samples` whose bits are set in `lanes` (16 bits, bit
// j for byte j) to out on, in order, and advances out past them; writes 8
// bytes past them at most. Each half of the vector is gathered by one table
// shuffle.
PNM_TARGET_SSE41 inline void gatherSamples(__m128i samples, uint32_t lanes, uint8_t** out) {
    const uint32_t low = lanes & 0xFFu;
    const uint32_t high = lanes >> 8;
    const __m128i lowIndices = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(GATHER_INDICES.index[low]));
    const __m128i highIndices = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(GATHER_INDICES.index[high]));
    const __m128i toHighHalf = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 8, 8, 8, 8, 8, 8, 8, 8);
    const __m128i indices = _mm_add_epi8(_mm_unpacklo_epi64(lowIndices, highIndices), toHighHalf);
    const __m128i gathered = _mm_shuffle_epi8(samples, indices);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(*out), gathered);
    *out += std::popcount(low);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(*out), _mm_unpackhi_epi64(gathered, gathered));
    *out += std::popcount(high);
}
