#include <cstdint>
#include <cstring>

#include "pnm/pnm_form.h"
#include "pnm/pnm_handlers.h"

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

// Packs one chunk of P1 characters into the row from pixel `pixel` on: "0"
// (white) sets the pixel's bit, "1" (black) clears it, leftmost pixel in the
// most significant bit; every other byte is skipped. Only the bits of decoded
// pixels change. Assumes the chunk holds no more bytes than pixels are
// missing, so it cannot run past the row. Returns the pixels now done.
uint32_t packBits(const uint8_t* chars, uint32_t count, uint8_t* row, uint32_t pixel) {
    uint8_t* out = row + pixel / 8;
    uint32_t mask = 0x80u >> (pixel % 8);
    uint32_t touched = 0;  // bits of *out decoded in this chunk
    uint32_t bits = 0;     // their values
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t value = chars[i] - uint32_t{'0'};
        if (value > 1) continue;
        touched |= mask;
        bits |= mask & (value - 1);  // "0": value - 1 is all ones
        ++pixel;
        mask >>= 1;
        if (mask == 0) {
            *out = static_cast<uint8_t>((*out & ~touched) | bits);
            ++out;
            mask = 0x80;
            touched = 0;
            bits = 0;
        }
    }
    if (touched != 0) *out = static_cast<uint8_t>((*out & ~touched) | bits);
    return pixel;
}

// Where the sample tokenizer stands within one row.
struct SampleCursor {
    uint32_t sample;  // samples completed
    bool inNumber;    // the previous byte was a digit, not a separator
    bool badByte;     // a byte that is neither a digit nor a separator was met
};

// Runs one chunk of ASCII bytes through the sample tokenizer. A digit goes
// into the current sample's row byte (value × 10 + digit, modulo 256); the
// first separator after digits completes the sample; a run of separators
// ends one sample only. A number split between two chunks carries on from
// its row byte. Assumes cursor->sample < total and the row holds `total`
// bytes; stops at the sample that completes the row.
void tokenizeSamples(const uint8_t* bytes, uint32_t count, uint8_t* row, uint32_t total,
                     SampleCursor* cursor) {
    uint32_t sample = cursor->sample;
    bool inNumber = cursor->inNumber;
    uint32_t value = row[sample];  // wraps freely: only the low byte is kept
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
    if (inNumber) row[sample] = static_cast<uint8_t>(value);
    cursor->sample = sample;
    cursor->inNumber = inNumber;
}

// P1: chunks of one byte per missing pixel, so the read that completes the
// row ends on its last digit and no byte of the next row is taken.
StatusCode decodeAsciiBits(int32_t file, const FormatDescriptor* descriptor, uint8_t* row,
                           uint8_t* work) {
    const uint32_t width = static_cast<uint32_t>(descriptor->width);
    uint32_t pixel = 0;
    while (pixel < width) {
        uint32_t got = readChunk(file, work, width - pixel);
        if (got == 0) break;
        pixel = packBits(work, got, row, pixel);
    }
    return pixel == width ? STATUS_SUCCESS : ERR_FILE_READ;
}

// P2, P3: over a cleared row, chunks of (pixels missing) × (samples missing
// in the current pixel) bytes, never more than the samples still missing.
// Each sample needs a digit and a separator, so the read that completes the
// row ends on the separator after its last sample.
StatusCode decodeAsciiSamples(int32_t file, const FormatDescriptor* descriptor, const PnmForm& form,
                              uint8_t* row, uint8_t* work) {
    const uint32_t width = static_cast<uint32_t>(descriptor->width);
    const uint32_t perPixel = static_cast<uint32_t>(form.samplesPerPixel);
    const uint32_t total = width * perPixel;
    std::memset(row, 0, static_cast<size_t>(descriptor->stride));
    SampleCursor cursor{0, false, false};
    while (cursor.sample < total && !cursor.badByte) {
        uint32_t pixelsDone = cursor.sample / perPixel;
        uint32_t samplesDone = cursor.sample % perPixel;
        uint32_t got = readChunk(file, work, (width - pixelsDone) * (perPixel - samplesDone));
        if (got == 0) break;
        tokenizeSamples(work, got, row, total, &cursor);
    }
    if (cursor.sample != total) return ERR_FILE_READ;
    clampSamples(row, total, descriptor->maxValue);
    return STATUS_SUCCESS;
}

// P4: one read of the packed row, inverted into the pixel row (file bit 1
// is black, palette entry 0). A short row leaves the pixel row untouched.
StatusCode decodeBinaryBits(int32_t file, const FormatDescriptor* descriptor, uint8_t* row,
                            uint8_t* work) {
    const int32_t size = descriptor->rowBufferSize;
    if (krnRead(file, work, static_cast<uint32_t>(size)) != size) return ERR_FILE_READ;
    invertBytes(work, row, static_cast<uint32_t>(size));
    return STATUS_SUCCESS;
}

// P5, P6: one read straight into the pixel row, samples in file order.
StatusCode decodeBinarySamples(int32_t file, const FormatDescriptor* descriptor, uint8_t* row) {
    const int32_t size = descriptor->rowBufferSize;
    if (krnRead(file, row, static_cast<uint32_t>(size)) != size) return ERR_FILE_READ;
    clampSamples(row, static_cast<uint32_t>(size), descriptor->maxValue);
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
