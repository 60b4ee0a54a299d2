#include <array>
#include <cstdint>
#include <cstring>

#include "pnm/pnm_form.h"
#include "pnm/pnm_handlers.h"
#include "pnm/row_bytes.h"

namespace {

// The text "%u " gives for one sample: one to three digits and a space. The
// bytes are kept four wide so that a text can be stored with one 4-byte copy.
struct SampleText {
    char bytes[4];
    uint32_t length;
};

constexpr uint32_t SAMPLE_TEXT_MAX = 4;

constexpr SampleText sampleTextOf(uint32_t value) {
    char hundreds = static_cast<char>('0' + value / 100);
    char tens = static_cast<char>('0' + value / 10 % 10);
    char ones = static_cast<char>('0' + value % 10);
    if (value >= 100) return {{hundreds, tens, ones, ' '}, 4};
    if (value >= 10) return {{tens, ones, ' ', ' '}, 3};
    return {{ones, ' ', ' ', ' '}, 2};
}

constexpr std::array<SampleText, 256> makeSampleTexts() {
    std::array<SampleText, 256> texts{};
    for (uint32_t value = 0; value < 256; ++value) texts[value] = sampleTextOf(value);
    return texts;
}

constexpr std::array<SampleText, 256> SAMPLE_TEXTS = makeSampleTexts();

bool writeExactly(int32_t file, const uint8_t* bytes, uint32_t count) {
    return krnWrite(file, bytes, count) == static_cast<int32_t>(count);
}

void raiseMaximum(FormatDescriptor* descriptor, const uint8_t* samples, uint32_t count) {
    if (descriptor->maxValue >= 255) return;  // no sample can raise it further
    int32_t largest = largestByte(bestScanPath(), samples, count);
    if (largest > descriptor->maxValue) descriptor->maxValue = largest;
}

StatusCode encodeBitText(int32_t file, const FormatDescriptor* descriptor, const uint8_t* row,
                         uint8_t* work) {
    writeBitText(bestScanPath(), row, static_cast<uint32_t>(descriptor->width), work);
    uint32_t count = static_cast<uint32_t>(descriptor->rowBufferSize);
    return writeExactly(file, work, count) ? STATUS_SUCCESS : ERR_FILE_WRITE;
}

// PBM stores a white pixel as 0, the bitmap as 1: every bit is inverted.
StatusCode encodePackedBits(int32_t file, const FormatDescriptor* descriptor, const uint8_t* row,
                            uint8_t* work) {
    uint32_t count = static_cast<uint32_t>(descriptor->rowBufferSize);
    invertBytes(bestScanPath(), row, work, count);
    return writeExactly(file, work, count) ? STATUS_SUCCESS : ERR_FILE_WRITE;
}

StatusCode encodeBinarySamples(int32_t file, FormatDescriptor* descriptor, const uint8_t* row) {
    uint32_t count = static_cast<uint32_t>(descriptor->rowBufferSize);
    if (descriptor->pnmType == 6) raiseMaximum(descriptor, row, count);
    return writeExactly(file, row, count) ? STATUS_SUCCESS : ERR_FILE_WRITE;
}

// Collects sample texts in the work buffer and writes it whenever the next text
// would not fit, never splitting a text; the rest goes in one final write, made
// even when it is empty. The capacity holds at least one text (four bytes).
// *reached counts the samples up to the one being
// handled when a write failed, all of them otherwise.
StatusCode writeSampleTexts(int32_t file, const uint8_t* samples, uint32_t count, uint8_t* work,
                            uint32_t capacity, uint32_t* reached) {
    uint32_t used = 0;
    uint32_t next = 0;
    while (next < count) {
        // While four bytes are free every text fits: no check per sample.
        uint32_t room = (capacity - used) / SAMPLE_TEXT_MAX;
        uint32_t end = next + (room < count - next ? room : count - next);
        for (; next < end; ++next) {
            const SampleText& text = SAMPLE_TEXTS[samples[next]];
            std::memcpy(work + used, text.bytes, SAMPLE_TEXT_MAX);
            used += text.length;
        }
        // Near the end of the buffer: one text at a time, or empty the buffer.
        while (next < count && capacity - used < SAMPLE_TEXT_MAX) {
            const SampleText& text = SAMPLE_TEXTS[samples[next]];
            if (used + text.length <= capacity) {
                std::memcpy(work + used, text.bytes, text.length);
                used += text.length;
                ++next;
                continue;
            }
            if (!writeExactly(file, work, used)) {
                *reached = next + 1;
                return ERR_FILE_FORMAT;
            }
            used = 0;
        }
    }
    *reached = count;
    return writeExactly(file, work, used) ? STATUS_SUCCESS : ERR_FILE_WRITE;
}

StatusCode encodeSampleText(int32_t file, FormatDescriptor* descriptor, const uint8_t* row,
                            uint8_t* work) {
    uint32_t count = static_cast<uint32_t>(descriptor->width) * (descriptor->pnmType == 3 ? 3u : 1u);
    uint32_t reached = 0;
    StatusCode result = writeSampleTexts(file, row, count, work,
                                         static_cast<uint32_t>(descriptor->rowBufferSize), &reached);
    if (descriptor->pnmType == 3) raiseMaximum(descriptor, row, reached);
    return result;
}

// Format selection sizes every buffer; a descriptor that would make the text
// overrun the work buffer is refused before anything is written.
bool workBufferFits(const FormatDescriptor* descriptor) {
    int64_t width = descriptor->width;
    int64_t capacity = descriptor->rowBufferSize;
    if (width < 0 || capacity < 0) return false;
    switch (descriptor->pnmType) {
    case 1: return capacity >= 2 * width;
    case 2: return capacity >= SAMPLE_TEXT_MAX;
    case 3: return capacity >= SAMPLE_TEXT_MAX && 3 * width <= INT32_MAX;
    default: return true;
    }
}

StatusCode encodeRow(int32_t file, FormatDescriptor* descriptor, const uint8_t* row, uint8_t* work) {
    if (!workBufferFits(descriptor)) return ERR_FILE_WRITE;
    switch (descriptor->pnmType) {
    case 1: return encodeBitText(file, descriptor, row, work);
    case 4: return encodePackedBits(file, descriptor, row, work);
    case 2:
    case 3: return encodeSampleText(file, descriptor, row, work);
    case 5:
    case 6: return encodeBinarySamples(file, descriptor, row);
    default: return ERR_FILE_WRITE;
    }
}

}  // namespace

StatusCode encodePnmRow(SaveRequest* context, int32_t file, FormatDescriptor* descriptor,
                        const uint8_t* pixelRow, uint8_t* workBuffer, int32_t endRow) {
    StatusCode result = encodeRow(file, descriptor, pixelRow, workBuffer);
    bool colour = pnmFormOf(descriptor->pnmType).samplesPerPixel == 3;
    if (result != STATUS_SUCCESS || !colour || endRow != descriptor->height) return result;
    // The last row of a PPM: the header now gets the largest sample written.
    if (krnSeek(file, 0, KRN_SEEK_FROM_START) < 0) return ERR_FILE_WRITE;
    return writePnmHeader(context, file, descriptor);
}
