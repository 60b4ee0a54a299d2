// A save followed by a load gives back the same rows, for every form.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "tests/module_under_test.h"
#include "tests/test_kernel.h"

namespace {

using testkernel::kernel;
using testkernel::TestBitmap;

// One file format with the pixel depth used to save it. The depth sets the row stride, the depth
// asked of the save and the part of each row compared, so it has to match the format.
struct Form {
    const char* name;
    int32_t fileFormat;
    int32_t bitsPerPixel;
};

constexpr Form kForms[] = {{"P1", FMT_PBM_ASCII, 1}, {"P2", FMT_PGM_ASCII, 8},
                           {"P3", FMT_PPM_ASCII, 24}, {"P4", FMT_PBM_BINARY, 1},
                           {"P5", FMT_PGM_BINARY, 8}, {"P6", FMT_PPM_BINARY, 24}};

void PrintTo(const Form& form, std::ostream* out) {
    *out << form.name;
}

// Bytes of a row that the file carries: whole bytes of a 1-bit row (the
// padding bits of the last byte compared separately), every sample otherwise.
size_t meaningfulBytes(const Form& form, int32_t width) {
    // Width 13 gives 1, 13 and 39 bytes at 1, 8 and 24 bits. Width 1 at 1 bit gives 0, which
    // leaves only the tail bits to compare.
    return form.bitsPerPixel == 1 ? static_cast<size_t>(width) / 8
                                  : static_cast<size_t>(width) * form.bitsPerPixel / 8;
}

class RoundTrip : public ::testing::TestWithParam<std::tuple<ModuleUnderTest, Form>> {};

TEST_P(RoundTrip, LoadGivesBackTheSavedRows) {
    const auto& [module, form] = GetParam();
    // In the 1-bit forms these widths leave 1, 5 and 0 bits in a partial last byte.
    for (int32_t width : {1, 13, 64}) {
        const int32_t height = 5;
        // Reset once per width and not between save and load, since the load reads the file that
        // the save wrote.
        kernel().reset();
        const int32_t stride = computeStride(form.bitsPerPixel, width);
        // Seeding with the width gives the same rows on every run and for both modules.
        std::mt19937 random(static_cast<uint32_t>(width));

        TestBitmap source;
        source.descriptor.width = width;
        source.descriptor.height = height;
        source.descriptor.orientation = ORIENTATION_TOP_FIRST;
        source.rowBytes = stride;
        for (int32_t r = 0; r < height; ++r) {
            std::vector<uint8_t> row(static_cast<size_t>(stride));
            // The random bytes also fill the padding up to the stride, which need not survive the
            // trip, so whole rows cannot be compared.
            for (auto& byte : row) byte = static_cast<uint8_t>(random());
            source.rows.push_back(row);
        }
        // Entry i has level i, so looking a grey sample up in this palette leaves its value
        // unchanged.
        for (int i = 0; i < 256; ++i) {
            auto level = static_cast<uint8_t>(i);
            source.palette.push_back({level, level, level, 0});
        }
        source.descriptor.colorCount = 256;

        SaveRequest save{};
        save.fileName = "round.pnm";
        save.bitmap = &source.descriptor;
        save.requestedBitsPerPixel = form.bitsPerPixel;
        save.requestedFormat = form.fileFormat;
        save.prepareRows = testkernel::testPrepareRows;
        save.fetchRows = testkernel::testFetchRows;
        save.finishRows = testkernel::testFinishRows;
        ASSERT_EQ(module.save(&save), STATUS_SUCCESS) << form.name << " width " << width;

        TestBitmap target;
        target.rowBytes = stride;
        LoadOptions options{};
        LoadRequest load{};
        load.fileName = "round.pnm";
        load.bitmap = &target.descriptor;
        load.rowSink = testkernel::testRowSink;
        load.loadOptions = &options;
        ASSERT_EQ(module.load(&load), STATUS_SUCCESS) << form.name << " width " << width;
        // This has to stop the test on a mismatch, because the loop below indexes the loaded rows
        // up to the height.
        ASSERT_EQ(target.rows.size(), static_cast<size_t>(height));

        const size_t bytes = meaningfulBytes(form, width);
        const int32_t tailBits = form.bitsPerPixel == 1 ? width % 8 : 0;
        // The mask keeps the leftmost tailBits bits: for width 13, 0xFF00 >> 5 is 0x7F8, cut to
        // 0xF8, the top five bits.
        const auto tailMask = static_cast<uint8_t>(0xFF00u >> tailBits);
        for (int32_t r = 0; r < height; ++r) {
            const auto& saved = source.rows[static_cast<size_t>(r)];
            const auto& loaded = target.rows[static_cast<size_t>(r)];
            EXPECT_EQ(std::memcmp(saved.data(), loaded.data(), bytes), 0)
                << form.name << " width " << width << " row " << r;
            // With no tail bits, index bytes may lie past the end of the row, as at width 64 with
            // its 8 row bytes.
            if (tailBits != 0) {
                EXPECT_EQ(saved[bytes] & tailMask, loaded[bytes] & tailMask)
                    << form.name << " width " << width << " row " << r;
            }
        }
        // Checked after both calls, so a block or handle left over from either the save or the
        // load fails this width.
        EXPECT_EQ(kernel().blocksHeld(), 0);
        EXPECT_EQ(kernel().handlesOpen(), 0);
        EXPECT_EQ(kernel().misuse, 0);
        EXPECT_EQ(kernel().guardDamage, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, RoundTrip,
                         ::testing::Combine(::testing::ValuesIn(bothModules()), ::testing::ValuesIn(kForms)),
                         [](const auto& info) {
                             // Yields names such as static_P1; gtest needs them unique and made of
                             // letters, digits and underscores.
                             return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
