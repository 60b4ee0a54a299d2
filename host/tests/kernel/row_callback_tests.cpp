// The kernel's row callbacks as the module calls them: rows stored into the
// bitmap, a row buffer lent, filled in the depth asked for and given back.
#include <gtest/gtest.h>

#include "pnmfilter/kernel.h"
#include "host/kernel/row_callbacks.h"
#include "host/lib/depth.h"

namespace {

using host::Bitmap;

// Owns one krnAlloc block for a test's scope. The strips come from krnAlloc because storeRows
// takes a strip's size from the kernel's record of the block. A copy would hand the same pointer
// to krnFree twice, so a Block stays where it was declared.
struct Block {
    uint8_t* data;
    explicit Block(uint32_t size) : data(static_cast<uint8_t*>(krnAlloc(size))) {}
    ~Block() { krnFree(data); }
};

TEST(RowSink, StoresEachStripAtItsRow) {
    Bitmap bitmap(3, 3, 8);
    host::LoadSession session(bitmap);
    // Three pixels at 8 bits are 3 bytes, padded to a stride of 4, so this block holds exactly one
    // row.
    Block strip(4);
    for (int32_t row = 0; row < 3; ++row) {
        // A different value per row (10, 11, 12) makes a strip stored at the wrong row show up in
        // the check below.
        std::fill(strip.data, strip.data + 4, uint8_t(10 + row));
        // The first and last strips carry their own flag on top of the one every strip has, as in
        // a complete load from top to bottom.
        uint32_t flags = ROWS_FLAG_ALWAYS | (row == 0 ? ROWS_FLAG_FIRST : 0) | (row == 2 ? ROWS_FLAG_LAST : 0);
        ASSERT_EQ(host::storeRows(session.value(), bitmap.descriptor(), strip.data, flags, row, 1, session.value()),
                  STATUS_SUCCESS);
    }
    EXPECT_EQ(session.rowsStored, 3);
    for (int32_t row = 0; row < 3; ++row) EXPECT_EQ(bitmap.storedRow(row)[2], 10 + row);
}

TEST(RowSink, RefusesStripsThatDoNotFitTheBitmap) {
    Bitmap bitmap(3, 2, 8);
    Bitmap other(3, 2, 8);
    host::LoadSession session(bitmap);
    // One row needs the full stride of 4 bytes, so the second block is a single byte too small
    // although it could hold the 3 pixels.
    Block strip(4), shortStrip(3);
    auto store = [&](BitmapDescriptor* target, uint8_t* rows, int32_t first, int32_t count) {
        return host::storeRows(session.value(), target, rows, ROWS_FLAG_ALWAYS, first, count, session.value());
    };
    // Same size and depth as the session's bitmap, so what is refused here is the identity of the
    // target, not its shape.
    EXPECT_NE(store(other.descriptor(), strip.data, 0, 1), STATUS_SUCCESS);
    // With a height of 2 the valid rows are 0 and 1; row 2 is the first one past the end.
    EXPECT_NE(store(bitmap.descriptor(), strip.data, 2, 1), STATUS_SUCCESS);
    EXPECT_NE(store(bitmap.descriptor(), strip.data, -1, 1), STATUS_SUCCESS);
    // The start row is valid but the range is not: rows 1 and 2 are asked for and only row 1
    // exists.
    EXPECT_NE(store(bitmap.descriptor(), strip.data, 1, 2), STATUS_SUCCESS);
    EXPECT_NE(store(bitmap.descriptor(), nullptr, 0, 1), STATUS_SUCCESS);
    // A strip buffer narrower than the bitmap's rows: the file changed after its header was read.
    EXPECT_NE(store(bitmap.descriptor(), shortStrip.data, 0, 1), STATUS_SUCCESS);
    // A refusal leaves its reason in the session and stores no row, yet it does not end the
    // session: the good strip below is still accepted, even with row 1 arriving before row 0.
    EXPECT_FALSE(session.refusal.empty());
    EXPECT_EQ(session.rowsStored, 0);
    EXPECT_EQ(store(bitmap.descriptor(), strip.data, 1, 1), STATUS_SUCCESS);
}

// A strip that is no block of the kernel's (the module's own memory, or a
// pointer into a block) has no size to check: its rows are refused, never
// read as stride x rows.
TEST(RowSink, RefusesAStripThatTheKernelDidNotLend) {
    Bitmap bitmap(3, 2, 8);
    host::LoadSession session(bitmap);
    Block strip(8);
    // Eight bytes are room enough for two rows, so size cannot be the reason for the refusal.
    uint8_t own[8] = {};
    auto store = [&](uint8_t* rows, int32_t first, int32_t count) {
        return host::storeRows(session.value(), bitmap.descriptor(), rows, ROWS_FLAG_ALWAYS, first, count,
                               session.value());
    };
    EXPECT_NE(store(own, 0, 1), STATUS_SUCCESS);
    // Four bytes remain behind this pointer, enough for the one row asked for; it is refused
    // because it is not the start of a block.
    EXPECT_NE(store(strip.data + 4, 0, 1), STATUS_SUCCESS) << "inside a block, not the block";
    EXPECT_EQ(session.refusal, "rows delivered in memory that the kernel did not lend");
    EXPECT_EQ(session.rowsStored, 0);
    // The same block passed by its start is accepted, and 2 rows x 4 bytes use it to the last
    // byte.
    EXPECT_EQ(store(strip.data, 0, 2), STATUS_SUCCESS);
    EXPECT_EQ(session.rowsStored, 2);
}

TEST(RowSink, TakesOnlyThePixelBytesOfEachRow) {
    // 13 pixels at 8 bits: 13 bytes of pixels in a stride of 16. The strip's
    // padding need not be defined, and the bitmap keeps its own.
    Bitmap bitmap(13, 1, 8);
    host::LoadSession session(bitmap);
    Block strip(16);
    // The padding gets the pixel value too, so copying a whole stride would leave 0xAB in the
    // bitmap's last three bytes, where the final check expects zeros.
    std::fill(strip.data, strip.data + 16, uint8_t{0xAB});
    ASSERT_EQ(host::storeRows(session.value(), bitmap.descriptor(), strip.data, 0x0F, 0, 1, session.value()),
              STATUS_SUCCESS);
    auto row = bitmap.storedRow(0);
    EXPECT_EQ(std::count(row.begin(), row.begin() + 13, 0xAB), 13);
    EXPECT_EQ(std::count(row.begin() + 13, row.end(), 0), 3);
}

TEST(RowCallbacks, RowsOfNoBytesAreStoredAndFetchedWithoutTouchingMemory) {
    // A bitmap 0 pixels wide has no pixel memory at all; every row is empty.
    for (int32_t bits : {1, 8, 24}) {
        Bitmap empty(0, 2, bits);
        host::LoadSession load(empty);
        // A block of zero bytes matches what an empty row needs: stride 0 times one row.
        Block strip(0);
        for (int32_t row = 0; row < 2; ++row)
            EXPECT_EQ(host::storeRows(load.value(), empty.descriptor(), strip.data, ROWS_FLAG_ALWAYS, row, 1,
                                      load.value()),
                      STATUS_SUCCESS);
        // Each stored depth is fetched in each asked depth, so the conversions as well as the
        // plain copies meet rows of width 0.
        for (int32_t asked : {1, 8, 24}) {
            // Declared before the session that is given it, and therefore destroyed after it.
            host::ConvertedRows saveRows(empty);
    host::SaveSession save(empty, saveRows);
            uintptr_t context = 0, extra = 0;
            uint32_t flags = 0;
            uint8_t* buffer = nullptr;
            ASSERT_EQ(host::prepareRows(empty.descriptor(), &context, asked, &flags, &buffer, 1, save.value(), 0,
                                        &extra),
                      STATUS_SUCCESS);
            EXPECT_EQ(host::fetchRows(empty.descriptor(), context, buffer, 1, 1, flags, save.value(), 0, extra),
                      STATUS_SUCCESS);
            host::finishRows(empty.descriptor(), &context, &flags, &buffer, &extra);
        }
    }
}

// What the module keeps between prepareRows, fetchRows and finishRows. Context and extra start as
// 0xBAD so that a test can tell a value prepareRows wrote, even a 0, from one it left alone.
struct SaveCall {
    uintptr_t context = 0xBAD, extra = 0xBAD;
    uint32_t flags = 0;
    uint8_t* buffer = nullptr;
};

TEST(SaveRows, LendsABufferFillsItInTheAskedDepthAndTakesItBack) {
    Bitmap colour(2, 2, 24);
    colour.imageRow(1)[0] = 255;  // row 1, pixel 0: red
    host::ConvertedRows sessionRows(colour);
    host::SaveSession session(colour, sessionRows);
    SaveCall call;
    ASSERT_EQ(host::prepareRows(colour.descriptor(), &call.context, 8, &call.flags, &call.buffer, 1, session.value(),
                                0, &call.extra),
              STATUS_SUCCESS);
    ASSERT_NE(call.buffer, nullptr);
    EXPECT_EQ(call.context, session.value());
    EXPECT_EQ(call.extra, 0u);
    ASSERT_EQ(host::fetchRows(colour.descriptor(), call.context, call.buffer, 1, 1, call.flags, session.value(), 0,
                              call.extra),
              STATUS_SUCCESS);
    // Pure red turns into grey by the usual luma weight: 0.299 x 255 = 76.2, stored as 76. The
    // neighbouring pixel was never set and stays black.
    EXPECT_EQ(call.buffer[0], 76);
    EXPECT_EQ(call.buffer[1], 0);
    EXPECT_EQ(host::finishRows(colour.descriptor(), &call.context, &call.flags, &call.buffer, &call.extra),
              STATUS_SUCCESS);
    // The finish is counted once, clears the caller's context and releases the session's row
    // buffer, so nothing of the lent strip outlives the call.
    EXPECT_EQ(session.finishes, 1);
    EXPECT_EQ(call.context, 0u);
    EXPECT_FALSE(session.rowBuffer);
}

TEST(SaveRows, RefusesFetchesOutsideTheBitmapOrWithoutTheLentBuffer) {
    Bitmap grey(4, 3, 8);
    host::ConvertedRows sessionRows(grey);
    host::SaveSession session(grey, sessionRows);
    SaveCall call;
    ASSERT_EQ(host::prepareRows(grey.descriptor(), &call.context, 8, &call.flags, &call.buffer, 1, session.value(), 0,
                                &call.extra),
              STATUS_SUCCESS);
    // Captures the call by reference, so each fetch uses the context and buffer as they stand at
    // that moment, including what finishRows has left in them for the last check.
    auto fetch = [&](uint8_t* buffer, int32_t row, int32_t count) {
        return host::fetchRows(grey.descriptor(), call.context, buffer, row, count, 0, session.value(), 0, 0);
    };
    // Larger than the 4-byte row, so the fetch into it fails for not being the lent buffer rather
    // than for lack of room.
    uint8_t elsewhere[16];
    EXPECT_NE(fetch(call.buffer, 3, 1), STATUS_SUCCESS);
    EXPECT_NE(fetch(call.buffer, -1, 1), STATUS_SUCCESS);
    // Rows 0 and 1 both exist in the bitmap; the strip was prepared for one row, and that is the
    // limit being tested.
    EXPECT_NE(fetch(call.buffer, 0, 2), STATUS_SUCCESS) << "more rows than the strip holds";
    EXPECT_NE(fetch(elsewhere, 0, 1), STATUS_SUCCESS);
    EXPECT_EQ(fetch(call.buffer, 2, 1), STATUS_SUCCESS);
    host::finishRows(grey.descriptor(), &call.context, &call.flags, &call.buffer, &call.extra);
    EXPECT_NE(fetch(call.buffer, 0, 1), STATUS_SUCCESS) << "after the finish";
}

TEST(SaveRows, AFailedPrepareLeavesNothingForTheFinish) {
    Bitmap grey(4, 3, 8);
    host::ConvertedRows sessionRows(grey);
    host::SaveSession session(grey, sessionRows);
    SaveCall call;
    // A depth of 16 is refused with its own error code, and the context is still overwritten:
    // 0xBAD becomes 0, which is what lets the finish below succeed with nothing to give back.
    EXPECT_EQ(host::prepareRows(grey.descriptor(), &call.context, 16, &call.flags, &call.buffer, 1, session.value(), 0,
                                &call.extra),
              ERR_BITS_PER_PIXEL);
    EXPECT_EQ(call.context, 0u);
    EXPECT_EQ(call.buffer, nullptr);
    EXPECT_EQ(host::finishRows(grey.descriptor(), &call.context, &call.flags, &call.buffer, &call.extra),
              STATUS_SUCCESS);
    // A bitmap other than the session's is refused even though the depth and the row count are
    // valid.
    Bitmap other(1, 1, 8);
    EXPECT_NE(host::prepareRows(other.descriptor(), &call.context, 8, &call.flags, &call.buffer, 1, session.value(), 0,
                                &call.extra),
              STATUS_SUCCESS);
    // Right bitmap and valid depth, so the strip of zero rows is the sole reason for this refusal.
    EXPECT_NE(host::prepareRows(grey.descriptor(), &call.context, 8, &call.flags, &call.buffer, 0, session.value(), 0,
                                &call.extra),
              STATUS_SUCCESS);
}

}  // namespace
