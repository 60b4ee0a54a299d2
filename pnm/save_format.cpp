#include <cstdint>

#include "pnm/pnm_form.h"
#include "pnm/pnm_handlers.h"

namespace {

// The text of one ASCII grey or colour sample takes up to four bytes ("255 "),
// so their work buffer never holds less, even for an image one pixel wide.
constexpr int64_t SAMPLE_TEXT_MAX = 4;

// The PNM form written for a kernel format code; 0 for any other code.
int32_t pnmTypeOfFormat(int32_t fileFormat) {
    switch (fileFormat) {
    case FMT_PBM_ASCII: return 1;
    case FMT_PGM_ASCII: return 2;
    case FMT_PPM_ASCII: return 3;
    case FMT_PBM_BINARY: return 4;
    case FMT_PGM_BINARY: return 5;
    case FMT_PPM_BINARY: return 6;
    default: return 0;
    }
}

// Bytes of the file work buffer: the text of a P1 row, the packed P4 row, the
// samples of a P5 or P6 row, and an output buffer of at least one sample's
// text for P2 and P3.
int64_t saveRowBufferSize(int32_t pnmType, int64_t width) {
    switch (pnmType) {
    case 1: return 2 * width;
    case 2: return 2 * width > SAMPLE_TEXT_MAX ? 2 * width : SAMPLE_TEXT_MAX;
    case 3: return 3 * width > SAMPLE_TEXT_MAX ? 3 * width : SAMPLE_TEXT_MAX;
    case 4: return (width + 7) / 8;
    case 5: return width;
    default: return 3 * width;
    }
}

// Every size the save derives from the bitmap must fit its signed 32-bit field.
bool saveSizesFit(const PnmForm& form, int32_t width, int32_t height) {
    if (width < 0 || height < 0) return false;
    return pnmSizesFit(form, static_cast<uint64_t>(width), static_cast<uint64_t>(height),
                       static_cast<uint64_t>(saveRowBufferSize(form.pnmType, width)));
}

uint8_t brightestComponent(const PaletteEntry& entry) {
    uint8_t brightest = entry.red > entry.green ? entry.red : entry.green;
    return entry.blue > brightest ? entry.blue : brightest;
}

// The grey maximum is the brightest component anywhere in the bitmap's palette.
// Only the table's 256 entries are ever asked for.
StatusCode findGreyMaximum(BitmapDescriptor* bitmap, FormatDescriptor* descriptor) {
    PaletteEntry palette[PALETTE_CAPACITY] = {};
    int32_t count = bitmap->colorCount;
    if (count < 0) count = 0;
    if (count > PALETTE_CAPACITY) count = PALETTE_CAPACITY;
    StatusCode result = krnGetPalette(bitmap, 0, count, palette);
    if (result != STATUS_SUCCESS) return result;
    for (int32_t i = 0; i < count; ++i) {
        int32_t brightest = brightestComponent(palette[i]);
        if (brightest > descriptor->maxValue) descriptor->maxValue = brightest;
    }
    descriptor->colorCount = descriptor->maxValue + 1;
    return STATUS_SUCCESS;
}

}  // namespace

StatusCode selectPnmSaveFormat(SaveRequest* request, FormatDescriptor* descriptor) {
    BitmapDescriptor* bitmap = request->bitmap;
    descriptor->orientation = ORIENTATION_TOP_FIRST;
    descriptor->extraSaveFlags = 0;
    descriptor->headerSize = 0;
    descriptor->colorOrder = 0;
    descriptor->fileFormat = request->requestedFormat;
    descriptor->width = bitmap->width;
    descriptor->height = bitmap->height;

    const PnmForm form = pnmFormOf(pnmTypeOfFormat(request->requestedFormat));
    if (form.pnmType == 0 || request->requestedBitsPerPixel != form.bitsPerPixel)
        return ERR_BITS_PER_PIXEL;
    // A bitmap whose sizes do not fit is refused before anything is sized from it.
    if (!saveSizesFit(form, bitmap->width, bitmap->height)) return ERR_FILE_FORMAT;

    descriptor->pnmType = form.pnmType;
    descriptor->bitsPerPixel = form.bitsPerPixel;
    descriptor->rowBufferSize = static_cast<int32_t>(saveRowBufferSize(form.pnmType, bitmap->width));
    if (form.samplesPerPixel == 0) descriptor->colorCount = form.paletteSize;
    if (form.samplesPerPixel != 1) return STATUS_SUCCESS;
    return findGreyMaximum(bitmap, descriptor);
}
