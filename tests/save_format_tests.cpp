// Save format selection: the accepted pairs, the fields it sets, the grey
// maximum from the palette, and the refusals.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "pnm/pnm_handlers.h"
#include "tests/test_kernel.h"

namespace {

using testkernel::kernel;
using testkernel::TestBitmap;

PaletteEntry grey(uint8_t level) {
    return PaletteEntry{level, level, level, 0};
}

// Levels are cut to eight bits, so a step must keep (entries - 1) * step within 255 for a rising
// ramp: ramp(16, 17) ends at 15 * 17 = 255, ramp(4, 60) at 180. A step of 0 gives an all-black
// palette of the wanted length.
std::vector<PaletteEntry> ramp(int32_t entries, int32_t step) {
    std::vector<PaletteEntry> palette;
    for (int32_t i = 0; i < entries; ++i) palette.push_back(grey(static_cast<uint8_t>(i * step)));
    return palette;
}

// Holds what one call of selectPnmSaveFormat needs. The descriptor starts zeroed and stays open to
// the test, which can fill fields beforehand and see whether the call overwrites them.
struct Selection {
    TestBitmap bitmap;
    SaveRequest request{};
    FormatDescriptor descriptor{};
    std::optional<int32_t> colorCount;  // the palette's size unless set

    StatusCode select(int32_t format, int32_t depth, int32_t width, int32_t height = 1,
                      std::vector<testkernel::Fault> faults = {}) {
        // The reset must come first because it clears the fault list. It keeps registered bitmaps,
        // so this one is still known to the kernel when its palette is read.
        kernel().reset();
        kernel().faults = std::move(faults);
        bitmap.descriptor.width = width;
        bitmap.descriptor.height = height;
        bitmap.descriptor.colorCount = colorCount.value_or(static_cast<int32_t>(bitmap.palette.size()));
        request.bitmap = &bitmap.descriptor;
        request.requestedFormat = format;
        request.requestedBitsPerPixel = depth;
        return selectPnmSaveFormat(&request, &descriptor);
    }
};

// The first line of numbers and the palette are the input. The last line holds the expected
// descriptor fields, and paletteReads is the expected number of krnGetPalette calls.
struct AcceptedCase {
    const char* name;
    int32_t format, depth, width, height;
    std::vector<PaletteEntry> palette;
    int32_t pnmType, bitsPerPixel, colorCount, maxValue, rowBufferSize, paletteReads;
};

// GoogleTest finds this overload by argument lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const AcceptedCase& c, std::ostream* out) {
    *out << c.name;
}

class AcceptedPair : public ::testing::TestWithParam<AcceptedCase> {};

TEST_P(AcceptedPair, FillsTheDescriptor) {
    const AcceptedCase& c = GetParam();
    Selection s;
    s.bitmap.palette = c.palette;
    ASSERT_EQ(s.select(c.format, c.depth, c.width, c.height), STATUS_SUCCESS);
    const FormatDescriptor& d = s.descriptor;
    EXPECT_EQ(d.pnmType, c.pnmType);
    EXPECT_EQ(d.bitsPerPixel, c.bitsPerPixel);
    EXPECT_EQ(d.colorCount, c.colorCount);
    EXPECT_EQ(d.maxValue, c.maxValue);
    EXPECT_EQ(d.rowBufferSize, c.rowBufferSize);
    EXPECT_EQ(d.fileFormat, c.format);
    EXPECT_EQ(d.width, c.width);
    EXPECT_EQ(d.height, c.height);
    EXPECT_EQ(d.orientation, 1);
    EXPECT_EQ(d.colorOrder, 0);
    EXPECT_EQ(d.extraSaveFlags, 0);
    EXPECT_EQ(d.headerSize, 0);
    EXPECT_EQ(d.linesPerStrip, 0);
    EXPECT_EQ(d.stride, 0);
    EXPECT_EQ(d.imageSize, 0);
    // Grey formats read the palette once, even when it has no entries; the other formats must not
    // touch it.
    EXPECT_EQ(kernel().count("krnGetPalette"), c.paletteReads);
    EXPECT_EQ(kernel().misuse, 0);
}

// Takes its arguments as red, green, blue and swaps them into the entry's own order, which starts
// with blue.
PaletteEntry colour(uint8_t red, uint8_t green, uint8_t blue) {
    return PaletteEntry{blue, green, red, 0};
}

// Worked row sizes: binary bitmap rows round bits up to bytes, so width 10 gives 2; text bitmap
// rows take two bytes a pixel, so 10 gives 20. Text grey takes 2 * width and text colour 3 *
// width, with a floor of 4. The grey maximum is the brightest red, green or blue in the palette,
// and colorCount is that plus one, hence 220 and 221. Width 0x7FFFFFFF rounds up to 268435456
// bytes, though adding 7 to it in 32 bits would overflow.
const AcceptedCase kAccepted[] = {
    {"PbmBinaryWidth10", 103, 1, 10, 7, {}, 4, 1, 2, 0, 2, 0},
    {"PbmBinaryWidth8", 103, 1, 8, 7, {}, 4, 1, 2, 0, 1, 0},
    {"PbmBinaryWidth9", 103, 1, 9, 7, {}, 4, 1, 2, 0, 2, 0},
    {"PbmAsciiWidth10", 102, 1, 10, 7, {}, 1, 1, 2, 0, 20, 0},
    {"PgmAsciiFullRamp", 104, 8, 10, 7, ramp(256, 1), 2, 8, 256, 255, 20, 1},
    {"PgmBinarySixteenGreys", 105, 8, 10, 7, ramp(16, 17), 5, 8, 256, 255, 10, 1},
    {"PgmBrightestComponentAnywhere", 105, 8, 3, 7,
     {colour(0, 0, 0), colour(0, 0, 0), colour(200, 0, 0), colour(0, 0, 220)}, 5, 8, 221, 220, 3, 1},
    {"PgmGreenCounts", 105, 8, 3, 7, {colour(10, 90, 20)}, 5, 8, 91, 90, 3, 1},
    {"PgmNoPaletteEntries", 105, 8, 3, 7, {}, 5, 8, 1, 0, 3, 1},
    {"PpmAscii", 106, 24, 10, 7, ramp(4, 60), 3, 24, 0, 0, 30, 0},
    {"PpmBinary", 107, 24, 10, 7, ramp(4, 60), 6, 24, 0, 0, 30, 0},
    // ASCII grey and colour: the work buffer holds at least one sample text.
    {"PgmAsciiOnePixelWide", 104, 8, 1, 7, {grey(9)}, 2, 8, 10, 9, 4, 1},
    {"PgmAsciiTwoPixelsWide", 104, 8, 2, 7, {grey(9)}, 2, 8, 10, 9, 4, 1},
    {"PgmAsciiThreePixelsWide", 104, 8, 3, 7, {grey(9)}, 2, 8, 10, 9, 6, 1},
    {"PgmAsciiZeroWide", 104, 8, 0, 7, {grey(9)}, 2, 8, 10, 9, 4, 1},
    {"PpmAsciiOnePixelWide", 106, 24, 1, 7, {}, 3, 24, 0, 0, 4, 0},
    {"PpmAsciiTwoPixelsWide", 106, 24, 2, 7, {}, 3, 24, 0, 0, 6, 0},
    {"PgmBinaryZeroWide", 105, 8, 0, 7, {}, 5, 8, 1, 0, 0, 1},
    // The largest sizes that still fit.
    {"PbmBinaryWidest", 103, 1, 0x7FFFFFFF, 1, {}, 4, 1, 2, 0, 268435456, 0},
    {"PbmAsciiWidest", 102, 1, 0x3FFFFFFF, 1, {}, 1, 1, 2, 0, 0x7FFFFFFE, 0},
};

INSTANTIATE_TEST_SUITE_P(Pairs, AcceptedPair, ::testing::ValuesIn(kAccepted),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SaveFormatSelection, RefusesEveryOtherPairAfterSettingTheCommonFields) {
    struct Case {
        int32_t format, depth;
    };
    // Six pairs join a known format with a depth belonging to another one; the last four use
    // format numbers outside 102 to 107.
    for (Case c : {Case{107, 8}, Case{105, 24}, Case{102, 8}, Case{104, 1}, Case{103, 24},
                   Case{106, 1}, Case{101, 1}, Case{108, 24}, Case{0, 0}, Case{-102, 1}}) {
        Selection s;
        s.bitmap.palette = ramp(4, 60);
        // Nonzero values planted here show that the 1 and the zeros checked below were written by
        // the call and not just left over.
        s.descriptor.orientation = 9;
        s.descriptor.headerSize = 9;
        s.descriptor.extraSaveFlags = 9;
        s.descriptor.colorOrder = 9;
        EXPECT_EQ(s.select(c.format, c.depth, 5, 6), ERR_BITS_PER_PIXEL) << c.format << "/" << c.depth;
        const FormatDescriptor& d = s.descriptor;
        EXPECT_EQ(d.fileFormat, c.format);
        EXPECT_EQ(d.width, 5);
        EXPECT_EQ(d.height, 6);
        EXPECT_EQ(d.orientation, 1);
        EXPECT_EQ(d.headerSize, 0);
        EXPECT_EQ(d.extraSaveFlags, 0);
        EXPECT_EQ(d.colorOrder, 0);
        // These three were zero from the start, so they show that the refusal came before any
        // format-specific field was set.
        EXPECT_EQ(d.pnmType, 0);
        EXPECT_EQ(d.bitsPerPixel, 0);
        EXPECT_EQ(d.rowBufferSize, 0);
        EXPECT_EQ(kernel().count("krnGetPalette"), 0);
    }
}

TEST(SaveFormatSelection, PaletteReadFailureComesBackUnchanged) {
    Selection s;
    s.bitmap.palette = ramp(4, 60);
    EXPECT_EQ(s.select(FMT_PGM_BINARY, 8, 3, 1, {{"krnGetPalette", 1, testkernel::FaultKind::Result, -4}}), -4);
    auto reads = kernel().calls("krnGetPalette");
    ASSERT_EQ(reads.size(), 1u);
    // The logged arguments are 1 for a bitmap that was passed, the first entry 0, and the
    // palette's own size of 4.
    EXPECT_EQ(reads[0].args, (std::vector<int64_t>{1, 0, 4}));
    // What was set before the palette read stays.
    EXPECT_EQ(s.descriptor.pnmType, 5);
    EXPECT_EQ(s.descriptor.maxValue, 0);
}

TEST(SaveFormatSelection, AsksForAtMostTheTablesEntries) {
    struct Case {
        int32_t colorCount, asked, maxValue;
    };
    // The count asked for is held between 0 and 256: 300 becomes 256 and -5 becomes 0. A count of
    // 0 still makes one call and gives maximum 0 with colorCount 1.
    for (Case c : {Case{300, 256, 200}, Case{256, 256, 200}, Case{-5, 0, 0}, Case{0, 0, 0}}) {
        Selection s;
        // Entries 0 to 254 are black, so a maximum of 200 proves that entry 255 was read, while
        // 250 would betray a read past it.
        s.bitmap.palette = ramp(256, 0);
        s.bitmap.palette[255] = grey(200);
        s.bitmap.palette.push_back(grey(250));  // entry 256 lies beyond the table
        s.colorCount = c.colorCount;
        ASSERT_EQ(s.select(FMT_PGM_ASCII, 8, 2), STATUS_SUCCESS) << c.colorCount;
        auto reads = kernel().calls("krnGetPalette");
        ASSERT_EQ(reads.size(), 1u);
        EXPECT_EQ(reads[0].args[2], c.asked) << c.colorCount;
        EXPECT_EQ(s.descriptor.maxValue, c.maxValue) << c.colorCount;
        EXPECT_EQ(s.descriptor.colorCount, c.maxValue + 1) << c.colorCount;
        EXPECT_EQ(kernel().misuse, 0) << c.colorCount;
    }
}

TEST(SaveFormatSelection, RefusesBitmapsWhoseSizesDoNotFit) {
    struct Case {
        const char* name;
        int32_t format, depth, width, height;
    };
    // Figures behind the refusals: 0x40000000 * 2 and 65536 * 32768 are both 2^31, one more than
    // int32_t holds. 715827883 * 3 is 2147483649, but 715827882 * 3 is 2147483646 and still fits,
    // so that case must fail on a size other than the plain row bytes. 600000000 * 8 bits passes
    // 32 bits, and a row of 268435456 bytes times 8 rows is 2^31 again.
    for (Case c : {Case{"NegativeWidth", 107, 24, -1, 1}, Case{"NegativeHeight", 105, 8, 4, -3},
                   Case{"NegativeWidthPbm", 103, 1, -8, 1},
                   Case{"AsciiPbmRowText", 102, 1, 0x40000000, 1},
                   Case{"PpmRowBuffer", 107, 24, 715827883, 1},
                   Case{"PpmAsciiStride", 106, 24, 715827882, 1},
                   Case{"GreyRowBitsWrap", 105, 8, 600000000, 1},
                   Case{"ImageSize", 105, 8, 65536, 32768},
                   Case{"PbmImageSize", 103, 1, 0x7FFFFFFF, 8}}) {
        Selection s;
        s.bitmap.palette = ramp(4, 60);
        EXPECT_EQ(s.select(c.format, c.depth, c.width, c.height), ERR_FILE_FORMAT) << c.name;
        EXPECT_EQ(s.descriptor.fileFormat, c.format) << c.name;
        EXPECT_EQ(s.descriptor.width, c.width) << c.name;
        EXPECT_EQ(s.descriptor.height, c.height) << c.name;
        EXPECT_EQ(s.descriptor.orientation, 1) << c.name;
        EXPECT_EQ(s.descriptor.pnmType, 0) << c.name;
        EXPECT_EQ(s.descriptor.rowBufferSize, 0) << c.name;
        // Sizes are judged before the palette is read, so a refused bitmap costs no kernel call.
        EXPECT_EQ(kernel().count("krnGetPalette"), 0) << c.name;
    }
    // A pair that PNM cannot hold is still -27, whatever the sizes.
    Selection s;
    // The pair is therefore checked before the sizes; with a valid pair, a width of -1 gives
    // ERR_FILE_FORMAT as in the list above.
    EXPECT_EQ(s.select(107, 8, -1, -1), ERR_BITS_PER_PIXEL);
}

}  // namespace
