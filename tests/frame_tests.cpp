// The stage protocol's default answers, the stride rule and the module entry.
#include <gtest/gtest.h>

#include <cstring>

#include "frame/stage_protocol.h"
#include "tests/module_under_test.h"

namespace {

// The codes 0, 19 and -1 lie on either side of the range 1 to 18. The word starts at 77 so that
// any store through the pointer would show; an unknown stage must leave its argument alone.
TEST(DefaultStage, AnswersZeroOutsideTheStageRange) {
    for (StageCode code : {0, 19, -1}) {
        int32_t word = 77;
        EXPECT_EQ(defaultStage(nullptr, code, 0, &word), STATUS_UNKNOWN_STAGE) << code;
        EXPECT_EQ(word, 77);
    }
}

TEST(DefaultStage, AnswersSuccessForStagesWithoutEffect) {
    // Of the codes 1 to 18 this list leaves out 3 to 7, which are refused in the next test, and 8
    // and 10.
    for (StageCode code : {1, 2, 9, 11, 12, 13, 14, 15, 16, 17, 18}) {
        FormatDescriptor descriptor{};
        // The pointer aims at a field inside the descriptor, so a store to that field shows up in
        // the comparison with a zeroed descriptor below.
        EXPECT_EQ(defaultStage(nullptr, code, 0, &descriptor.scratchSize), STATUS_SUCCESS) << code;
        FormatDescriptor cleared{};
        EXPECT_EQ(std::memcmp(&descriptor, &cleared, sizeof descriptor), 0) << code;
    }
}

TEST(DefaultStage, RefusesTheFormatStages) {
    for (StageCode code : {3, 4, 5, 6, 7}) {
        FormatDescriptor descriptor{};
        EXPECT_EQ(defaultStage(nullptr, code, 0, &descriptor), ERR_FILE_FORMAT) << code;
    }
}

TEST(DefaultStage, PaletteStageDependsOnDepth) {
    struct Case {
        int32_t bitsPerPixel;
        StatusCode answer;
        int32_t entryCount;
    };
    // A depth of 24 succeeds and sets the entry count to 0. Depths 8 and 1 need a palette, so the
    // default refuses them and leaves the count at 42.
    for (Case c : {Case{24, STATUS_SUCCESS, 0}, Case{8, ERR_FILE_FORMAT, 42}, Case{1, ERR_FILE_FORMAT, 42}}) {
        FormatDescriptor descriptor{};
        descriptor.bitsPerPixel = c.bitsPerPixel;
        PaletteRequest request{};
        request.descriptor = &descriptor;
        request.entryCount = 42;
        EXPECT_EQ(defaultStage(nullptr, STAGE_READ_PALETTE, 0, &request), c.answer);
        EXPECT_EQ(request.entryCount, c.entryCount);
    }
}

// The variable starts at 0, so the 1 can only come from the call.
TEST(DefaultStage, PaletteFirstStoresOne) {
    int32_t paletteFirst = 0;
    EXPECT_EQ(defaultStage(nullptr, STAGE_PALETTE_FIRST, 0, &paletteFirst), STATUS_SUCCESS);
    EXPECT_EQ(paletteFirst, 1);
}

TEST(Stride, PadsRowsToWholeWords) {
    struct Case {
        int32_t bitsPerPixel, width, stride;
    };
    // The bits of a row are rounded up to whole 32-bit words. One bit per pixel at width 33 needs
    // two words, so 8 bytes; 24 bits at width 3 makes 72 bits, three words, 12 bytes. Width 640 at
    // 24 bits fills 480 words exactly and gets no padding, and width 0 gives 0.
    for (Case c : {Case{1, 1, 4}, Case{1, 33, 8}, Case{8, 5, 8}, Case{24, 3, 12}, Case{24, 640, 1920},
                   Case{1, 0, 0}, Case{8, 0, 0}, Case{24, 0, 0}}) {
        EXPECT_EQ(computeStride(c.bitsPerPixel, c.width), c.stride) << c.bitsPerPixel << "x" << c.width;
    }
}

class ModuleEntry : public ::testing::TestWithParam<ModuleUnderTest> {};

TEST_P(ModuleEntry, AnswersOneForEveryReason) {
    for (uint32_t reason : {MODULE_PROCESS_ATTACH, MODULE_THREAD_ATTACH, MODULE_THREAD_DETACH,
                            MODULE_PROCESS_DETACH}) {
        EXPECT_EQ(GetParam().moduleEntry(nullptr, reason, nullptr), 1) << reason;
    }
}

INSTANTIATE_TEST_SUITE_P(Modules, ModuleEntry, ::testing::ValuesIn(bothModules()),
                         moduleName);

}  // namespace
