#include <cstdint>

#include "pnm/pnm_form.h"
#include "pnm/pnm_handlers.h"

namespace {

// Holds the longest header the 32-bit fields can give (49 bytes) and a zero.
constexpr int32_t HEADER_CAPACITY = 50;
constexpr char COMMENT_LINE[] = "# Vesperidon\n";

// Writes value in decimal, padded on the left with zeros to minDigits (at most
// 10), as "%u" and "%03u" do; returns the number of bytes written.
int32_t putDecimal(char* out, uint32_t value, int32_t minDigits) {
    char reversed[10];
    int32_t count = 0;
    do {
        reversed[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count < minDigits) reversed[count++] = '0';
    for (int32_t i = 0; i < count; ++i) out[i] = reversed[count - 1 - i];
    return count;
}

int32_t putText(char* out, const char* text) {
    int32_t count = 0;
    while (text[count] != 0) {
        out[count] = text[count];
        ++count;
    }
    return count;
}

// The maximum the header carries. A maximum of 0 is not a valid PNM file, so
// it is written as 001, except in the first header of a PPM whose rows are
// still to come: that 000 is a placeholder, rewritten after the last row.
// The first header is the one written while headerSize is still 0.
uint32_t maximumField(const FormatDescriptor* descriptor) {
    if (descriptor->maxValue != 0) return static_cast<uint32_t>(descriptor->maxValue);
    bool colour = pnmFormOf(descriptor->pnmType).samplesPerPixel == 3;
    bool placeholder = colour && descriptor->headerSize == 0 && descriptor->height > 0;
    return placeholder ? 0 : 1;
}

// The bytes "P%d%c%c Vesperidon%c%u %u%c" (PBM) or
// "P%d%c%c Vesperidon%c%u %u%c%03u%c" (PGM, PPM) produce; 0 for another type.
int32_t formatHeader(const FormatDescriptor* descriptor, char* header) {
    const PnmForm form = pnmFormOf(descriptor->pnmType);
    if (form.pnmType == 0) return 0;
    int32_t length = 0;
    header[length++] = 'P';
    header[length++] = static_cast<char>('0' + form.pnmType);
    header[length++] = '\n';
    length += putText(header + length, COMMENT_LINE);
    length += putDecimal(header + length, static_cast<uint32_t>(descriptor->width), 1);
    header[length++] = ' ';
    length += putDecimal(header + length, static_cast<uint32_t>(descriptor->height), 1);
    header[length++] = '\n';
    if (form.samplesPerPixel != 0) {
        length += putDecimal(header + length, maximumField(descriptor), 3);
        header[length++] = '\n';
    }
    return length;
}

}  // namespace

StatusCode writePnmHeader(SaveRequest* /*context*/, int32_t file, FormatDescriptor* descriptor) {
    if (krnSeek(file, 0, KRN_SEEK_FROM_START) < 0) return ERR_FILE_WRITE;
    char header[HEADER_CAPACITY] = {};
    int32_t length = formatHeader(descriptor, header);
    descriptor->headerSize = length;
    if (length == 0) return ERR_FILE_WRITE;
    int32_t written = krnWrite(file, header, static_cast<uint32_t>(length));
    return written == length ? STATUS_SUCCESS : ERR_FILE_WRITE;
}
