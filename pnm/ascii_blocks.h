// The block loops shared by every path of the ASCII scanners: how a stretch
// of text is cut into blocks, what a block's digit bits mean, and how the
// results are written. A path supplies only the classification of a block
// and the writing of its samples; the loops are instantiated in each path's
// own file, inside functions compiled for its instruction set, and inlined
// there whole.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "pnm/ascii_scan.h"

// The word paths read text eight bytes at a time, the first byte in the low
// bits of the word.
static_assert(std::endian::native == std::endian::little, "the block paths assume little-endian");

#define PNM_ALWAYS_INLINE __attribute__((always_inline)) inline

// ---------------------------------------------------------------------------
// P1: pixels gathered 64 characters at a time.

// Characters classified at once, a bit each.
inline constexpr uint32_t PIXEL_BLOCK = 64;

// Packed pixels on their way into the row: whole bytes go out as soon as
// they are complete, the pixels of a byte begun stay in `bits`.
struct PixelWriter {
    uint8_t* out;   // the byte that takes the next whole byte of pixels
    uint64_t bits;  // pending pixels from the top bit down, `used` of them, 0 below
    uint32_t used;  // 0 to 7 between calls
};

PNM_ALWAYS_INLINE void storeHighFirst(uint8_t* out, uint64_t bits) {
    const uint64_t bytes = __builtin_bswap64(bits);
    std::memcpy(out, &bytes, sizeof bytes);
}

// The top `count` bits (1 to 64).
PNM_ALWAYS_INLINE uint64_t topBits(uint32_t count) {
    return ~(~uint64_t{0} >> (count - 1) >> 1);
}

// Appends `count` pixels (1 to 64), the first in the top bit of `pixels`,
// every bit below them 0. Writes 8 bytes at writer->out (twice when the
// pixels fill a whole word), of which only the completed bytes count.
PNM_ALWAYS_INLINE void appendPixels(PixelWriter* writer, uint64_t pixels, uint32_t count) {
    uint64_t bits = writer->bits | pixels >> writer->used;
    uint32_t used = writer->used + count;  // at most 71
    if (used >= 64) {
        storeHighFirst(writer->out, bits);
        writer->out += 8;
        bits = writer->used == 0 ? 0 : pixels << (64 - writer->used);
        used -= 64;
    }
    storeHighFirst(writer->out, bits);
    const uint32_t whole = used / 8;  // 0 to 7
    writer->out += whole;
    writer->bits = bits << (8 * whole);
    writer->used = used % 8;
}

// Of the 64 bits of `bits`, the 32 odd ones (63, 61, ... 1), packed into the
// low half in the same order.
PNM_ALWAYS_INLINE uint64_t oddBitsPacked(uint64_t bits) {
    uint64_t x = (bits >> 1) & 0x5555555555555555u;
    x = (x | x >> 1) & 0x3333333333333333u;
    x = (x | x >> 2) & 0x0F0F0F0F0F0F0F0Fu;
    x = (x | x >> 4) & 0x00FF00FF00FF00FFu;
    x = (x | x >> 8) & 0x0000FFFF0000FFFFu;
    return (x | x >> 16) & 0x00000000FFFFFFFFu;
}

// Appends the pixels of one classified block: `white` has bit 63 - j set
// where byte j is "0", `digits` where it is "0" or "1". Every other byte is
// skipped. The layouts that files use go in one step: digits only, digits
// with one line break, and digits each followed by one other byte (either
// phase); anything else goes run of digits by run of digits. Returns the
// pixels appended.
PNM_ALWAYS_INLINE uint32_t appendBlockPixels(PixelWriter* writer, uint64_t white, uint64_t digits) {
    constexpr uint64_t ODD_BITS = 0xAAAAAAAAAAAAAAAAu;  // bytes 0, 2, 4 ...
    if (digits == ~uint64_t{0}) {
        appendPixels(writer, white, 64);
        return 64;
    }
    const uint64_t others = ~digits;
    if ((others & (others - 1)) == 0) {
        // One byte that is not a digit, as a line break among digits: the
        // pixels after it move up by one.
        const uint64_t below = others - 1;
        appendPixels(writer, (white & ~below) | (white & below) << 1, 63);
        return 63;
    }
    if (digits == ODD_BITS || digits == ODD_BITS >> 1) {
        appendPixels(writer, oddBitsPacked(digits == ODD_BITS ? white : white << 1) << 32, 32);
        return 32;
    }
    uint32_t done = 0;
    while (digits != 0) {
        const int skip = std::countl_zero(digits);
        white <<= skip;
        digits <<= skip;
        const uint32_t run = static_cast<uint32_t>(std::countl_one(digits));
        appendPixels(writer, white & topBits(run), run);
        done += run;
        if (run == 64) break;
        white <<= run;
        digits <<= run;
    }
    return done;
}

// Packs a chunk block by block, the last short block from a copy filled up
// with spaces. `Classify::classify(block, &white, &digits)` classifies 64
// bytes. The writer may stage its bytes in the chunk itself: it stays behind
// every byte still to be read (a block's 64 characters give at most 8 bytes
// and one begun, and it writes at most 16 bytes ahead of its position).
template <class Classify>
PNM_ALWAYS_INLINE uint32_t packPixelBlocksWith(const uint8_t* chars, uint32_t count, PixelWriter* writer) {
    uint32_t done = 0;
    uint32_t i = 0;
    for (; count - i >= PIXEL_BLOCK; i += PIXEL_BLOCK) {
        uint64_t white = 0;
        uint64_t digits = 0;
        Classify::classify(chars + i, &white, &digits);
        done += appendBlockPixels(writer, white, digits);
    }
    if (i < count) {
        uint8_t tail[PIXEL_BLOCK];
        std::memset(tail, ' ', sizeof tail);
        std::memcpy(tail, chars + i, count - i);
        uint64_t white = 0;
        uint64_t digits = 0;
        Classify::classify(tail, &white, &digits);
        done += appendBlockPixels(writer, white, digits);
    }
    return done;
}

// ---------------------------------------------------------------------------
// P2, P3: samples decoded a block at a time.

// Bytes classified at once, a bit each. A block's first bytes may be
// context, the bytes before its text, so that every number that ends in the
// text has its last four bytes in the block: four of them as a rule, none
// for a first block where the path takes what lies before as separators,
// and all before the text for a last block that ends with its chunk.
inline constexpr uint32_t TEXT_BLOCK = 64;
inline constexpr uint32_t TEXT_CONTEXT = 4;

// A stretch of sample text decoded block by block, from a sample boundary.
struct TextRun {
    uint8_t* out;       // where the next completed sample goes
    uint32_t room;      // samples the row still takes
    uint32_t consumed;  // bytes of the stretch done: through the last separator taken
};

// Of `bits`, the lowest `count` set bits.
PNM_ALWAYS_INLINE uint64_t lowestSetBits(uint64_t bits, uint32_t count) {
    uint64_t kept = 0;
    for (; count != 0 && bits != 0; --count) {
        const uint64_t lowest = bits & (0 - bits);
        kept |= lowest;
        bits ^= lowest;
    }
    return kept;
}

PNM_ALWAYS_INLINE uint32_t highestBit(uint64_t bits) {
    return static_cast<uint32_t>(63 - std::countl_zero(bits));
}

// Copies `count` bytes, at most 32, in two overlapping moves of a fixed size.
PNM_ALWAYS_INLINE void copyFewBytes(uint8_t* out, const uint8_t* from, uint32_t count) {
    if (count >= 16) {
        std::memcpy(out, from, 16);
        std::memcpy(out + count - 16, from + count - 16, 16);
    } else if (count >= 8) {
        std::memcpy(out, from, 8);
        std::memcpy(out + count - 8, from + count - 8, 8);
    } else if (count >= 4) {
        std::memcpy(out, from, 4);
        std::memcpy(out + count - 4, from + count - 4, 4);
    } else {
        for (uint32_t i = 0; i < count; ++i) out[i] = from[i];
    }
}

// Completed samples are staged at the front of the chunk, behind the bytes
// still to be read, and copied into the row once the chunk is done. Before
// chunk position q at most (q + 1) / 2 samples are completed (each needs a
// digit and a separator, the first may be a separator that ends a number of
// the chunk before), and a block writes at most 8 bytes past its last
// sample. So where a block's text starts at this position or later, the
// four bytes of context before it have not been written over, and the block
// may write ahead: the first byte not yet read, and the context of the
// block after it, lie at least 8 bytes behind its last sample.
inline constexpr uint32_t STAGING_CLEAR_FROM = 32;

// Decodes `left` bytes of sample text from a sample boundary (right behind
// a separator, or where the row starts), a block at a time. `offset` is how
// many bytes of the chunk lie before `text`. Each block is classified on
// its own. The first block has no context (Kernel::HEADLESS) or spaces for
// it; a last, shorter block ends with the chunk or, in a short chunk, is
// copied, with spaces for what is not there. In a block, a number ends on a separator right behind a digit.
// Stops before a block with a stray byte, at a number of four digits or
// more, or when the row is full; the caller takes the rest byte by byte
// from run->consumed.
//
// Kernel::classify(block, &digits) gives the digit bits of a block and
// returns the bits of its bytes that are neither digits nor separators. Kernel::writeExact(block,
// digits, ends, out) writes the samples whose separators are set in `ends`
// (numbers of 1 to 3 digits) and returns the new end; Kernel::writeAhead
// does the same but may write up to 8 bytes past its last sample. Both are
// called only for blocks that complete a sample. Kernel::HEADLESS says that
// the kernel takes bytes before a block's first byte as separators, so that
// a first block needs no context.
template <class Kernel>
PNM_ALWAYS_INLINE void decodeTextRunWith(const uint8_t* text, uint32_t offset, uint32_t left, TextRun* run) {
    uint8_t* out = run->out;
    uint32_t room = run->room;
    uint32_t consumed = 0;
    uint32_t base = 0;
    while (base < left && room != 0) {
        // Where the block's text starts in it, and how long the text is.
        uint32_t context = base == 0 && Kernel::HEADLESS ? 0 : TEXT_CONTEXT;
        uint32_t length = left - base < TEXT_BLOCK - context ? left - base : TEXT_BLOCK - context;
        uint8_t copy[TEXT_BLOCK];
        const uint8_t* block = copy;
        // A first block with context reads it from the chunk only where
        // nothing has been staged over it.
        if (length == TEXT_BLOCK - context && (base != 0 || context == 0 || offset >= STAGING_CLEAR_FROM)) {
            block = text + base - context;
        } else if (base != 0 && offset + left >= TEXT_BLOCK) {
            // The last, shorter block ends with the chunk: all before its
            // text is context, of which only the last four bytes count (the
            // ones before may have been staged over).
            context = TEXT_BLOCK - length;
            block = text + left - TEXT_BLOCK;
        } else {
            context = TEXT_CONTEXT;
            length = left - base < TEXT_BLOCK - context ? left - base : TEXT_BLOCK - context;
            std::memset(copy, ' ', sizeof copy);
            const uint32_t before = base == 0 ? 0 : TEXT_CONTEXT;
            std::memcpy(copy + TEXT_CONTEXT - before, text + base - before, before + length);
        }
        uint64_t digits = 0;
        const uint64_t checked = context > TEXT_CONTEXT ? ~uint64_t{0} << (context - TEXT_CONTEXT) : ~uint64_t{0};
        if ((Kernel::classify(block, &digits) & checked) != 0) break;
        // The bits of the block's text: `length` of them from bit `context` on.
        const uint64_t textBits = (length < 64 ? (uint64_t{1} << length) - 1 : ~uint64_t{0}) << context;
        uint64_t ends = ~digits & (digits << 1) & textBits;
        // Four digits before the separator: the byte-wise way takes that number on.
        const uint64_t tooLong = ends & (digits << 2) & (digits << 3) & (digits << 4);
        if (tooLong != 0) ends &= (tooLong & (0 - tooLong)) - 1;
        // A block holds at most TEXT_BLOCK / 2 ends; fewer may be wanted.
        bool full = false;
        if (room < TEXT_BLOCK / 2 && static_cast<uint32_t>(std::popcount(ends)) >= room) {
            ends = lowestSetBits(ends, room);
            full = true;
        }
        if (ends != 0) {
            uint8_t* const before = out;
            out = offset + base >= STAGING_CLEAR_FROM ? Kernel::writeAhead(block, digits, ends, out)
                                                       : Kernel::writeExact(block, digits, ends, out);
            room -= static_cast<uint32_t>(out - before);
        }
        if (tooLong != 0 || full) {
            if (ends != 0) consumed = base + highestBit(ends) - context + 1;
            break;
        }
        const uint64_t separators = ~digits & textBits;
        if (separators != 0) consumed = base + highestBit(separators) - context + 1;
        base += length;
    }
    run->out = out;
    run->room = room;
    run->consumed = consumed;
}

// Values of a number's digits by their place, modulo 256: the sample is
// (100 a + 10 b + c) mod 256 for digits a, b, c. Indexed by digit value.
inline constexpr uint8_t TENS[16] = {0, 10, 20, 30, 40, 50, 60, 70, 80, 90};
inline constexpr uint8_t HUNDREDS[16] = {0, 100, 200, 44, 144, 244, 88, 188, 32, 132};

// For each 8-bit mask, the positions of its set bits in increasing order,
// then 0x80 (a shuffle index that gives 0): a byte shuffle with these
// indices gathers the bytes that a mask selects at the front.
struct GatherIndices {
    uint8_t index[256][8];
};

constexpr GatherIndices makeGatherIndices() {
    GatherIndices table{};
    for (uint32_t mask = 0; mask < 256; ++mask) {
        uint32_t at = 0;
        for (uint32_t bit = 0; bit < 8; ++bit)
            if ((mask >> bit & 1u) != 0) table.index[mask][at++] = static_cast<uint8_t>(bit);
        for (; at < 8; ++at) table.index[mask][at] = 0x80;
    }
    return table;
}

inline constexpr GatherIndices GATHER_INDICES = makeGatherIndices();
