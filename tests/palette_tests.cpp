// The load palettes: black and white, the unscaled grey ramp, none for colour.
#include <gtest/gtest.h>

#include <cstring>

#include "pnm/pnm_handlers.h"

namespace {

// Each case gives the two descriptor fields the handler reads and the entry count it must report;
// the test then derives every expected slot from the form and that count.
struct PaletteCase {
    const char* name;
    int32_t pnmType, colorCount;
    int32_t entryCount;
};

void PrintTo(const PaletteCase& c, std::ostream* out) {
    *out << c.name;
}

class Palette : public ::testing::TestWithParam<PaletteCase> {};

// The entry that every slot must hold afterwards; all bytes 0 but the levels.
PaletteEntry expectedEntry(int32_t pnmType, int32_t count, int32_t index) {
    bool bilevel = pnmType == 1 || pnmType == 4;
    uint8_t level = 0;
    if (bilevel && index == 1) level = 255;
    // The ramp is not stretched to 255: with 16 entries, index 15 gives level 15 and index 16
    // onward gives 0. Colour forms have count 0, so all their slots stay 0.
    if (!bilevel && index < count) level = static_cast<uint8_t>(index);
    return {level, level, level, 0};
}

TEST_P(Palette, FillsAllEntriesAndTheCount) {
    const PaletteCase& c = GetParam();
    FormatDescriptor descriptor{};
    descriptor.pnmType = c.pnmType;
    descriptor.colorCount = c.colorCount;
    PaletteRequest request;
    // The fill makes an entry the handler leaves unwritten fail the comparison. It must come
    // before the descriptor is set, because it overwrites that pointer too.
    std::memset(&request, 0xEE, sizeof request);
    request.descriptor = &descriptor;

    ASSERT_EQ(synthesizePnmPalette(0, &request), STATUS_SUCCESS);
    EXPECT_EQ(request.entryCount, c.entryCount);
    for (int32_t i = 0; i < PALETTE_CAPACITY; ++i) {
        PaletteEntry want = expectedEntry(c.pnmType, request.entryCount, i);
        // Comparing whole entries also checks the fourth byte, which must be 0.
        EXPECT_EQ(std::memcmp(&request.entries[i], &want, sizeof want), 0) << "entry " << i;
    }
}

const PaletteCase kPalettes[] = {
    {"PbmAscii", 1, 2, 2},
    {"PbmBinary", 4, 2, 2},
    {"PgmMaximum255", 5, 256, 256},
    {"PgmMaximum15", 2, 16, 16},
    {"PgmMaximum0", 5, 1, 1},
    {"PpmAscii", 3, 0, 0},
    {"PpmBinary", 6, 0, 0},
    // Counts the header reader never gives stay within the 256 entries.
    {"PgmCountAbove256", 5, 300, 256},
    {"PgmCountNegative", 2, INT32_MIN, 0},
};

INSTANTIATE_TEST_SUITE_P(Forms, Palette, ::testing::ValuesIn(kPalettes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PaletteForms, RefusesAnUnknownForm) {
    // These are the values just outside the forms 1 to 6.
    for (int32_t pnmType : {0, 7}) {
        FormatDescriptor descriptor{};
        descriptor.pnmType = pnmType;
        PaletteRequest request{};
        request.descriptor = &descriptor;
        EXPECT_EQ(synthesizePnmPalette(0, &request), ERR_FILE_FORMAT) << pnmType;
    }
}

}  // namespace
