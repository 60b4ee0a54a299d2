#include <cstdint>

#include "frame/drivers.h"

namespace {

constexpr int64_t SIZE_LIMIT = INT32_MAX;

// The working state of one load; lives in runLoad's call.
struct LoadRun {
    LoadRequest* request;
    StageDispatcher dispatch;
    int32_t file;
    FormatDescriptor descriptor;
    PaletteRequest palette;
    RowBuffers buffers;
    RowRequest rows;
    int64_t stride;         // from the stride rule; -1 when it does not fit
    int64_t linesPerStrip;  // as the strip buffer was sized
};

// Load-side stages carry no context.
StatusCode runStage(LoadRun* run, StageCode stage, int32_t file, void* argument) {
    return run->dispatch(nullptr, stage, file, argument);
}

// The stride rule in 64-bit arithmetic; -1 when the stride does not fit.
int64_t strideOf(int32_t bitsPerPixel, int32_t width) {
    if (bitsPerPixel < 0 || width < 0) return -1;
    int64_t stride = ((int64_t{bitsPerPixel} * width + 31) >> 3) & ~int64_t{3};
    return stride <= SIZE_LIMIT ? stride : -1;
}

// Bytes of the strip buffer, stride × linesPerStrip; -1 when it does not fit.
int64_t stripBytes(const LoadRun& run) {
    if (run.stride < 0) return -1;
    int64_t bytes = run.stride * run.linesPerStrip;
    return bytes <= SIZE_LIMIT ? bytes : -1;
}

// Sizes and palette request after the header: strips of at least one row,
// the stride and image size, an empty palette for stage 8 to fill.
void prepareAfterHeader(LoadRun* run) {
    FormatDescriptor& descriptor = run->descriptor;
    if (descriptor.linesPerStrip < 1) descriptor.linesPerStrip = 1;
    run->palette.descriptor = &descriptor;
    run->palette.entryCount = 0;
    run->linesPerStrip = descriptor.linesPerStrip;
    run->stride = strideOf(descriptor.bitsPerPixel, descriptor.width);
    descriptor.stride = run->stride < 0 ? 0 : static_cast<int32_t>(run->stride);  // refused before the rows
    descriptor.imageSize = computeImageSize(descriptor.stride, descriptor.height);
}

// Hands the palette to the bitmap; the count is kept within the 256 entries.
void putPalette(LoadRun* run) {
    int32_t count = run->palette.entryCount;
    if (count < 0) count = 0;
    if (count > PALETTE_CAPACITY) count = PALETTE_CAPACITY;
    krnPutPalette(run->request->bitmap, run->palette.entries, count);
}

// Flags of the strip that starts at firstRow.
uint32_t stripFlags(int64_t firstRow, int64_t linesPerStrip, int32_t height) {
    uint32_t flags = ROWS_FLAG_ALWAYS;
    if (firstRow == 0) flags |= ROWS_FLAG_FIRST;
    if (firstRow + linesPerStrip >= height) flags |= ROWS_FLAG_LAST;
    return flags;
}

// Decodes each strip and hands it to the kernel. A failed row or a refused
// strip ends the loop, and the end-of-rows stage is then not run.
StatusCode deliverStrips(LoadRun* run) {
    const int32_t height = run->descriptor.height;
    const int64_t lines = run->linesPerStrip;
    const LoadRequest* request = run->request;
    for (int64_t done = 0; done < height; done += lines) {
        int64_t endRow = done + lines;
        run->rows.endRow = static_cast<int32_t>(endRow < SIZE_LIMIT ? endRow : SIZE_LIMIT);
        if (runStage(run, STAGE_READ_ROWS, run->file, &run->rows) != STATUS_SUCCESS) return ERR_FILE_FORMAT;
        int64_t rowCount = height - done < lines ? height - done : lines;
        StatusCode taken = request->rowSink(request->userData, request->bitmap, run->buffers.pixelRows,
                                            stripFlags(done, lines, height), static_cast<int32_t>(done),
                                            static_cast<int32_t>(rowCount), request->callbackData);
        if (taken != STATUS_SUCCESS) return taken;
    }
    runStage(run, STAGE_END_READ_ROWS, run->file, &run->rows);
    return STATUS_SUCCESS;
}

// The two buffers, the file positioned at its first pixel byte, the bitmap's
// row and colour order, then the strips; both buffers freed on every path.
StatusCode loadRows(LoadRun* run) {
    FormatDescriptor& descriptor = run->descriptor;
    int64_t stripSize = stripBytes(*run);
    if (stripSize < 0) return ERR_NO_MEMORY;
    uint8_t* strip = static_cast<uint8_t*>(krnAlloc(static_cast<uint32_t>(stripSize)));
    if (strip == nullptr) return ERR_NO_MEMORY;
    uint8_t* work = descriptor.rowBufferSize < 0
                        ? nullptr
                        : static_cast<uint8_t*>(krnAlloc(static_cast<uint32_t>(descriptor.rowBufferSize)));
    if (work == nullptr) {
        krnFree(strip);
        return ERR_NO_MEMORY;
    }

    run->buffers = RowBuffers{strip, work};
    run->rows = RowRequest{&descriptor, &run->buffers, 0};
    runStage(run, STAGE_BEGIN_READ_ROWS, run->file, &run->rows);
    krnSeek(run->file, descriptor.headerSize, KRN_SEEK_FROM_START);
    run->request->bitmap->colorOrder = descriptor.colorOrder;
    run->request->bitmap->orientation = descriptor.orientation;
    StatusCode result = deliverStrips(run);

    krnFree(work);
    krnFree(strip);
    return result;
}

// Everything between opening and closing the file. Failures of the header,
// palette and row stages all reach the kernel as a format error.
StatusCode loadOpenFile(LoadRun* run) {
    FormatDescriptor& descriptor = run->descriptor;
    descriptor.pageNumber = run->request->loadOptions->pageNumber;
    if (runStage(run, STAGE_READ_HEADER, run->file, &descriptor) != STATUS_SUCCESS) return ERR_FILE_FORMAT;
    prepareAfterHeader(run);
    if (runStage(run, STAGE_READ_PALETTE, run->file, &run->palette) != STATUS_SUCCESS) return ERR_FILE_FORMAT;
    putPalette(run);
    return loadRows(run);
}

}  // namespace

StatusCode runLoad(LoadRequest* request, StageDispatcher dispatch) {
    LoadRun run{request, dispatch, KRN_NO_HANDLE, {}, {}, {}, {}, -1, 1};
    FormatDescriptor& descriptor = run.descriptor;
    if (request->fileName == nullptr) return ERR_NO_FILENAME;

    StatusCode result = runStage(&run, STAGE_LOAD_SCRATCH, NO_FILE, &descriptor.scratchSize);
    if (result != STATUS_SUCCESS) return result;
    if (descriptor.scratchSize < 0) return ERR_NO_MEMORY;
    if (descriptor.scratchSize != 0) {
        descriptor.scratch = krnAlloc(static_cast<uint32_t>(descriptor.scratchSize));
        if (descriptor.scratch == nullptr) return ERR_NO_MEMORY;
    }
    runStage(&run, STAGE_BEGIN_LOAD, NO_FILE, &descriptor);

    run.file = krnOpen(request->fileName, KRN_OPEN_READ, KRN_PERMISSION_READ);
    if (run.file == KRN_NO_HANDLE) {
        runStage(&run, STAGE_END_LOAD, NO_FILE, &descriptor);
        result = ERR_FILE_OPEN;
    } else {
        result = loadOpenFile(&run);
        runStage(&run, STAGE_END_LOAD, run.file, &descriptor);
        krnClose(run.file);
    }

    if (descriptor.scratch != nullptr) krnFree(descriptor.scratch);
    return result;
}
