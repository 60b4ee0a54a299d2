// The kernel's memory blocks and bitmaps, with the palette operations the
// module calls on them.
#include <gtest/gtest.h>

#include <stdexcept>

#include "pnmfilter/kernel.h"
#include "host/kernel/bitmap.h"
#include "host/kernel/memory.h"

namespace {

// Checks bookkeeping that links raw pointers to what the host knows of them. A block is looked up
// by its start address and a bitmap by the address of its descriptor, so an unregistered pointer
// is answered with nothing or a failure status. The palette tests go through that same lookup:
// krnPutPalette sets the colour count in the descriptor, and krnGetPalette and paletteColour then
// treat that count as the palette's end.
TEST(Memory, BlocksAreRegisteredWithTheirSizeUntilFreed) {
    // Counts are compared with this starting value, since other blocks may be held already.
    size_t before = host::blocksHeld();
    void* empty = krnAlloc(0);
    void* block = krnAlloc(100);
    ASSERT_NE(empty, nullptr) << "a block of 0 bytes may be asked for";
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(host::blockSize(block), 100u);
    EXPECT_EQ(host::blockSize(empty), 0u);
    // An address inside a block is not its key: one byte past the start finds nothing.
    EXPECT_EQ(host::blockSize(static_cast<char*>(block) + 1), std::nullopt);
    EXPECT_EQ(host::blocksHeld(), before + 2);
    krnFree(block);
    krnFree(empty);
    EXPECT_EQ(host::blocksHeld(), before);
    EXPECT_EQ(host::blockSize(block), std::nullopt);
}

// The count of unknown frees rises by two, for the second free of the block and for the address of
// a local. Freeing null is accepted without being counted.
TEST(Memory, FreeingAnUnknownBlockOrTwiceDoesNoHarm) {
    size_t unknown = host::unknownFrees();
    void* block = krnAlloc(8);
    krnFree(block);
    krnFree(block);
    int local = 0;
    krnFree(&local);
    krnFree(nullptr);
    EXPECT_EQ(host::unknownFrees(), unknown + 2);
}

// A row takes width times bits, rounded up to whole groups of 32 bits. For example, 33 pixels at 1
// bit need two groups, so 8 bytes, and 3 pixels at 24 bits are 72 bits, rounded up to 96, so 12
// bytes.
TEST(Bitmap, RowsFollowTheStrideRule) {
    struct Case {
        int32_t width, bits, stride;
    };
    for (Case c : {Case{1, 1, 4}, Case{33, 1, 8}, Case{5, 8, 8}, Case{3, 24, 12}, Case{640, 24, 1920}, Case{0, 8, 0}}) {
        host::Bitmap bitmap(c.width, 2, c.bits);
        EXPECT_EQ(bitmap.stride(), c.stride) << c.width << " at " << c.bits;
        EXPECT_EQ(bitmap.storedRow(1).size(), size_t(c.stride));
    }
}

TEST(Bitmap, TheDescriptorCarriesTheAgreedFields) {
    host::Bitmap bitmap(7, 3, 8);
    const BitmapDescriptor* descriptor = bitmap.descriptor();
    EXPECT_EQ(descriptor->width, 7);
    EXPECT_EQ(descriptor->height, 3);
    EXPECT_EQ(descriptor->orientation, ORIENTATION_TOP_FIRST);
    EXPECT_EQ(descriptor->colorOrder, 0);
    EXPECT_EQ(descriptor->colorCount, 0);
    EXPECT_EQ(host::Bitmap::find(descriptor), &bitmap);
    // Zeroed and well formed, but it belongs to no Bitmap, so find must answer null.
    BitmapDescriptor stranger{};
    EXPECT_EQ(host::Bitmap::find(&stranger), nullptr);
}

TEST(Bitmap, RefusesDepthsAndSizesItCannotHold) {
    EXPECT_THROW(host::Bitmap(4, 4, 16), std::invalid_argument);
    EXPECT_THROW(host::Bitmap(-1, 4, 8), std::invalid_argument);
    // The module's 32-bit stride would wrap: width 2^30 at 24 bits.
    EXPECT_THROW(host::Bitmap(1 << 30, 1, 24), std::length_error);
    // The stride of 65536 fits here; it is the 65536 rows together, 2^32 bytes, that are too many.
    EXPECT_THROW(host::Bitmap(65536, 65536, 8), std::length_error);
}

// With three rows, image row y is stored row 2 - y, so the 30 put in the last stored row is seen
// at the top.
TEST(Bitmap, RowsOfABottomFirstBitmapAreStoredUpsideDown) {
    host::Bitmap bitmap(1, 3, 8);
    bitmap.setOrientation(ORIENTATION_BOTTOM_FIRST);
    bitmap.storedRow(0)[0] = 10;
    bitmap.storedRow(2)[0] = 30;
    EXPECT_EQ(bitmap.imageRow(0)[0], 30);
    EXPECT_EQ(bitmap.imageRow(2)[0], 10);
}

TEST(Palette, PutAndGetOnARegisteredBitmap) {
    host::Bitmap bitmap(2, 2, 8);
    PaletteEntry entries[3] = {{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}};
    ASSERT_EQ(krnPutPalette(bitmap.descriptor(), entries, 3), STATUS_SUCCESS);
    EXPECT_EQ(bitmap.descriptor()->colorCount, 3);
    PaletteEntry back[3] = {};
    ASSERT_EQ(krnGetPalette(bitmap.descriptor(), 0, 3, back), STATUS_SUCCESS);
    // Entries list blue first: {7, 8, 9, 0} has blue 7 and red 9.
    EXPECT_EQ(back[2].red, 9);
    EXPECT_EQ(back[2].blue, 7);
    // No pixel was set, so this one holds index 0 and shows entry {1, 2, 3} as red 3, green 2,
    // blue 1.
    EXPECT_EQ(bitmap.pixel(0, 0), (host::Rgb{3, 2, 1}));
    // A 24-bit image gets a palette of no entries.
    ASSERT_EQ(krnPutPalette(bitmap.descriptor(), entries, 0), STATUS_SUCCESS);
    EXPECT_EQ(bitmap.descriptor()->colorCount, 0);
    EXPECT_EQ(krnGetPalette(bitmap.descriptor(), 0, 0, back), STATUS_SUCCESS);
}

TEST(Palette, RefusesWhatWouldReachBeyondEitherSide) {
    host::Bitmap bitmap(2, 2, 8);
    // There really are 257 entries to read, so the refusal of 257 below comes from the 256 colours
    // that 8 bits can index.
    PaletteEntry entries[257] = {};
    BitmapDescriptor stranger{};
    EXPECT_NE(krnPutPalette(&stranger, entries, 2), STATUS_SUCCESS);
    EXPECT_NE(krnPutPalette(nullptr, entries, 2), STATUS_SUCCESS);
    EXPECT_NE(krnPutPalette(bitmap.descriptor(), entries, 257), STATUS_SUCCESS);
    EXPECT_NE(krnPutPalette(bitmap.descriptor(), entries, -1), STATUS_SUCCESS);
    EXPECT_NE(krnPutPalette(bitmap.descriptor(), nullptr, 2), STATUS_SUCCESS);
    ASSERT_EQ(krnPutPalette(bitmap.descriptor(), entries, 4), STATUS_SUCCESS);
    PaletteEntry back[8];
    EXPECT_NE(krnGetPalette(bitmap.descriptor(), 0, 5, back), STATUS_SUCCESS);
    // Start and count are judged together: 3 + 2 ends at 5, past the four entries, while 1 + 3
    // below ends exactly at 4 and is allowed.
    EXPECT_NE(krnGetPalette(bitmap.descriptor(), 3, 2, back), STATUS_SUCCESS);
    EXPECT_NE(krnGetPalette(bitmap.descriptor(), -1, 2, back), STATUS_SUCCESS);
    EXPECT_NE(krnGetPalette(&stranger, 0, 1, back), STATUS_SUCCESS);
    EXPECT_EQ(krnGetPalette(bitmap.descriptor(), 1, 3, back), STATUS_SUCCESS);
}

TEST(Palette, IndexesBeyondThePaletteReadAsBlackWhiteOrTheirGreyLevel) {
    host::Bitmap bilevel(1, 1, 1);
    EXPECT_EQ(host::paletteColour(bilevel, 0), (host::Rgb{0, 0, 0}));
    EXPECT_EQ(host::paletteColour(bilevel, 1), (host::Rgb{255, 255, 255}));
    host::Bitmap grey(1, 1, 8);
    PaletteEntry sixteen[16] = {};
    for (uint8_t i = 0; i < 16; ++i) sixteen[i] = {i, i, i, 0};
    krnPutPalette(grey.descriptor(), sixteen, 16);
    EXPECT_EQ(host::paletteColour(grey, 15), (host::Rgb{15, 15, 15}));
    EXPECT_EQ(host::paletteColour(grey, 200), (host::Rgb{200, 200, 200}));
}

}  // namespace
