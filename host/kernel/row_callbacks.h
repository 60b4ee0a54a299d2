// The kernel's row callbacks. A load hands each decoded strip to storeRows,
// which puts it into the bitmap's row storage. A save borrows a row buffer
// from prepareRows, has fetchRows fill it with rows in the depth asked for,
// and gives it back through finishRows. Each request carries its session (the
// host's own record of that request) in the callback values.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/kernel/bitmap.h"
#include "pnmfilter/kernel.h"

namespace host {

// What a load or a save tells of its rows as they pass; false asks the
// request to stop, which the callback then fails.
class RowProgress {
public:
    virtual ~RowProgress() = default;
    // The rows the whole work takes, once before the first advance.
    virtual void begin(int64_t totalRows) noexcept = 0;
    virtual bool advance(int64_t rows) noexcept = 0;
};

// The rows of a bitmap being saved, in the depth that the module asks for.
class RowSource {
public:
    virtual ~RowSource() = default;
    // Sets up rows of `bitsPerPixel` and returns their stride; throws
    // (std::bad_alloc, std::invalid_argument) when it cannot.
    virtual int32_t prepare(int32_t bitsPerPixel) = 0;
    // Stored row `index` in that depth; `out` is one stride long, and its
    // bytes past the row's pixels become 0.
    virtual void fetch(int32_t index, std::span<uint8_t> out) const = 0;
};

struct LoadSession {
    explicit LoadSession(Bitmap& target, RowProgress* bar = nullptr) : bitmap(target), progress(bar) {}
    uintptr_t value() { return reinterpret_cast<uintptr_t>(this); }

    Bitmap& bitmap;
    RowProgress* progress;
    int64_t rowsStored = 0;
    bool cancelled = false;  // the progress asked to stop
    std::string refusal;  // why a strip was refused; empty when none was
    // The strip buffer found to hold whole rows: a load passes every strip in
    // one block, which need not be looked up again for each strip.
    const uint8_t* checkedStrip = nullptr;
    size_t checkedBytes = 0;
};

struct SaveSession {
    SaveSession(Bitmap& source, RowSource& rowSource, RowProgress* bar = nullptr)
        : bitmap(source), rows(rowSource), progress(bar) {}
    uintptr_t value() { return reinterpret_cast<uintptr_t>(this); }

    Bitmap& bitmap;
    RowSource& rows;
    RowProgress* progress;
    bool prepared = false;                   // by prepareRows
    int32_t rowStride = 0;                   // of the rows in the depth asked for
    std::unique_ptr<PixelMemory> rowBuffer;  // lent to the module
    int32_t linesPerStrip = 0;
    bool cancelled = false;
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
