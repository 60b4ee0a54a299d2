// The kernel's row callbacks. A load hands each decoded strip to storeRows,
// which puts it into the bitmap's row storage. A save borrows a row buffer
// from prepareRows, has fetchRows fill it with rows in the depth asked for,
// and gives it back through finishRows. Each request carries its session (the
// host's own record of that request) in the callback values.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/kernel/bitmap.h"
#include "host/lib/depth.h"
#include "host/lib/progress.h"
#include "kernel/kernel.h"

namespace host {

struct LoadSession {
    explicit LoadSession(Bitmap& target, Progress* bar = nullptr) : bitmap(target), progress(bar) {}
    uintptr_t value() { return reinterpret_cast<uintptr_t>(this); }

    Bitmap& bitmap;
    Progress* progress;
    int64_t rowsStored = 0;
    std::string refusal;  // why a strip was refused; empty when none was
    // The strip buffer found to hold whole rows: a load passes every strip in
    // one block, which need not be looked up again for each strip.
    const uint8_t* checkedStrip = nullptr;
    size_t checkedBytes = 0;
};

struct SaveSession {
    explicit SaveSession(Bitmap& source, Progress* bar = nullptr) : bitmap(source), progress(bar) {}
    uintptr_t value() { return reinterpret_cast<uintptr_t>(this); }

    Bitmap& bitmap;
    Progress* progress;
    std::optional<RowConverter> converter;  // set up by prepareRows
    std::unique_ptr<PixelMemory> rowBuffer;  // lent to the module
    int32_t linesPerStrip = 0;
    int finishes = 0;
    int64_t rowsFetched = 0;
    std::string refusal;
};

// userData and callbackData both carry the LoadSession.
int32_t PNM_CALL storeRows(uintptr_t userData, BitmapDescriptor* bitmap, uint8_t* rows, uint32_t flags,
                           int32_t firstRow, int32_t rowCount, uintptr_t callbackData) noexcept;

// callbackData1 carries the SaveSession, which becomes the save context.
int32_t PNM_CALL prepareRows(BitmapDescriptor* bitmap, uintptr_t* saveContext, int32_t bitsPerPixel,
                             uint32_t* saveFlags, uint8_t** pixelRowBuffer, int32_t linesPerStrip,
                             uintptr_t callbackData1, uintptr_t callbackData2, uintptr_t* saveExtra) noexcept;

int32_t PNM_CALL fetchRows(BitmapDescriptor* bitmap, uintptr_t saveContext, uint8_t* pixelRowBuffer,
                           int32_t rowNumber, int32_t rowCount, uint32_t saveFlags, uintptr_t callbackData1,
                           uintptr_t callbackData2, uintptr_t saveExtra) noexcept;

int32_t PNM_CALL finishRows(BitmapDescriptor* bitmap, uintptr_t* saveContext, uint32_t* saveFlags,
                            uint8_t** pixelRowBuffer, uintptr_t* saveExtra) noexcept;

}  // namespace host
