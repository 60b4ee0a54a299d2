#include "host/kernel/row_callbacks.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "host/kernel/memory.h"

namespace host {

namespace {

// A callback's answer when the request does not fit the bitmap. The module
// passes it on as the request's result.
constexpr int32_t REFUSED = ERR_FILE_FORMAT;
// The answer when the progress asked to stop.
constexpr int32_t CANCELLED = STATUS_UNKNOWN_STAGE;

int32_t refuse(std::string& reason, const char* why) noexcept {
    try {
        if (reason.empty()) reason = why;
    } catch (...) {
    }
    return REFUSED;
}

bool rowsInside(const Bitmap& bitmap, int32_t first, int32_t count) {
    return first >= 0 && count >= 0 && int64_t{first} + count <= bitmap.height();
}

}  // namespace

int32_t PNM_CALL storeRows(uintptr_t userData, BitmapDescriptor* bitmap, uint8_t* rows, uint32_t /*flags*/,
                           int32_t firstRow, int32_t rowCount, uintptr_t callbackData) noexcept {
    auto* session = reinterpret_cast<LoadSession*>(userData);
    if (session == nullptr || userData != callbackData) return REFUSED;
    Bitmap& target = session->bitmap;
    if (bitmap != target.descriptor()) return refuse(session->refusal, "rows delivered for another bitmap");
    if (!rowsInside(target, firstRow, rowCount) || (rows == nullptr && rowCount > 0))
        return refuse(session->refusal, "the file holds more rows than its header said");
    auto stride = static_cast<size_t>(target.stride());
    // The strip comes from krnAlloc: it must be a block the kernel lent, and
    // hold whole rows of this bitmap, or the file changed between reading its
    // header and its rows. Nothing else is read, however many rows it claims.
    size_t stripBytes = stride * static_cast<size_t>(rowCount);
    if (rowCount > 0 && (rows != session->checkedStrip || stripBytes > session->checkedBytes)) {
        auto size = blockSize(rows);
        if (!size) return refuse(session->refusal, "rows delivered in memory that the kernel did not lend");
        if (*size < stripBytes) return refuse(session->refusal, "the file changed while it was read");
        session->checkedStrip = rows;
        session->checkedBytes = stripBytes;
    }
    // Only the bytes that hold pixels are the module's to define; the padding
    // up to the stride stays as the bitmap has it (zero). Rows of no bytes
    // have no memory on either side to copy between.
    size_t pixelBytes = pixelBytesPerRow(target.width(), target.bitsPerPixel());
    if (pixelBytes != 0)
        for (int32_t i = 0; i < rowCount; ++i)
            std::memcpy(target.storedRow(firstRow + i).data(), rows + static_cast<size_t>(i) * stride, pixelBytes);
    session->rowsStored += rowCount;
    if (session->progress != nullptr && !session->progress->advance(rowCount)) {
        session->cancelled = true;
        return CANCELLED;
    }
    return STATUS_SUCCESS;
}

int32_t PNM_CALL prepareRows(BitmapDescriptor* bitmap, uintptr_t* saveContext, int32_t bitsPerPixel,
                             uint32_t* /*saveFlags*/, uint8_t** pixelRowBuffer, int32_t linesPerStrip,
                             uintptr_t callbackData1, uintptr_t /*callbackData2*/, uintptr_t* saveExtra) noexcept {
    // Defined values first, so that the finish callback can tell what was set up.
    if (saveContext != nullptr) *saveContext = 0;
    if (saveExtra != nullptr) *saveExtra = 0;
    if (pixelRowBuffer != nullptr) *pixelRowBuffer = nullptr;
    auto* session = reinterpret_cast<SaveSession*>(callbackData1);
    if (session == nullptr || saveContext == nullptr || pixelRowBuffer == nullptr) return REFUSED;
    if (bitmap != session->bitmap.descriptor()) return refuse(session->refusal, "rows asked for another bitmap");
    if (bitsPerPixel != 1 && bitsPerPixel != 8 && bitsPerPixel != 24) {
        refuse(session->refusal, "rows asked for in a depth other than 1, 8 or 24 bits");
        return ERR_BITS_PER_PIXEL;
    }
    if (linesPerStrip < 1) return refuse(session->refusal, "rows asked for in strips of no rows");
    try {
        session->rowStride = session->rows.prepare(bitsPerPixel);
        session->prepared = true;
        uint64_t bytes = uint64_t{static_cast<uint32_t>(session->rowStride)} * static_cast<uint32_t>(linesPerStrip);
        if (bytes > INT32_MAX) throw std::bad_alloc();
        // Never a null buffer, also for rows of no bytes. Zeroed memory that
        // no pass clears: the rows of an image of no height never touch it.
        session->rowBuffer = std::make_unique<PixelMemory>(std::max<size_t>(static_cast<size_t>(bytes), 4));
    } catch (...) {
        session->prepared = false;
        refuse(session->refusal, "not enough memory for the row buffer");
        return ERR_NO_MEMORY;
    }
    session->linesPerStrip = linesPerStrip;
    *pixelRowBuffer = session->rowBuffer->bytes().data();
    *saveContext = callbackData1;
    return STATUS_SUCCESS;
}

int32_t PNM_CALL fetchRows(BitmapDescriptor* bitmap, uintptr_t saveContext, uint8_t* pixelRowBuffer,
                           int32_t rowNumber, int32_t rowCount, uint32_t /*saveFlags*/, uintptr_t callbackData1,
                           uintptr_t /*callbackData2*/, uintptr_t /*saveExtra*/) noexcept {
    auto* session = reinterpret_cast<SaveSession*>(saveContext);
    if (session == nullptr || saveContext != callbackData1) return REFUSED;
    if (!session->prepared || !session->rowBuffer || bitmap != session->bitmap.descriptor() ||
        pixelRowBuffer != session->rowBuffer->bytes().data())
        return refuse(session->refusal, "rows fetched without a prepared row buffer");
    if (rowCount < 0 || rowCount > session->linesPerStrip || (rowCount > 0 && !rowsInside(session->bitmap, rowNumber, 1)))
        return refuse(session->refusal, "rows fetched outside the bitmap");
    auto stride = static_cast<size_t>(session->rowStride);
    for (int32_t i = 0; i < rowCount; ++i) {
        auto out = session->rowBuffer->bytes().subspan(static_cast<size_t>(i) * stride, stride);
        // A strip that reaches past the last row gets blank rows there.
        if (int64_t{rowNumber} + i < session->bitmap.height())
            session->rows.fetch(rowNumber + i, out);
        else
            std::fill(out.begin(), out.end(), uint8_t{0});
    }
    session->rowsFetched += rowCount;
    if (session->progress != nullptr && !session->progress->advance(rowCount)) {
        session->cancelled = true;
        return CANCELLED;
    }
    return STATUS_SUCCESS;
}

int32_t PNM_CALL finishRows(BitmapDescriptor* /*bitmap*/, uintptr_t* saveContext, uint32_t* /*saveFlags*/,
                            uint8_t** pixelRowBuffer, uintptr_t* saveExtra) noexcept {
    if (saveContext == nullptr || *saveContext == 0) return STATUS_SUCCESS;
    auto* session = reinterpret_cast<SaveSession*>(*saveContext);
    session->prepared = false;
    session->rowBuffer.reset();
    ++session->finishes;
    *saveContext = 0;
    if (pixelRowBuffer != nullptr) *pixelRowBuffer = nullptr;
    if (saveExtra != nullptr) *saveExtra = 0;
    return STATUS_SUCCESS;
}

}  // namespace host
