// The stage protocol: the working record of one request, the stage codes,
// the records that travel with each stage, and the dispatchers that route a
// stage to its handler. Drivers and format handlers meet only here.
#pragma once

#include <cstdint>

#include "kernel/kernel.h"

using StageCode = int32_t;

inline constexpr StageCode STAGE_LOAD_SCRATCH = 1;
inline constexpr StageCode STAGE_SAVE_SCRATCH = 2;
inline constexpr StageCode STAGE_READ_HEADER = 3;
inline constexpr StageCode STAGE_PREPARE_SAVE = 4;
inline constexpr StageCode STAGE_WRITE_HEADER = 5;
inline constexpr StageCode STAGE_READ_ROWS = 6;
inline constexpr StageCode STAGE_WRITE_ROWS = 7;
inline constexpr StageCode STAGE_READ_PALETTE = 8;
inline constexpr StageCode STAGE_WRITE_PALETTE = 9;
inline constexpr StageCode STAGE_PALETTE_FIRST = 10;
inline constexpr StageCode STAGE_END_LOAD = 11;
inline constexpr StageCode STAGE_END_SAVE = 12;
inline constexpr StageCode STAGE_BEGIN_LOAD = 13;
inline constexpr StageCode STAGE_BEGIN_SAVE = 14;
inline constexpr StageCode STAGE_BEGIN_READ_ROWS = 15;
inline constexpr StageCode STAGE_END_READ_ROWS = 16;
inline constexpr StageCode STAGE_BEGIN_WRITE_ROWS = 17;
inline constexpr StageCode STAGE_END_WRITE_ROWS = 18;

// The file handle given with stages that take no file.
inline constexpr int32_t NO_FILE = 0;

inline constexpr int32_t DESCRIPTION_UNITS = 20;
inline constexpr int32_t PALETTE_CAPACITY = 256;

// The working record of one request, cleared at the start of every request.
struct FormatDescriptor {
    int32_t colorOrder;
    int32_t width;
    int32_t height;
    int32_t colorCount;
    int32_t fileFormat;
    int32_t imageSize;
    int32_t extraSaveFlags;
    int32_t pnmType;
    int32_t pageNumber;
    int32_t pageCount;
    void* scratch;
    int32_t headerSize;
    int32_t scratchSize;
    int32_t bitsPerPixel;
    int32_t maxValue;
    char16_t description[DESCRIPTION_UNITS];
    int32_t orientation;
    int32_t linesPerStrip;
    int32_t rowBufferSize;
    int32_t stride;
};

// Argument of stage 8.
struct PaletteRequest {
    FormatDescriptor* descriptor;
    PaletteEntry entries[PALETTE_CAPACITY];
    int32_t entryCount;
};

struct RowBuffers {
    uint8_t* pixelRows;   // the strip's rows in bitmap layout, stride bytes each
    uint8_t* workBuffer;  // rowBufferSize bytes for the file's bytes of a row
};

// Argument of stages 6, 7, 15, 16, 17 and 18.
struct RowRequest {
    FormatDescriptor* descriptor;
    RowBuffers* buffers;
    int32_t endRow;  // rows handled once this strip is done; 0 before the first strip
};

// Argument of stage 4.
struct SaveFormatRequest {
    FormatDescriptor* descriptor;
    SaveRequest* request;
};

// Argument of stage 9.
struct SaveExtraRequest {
    FormatDescriptor* descriptor;
    uintptr_t saveExtra;
};

// A stage call: context (the SaveRequest on the save side, nothing on the
// load side), stage code, file handle (NO_FILE where none), argument record.
typedef StatusCode (*StageDispatcher)(void* context, StageCode stage, int32_t file, void* argument);

StatusCode dispatchLoadStage(void* context, StageCode stage, int32_t file, void* argument);
StatusCode dispatchSaveStage(void* context, StageCode stage, int32_t file, void* argument);
StatusCode defaultStage(void* context, StageCode stage, int32_t file, void* argument);

// Bytes per bitmap row, padded to whole 32-bit words. The arithmetic wraps as
// unsigned 32-bit; callers that take sizes from outside check them first.
inline int32_t computeStride(int32_t bitsPerPixel, int32_t width) {
    uint32_t bits = static_cast<uint32_t>(bitsPerPixel) * static_cast<uint32_t>(width) + 31u;
    return static_cast<int32_t>((bits >> 3) & ~3u);
}

// Image size, stride × height, as 32-bit arithmetic that wraps.
inline int32_t computeImageSize(int32_t stride, int32_t height) {
    return static_cast<int32_t>(static_cast<uint32_t>(stride) * static_cast<uint32_t>(height));
}
