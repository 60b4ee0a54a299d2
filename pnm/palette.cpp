#include <cstring>

#include "pnm/pnm_handlers.h"

namespace {

// The palette holds 256 entries; any other count would reach past it.
int32_t paletteCount(int32_t colorCount) {
    if (colorCount < 0) return 0;
    return colorCount > PALETTE_CAPACITY ? PALETTE_CAPACITY : colorCount;
}

void setGrey(PaletteEntry* entry, uint8_t level) {
    entry->blue = level;
    entry->green = level;
    entry->red = level;
}

}  // namespace

// Stage 8: PBM gets black and white, PGM the grey levels 0 to colorCount - 1
// (unscaled: a sample indexes its own level), PPM no palette. Nothing is read
// from the file.
StatusCode synthesizePnmPalette(int32_t /*file*/, PaletteRequest* request) {
    const FormatDescriptor* descriptor = request->descriptor;
    std::memset(request->entries, 0, sizeof request->entries);
    switch (descriptor->pnmType) {
    case 1:
    case 4:
        setGrey(&request->entries[1], 255);
        request->entryCount = paletteCount(descriptor->colorCount);
        return STATUS_SUCCESS;
    case 2:
    case 5:
        request->entryCount = paletteCount(descriptor->colorCount);
        for (int32_t i = 0; i < request->entryCount; ++i)
            setGrey(&request->entries[i], static_cast<uint8_t>(i));
        return STATUS_SUCCESS;
    case 3:
    case 6:
        request->entryCount = 0;
        return STATUS_SUCCESS;
    default:
        // Not a form the header reader accepts.
        return ERR_FILE_FORMAT;
    }
}
