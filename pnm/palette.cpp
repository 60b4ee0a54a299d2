#include "pnm/pnm_handlers.h"

// Not built yet: answers as the default handler does.
StatusCode synthesizePnmPalette(int32_t file, PaletteRequest* request) {
    return defaultStage(nullptr, STAGE_READ_PALETTE, file, request);
}
