// The P2/P3 sample tokenizer: the byte-by-byte reading, the portable block
// path, and the chunk loop that uses whichever block path it is given.
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "pnm/ascii_blocks.h"
#include "pnm/ascii_scan.h"
#include "pnm/pnm_form.h"

namespace {

// One byte at a time, as tokenizeSampleBytes describes; the completed
// samples go to out[0] on, at most `room` of them. Returns how many.
uint32_t scanSampleBytes(const uint8_t* text, uint32_t count, uint8_t* out, uint32_t room,
                         SampleCursor* cursor) {
    uint32_t done = 0;
    uint32_t value = cursor->value;
    bool inNumber = cursor->inNumber;
    for (uint32_t i = 0; i < count && done < room; ++i) {
        const uint8_t byte = text[i];
        const uint32_t digit = byte - uint32_t{'0'};
        if (digit <= 9) {
            value = value * 10 + digit;
            inNumber = true;
        } else if (!isPnmSeparator(byte)) {
            cursor->badByte = true;
            break;
        } else if (inNumber) {
            out[done++] = static_cast<uint8_t>(value);
            value = 0;
            inNumber = false;
        }
    }
    cursor->value = value;
    cursor->inNumber = inNumber;
    return done;
}

constexpr uint64_t BYTE_HIGHS = 0x8080808080808080u;

// Sixteen bytes compared at once (a GCC and Clang vector type); the compiler
// makes vector code of it where the target has vectors, plain code elsewhere.
typedef uint8_t Bytes16 __attribute__((vector_size(16)));

// The high bits of the eight bytes of `highs` as eight bits, byte 0 in bit 0.
uint64_t gatherHighBits(uint64_t highs) {
    return ((highs >> 7) * 0x0102040810204080u) >> 56;
}

// Which bytes of a 4-byte window belong to the number whose last digit is
// the window's last byte, by the window's digit bits (bit 3 for the last
// byte, a digit): the run of digits that reaches the last byte.
constexpr std::array<uint32_t, 16> makeRunMasks() {
    std::array<uint32_t, 16> masks{};
    for (uint32_t window = 0; window < 16; ++window)
        for (int32_t byte = 3; byte >= 0 && (window >> byte & 1u) != 0; --byte)
            masks[window] |= 0xFFu << (8 * byte);
    return masks;
}

constexpr std::array<uint32_t, 16> RUN_MASKS = makeRunMasks();

// The portable block path: 16-byte compares for the classes, then for each
// number one 4-byte load and one multiply, which sums 100, 10 and 1 times
// its digits into the top byte: the byte-wise rule's value modulo 256.
struct PortableSamples {
    // A number's load reaches four bytes before its separator.
    static constexpr bool HEADLESS = false;

    static uint64_t classify(const uint8_t* block, uint64_t* digitBits) {
        uint64_t digits = 0;
        uint64_t strays = 0;
        for (uint32_t k = 0; k < TEXT_BLOCK / 16; ++k) {
            Bytes16 bytes;
            std::memcpy(&bytes, block + 16 * k, sizeof bytes);
            // Each lane of a comparison is 0 or 0xFF.
            Bytes16 isDigit = reinterpret_cast<Bytes16>(static_cast<Bytes16>(bytes - '0') < 10);
            Bytes16 isSeparator = reinterpret_cast<Bytes16>((bytes == ' ') | (bytes == '\n') | (bytes == '\r') |
                                                             (bytes == '\t') | (bytes == 255));
            Bytes16 isStray = ~(isDigit | isSeparator);
            uint64_t halves[2];
            std::memcpy(halves, &isDigit, sizeof halves);
            digits |= gatherHighBits(halves[0] & BYTE_HIGHS) << (16 * k);
            digits |= gatherHighBits(halves[1] & BYTE_HIGHS) << (16 * k + 8);
            std::memcpy(halves, &isStray, sizeof halves);
            if ((halves[0] | halves[1]) == 0) continue;
            strays |= gatherHighBits(halves[0] & BYTE_HIGHS) << (16 * k);
            strays |= gatherHighBits(halves[1] & BYTE_HIGHS) << (16 * k + 8);
        }
        *digitBits = digits;
        return strays;
    }

    static uint8_t* writeExact(const uint8_t* block, uint64_t digits, uint64_t ends, uint8_t* out) {
        for (; ends != 0; ends &= ends - 1) {
            const uint32_t end = static_cast<uint32_t>(std::countr_zero(ends));
            uint32_t number;
            std::memcpy(&number, block + end - 4, sizeof number);
            number = (number ^ 0x30303030u) & RUN_MASKS[(digits >> (end - 4)) & 0xFu];
            *out++ = static_cast<uint8_t>((number * 0x00640A01u) >> 24);
        }
        return out;
    }

    static uint8_t* writeAhead(const uint8_t* block, uint64_t digits, uint64_t ends, uint8_t* out) {
        return writeExact(block, digits, ends, out);
    }
};

void decodeTextRunPortable(const uint8_t* text, uint32_t offset, uint32_t left, TextRun* run) {
    decodeTextRunWith<PortableSamples>(text, offset, left, run);
}

void decodeTextRun(ScanPath path, const uint8_t* text, uint32_t offset, uint32_t left, TextRun* run) {
    switch (path) {
#if PNM_SCAN_X86
    case ScanPath::Avx2:
        decodeTextRunAvx2(text, offset, left, run);
        return;
    case ScanPath::Sse41:
        decodeTextRunSse41(text, offset, left, run);
        return;
#endif
    default:
        decodeTextRunPortable(text, offset, left, run);
        return;
    }
}

// The shortest rest of a chunk worth a run of blocks.
constexpr uint32_t RUN_FROM_BYTES = 32;

}  // namespace

void tokenizeSampleBytes(const uint8_t* text, uint32_t count, uint8_t* row, uint32_t total,
                         SampleCursor* cursor) {
    cursor->sample += scanSampleBytes(text, count, row + cursor->sample, total - cursor->sample, cursor);
}

// Stretches of blocks wherever a sample boundary is reached, byte by byte
// elsewhere. The completed samples are staged at the front of the chunk
// (see STAGING_CLEAR_FROM) and copied into the row at the end, so that the
// row gets exactly its completed samples and nothing after them.
void tokenizeSamples(ScanPath path, uint8_t* text, uint32_t count, uint8_t* row, uint32_t total,
                     SampleCursor* cursor) {
    uint8_t* const staged = text;
    const uint32_t room = total - cursor->sample;
    uint32_t done = 0;
    uint32_t i = 0;
    while (i < count && done < room && !cursor->badByte) {
        if (!cursor->inNumber && count - i >= RUN_FROM_BYTES) {
            TextRun run{staged + done, room - done, 0};
            decodeTextRun(path, text + i, i, count - i, &run);
            done = static_cast<uint32_t>(run.out - staged);
            if (run.consumed != 0) {
                i += run.consumed;
                continue;
            }
        }
        // Byte by byte: a block that could not go fast, the end of the
        // chunk, or the rest of a number (three more digits and its
        // separator at most, if the row is good).
        uint32_t span = cursor->inNumber ? 4 : TEXT_BLOCK;
        if (span > count - i) span = count - i;
        done += scanSampleBytes(text + i, span, staged + done, room - done, cursor);
        i += span;
    }
    if (done <= TEXT_BLOCK / 2)
        copyFewBytes(row + cursor->sample, staged, done);
    else
        std::memcpy(row + cursor->sample, staged, done);
    cursor->sample += done;
}
