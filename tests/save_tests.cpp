// fltSave end to end, through the static library and the built plug-in, and
// the save driver's stage order and failure paths through recording stages.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <tuple>
#include <vector>

#include "frame/drivers.h"
#include "tests/module_under_test.h"
#include "tests/test_kernel.h"

namespace {

using testkernel::Fault;
using testkernel::FaultKind;
using testkernel::kernel;
using testkernel::TestBitmap;

using Bytes = std::vector<uint8_t>;

// Building from the byte range keeps zero bytes, which binary pixel data may contain.
std::string text(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

PaletteEntry grey(uint8_t level) {
    return PaletteEntry{level, level, level, 0};
}

// A bitmap and a request to save it with the test kernel's callbacks.
struct SaveSetup {
    TestBitmap bitmap;
    SaveRequest request{};

    // Builds a request that succeeds as it stands, which tests then bend. The request points into
    // this object's own bitmap, and the kernel knows that bitmap by its address, so a setup has to
    // stay where it was built.
    SaveSetup(int32_t format, int32_t depth, int32_t width, int32_t height) {
        bitmap.descriptor.width = width;
        bitmap.descriptor.height = height;
        bitmap.descriptor.orientation = ORIENTATION_TOP_FIRST;
        bitmap.rowBytes = computeStride(depth, width);
        // Row 0 is filled with ones, row 1 with twos and so on, so rows can be told apart even
        // where a test sets no pixels.
        for (int32_t row = 0; row < height; ++row)
            bitmap.rows.push_back(Bytes(static_cast<size_t>(bitmap.rowBytes), static_cast<uint8_t>(row + 1)));
        request.fileName = "out.pnm";
        request.bitmap = &bitmap.descriptor;
        request.requestedBitsPerPixel = depth;
        request.requestedFormat = format;
        // The flag and callback values differ from one another so that a swapped or dropped
        // argument shows in the log.
        request.saveFlags = 0x40;
        request.callbackData1 = 0x11;
        request.callbackData2 = 0x22;
        request.prepareRows = testkernel::testPrepareRows;
        request.finishRows = testkernel::testFinishRows;
        request.fetchRows = testkernel::testFetchRows;
    }

    // Keeps colorCount in step with the palette, since the module learns the size from the
    // descriptor alone.
    void setPalette(std::vector<PaletteEntry> palette) {
        bitmap.palette = std::move(palette);
        bitmap.descriptor.colorCount = static_cast<int32_t>(bitmap.palette.size());
    }

    // Rows as given, padded with `pad` to the stride.
    void setRows(std::vector<Bytes> rows, uint8_t pad = 0) {
        // The resize also cuts a row that is longer than the stride.
        for (auto& row : rows) row.resize(static_cast<size_t>(bitmap.rowBytes), pad);
        bitmap.rows = std::move(rows);
    }

    // Gives an empty string when the file was never created, so a save that failed before the open
    // compares equal to "".
    std::string file() const { return kernel().fileText("out.pnm"); }
};

// Guards are examined when a block is freed, so the damage count is complete only together with
// the check that no block is still held.
void expectNothingHeld() {
    EXPECT_EQ(kernel().blocksHeld(), 0);
    EXPECT_EQ(kernel().handlesOpen(), 0);
    EXPECT_EQ(kernel().misuse, 0);
    EXPECT_EQ(kernel().guardDamage, 0);
}

// The log position of the nth call of an operation, or of the nth stage call
// of a given code; -1 when there is none.
int position(const std::string& operation, int nth = 1, int32_t stage = 0) {
    const auto& log = kernel().log;
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i].operation != operation) continue;
        // Calls of other stages are skipped before nth is counted down, so nth counts matches
        // only. The first argument of a "stage" entry is its stage code.
        if (stage != 0 && log[i].args[0] != stage) continue;
        if (--nth == 0) return static_cast<int>(i);
    }
    return -1;
}

int stageCalls(int32_t stage) {
    int count = 0;
    for (const auto& call : kernel().calls("stage")) count += call.args[0] == stage ? 1 : 0;
    return count;
}

// The second logged argument of a fetch is the row number, so this lists rows in the order the
// driver asked for them.
std::vector<int64_t> fetchedRowNumbers() {
    std::vector<int64_t> rows;
    for (const auto& call : kernel().calls("fetch")) rows.push_back(call.args[1]);
    return rows;
}

// Runs stages through the recording dispatcher, except that a fault on
// "stageN" answers stage N with the fault's value; logs the end row of every
// stage 7 and the context of every stage. ScratchBytes is what stage 2 asks for.
template <int32_t ScratchBytes>
StatusCode scriptedSaveStage(void* context, StageCode stage, int32_t file, void* argument) {
    // Context, end row and extra go into the log under names of their own, so stageSequence, which
    // reads just the "stage" entries, is not disturbed by them.
    kernel().record("context", {static_cast<int64_t>(reinterpret_cast<uintptr_t>(context))}, 0);
    if (stage == STAGE_WRITE_ROWS) kernel().record("endRow", {static_cast<RowRequest*>(argument)->endRow}, 0);
    if (stage == STAGE_WRITE_PALETTE)
        kernel().record("saveExtra", {static_cast<int64_t>(static_cast<SaveExtraRequest*>(argument)->saveExtra)}, 0);
    // Calls are counted separately for each stage number: a fault on "stage7" with call number 2
    // would hit the second row, however many other stages ran before it.
    const Fault* fault = kernel().nextFault("stage" + std::to_string(stage));
    if (fault != nullptr) {
        // A faulted stage is logged like a real one, but the module's own stage code does not run.
        kernel().record("stage", {stage, file}, fault->value);
        return fault->value;
    }
    // The size is written before the real dispatcher runs; the driver then allocates that many
    // bytes as its scratch block. With ScratchBytes at 0 the argument is left alone.
    if (stage == STAGE_SAVE_SCRATCH && ScratchBytes != 0) *static_cast<int32_t*>(argument) = ScratchBytes;
    return testkernel::recordingSaveStage(context, stage, file, argument);
}

// Takes ints so that tables can list plain numbers without a cast for each byte.
Bytes bytesOf(std::initializer_list<int> values) {
    Bytes out;
    for (int value : values) out.push_back(static_cast<uint8_t>(value));
    return out;
}

// What krnOpen with 0x102 does to an existing file is the kernel's affair:
// every save runs against a kernel that empties it and one that keeps it.
class Save : public ::testing::TestWithParam<std::tuple<ModuleUnderTest, bool>> {
protected:
    void SetUp() override { resetKernel(); }
    // A reset puts truncateOnCreate back to its default, so it has to be set again after each one.
    // Tests that loop over cases must call this and not kernel().reset().
    void resetKernel() {
        kernel().reset();
        kernel().truncateOnCreate = emptying();
    }
    bool emptying() const { return std::get<1>(GetParam()); }
    // Goes through the module's entry point, so the stages run are the module's own and leave no
    // "stage" entries in the log.
    StatusCode save(SaveSetup* setup) { return std::get<0>(GetParam()).save(&setup->request); }
};

// The suffix keeps the names unique, since each module appears twice, once for each kind of
// kernel.
std::string saveName(const ::testing::TestParamInfo<std::tuple<ModuleUnderTest, bool>>& info) {
    return std::get<0>(info.param).name + (std::get<1>(info.param) ? "_EmptyingKernel" : "_KeepingKernel");
}

// One pixel format with its palette, its rows without padding, and the complete file expected from
// them.
struct FormCase {
    const char* name;
    int32_t format, depth;
    std::vector<PaletteEntry> palette;
    std::vector<Bytes> rows;  // two rows of three pixels
    std::string bytes;
};

// Bitmap bits are inverted on the way out: 0xA0 starts with 1 0 1 and becomes the text 0 1 0, or
// the byte 0x5F with its unused bits inverted too. Grey samples are written as they stand, not
// looked up in the palette, which supplies just the maximum: 200 in P2. For colour the maximum
// comes from the pixels, so the single 200 in the last P6 row sets the header.
const FormCase kForms[] = {
    {"P1", FMT_PBM_ASCII, 1, {}, {{0xA0}, {0x40}}, "P1\n# Vesperidon\n3 2\n0 1 0 1 0 1 "},
    {"P4", FMT_PBM_BINARY, 1, {}, {{0xA0}, {0x40}}, "P4\n# Vesperidon\n3 2\n\x5F\xBF"},
    {"P2", FMT_PGM_ASCII, 8, {grey(0), grey(100), grey(200)}, {{0, 1, 2}, {2, 2, 1}},
     "P2\n# Vesperidon\n3 2\n200\n0 1 2 2 2 1 "},
    {"P5", FMT_PGM_BINARY, 8, {grey(0), grey(255)}, {{0, 15, 7}, {1, 2, 3}},
     "P5\n# Vesperidon\n3 2\n255\n" + text(bytesOf({0, 15, 7, 1, 2, 3}))},
    {"P3", FMT_PPM_ASCII, 24, {}, {{255, 0, 0, 0, 128, 64, 1, 2, 3}, {9, 8, 7, 6, 5, 4, 3, 2, 1}},
     "P3\n# Vesperidon\n3 2\n255\n255 0 0 0 128 64 1 2 3 9 8 7 6 5 4 3 2 1 "},
    {"P6", FMT_PPM_BINARY, 24, {}, {{10, 20, 30, 40, 50, 60, 70, 80, 90}, {1, 2, 3, 4, 5, 6, 7, 8, 200}},
     "P6\n# Vesperidon\n3 2\n200\n" +
         text(bytesOf({10, 20, 30, 40, 50, 60, 70, 80, 90, 1, 2, 3, 4, 5, 6, 7, 8, 200}))},
};

TEST_P(Save, WritesEveryFormByteExact) {
    for (const FormCase& c : kForms) {
        resetKernel();
        SaveSetup setup(c.format, c.depth, 3, 2);
        setup.setPalette(c.palette);
        // A pad byte of 0xFB taken for a sample would also raise P6's maximum from 200 to 251.
        setup.setRows(c.rows, 0xFB);  // the padding counts for nothing
        EXPECT_EQ(save(&setup), STATUS_SUCCESS) << c.name;
        EXPECT_EQ(setup.file(), c.bytes) << c.name;
        EXPECT_EQ(kernel().count("finish"), 1) << c.name;
        expectNothingHeld();
    }
}

TEST_P(Save, CallsTheKernelInOrderWithItsArguments) {
    SaveSetup setup(FMT_PGM_BINARY, 8, 3, 2);
    // The prepare callback ORs this into the flags, so 0x40 goes in and 0x140 must reach the
    // fetches, the finish call and the caller's request.
    setup.bitmap.prepareFlagsOut = 0x100;
    ASSERT_EQ(save(&setup), STATUS_SUCCESS);

    std::vector<std::string> order;
    // Writes, seeks and palette reads are left out, which leaves the order in which resources are
    // taken and given back: the work buffer is allocated first and freed last, and the file is
    // closed before the finish callback.
    for (const auto& call : kernel().log)
        if (call.operation != "krnWrite" && call.operation != "krnSeek" && call.operation != "krnGetPalette")
            order.push_back(call.operation);
    EXPECT_EQ(order, (std::vector<std::string>{"krnAlloc", "prepare", "krnOpen", "fetch", "fetch",
                                               "krnClose", "finish", "krnFree"}));
    EXPECT_EQ(kernel().calls("krnAlloc")[0].args[0], 3);  // the work buffer, rowBufferSize bytes
    EXPECT_EQ(kernel().calls("krnOpen")[0].args, (std::vector<int64_t>{0x102, 0x80}));
    // Logged as depth, flags on entry, lines per strip and the two callback values. The flags are
    // still 0x40 because they are noted before the callback adds its own.
    EXPECT_EQ(kernel().calls("prepare")[0].args, (std::vector<int64_t>{8, 0x40, 1, 0x11, 0x22}));
    auto fetches = kernel().calls("fetch");
    ASSERT_EQ(fetches.size(), 2u);
    // 0x5C and 0x5E are the context and extra that the prepare callback handed out; the driver
    // must pass them on untouched, one row at a time.
    for (int64_t row = 0; row < 2; ++row)
        EXPECT_EQ(fetches[static_cast<size_t>(row)].args, (std::vector<int64_t>{0x5C, row, 1, 0x140, 0x11, 0x22, 0x5E}));
    // The third value is 1 when the buffer pointer is still set, so finish gets the buffer that
    // prepare lent.
    EXPECT_EQ(kernel().calls("finish")[0].args, (std::vector<int64_t>{0x5C, 0x140, 1, 0x5E}));
    EXPECT_EQ(setup.request.saveFlags, 0x140u);
    expectNothingHeld();
}

TEST_P(Save, FetchesBottomUpWhenTheBitmapIsStoredSo) {
    // Zero stands for an orientation that is neither constant; it is expected to behave as top
    // first.
    for (int32_t orientation : {ORIENTATION_BOTTOM_FIRST, ORIENTATION_TOP_FIRST, 0}) {
        resetKernel();
        SaveSetup setup(FMT_PGM_BINARY, 8, 1, 3);
        setup.setPalette({grey(255)});
        setup.setRows({{10}, {20}, {30}});
        setup.bitmap.descriptor.orientation = orientation;
        ASSERT_EQ(save(&setup), STATUS_SUCCESS);
        bool bottomUp = orientation == ORIENTATION_BOTTOM_FIRST;
        EXPECT_EQ(fetchedRowNumbers(), bottomUp ? (std::vector<int64_t>{2, 1, 0}) : (std::vector<int64_t>{0, 1, 2}));
        // At width 1 a pixel row is one byte, so the last three bytes are the three rows: 10, 20,
        // 30 or the reverse.
        std::string pixels = setup.file().substr(setup.file().size() - 3);
        EXPECT_EQ(pixels, bottomUp ? "\x1E\x14\x0A" : "\x0A\x14\x1E") << orientation;
        expectNothingHeld();
    }
}

TEST_P(Save, HeightZeroWritesTheHeaderOnly) {
    SaveSetup setup(FMT_PPM_BINARY, 24, 3, 0);
    ASSERT_EQ(save(&setup), STATUS_SUCCESS);
    // With no samples the maximum would be 0, and the header carries 1 instead, spelled with three
    // digits.
    EXPECT_EQ(setup.file(), "P6\n# Vesperidon\n3 0\n001\n");
    EXPECT_EQ(kernel().count("fetch"), 0);
    EXPECT_EQ(kernel().count("finish"), 1);
    expectNothingHeld();
}

// Covers both sources of the maximum: all-zero pixels for colour, and a black or empty palette for
// grey. In either case 0 is replaced by 001.
TEST_P(Save, FinishedFilesNeverCarryTheMaximumZero) {
    struct Case {
        int32_t format, depth, width, height;
        std::vector<PaletteEntry> palette;
        std::string header;
    };
    for (const Case& c : {Case{FMT_PPM_BINARY, 24, 2, 1, {}, "P6\n# Vesperidon\n2 1\n001\n"},
                          Case{FMT_PPM_ASCII, 24, 1, 2, {}, "P3\n# Vesperidon\n1 2\n001\n"},
                          Case{FMT_PGM_ASCII, 8, 2, 1, {grey(0), grey(0)}, "P2\n# Vesperidon\n2 1\n001\n"},
                          Case{FMT_PGM_BINARY, 8, 2, 1, {}, "P5\n# Vesperidon\n2 1\n001\n"}}) {
        resetKernel();
        SaveSetup setup(c.format, c.depth, c.width, c.height);
        setup.setPalette(c.palette);
        // The setup fills row 0 with ones, which would give a colour maximum of 1 and let the
        // first case pass without the replacement being tested.
        for (auto& row : setup.bitmap.rows) std::fill(row.begin(), row.end(), 0);
        ASSERT_EQ(save(&setup), STATUS_SUCCESS) << c.header;
        EXPECT_EQ(setup.file().substr(0, c.header.size()), c.header);
        expectNothingHeld();
    }
}

// A prepare callback that only adds a flag and fails: it sets no buffer, context or extra.
// Callbacks are named functions, so they carry the boundary's calling convention.
int32_t PNM_CALL prepareSettingOnlyAFlag(BitmapDescriptor*, uintptr_t*, int32_t, uint32_t* flags,
                                         uint8_t**, int32_t, uintptr_t, uintptr_t, uintptr_t*) {
    *flags |= 0x200;
    // The callbacks report success as 1, so 0 ends the save, and the same 0 comes back as the
    // save's result.
    return 0;
}

// Finish is owed once prepare has been called, whatever prepare returned. It must then see zeros
// for context, buffer and extra, not leftovers, and flags of 0x40 | 0x200 = 0x240.
TEST_P(Save, PrepareCallbackThatSetsNothingHandsZerosToFinish) {
    SaveSetup setup(FMT_PPM_BINARY, 24, 2, 2);
    setup.request.prepareRows = prepareSettingOnlyAFlag;
    EXPECT_EQ(save(&setup), 0);
    EXPECT_EQ(kernel().calls("finish")[0].args, (std::vector<int64_t>{0, 0x240, 0, 0}));
    EXPECT_EQ(setup.request.saveFlags, 0x240u);
    EXPECT_EQ(kernel().count("krnOpen"), 0);
    expectNothingHeld();
}

// One row of the failure table. Faults on "stageN" need the scripted
// dispatcher; the others run through fltSave as well.
struct FailureCase {
    // The fields up to finishCalls describe the fault and the expected outcome; the defaulted ones
    // alter the setup. finishCalls also serves as the expected number of prepare calls, because
    // the two must pair up.
    const char* name;
    std::vector<Fault> faults;
    StatusCode result;
    std::vector<int32_t> stages;
    int finishCalls;
    int32_t format = FMT_PPM_BINARY;
    int32_t depth = 24;
    bool noFileName = false;
    bool prepareLendsNoBuffer = false;
};

void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.name;
}

// A search from position 0 tests for the prefix. The module's own dispatcher never asks for
// "stageN" faults, so such a case run through the entry point would simply succeed.
bool needsScriptedStages(const FailureCase& c) {
    for (const Fault& fault : c.faults)
        if (fault.operation.rfind("stage", 0) == 0) return true;
    return false;
}

// Applies to the first run of the stage only; a later run of the same stage behaves normally.
Fault stageAnswers(int32_t stage, int32_t value) {
    return {"stage" + std::to_string(stage), 1, FaultKind::Result, value};
}

// Stage 7 appears twice because the table's bitmaps have two rows. Stage 9 comes before the rows
// by default.
const std::vector<int32_t> kRowsStages = {2, 14, 10, 4, 5, 9, 17, 7, 7, 18, 12};
// When stage 10 answers 1, stage 9 moves behind the rows and stage 18.
const std::vector<int32_t> kPaletteLastStages = {2, 14, 10, 4, 5, 17, 7, 7, 18, 9, 12};

// For the default colour format the writes count as 1 for the header, 2 and 3 for the rows and 4
// for the header rewritten with the real maximum. A failure in the last row's stage, rewrite
// included, means stage 18 is not reached. Stage 12 runs in each case that gets past stage 2.
// Finish is expected once prepare was called, even if prepare failed, and not when the work buffer
// was refused before it.
const FailureCase kFailures[] = {
    {"NoFileName", {}, ERR_NO_FILENAME, {}, 0, FMT_PPM_BINARY, 24, true},
    {"ScratchStageFails", {stageAnswers(2, -3)}, -3, {2}, 0},
    {"FormatRefused", {}, ERR_BITS_PER_PIXEL, {2, 14, 10, 4, 12}, 0, FMT_PPM_BINARY, 8},
    {"PaletteReadFails", {{"krnGetPalette", 1, FaultKind::Result, -4}}, -4, {2, 14, 10, 4, 12}, 0,
     FMT_PGM_BINARY, 8},
    {"WorkBufferRefused", {{"krnAlloc", 1, FaultKind::Fail}}, ERR_NO_MEMORY, {2, 14, 10, 4, 12}, 0},
    {"PrepareFails", {{"prepare", 1, FaultKind::Result, 0}}, 0, {2, 14, 10, 4, 12}, 1},
    {"PrepareFailsWithItsCode", {{"prepare", 1, FaultKind::Result, -30}}, -30, {2, 14, 10, 4, 12}, 1},
    {"PrepareLendsNoBuffer", {}, ERR_NO_MEMORY, {2, 14, 10, 4, 12}, 1, FMT_PPM_BINARY, 24, false, true},
    {"OpenFails", {{"krnOpen", 1, FaultKind::Fail}}, ERR_FILE_OPEN, {2, 14, 10, 4, 12}, 1},
    {"HeaderFails", {{"krnWrite", 1, FaultKind::Short, 3}}, ERR_NO_MEMORY, {2, 14, 10, 4, 5, 12}, 1},
    {"HeaderSeekFails", {{"krnSeek", 1, FaultKind::Fail}}, ERR_NO_MEMORY, {2, 14, 10, 4, 5, 12}, 1},
    {"PaletteBeforeRowsFails", {stageAnswers(9, -6)}, -6, {2, 14, 10, 4, 5, 9, 12}, 1},
    {"FetchFailsOnSecondRow", {{"fetch", 2, FaultKind::Result, -20}}, -20,
     {2, 14, 10, 4, 5, 9, 17, 7, 12}, 1},
    {"EncoderFails", {{"krnWrite", 2, FaultKind::Short, 1}}, ERR_FILE_WRITE, {2, 14, 10, 4, 5, 9, 17, 7, 12}, 1},
    {"HeaderRewriteFails", {{"krnWrite", 4, FaultKind::Short, 1}}, ERR_FILE_WRITE,
     {2, 14, 10, 4, 5, 9, 17, 7, 7, 12}, 1},
    {"PaletteAfterRowsFails", {stageAnswers(10, 1), stageAnswers(9, -6)}, -6, kPaletteLastStages, 1},
    {"Success", {}, STATUS_SUCCESS, kRowsStages, 1},
    {"SuccessWithPaletteAfterRows", {stageAnswers(10, 1)}, STATUS_SUCCESS, kPaletteLastStages, 1},
    {"IgnoredStageResults", {stageAnswers(14, -2), stageAnswers(17, -2), stageAnswers(18, -2), stageAnswers(12, -2)},
     STATUS_SUCCESS, kRowsStages, 1},
};

// Call this after the kernel reset, which would clear the faults. It returns the setup so that the
// call can sit inside the save expression.
SaveSetup* failureSetup(const FailureCase& c, SaveSetup* setup, int allocShift) {
    kernel().faults = c.faults;
    // A scratch block takes the first krnAlloc, so a fault meant for the work buffer has to move
    // from call 1 to call 2; allocShift says by how much.
    for (Fault& fault : kernel().faults)
        if (fault.operation == "krnAlloc") fault.callNumber += allocShift;
    if (c.noFileName) setup->request.fileName = nullptr;
    setup->bitmap.prepareSetsBuffer = !c.prepareLendsNoBuffer;
    setup->setPalette({grey(10), grey(20)});
    return setup;
}

class SaveFailure : public ::testing::TestWithParam<FailureCase> {
protected:
    void SetUp() override { kernel().reset(); }

    void expectStagesAndRelease(StageDispatcher dispatch, int allocShift) {
        const FailureCase& c = GetParam();
        kernel().reset();
        SaveSetup setup(c.format, c.depth, 3, 2);
        StatusCode result = runSave(&failureSetup(c, &setup, allocShift)->request, dispatch);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(testkernel::stageSequence(), c.stages);
        EXPECT_EQ(kernel().count("finish"), c.finishCalls);
        EXPECT_EQ(kernel().count("prepare"), c.finishCalls);
        // The context handed to each stage must be the address of the caller's request.
        for (const auto& call : kernel().calls("context"))
            EXPECT_EQ(call.args[0], static_cast<int64_t>(reinterpret_cast<uintptr_t>(&setup.request)));
        expectNothingHeld();

        int endStage = position("stage", 1, STAGE_END_SAVE);
        // A list with no stage or only stage 2 means that the save ended before the end stage was
        // owed, so none may run and there is no position left to compare.
        bool pastScratch = c.stages.size() > 1;
        EXPECT_EQ(stageCalls(STAGE_END_SAVE), pastScratch ? 1 : 0);
        if (!pastScratch) return;
        int64_t endStageFile = kernel().log[endStage].args[1];
        int close = position("krnClose");
        int finish = position("finish");
        if (result == STATUS_SUCCESS) {
            // With the open file, before it is closed; finish after the close.
            EXPECT_NE(endStageFile, 0);
            EXPECT_LT(endStage, close);
            EXPECT_LT(close, finish);
        } else {
            // Without a file, after everything else was released.
            EXPECT_EQ(endStageFile, 0);
            // Some failures come before the file is open, or at the open itself, and then there is
            // no close to place.
            if (close >= 0) {
                EXPECT_LT(close, finish);
            }
            // Also holds when finish never ran, since its position is then -1.
            EXPECT_LT(finish, endStage);
            int workBufferFree = position("krnFree", 1);
            // Prepare comes after the work buffer's allocation, so a finish call proves that the
            // buffer existed and that the first free is its own. Without one, the first free may
            // be the scratch block, which goes after the end stage.
            if (finish >= 0) {
                EXPECT_LT(workBufferFree, endStage);
            }
        }
    }
};

TEST_P(SaveFailure, RunsItsStagesAndReleasesEverything) {
    expectStagesAndRelease(scriptedSaveStage<0>, 0);
}

// Repeats the table with stage 2 asking for 64 bytes, so each failure path has one more block to
// release.
TEST_P(SaveFailure, ReleasesTheScratchBlockToo) {
    const FailureCase& c = GetParam();
    expectStagesAndRelease(scriptedSaveStage<64>, 1);
    bool scratchAllocated = c.stages.size() > 1;
    int blocksGiven = 0;
    // A refused allocation is logged with result 0 and owes no free.
    for (const auto& call : kernel().calls("krnAlloc")) blocksGiven += call.result != 0 ? 1 : 0;
    EXPECT_EQ(blocksGiven, kernel().count("krnFree"));
    if (scratchAllocated) {
        // The work buffers in this table are at most 9 bytes, three colour pixels, so 64
        // identifies the scratch block in both logs.
        EXPECT_EQ(kernel().calls("krnAlloc")[0].args[0], 64);
        EXPECT_EQ(kernel().calls("krnFree").back().args[0], 64);  // released last
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SaveFailure, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(Save, FailuresThroughTheEntryPointReleaseEverything) {
    for (const FailureCase& c : kFailures) {
        // Stage order cannot be checked here; results, callback counts and releases still are.
        if (needsScriptedStages(c)) continue;
        resetKernel();
        SaveSetup setup(c.format, c.depth, 3, 2);
        EXPECT_EQ(save(failureSetup(c, &setup, 0)), c.result) << c.name;
        EXPECT_EQ(kernel().count("finish"), c.finishCalls) << c.name;
        EXPECT_EQ(kernel().count("prepare"), c.finishCalls) << c.name;
        expectNothingHeld();
    }
}

TEST_P(Save, FailedFetchLeavesTheHeaderAndTheFirstRow) {
    SaveSetup setup(FMT_PGM_BINARY, 8, 2, 3);
    setup.setPalette({grey(255)});
    setup.setRows({{1, 2}, {3, 4}, {5, 6}});
    // The header and row 0 are already in the file when the second fetch fails, and the save does
    // not take them back.
    kernel().faults.push_back({"fetch", 2, FaultKind::Result, -20});
    EXPECT_EQ(save(&setup), -20);
    EXPECT_EQ(setup.file(), "P5\n# Vesperidon\n2 3\n255\n\x01\x02");
    expectNothingHeld();
}

// The module never empties a file itself: over a longer one, its bytes
// stand first and the old tail stays unless the kernel emptied the file.
TEST_P(Save, OverALongerFileOnlyAKernelThatEmptiesItDropsTheOldTail) {
    // Must be longer than each expected file, so that some old tail is left to look for.
    const std::string old(200, 'o');
    for (const FormCase& c : kForms) {
        resetKernel();
        kernel().addFile("out.pnm", old);
        SaveSetup setup(c.format, c.depth, 3, 2);
        setup.setPalette(c.palette);
        setup.setRows(c.rows);
        ASSERT_EQ(save(&setup), STATUS_SUCCESS) << c.name;
        EXPECT_EQ(setup.file(), emptying() ? c.bytes : c.bytes + old.substr(c.bytes.size())) << c.name;
        expectNothingHeld();
    }
}

// Pairs each module with both settings of truncateOnCreate.
INSTANTIATE_TEST_SUITE_P(Modules, Save, ::testing::Combine(::testing::ValuesIn(bothModules()), ::testing::Bool()),
                         saveName);

TEST(SaveStages, RunInOrderWithTheFileWhereOneIsOpen) {
    kernel().reset();
    SaveSetup setup(FMT_PPM_ASCII, 24, 2, 3);
    setup.bitmap.descriptor.orientation = ORIENTATION_BOTTOM_FIRST;
    ASSERT_EQ(runSave(&setup.request, scriptedSaveStage<0>), STATUS_SUCCESS);
    EXPECT_EQ(testkernel::stageSequence(), (std::vector<int32_t>{2, 14, 10, 4, 5, 9, 17, 7, 7, 7, 18, 12}));
    int32_t file = static_cast<int32_t>(kernel().calls("krnOpen")[0].result);
    for (const auto& stage : kernel().calls("stage")) {
        // Stages 2, 14, 10 and 4 run before the file is opened and get 0 for it; from stage 5 on
        // the handle is passed, stage 12 included.
        bool withFile = stage.args[0] != 2 && stage.args[0] != 14 && stage.args[0] != 10 && stage.args[0] != 4;
        EXPECT_EQ(stage.args[1], withFile ? file : 0) << "stage " << stage.args[0];
    }
    std::vector<int64_t> endRows;
    for (const auto& call : kernel().calls("endRow")) endRows.push_back(call.args[0]);
    // End rows count upwards by one for each stage 7, even though the bottom-first bitmap is
    // fetched as 2, 1, 0.
    EXPECT_EQ(endRows, (std::vector<int64_t>{1, 2, 3}));
    EXPECT_EQ(fetchedRowNumbers(), (std::vector<int64_t>{2, 1, 0}));
    EXPECT_EQ(kernel().calls("saveExtra")[0].args[0], static_cast<int64_t>(testkernel::TEST_SAVE_EXTRA));
}

TEST(SaveStages, HeightZeroRunsTheRowStagesWithoutFetching) {
    kernel().reset();
    SaveSetup setup(FMT_PBM_BINARY, 1, 8, 0);
    ASSERT_EQ(runSave(&setup.request, scriptedSaveStage<0>), STATUS_SUCCESS);
    // Only stage 7 drops out; the stages around the rows run as usual.
    EXPECT_EQ(testkernel::stageSequence(), (std::vector<int32_t>{2, 14, 10, 4, 5, 9, 17, 18, 12}));
    EXPECT_EQ(kernel().count("fetch"), 0);
}

TEST(SaveStages, RefusedScratchBlockEndsTheSaveAtOnce) {
    kernel().reset();
    SaveSetup setup(FMT_PPM_BINARY, 24, 2, 2);
    // The scratch block is the first allocation, so this refuses it before any other resource is
    // taken.
    kernel().faults.push_back({"krnAlloc", 1, FaultKind::Fail});
    EXPECT_EQ(runSave(&setup.request, scriptedSaveStage<64>), ERR_NO_MEMORY);
    // Not even stage 12 runs, unlike failures after this point.
    EXPECT_EQ(testkernel::stageSequence(), (std::vector<int32_t>{2}));
    EXPECT_EQ(kernel().count("prepare"), 0);
    expectNothingHeld();
}

}  // namespace
