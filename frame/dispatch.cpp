/*
 * Routes each stage to a PNM handler or, where no case takes it, to defaultStage. The argument
 * arrives untyped and each case casts it to the record its stage travels with; nothing checks the
 * pairing, so drivers must pass the matching record. Handler results go back unchanged.
 */
#include "frame/stage_protocol.h"
#include "pnm/pnm_handlers.h"

StatusCode dispatchLoadStage(void* context, StageCode stage, int32_t file, void* argument) {
    switch (stage) {
    case STAGE_READ_HEADER:
        return readPnmHeader(file, static_cast<FormatDescriptor*>(argument));
    case STAGE_READ_ROWS: {
        auto* request = static_cast<RowRequest*>(argument);
        return decodePnmRow(file, request->descriptor, request->buffers->pixelRows,
                            request->buffers->workBuffer, request->endRow);
    }
    // Taken here because defaultStage refuses this stage for images of 8 bits per pixel or less.
    case STAGE_READ_PALETTE:
        return synthesizePnmPalette(file, static_cast<PaletteRequest*>(argument));
    default:
        return defaultStage(context, stage, file, argument);
    }
}

StatusCode dispatchSaveStage(void* context, StageCode stage, int32_t file, void* argument) {
    auto* request = static_cast<SaveRequest*>(context);
    switch (stage) {
    case STAGE_PREPARE_SAVE:
        // Only the descriptor pointer, the first word, is taken from the argument.
        return selectPnmSaveFormat(request, static_cast<SaveFormatRequest*>(argument)->descriptor);
    case STAGE_WRITE_HEADER:
        return writePnmHeader(request, file, static_cast<FormatDescriptor*>(argument));
    case STAGE_WRITE_ROWS: {
        auto* rows = static_cast<RowRequest*>(argument);
        return encodePnmRow(request, file, rows->descriptor, rows->buffers->pixelRows,
                            rows->buffers->workBuffer, rows->endRow);
    }
    default:
        // defaultStage answers STAGE_PALETTE_FIRST with 1 and lets STAGE_WRITE_PALETTE succeed
        // without writing.
        return defaultStage(context, stage, file, argument);
    }
}
