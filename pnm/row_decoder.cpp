#include <cstdint>
#include <cstring>

#include "pnm/ascii_scan.h"
#include "pnm/pnm_form.h"
#include "pnm/pnm_handlers.h"
#include "pnm/row_bytes.h"

namespace {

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

// Limits every sample to maxValue, in place. Nothing changes when maxValue
// is 255 or more.
void clampSamples(uint8_t* samples, uint32_t count, int32_t maxValue) {
    if (maxValue >= 255) return;
    clampBytes(bestScanPath(), samples, count, maxValue < 0 ? 0 : static_cast<uint8_t>(maxValue));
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
    const ScanPath path = bestScanPath();
    uint32_t pixel = 0;
    while (pixel < width) {
        uint32_t got = readChunk(file, work, width - pixel);
        if (got == 0) break;
        pixel = packPixels(path, work, got, row, pixel);
    }
    if (pixel != width) return ERR_FILE_READ;
    // The packer leaves 0 in the bits after the last pixel placed.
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
    const ScanPath path = bestScanPath();
    SampleCursor cursor{0, 0, false, false};
    while (cursor.sample < total && !cursor.badByte) {
        // Divisions by the constant 3 or 1, not by a variable: a row takes dozens of reads.
        const uint32_t pixelsDone = perPixel == 3 ? cursor.sample / 3 : cursor.sample;
        const uint32_t samplesDone = cursor.sample - pixelsDone * perPixel;
        uint32_t got = readChunk(file, work, (width - pixelsDone) * (perPixel - samplesDone));
        if (got == 0) break;
        tokenizeSamples(path, work, got, row, total, &cursor);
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
    invertBytes(bestScanPath(), work, row, static_cast<uint32_t>(size));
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
