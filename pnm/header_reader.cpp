#include <cstdint>

#include "pnm/pnm_form.h"
#include "pnm/pnm_handlers.h"

namespace {

enum HeaderState : int32_t {
    BEFORE_WIDTH,
    IN_WIDTH,
    BEFORE_HEIGHT,
    IN_HEIGHT,
    BEFORE_MAXIMUM,
    IN_MAXIMUM,
    HEADER_ENDED,
};

// Every size the decoder and the drivers derive from the header must fit a
// signed 32-bit field, so numbers are accumulated without wrapping: anything
// above this limit is simply "too large" and is refused when the header ends.
constexpr uint64_t SIGNED_32_MAX = 0x7FFFFFFF;
constexpr uint64_t NUMBER_CEILING = SIGNED_32_MAX + 1;
constexpr uint64_t MAX_SAMPLE_VALUE = 255;

struct HeaderReading {
    int32_t file;
    uint64_t bytesRead;  // counted here, stored into headerSize
    uint64_t width;
    uint64_t height;
    uint64_t maxValue;
};

uint64_t appendDigit(uint64_t value, uint8_t digit) {
    uint64_t next = value * 10 + (digit - '0');
    return next > NUMBER_CEILING ? NUMBER_CEILING : next;
}

int32_t clampToField(uint64_t value) {
    return static_cast<int32_t>(value > SIGNED_32_MAX ? SIGNED_32_MAX : value);
}

// One byte per read, never more, so that no byte beyond the header is taken.
bool readHeaderByte(HeaderReading* reading, uint8_t* byte) {
    if (krnRead(reading->file, byte, 1) != 1) return false;
    ++reading->bytesRead;
    return true;
}

// A comment runs up to and including the next LF, or to the end of the file.
void skipComment(HeaderReading* reading) {
    uint8_t byte = 0;
    while (readHeaderByte(reading, &byte) && byte != '\n') {
    }
}

// Feeds one digit or separator to the tokenizer; returns the next state.
HeaderState advance(HeaderState state, uint8_t byte, bool hasMaximum, HeaderReading* reading) {
    if (isPnmDigit(byte)) {
        switch (state) {
        case BEFORE_WIDTH:
        case IN_WIDTH:
            reading->width = appendDigit(reading->width, byte);
            return IN_WIDTH;
        case BEFORE_HEIGHT:
        case IN_HEIGHT:
            reading->height = appendDigit(reading->height, byte);
            return IN_HEIGHT;
        default:
            reading->maxValue = appendDigit(reading->maxValue, byte);
            return IN_MAXIMUM;
        }
    }
    switch (state) {  // a separator
    case IN_WIDTH:
        return BEFORE_HEIGHT;
    case IN_HEIGHT:
        return hasMaximum ? BEFORE_MAXIMUM : HEADER_ENDED;
    case IN_MAXIMUM:
        return HEADER_ENDED;
    default:
        return state;
    }
}

void storeHeader(const HeaderReading& reading, const PnmForm& form, FormatDescriptor* descriptor) {
    descriptor->headerSize = clampToField(reading.bytesRead);
    descriptor->width = clampToField(reading.width);
    descriptor->height = clampToField(reading.height);
    if (form.samplesPerPixel != 0) descriptor->maxValue = clampToField(reading.maxValue);
}

// Sets the form's fields, then refuses any header whose sizes would not fit.
StatusCode finishHeader(const HeaderReading& reading, const PnmForm& form,
                        FormatDescriptor* descriptor) {
    storeHeader(reading, form, descriptor);
    uint64_t rowBufferSize = pnmLoadRowBufferSize(form, reading.width);

    descriptor->bitsPerPixel = form.bitsPerPixel;
    descriptor->colorCount = form.samplesPerPixel == 1 ? clampToField(reading.maxValue + 1)
                                                       : form.paletteSize;
    descriptor->rowBufferSize = clampToField(rowBufferSize);
    descriptor->colorOrder = 0;
    descriptor->orientation = ORIENTATION_TOP_FIRST;
    descriptor->pageNumber = 1;
    descriptor->pageCount = 1;

    bool numbersFit = reading.width <= SIGNED_32_MAX && reading.height <= SIGNED_32_MAX &&
                      reading.bytesRead <= SIGNED_32_MAX &&
                      (form.samplesPerPixel == 0 || reading.maxValue <= MAX_SAMPLE_VALUE);
    bool sizesFit = pnmSizesFit(form, reading.width, reading.height, rowBufferSize);
    return numbersFit && sizesFit ? STATUS_SUCCESS : ERR_FILE_FORMAT;
}

}  // namespace

StatusCode readPnmHeader(int32_t file, FormatDescriptor* descriptor) {
    krnSeek(file, 0, KRN_SEEK_FROM_START);
    uint8_t magic[2] = {0, 0};
    if (krnRead(file, magic, 2) != 2) return ERR_FILE_READ;
    if (magic[0] != 'P') return ERR_FILE_FORMAT;
    descriptor->headerSize = 2;
    if (magic[1] < '1' || magic[1] > '6') return ERR_FILE_FORMAT;
    const PnmForm form = pnmFormOf(magic[1] - '0');
    descriptor->pnmType = form.pnmType;
    descriptor->fileFormat = form.fileFormat;

    HeaderReading reading{file, 2, static_cast<uint32_t>(descriptor->width),
                          static_cast<uint32_t>(descriptor->height),
                          static_cast<uint32_t>(descriptor->maxValue)};
    bool hasMaximum = form.samplesPerPixel != 0;
    HeaderState state = BEFORE_WIDTH;
    uint8_t byte = 0;
    // The end of the file (or a failed read) ends the header wherever it stands.
    while (state != HEADER_ENDED && readHeaderByte(&reading, &byte)) {
        if (byte == '#') {
            skipComment(&reading);
        } else if (isPnmDigit(byte) || isPnmSeparator(byte)) {
            state = advance(state, byte, hasMaximum, &reading);
        } else {
            storeHeader(reading, form, descriptor);
            return ERR_HEADER_SYNTAX;
        }
    }
    return finishHeader(reading, form, descriptor);
}
