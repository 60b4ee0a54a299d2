#include "frame/stage_protocol.h"

// The answer to every stage that no format handler takes.
StatusCode defaultStage(void* /*context*/, StageCode stage, int32_t /*file*/, void* argument) {
    switch (stage) {
    case STAGE_LOAD_SCRATCH:
    case STAGE_SAVE_SCRATCH:
    case STAGE_WRITE_PALETTE:
    case STAGE_END_LOAD:
    case STAGE_END_SAVE:
    case STAGE_BEGIN_LOAD:
    case STAGE_BEGIN_SAVE:
    case STAGE_BEGIN_READ_ROWS:
    case STAGE_END_READ_ROWS:
    case STAGE_BEGIN_WRITE_ROWS:
    case STAGE_END_WRITE_ROWS:
        return STATUS_SUCCESS;
    case STAGE_READ_HEADER:
    case STAGE_PREPARE_SAVE:
    case STAGE_WRITE_HEADER:
    case STAGE_READ_ROWS:
    case STAGE_WRITE_ROWS:
        // A filter without these handlers can neither read nor write a file.
        return ERR_FILE_FORMAT;
    case STAGE_READ_PALETTE: {
        // Only images of more than 8 bits per pixel do without a palette.
        auto* request = static_cast<PaletteRequest*>(argument);
        if (request->descriptor->bitsPerPixel > 8) {
            request->entryCount = 0;
            return STATUS_SUCCESS;
        }
        return ERR_FILE_FORMAT;
    }
    case STAGE_PALETTE_FIRST:
        // The palette is written after the header and before the rows.
        *static_cast<int32_t*>(argument) = 1;
        return STATUS_SUCCESS;
    default:
        return STATUS_UNKNOWN_STAGE;
    }
}
