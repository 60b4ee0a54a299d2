#include <cstdint>

#include "frame/drivers.h"

namespace {

// Everything one save works with. The values the prepare callback produces
// start at 0, so the finish callback can tell what was set up.
struct SaveSession {
    SaveRequest* request;
    StageDispatcher dispatch;
    FormatDescriptor descriptor;
    int32_t paletteFirst;
    uintptr_t saveContext;
    uintptr_t saveExtra;
    uint32_t saveFlags;  // the driver's copy, lent to the callbacks
    RowBuffers buffers;
};

StatusCode runStage(SaveSession* session, StageCode stage, int32_t file, void* argument) {
    return session->dispatch(session->request, stage, file, argument);
}

// The stored row that holds image row rowsDone, counted from the top.
int32_t fetchRowNumber(const BitmapDescriptor* bitmap, int64_t rowsDone) {
    if (bitmap->orientation == ORIENTATION_BOTTOM_FIRST)
        return static_cast<int32_t>(int64_t{bitmap->height} - rowsDone - 1);
    return static_cast<int32_t>(rowsDone);
}

// Fetches and encodes the rows strip by strip; stops at the first failure.
StatusCode writeStrips(SaveSession* session, int32_t file, RowRequest* rows) {
    SaveRequest* request = session->request;
    const int32_t lines = session->descriptor.linesPerStrip;
    for (int64_t rowsDone = 0; rowsDone < session->descriptor.height; rowsDone += lines) {
        int64_t endRow = rowsDone + lines;
        rows->endRow = static_cast<int32_t>(endRow > INT32_MAX ? INT32_MAX : endRow);
        StatusCode result = request->fetchRows(
            request->bitmap, session->saveContext, session->buffers.pixelRows,
            fetchRowNumber(request->bitmap, rowsDone), lines, session->saveFlags,
            request->callbackData1, request->callbackData2, session->saveExtra);
        if (result != STATUS_SUCCESS) return result;
        result = runStage(session, STAGE_WRITE_ROWS, file, rows);
        if (result != STATUS_SUCCESS) return result;
    }
    return STATUS_SUCCESS;
}

// Header, palette, rows and, after a clean run, the end stage with the file.
StatusCode writeFile(SaveSession* session, int32_t file) {
    FormatDescriptor* descriptor = &session->descriptor;
    if (runStage(session, STAGE_WRITE_HEADER, file, descriptor) != STATUS_SUCCESS) return ERR_NO_MEMORY;
    SaveExtraRequest extra{descriptor, session->saveExtra};
    StatusCode result = STATUS_SUCCESS;
    if (session->paletteFirst != 0) {
        result = runStage(session, STAGE_WRITE_PALETTE, file, &extra);
        if (result != STATUS_SUCCESS) return result;
    }
    RowRequest rows{descriptor, &session->buffers, 0};
    runStage(session, STAGE_BEGIN_WRITE_ROWS, file, &rows);
    result = writeStrips(session, file, &rows);
    if (result != STATUS_SUCCESS) return result;
    runStage(session, STAGE_END_WRITE_ROWS, file, &rows);
    if (session->paletteFirst == 0) result = runStage(session, STAGE_WRITE_PALETTE, file, &extra);
    if (result == STATUS_SUCCESS) runStage(session, STAGE_END_SAVE, file, descriptor);
    return result;
}

// From the prepare callback to the finish callback, which runs once whatever
// happened in between, after the file is closed.
StatusCode prepareAndWrite(SaveSession* session) {
    SaveRequest* request = session->request;
    FormatDescriptor* descriptor = &session->descriptor;
    request->saveFlags |= static_cast<uint32_t>(descriptor->extraSaveFlags);
    session->saveFlags = request->saveFlags;
    StatusCode result = request->prepareRows(
        request->bitmap, &session->saveContext, descriptor->bitsPerPixel, &session->saveFlags,
        &session->buffers.pixelRows, descriptor->linesPerStrip, request->callbackData1,
        request->callbackData2, &session->saveExtra);
    request->saveFlags = session->saveFlags;
    // A prepare that lends no row buffer cannot be saved from.
    if (result == STATUS_SUCCESS && session->buffers.pixelRows == nullptr) result = ERR_NO_MEMORY;
    if (result == STATUS_SUCCESS) {
        int32_t file = krnOpen(request->fileName, KRN_OPEN_READ_WRITE_CREATE, KRN_PERMISSION_WRITE);
        if (file == KRN_NO_HANDLE) {
            result = ERR_FILE_OPEN;
        } else {
            result = writeFile(session, file);
            krnClose(file);
        }
    }
    request->finishRows(request->bitmap, &session->saveContext, &session->saveFlags,
                        &session->buffers.pixelRows, &session->saveExtra);
    return result;
}

// Stage 4 accepted the request: sizes, work buffer, and the save itself.
StatusCode saveAccepted(SaveSession* session) {
    FormatDescriptor* descriptor = &session->descriptor;
    descriptor->stride = computeStride(descriptor->bitsPerPixel, descriptor->width);
    descriptor->imageSize = computeImageSize(descriptor->stride, descriptor->height);
    if (descriptor->linesPerStrip < 1) descriptor->linesPerStrip = 1;
    session->buffers.workBuffer =
        static_cast<uint8_t*>(krnAlloc(static_cast<uint32_t>(descriptor->rowBufferSize)));
    if (session->buffers.workBuffer == nullptr) return ERR_NO_MEMORY;
    StatusCode result = prepareAndWrite(session);
    krnFree(session->buffers.workBuffer);
    return result;
}

}  // namespace

StatusCode runSave(SaveRequest* request, StageDispatcher dispatch) {
    SaveSession session{request, dispatch, {}, 0, 0, 0, 0, {nullptr, nullptr}};
    FormatDescriptor* descriptor = &session.descriptor;
    if (request->fileName == nullptr) return ERR_NO_FILENAME;

    StatusCode result = runStage(&session, STAGE_SAVE_SCRATCH, NO_FILE, &descriptor->scratchSize);
    if (result != STATUS_SUCCESS) return result;
    if (descriptor->scratchSize != 0) {
        descriptor->scratch = krnAlloc(static_cast<uint32_t>(descriptor->scratchSize));
        if (descriptor->scratch == nullptr) return ERR_NO_MEMORY;
    }
    runStage(&session, STAGE_BEGIN_SAVE, NO_FILE, descriptor);
    runStage(&session, STAGE_PALETTE_FIRST, NO_FILE, &session.paletteFirst);

    SaveFormatRequest formatRequest{descriptor, request};
    result = runStage(&session, STAGE_PREPARE_SAVE, NO_FILE, &formatRequest);
    if (result == STATUS_SUCCESS) result = saveAccepted(&session);
    // A clean save ran the end stage with its file; every failure runs it here.
    if (result != STATUS_SUCCESS) runStage(&session, STAGE_END_SAVE, NO_FILE, descriptor);
    if (descriptor->scratch != nullptr) krnFree(descriptor->scratch);
    return result;
}
