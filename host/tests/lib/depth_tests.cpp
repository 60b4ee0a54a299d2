// Depth conversion of bitmaps: through the palette to 24 bits, as grey
// levels to 8 bits, by a threshold at half intensity to 1 bit.
#include <gtest/gtest.h>

#include "host/lib/depth.h"

namespace {

using host::Bitmap;
using host::Rgb;

// Writes to row 0 only, three bytes a pixel with red first, so x must lie within the bitmap's
// width.
void setColour(Bitmap& bitmap, int32_t x, Rgb colour) {
    auto row = bitmap.imageRow(0);
    row[3 * size_t(x)] = colour.red;
    row[3 * size_t(x) + 1] = colour.green;
    row[3 * size_t(x) + 2] = colour.blue;
}

TEST(Depth, ColourToGreyIsTheRoundedLuma) {
    struct Case {
        Rgb colour;
        uint8_t grey;
    };
    // Worked example: {10, 20, 30} weighs 2990 + 11740 + 3420 = 18150 thousandths, which rounds to
    // 18. Pure green is 149.685 and rounds up to 150.
    const Case cases[] = {{{0, 0, 0}, 0},     {{255, 255, 255}, 255}, {{255, 0, 0}, 76},  {{0, 255, 0}, 150},
                          {{0, 0, 255}, 29},  {{10, 20, 30}, 18},     {{128, 128, 128}, 128}, {{1, 1, 1}, 1}};
    // One row with one pixel for each case, so the index of a case is also its x.
    Bitmap colour(std::size(cases), 1, 24);
    for (size_t i = 0; i < std::size(cases); ++i) setColour(colour, int32_t(i), cases[i].colour);
    auto grey = host::convertDepth(colour, 8);
    ASSERT_EQ(grey->bitsPerPixel(), 8);
    // With a full ramp as palette, a sample is its own grey level, which is why the row bytes can
    // be compared directly below.
    ASSERT_EQ(grey->palette().size(), 256u) << "a 256-level ramp";
    EXPECT_EQ(grey->palette()[200].green, 200);
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(grey->imageRow(0)[i], cases[i].grey) << i;
}

TEST(Depth, ColourAndGreyToBilevelThresholdAtHalfIntensity) {
    Bitmap colour(5, 1, 24);
    // Levels on both sides of the threshold: 127 stays black and 128 turns white. Red (76) and
    // green (150) show that the luma decides, not the brightest channel.
    const Rgb colours[] = {{127, 127, 127}, {128, 128, 128}, {255, 0, 0}, {0, 255, 0}, {255, 255, 255}};
    for (int32_t x = 0; x < 5; ++x) setColour(colour, x, colours[x]);
    auto bilevel = host::convertDepth(colour, 1);
    ASSERT_EQ(bilevel->palette().size(), 2u);
    EXPECT_EQ(bilevel->pixel(0, 0), (Rgb{0, 0, 0}));
    EXPECT_EQ(bilevel->pixel(1, 0), (Rgb{255, 255, 255}));
    // Pixels 0 to 4 as bits 7 to 3: black, white, black (luma 76), white (150), white.
    EXPECT_EQ(bilevel->imageRow(0)[0], 0b01011000);
    // Going through 8 bits first must give the same bits as going straight from colour.
    auto grey = host::convertDepth(colour, 8);
    EXPECT_EQ(host::convertDepth(*grey, 1)->imageRow(0)[0], 0b01011000);
}

TEST(Depth, PaletteImagesReachColourThroughTheirPalette) {
    Bitmap indexed(3, 1, 8);
    // Palette entries put blue first while Rgb puts red first, so entry 0 is red 200 and entry 2
    // is blue 50.
    PaletteEntry palette[3] = {{0, 0, 200, 0}, {0, 100, 0, 0}, {50, 0, 0, 0}};  // blue, green, red, reserved
    indexed.setPalette(palette);
    auto row = indexed.imageRow(0);
    // The indices are out of order, so a converter that took them for positions or grey levels
    // would fail.
    row[0] = 2, row[1] = 0, row[2] = 1;
    auto colour = host::convertDepth(indexed, 24);
    EXPECT_EQ(colour->pixel(0, 0), (Rgb{0, 0, 50}));
    EXPECT_EQ(colour->pixel(1, 0), (Rgb{200, 0, 0}));
    EXPECT_EQ(colour->pixel(2, 0), (Rgb{0, 100, 0}));
    // Grey levels of a colour palette are their luma.
    auto grey = host::convertDepth(indexed, 8);
    EXPECT_EQ(grey->imageRow(0)[0], host::greyLevel({0, 0, 50}));
    // Ten pixels reach into a second byte: pixels 8 and 9 are its top two bits, 01, hence black
    // and then white at the end of the expected row.
    Bitmap bilevel(10, 1, 1);
    bilevel.setPalette(host::blackWhitePalette());
    bilevel.imageRow(0)[0] = 0b10100000;
    bilevel.imageRow(0)[1] = 0b01000000;
    auto fromBits = host::convertDepth(bilevel, 8);
    const uint8_t expected[10] = {255, 0, 255, 0, 0, 0, 0, 0, 0, 255};
    for (int x = 0; x < 10; ++x) EXPECT_EQ(fromBits->imageRow(0)[size_t(x)], expected[x]) << x;
}

TEST(Depth, GreyRowsOfAGreyRampAreTheSamplesUnchanged) {
    // A PGM with maximum 15 loads with the sixteen levels 0 to 15.
    Bitmap grey(4, 1, 8);
    // Sixteen entries rather than 256, so the samples have to stay below 16.
    std::vector<PaletteEntry> levels(16);
    for (uint8_t i = 0; i < 16; ++i) levels[i] = {i, i, i, 0};
    grey.setPalette(levels);
    auto row = grey.imageRow(0);
    row[0] = 0, row[1] = 7, row[2] = 15, row[3] = 9;
    host::RowConverter converter(grey, 8);
    // The filler 0xEE would show up in any byte the converter failed to write.
    std::vector<uint8_t> out(size_t(converter.targetStride()), 0xEE);
    converter.convert(0, out);
    // Level 15 stays 15 although it is the brightest in the palette; nothing is scaled to 255.
    EXPECT_EQ(out, (std::vector<uint8_t>{0, 7, 15, 9}));
}

TEST(Depth, PaddingPastTheLastPixelIsZero) {
    Bitmap colour(3, 1, 24);
    for (int32_t x = 0; x < 3; ++x) setColour(colour, x, {255, 255, 255});
    for (int32_t bits : {1, 8, 24}) {
        host::RowConverter converter(colour, bits);
        std::vector<uint8_t> out(size_t(converter.targetStride()), 0xEE);
        converter.convert(0, out);
        // Bytes that hold pixels, rounded up: 1, 3 and 9 for three pixels at 1, 8 and 24 bits.
        // What follows up to the stride is padding.
        size_t used = (size_t(bits) * 3 + 7) / 8;
        for (size_t i = used; i < out.size(); ++i) EXPECT_EQ(out[i], 0) << bits << " bits, byte " << i;
        // At 1 bit the padding begins inside the first byte: three white pixels on top, then five
        // zero bits.
        if (bits == 1) { EXPECT_EQ(out[0], 0b11100000); }
    }
}

TEST(Depth, KeepsSizeAndRowOrder) {
    Bitmap colour(2, 2, 24);
    // Set before the pixel is written, because imageRow counts from the top of the picture and the
    // orientation decides where that row is stored.
    colour.setOrientation(ORIENTATION_BOTTOM_FIRST);
    colour.imageRow(0)[0] = 255;  // top row, first pixel: red
    auto grey = host::convertDepth(colour, 8);
    EXPECT_EQ(grey->width(), 2);
    EXPECT_EQ(grey->height(), 2);
    EXPECT_EQ(grey->orientation(), ORIENTATION_BOTTOM_FIRST);
    // The red pixel's luma in row 0 and black in row 1 show that the rows were not swapped on the
    // way.
    EXPECT_EQ(grey->imageRow(0)[0], 76);
    EXPECT_EQ(grey->imageRow(1)[0], 0);
}

}  // namespace
