#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "pnm/pnm_form.h"
#include "pnm/pnm_handlers.h"

// The ASCII fast paths read text eight bytes at a time, the first byte in the
// low bits of the word.
static_assert(std::endian::native == std::endian::little, "the word paths assume little-endian");

namespace {

// Bytes the clamp and the inversion handle per round: a fixed-size block
// copied into a local array, which the compiler turns into vector code.
constexpr uint32_t BLOCK_BYTES = 32;

// The buffers hold what the descriptor says: the work buffer rowBufferSize
// bytes, the pixel row stride bytes. Both must cover one row of this form;
// after this check every row size fits a signed 32-bit value.
bool buffersHoldRow(const FormatDescriptor* descriptor, const PnmForm& form) {
    if (descriptor->width < 0 || descriptor->stride < 0 || descriptor->rowBufferSize < 0) return false;
    uint64_t width = static_cast<uint64_t>(descriptor->width);
    uint64_t decodedBytes = form.samplesPerPixel == 0 ? (width + 7) / 8 : width * form.samplesPerPixel;
    return static_cast<uint64_t>(descriptor->rowBufferSize) == pnmLoadRowBufferSize(form, width) &&
           decodedBytes <= static_cast<uint64_t>(descriptor->stride);
}

// One read of at most `count` bytes; how many came, 0 at the end of the file
// or on a failed read. Never more than was asked for.
uint32_t readChunk(int32_t file, uint8_t* buffer, uint32_t count) {
    int32_t got = krnRead(file, buffer, count);
    if (got <= 0) return 0;
    return static_cast<uint32_t>(got) < count ? static_cast<uint32_t>(got) : count;
}

// Limits every sample to maxValue, in place, a block at a time. Assumes
// `samples` holds `count` bytes. Nothing changes when maxValue is 255 or more.
void clampSamples(uint8_t* samples, uint32_t count, int32_t maxValue) {
    if (maxValue >= 255) return;
    const uint8_t limit = maxValue < 0 ? 0 : static_cast<uint8_t>(maxValue);
    uint32_t i = 0;
    for (; count - i >= BLOCK_BYTES; i += BLOCK_BYTES) {
        uint8_t block[BLOCK_BYTES];
        std::memcpy(block, samples + i, BLOCK_BYTES);
        for (uint8_t& sample : block) sample = sample > limit ? limit : sample;
        std::memcpy(samples + i, block, BLOCK_BYTES);
    }
    for (; i < count; ++i) samples[i] = samples[i] > limit ? limit : samples[i];
}

// Writes the bitwise inverse of `count` bytes of `in` to `out`, a block at
// a time. Assumes both hold `count` bytes and do not overlap.
void invertBytes(const uint8_t* in, uint8_t* out, uint32_t count) {
    uint32_t i = 0;
    for (; count - i >= BLOCK_BYTES; i += BLOCK_BYTES) {
        uint8_t block[BLOCK_BYTES];
        std::memcpy(block, in + i, BLOCK_BYTES);
        for (uint8_t& byte : block) byte = static_cast<uint8_t>(~byte);
        std::memcpy(out + i, block, BLOCK_BYTES);
    }
    for (; i < count; ++i) out[i] = static_cast<uint8_t>(~in[i]);
}

constexpr uint64_t BYTE_ONES = 0x0101010101010101u;
constexpr uint64_t BYTE_HIGHS = BYTE_ONES * 0x80;

uint64_t loadWord(const uint8_t* bytes) {
    uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// High bit of each byte of `word` set where that byte is 0.
uint64_t zeroBytes(uint64_t word) {
    return ~(((word & ~BYTE_HIGHS) + ~BYTE_HIGHS) | word) & BYTE_HIGHS;
}

// Eight P1 characters that are all "0" or "1", as eight pixel bits, the first
// character in the high bit: the multiply gathers the low bit of each byte
// ("1", black) into the top byte, which is then inverted (white is 1).
// `digits` is the word XOR "00000000": each byte 0 or 1.
uint32_t pixelsOfEightDigits(uint64_t digits) {
    return ~static_cast<uint32_t>((digits * 0x8040201008040201u) >> 56) & 0xFFu;
}

// "d d d d ": four P1 digits each followed by a space, as four pixel bits.
// `digits` is the word XOR "0 0 0 0 ": bytes 0, 2, 4, 6 are 0 or 1, the rest 0.
uint32_t pixelsOfSpacedDigits(uint64_t digits) {
    return ~static_cast<uint32_t>((digits * 0x8000400020001000u) >> 60) & 0xFu;
}

// The row byte being filled while a chunk of P1 characters is packed.
struct BitCursor {
    uint8_t* out;       // the row byte that takes the next pixel
    uint32_t filled;    // pixels of *out already placed, 0 to 7
    uint32_t touched;   // bits of *out decoded in this chunk
    uint32_t bits;      // their values
};

// Places `count` (1 to 8) pixel bits, the first in bit count - 1 of `value`.
// A completed byte keeps the bits that an earlier chunk placed in it.
void placePixels(BitCursor* cursor, uint32_t value, uint32_t count) {
    uint32_t room = 8 - cursor->filled;
    if (count < room) {
        uint32_t shift = room - count;
        cursor->bits |= value << shift;
        cursor->touched |= ((1u << count) - 1) << shift;
        cursor->filled += count;
        return;
    }
    uint32_t over = count - room;  // pixels for the next byte
    cursor->bits |= value >> over;
    cursor->touched |= (1u << room) - 1;
    *cursor->out = static_cast<uint8_t>((*cursor->out & ~cursor->touched) | cursor->bits);
    ++cursor->out;
    cursor->filled = over;
    cursor->touched = (((1u << over) - 1) << (8 - over)) & 0xFFu;
    cursor->bits = (value << (8 - over)) & 0xFFu;
}

// Packs one chunk of P1 characters into the row from pixel `pixel` on: "0"
// (white) sets the pixel's bit, "1" (black) clears it, leftmost pixel in the
// most significant bit; every other byte is skipped. Only the bits of decoded
// pixels change. Assumes the chunk holds no more bytes than pixels are
// missing, so it cannot run past the row. Returns the pixels now done.
uint32_t packBits(const uint8_t* chars, uint32_t count, uint8_t* row, uint32_t pixel) {
    BitCursor cursor{row + pixel / 8, pixel % 8, 0, 0};
    uint32_t i = 0;
    while (i < count) {
        // Eight bytes at a time: all digits, digits each followed by a space, or
        // else the digits that lead the word, or the other bytes that do. The
        // bytes hold at most as many pixels as the chunk has bytes.
        if (count - i >= 8) {
            uint64_t word = loadWord(chars + i);
            uint64_t digits = word ^ (BYTE_ONES * '0');
            uint64_t pixelHighs = zeroBytes(digits & ~BYTE_ONES);  // "0" and "1"
            if (pixelHighs == BYTE_HIGHS) {
                placePixels(&cursor, pixelsOfEightDigits(digits), 8);
                pixel += 8;
                i += 8;
                continue;
            }
            uint64_t spaced = word ^ 0x2030203020302030u;
            if ((spaced & ~0x0001000100010001u) == 0) {
                placePixels(&cursor, pixelsOfSpacedDigits(spaced), 4);
                pixel += 4;
                i += 8;
                continue;
            }
            uint32_t leading = static_cast<uint32_t>(std::countr_zero(~pixelHighs & BYTE_HIGHS)) / 8;
            if (leading != 0) {
                placePixels(&cursor, pixelsOfEightDigits(digits & BYTE_ONES) >> (8 - leading), leading);
                pixel += leading;
                i += leading;
            } else {
                i += pixelHighs == 0 ? 8 : static_cast<uint32_t>(std::countr_zero(pixelHighs)) / 8;
            }
            continue;
        }
        uint32_t value = chars[i++] - uint32_t{'0'};
        if (value > 1) continue;
        placePixels(&cursor, value ^ 1u, 1);
        ++pixel;
    }
    if (cursor.touched != 0)
        *cursor.out = static_cast<uint8_t>((*cursor.out & ~cursor.touched) | cursor.bits);
    return pixel;
}

// Where the sample tokenizer stands within one row. The number in progress
// is kept here, not in the row: a row byte is written only once its sample
// is complete, so the row ahead of the samples read is never touched.
struct SampleCursor {
    uint32_t sample;  // samples completed
    uint32_t value;   // the number in progress; wraps freely, only its low byte counts
    bool inNumber;    // the previous byte was a digit, not a separator
    bool badByte;     // a byte that is neither a digit nor a separator was met
};

// Runs ASCII bytes one at a time through the sample tokenizer. A digit
// extends the number in progress (value × 10 + digit, modulo 256); the first
// separator after digits completes the sample and writes its row byte; a run
// of separators ends one sample only. A number split between two chunks
// carries on from the cursor. Assumes cursor->sample < total and the row
// holds `total` bytes; stops at the sample that completes the row.
void tokenizeBytes(const uint8_t* bytes, uint32_t count, uint8_t* row, uint32_t total,
                   SampleCursor* cursor) {
    uint32_t sample = cursor->sample;
    uint32_t value = cursor->value;
    bool inNumber = cursor->inNumber;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t byte = bytes[i];
        uint32_t digit = byte - uint32_t{'0'};
        if (digit <= 9) {
            value = value * 10 + digit;
            inNumber = true;
        } else if (!isPnmSeparator(byte)) {
            cursor->badByte = true;
            break;
        } else if (inNumber) {
            row[sample] = static_cast<uint8_t>(value);
            value = 0;
            inNumber = false;
            if (++sample == total) break;
        }
    }
    cursor->sample = sample;
    cursor->value = value;
    cursor->inNumber = inNumber;
}

constexpr uint32_t TEXT_BLOCK = 64;  // bytes of sample text classified at once, a bit each

// Sixteen bytes compared at once (a GCC and Clang vector type); the compiler
// makes vector code of it where the target has vectors, plain code elsewhere.
typedef uint8_t Bytes16 __attribute__((vector_size(16)));

// The high bits of the eight bytes of `highs` as eight bits, byte 0 in bit 0.
uint64_t gatherHighBits(uint64_t highs) {
    return ((highs >> 7) * 0x0102040810204080u) >> 56;
}

// The digits of a block of TEXT_BLOCK bytes, bit j for byte j. False when a
// byte is neither a digit nor a separator (9, 10, 13, 32, 255).
bool classifyBlock(const uint8_t* block, uint64_t* digitBits) {
    uint64_t digits = 0;
    Bytes16 stray = {};
    for (uint32_t k = 0; k < TEXT_BLOCK / 16; ++k) {
        Bytes16 bytes;
        std::memcpy(&bytes, block + 16 * k, sizeof bytes);
        // Each lane of a comparison is 0 or 0xFF.
        Bytes16 isDigit = reinterpret_cast<Bytes16>(static_cast<Bytes16>(bytes - '0') < 10);
        Bytes16 isSeparator = reinterpret_cast<Bytes16>((bytes == ' ') | (bytes == '\n') |
                                                         (bytes == '\r') | (bytes == '\t') |
                                                         (bytes == 255));
        stray |= ~(isDigit | isSeparator);
        uint64_t halves[2];
        std::memcpy(halves, &isDigit, sizeof halves);
        digits |= gatherHighBits(halves[0] & BYTE_HIGHS) << (16 * k);
        digits |= gatherHighBits(halves[1] & BYTE_HIGHS) << (16 * k + 8);
    }
    uint64_t strayHalves[2];
    std::memcpy(strayHalves, &stray, sizeof strayHalves);
    *digitBits = digits;
    return (strayHalves[0] | strayHalves[1]) == 0;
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

// Text bytes decoded per block: a block classifies TEXT_BLOCK bytes, the
// four before its text and the text, so that every number ending in the text
// has its last four bytes in the block.
constexpr uint32_t TEXT_STRIDE = TEXT_BLOCK - 4;

// A stretch of sample text decoded block by block.
struct TextRun {
    uint8_t* row;
    uint32_t total;     // samples of the row
    uint32_t sample;    // samples completed
    uint32_t consumed;  // bytes of the stretch done: through the last separator handled
};

// Decodes the numbers that end in one block's text, bytes 4 to 4 + length - 1
// of the block: a number ends on a separator right behind a digit, and its
// last four bytes are in the block. A number of one to three digits takes
// one 4-byte load and one multiply, which sums 100, 10 and 1 times its
// digits into the top byte: the byte-wise rule's value modulo 256. Stops
// before a number of four digits or more and returns false.
bool decodeBlockNumbers(const uint8_t* block, uint64_t digits, uint32_t length, uint32_t base,
                        TextRun* run) {
    // Bits 4 to 4 + length - 1: the block's text.
    const uint64_t text = (length < TEXT_STRIDE ? (uint64_t{1} << length) - 1 : ~uint64_t{0} >> 4) << 4;
    const uint64_t allEnds = ~digits & (digits << 1) & text;
    // Four digits before the separator: the byte-wise way takes that number on.
    const uint64_t tooLong = allEnds & (digits << 2) & (digits << 3) & (digits << 4);
    uint64_t ends = tooLong != 0 ? allEnds & ((tooLong & (0 - tooLong)) - 1) : allEnds;
    // Locals: a store into the row could otherwise alias the run's fields.
    uint8_t* out = run->row + run->sample;
    uint8_t* const rowEnd = run->row + run->total;
    const uint64_t wanted = ends;
    while (ends != 0 && out != rowEnd) {
        const uint32_t end = static_cast<uint32_t>(std::countr_zero(ends));
        uint32_t number;
        std::memcpy(&number, block + end - 4, sizeof number);
        number = (number ^ 0x30303030u) & RUN_MASKS[(digits >> (end - 4)) & 0xFu];
        *out++ = static_cast<uint8_t>((number * 0x00640A01u) >> 24);
        ends &= ends - 1;
    }
    const uint64_t decoded = wanted & ~ends;
    if (decoded != 0) {
        run->sample = static_cast<uint32_t>(out - run->row);
        run->consumed = base + static_cast<uint32_t>(63 - std::countl_zero(decoded)) - 3;
    }
    return tooLong == 0;
}

// Decodes `left` bytes of sample text from a sample boundary (right behind a
// separator, or at the start of the row), TEXT_STRIDE bytes at a time; the
// blocks follow each other at a fixed stride, so a block is classified
// without waiting for the numbers of the one before. `offset` is how many
// bytes of the chunk lie before `bytes`. A block at the start of the chunk
// or at its end is copied, with spaces for what is not there. Stops before a
// block with a stray byte or at a number of four digits or more; the caller
// takes the rest byte by byte from run->consumed.
void decodeTextRun(const uint8_t* bytes, uint32_t offset, uint32_t left, TextRun* run) {
    for (uint32_t base = 0; base < left && run->sample < run->total; base += TEXT_STRIDE) {
        const uint32_t length = left - base < TEXT_STRIDE ? left - base : TEXT_STRIDE;
        const uint8_t* block = bytes + base - 4;
        uint8_t copy[TEXT_BLOCK];
        if (length < TEXT_STRIDE || offset + base < 4) {
            std::memset(copy, ' ', sizeof copy);
            const uint32_t before = offset + base < 4 ? offset + base : 4;
            std::memcpy(copy + 4 - before, bytes + base - before, before + length);
            block = copy;
        }
        uint64_t digits = 0;
        if (!classifyBlock(block, &digits)) return;
        if (!decodeBlockNumbers(block, digits, length, base, run)) return;
        // A block whose last number is followed by separators only is done whole.
        const uint32_t doneHere = run->consumed > base ? run->consumed - base + 4 : 4;
        if (doneHere < TEXT_BLOCK && (digits >> doneHere) == 0) run->consumed = base + length;
    }
}

// Runs one chunk of ASCII bytes through the sample tokenizer: stretches of
// blocks wherever a sample boundary is reached, byte by byte elsewhere. Same
// rules and assumptions as tokenizeBytes.
void tokenizeSamples(const uint8_t* bytes, uint32_t count, uint8_t* row, uint32_t total,
                     SampleCursor* cursor) {
    uint32_t i = 0;
    while (i < count && cursor->sample < total && !cursor->badByte) {
        if (!cursor->inNumber) {
            TextRun run{row, total, cursor->sample, 0};
            decodeTextRun(bytes + i, i, count - i, &run);
            cursor->sample = run.sample;
            if (run.consumed != 0) {
                i += run.consumed;
                continue;
            }
        }
        // Byte by byte: a block that could not go fast, or the rest of a
        // number (three more digits and its separator at most, if the row is good).
        uint32_t span = cursor->inNumber ? 4 : TEXT_BLOCK;
        if (span > count - i) span = count - i;
        tokenizeBytes(bytes + i, span, row, total, cursor);
        i += span;
    }
}

// Zeroes the row from byte `used` to the end of its stride, so that every
// byte a decoded row hands over is defined. A few bytes: the stride rounds
// the row up to whole 32-bit words.
void zeroRowPadding(uint8_t* row, uint32_t used, const FormatDescriptor* descriptor) {
    const uint32_t stride = static_cast<uint32_t>(descriptor->stride);
    if (used < stride) std::memset(row + used, 0, stride - used);
}

// P1: chunks of one byte per missing pixel, so the read that completes the
// row ends on its last digit and no byte of the next row is taken. A
// complete row gets 0 in the bits after its last pixel and in its padding.
StatusCode decodeAsciiBits(int32_t file, const FormatDescriptor* descriptor, uint8_t* row,
                           uint8_t* work) {
    const uint32_t width = static_cast<uint32_t>(descriptor->width);
    uint32_t pixel = 0;
    while (pixel < width) {
        uint32_t got = readChunk(file, work, width - pixel);
        if (got == 0) break;
        pixel = packBits(work, got, row, pixel);
    }
    if (pixel != width) return ERR_FILE_READ;
    if (width % 8 != 0) row[width / 8] &= static_cast<uint8_t>(0xFF00u >> (width % 8));
    zeroRowPadding(row, (width + 7) / 8, descriptor);
    return STATUS_SUCCESS;
}

// P2, P3: chunks of (pixels missing) × (samples missing in the current
// pixel) bytes, never more than the samples still missing. Each sample needs
// a digit and a separator, so the read that completes the row ends on the
// separator after its last sample. Samples are written as they complete,
// and only a complete row gets its padding zeroed: the row is touched no
// further than the text read so far reaches.
StatusCode decodeAsciiSamples(int32_t file, const FormatDescriptor* descriptor, const PnmForm& form,
                              uint8_t* row, uint8_t* work) {
    const uint32_t width = static_cast<uint32_t>(descriptor->width);
    const uint32_t perPixel = static_cast<uint32_t>(form.samplesPerPixel);
    const uint32_t total = width * perPixel;
    SampleCursor cursor{0, 0, false, false};
    while (cursor.sample < total && !cursor.badByte) {
        uint32_t pixelsDone = cursor.sample / perPixel;
        uint32_t samplesDone = cursor.sample % perPixel;
        uint32_t got = readChunk(file, work, (width - pixelsDone) * (perPixel - samplesDone));
        if (got == 0) break;
        tokenizeSamples(work, got, row, total, &cursor);
    }
    if (cursor.sample != total) return ERR_FILE_READ;
    clampSamples(row, total, descriptor->maxValue);
    zeroRowPadding(row, total, descriptor);
    return STATUS_SUCCESS;
}

// P4: one read of the packed row, inverted into the pixel row (file bit 1
// is black, palette entry 0; the fill bits of the last byte are inverted
// like the rest). A short row leaves the pixel row untouched.
StatusCode decodeBinaryBits(int32_t file, const FormatDescriptor* descriptor, uint8_t* row,
                            uint8_t* work) {
    const int32_t size = descriptor->rowBufferSize;
    if (krnRead(file, work, static_cast<uint32_t>(size)) != size) return ERR_FILE_READ;
    invertBytes(work, row, static_cast<uint32_t>(size));
    zeroRowPadding(row, static_cast<uint32_t>(size), descriptor);
    return STATUS_SUCCESS;
}

// P5, P6: one read straight into the pixel row, samples in file order.
StatusCode decodeBinarySamples(int32_t file, const FormatDescriptor* descriptor, uint8_t* row) {
    const int32_t size = descriptor->rowBufferSize;
    if (krnRead(file, row, static_cast<uint32_t>(size)) != size) return ERR_FILE_READ;
    clampSamples(row, static_cast<uint32_t>(size), descriptor->maxValue);
    zeroRowPadding(row, static_cast<uint32_t>(size), descriptor);
    return STATUS_SUCCESS;
}

}  // namespace

// Stage 6: decodes the one row at the current file position and leaves the
// position right behind it. The end row is not needed: rows come in order.
StatusCode decodePnmRow(int32_t file, FormatDescriptor* descriptor, uint8_t* pixelRow,
                        uint8_t* workBuffer, int32_t /*endRow*/) {
    const PnmForm form = pnmFormOf(descriptor->pnmType);
    if (form.pnmType == 0 || !buffersHoldRow(descriptor, form)) return ERR_FILE_FORMAT;
    switch (form.pnmType) {
    case 1:
        return decodeAsciiBits(file, descriptor, pixelRow, workBuffer);
    case 2:
    case 3:
        return decodeAsciiSamples(file, descriptor, form, pixelRow, workBuffer);
    case 4:
        return decodeBinaryBits(file, descriptor, pixelRow, workBuffer);
    default:
        return decodeBinarySamples(file, descriptor, pixelRow);
    }
}
