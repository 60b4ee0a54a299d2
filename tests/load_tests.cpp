// fltLoad end to end, through the static library and the built plug-in, and
// the load driver's order of stages and kernel calls through a recording
// dispatcher.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "frame/drivers.h"
#include "tests/module_under_test.h"
#include "tests/test_kernel.h"

namespace {

using testkernel::Fault;
using testkernel::FaultKind;
using testkernel::kernel;
using Bytes = std::vector<uint8_t>;
using Args = std::vector<int64_t>;

// Runs fltLoad on images held by the test kernel and checks the rows delivered, the palette, the
// status and the release of blocks and handles. LoadCall.prepare resets the kernel and builds the
// request; the load then hands its rows to a sink that stores them in the test bitmap and logs
// each call. The Load tests go through the modules under test, while the LoadDriver tests call
// runLoad with dispatchers that record stages, alter their results or answer in their place.
// Faults must be set after prepare, because its reset comes first. The two data values here are
// passed through to the sink and show up in its logged arguments.
constexpr uintptr_t USER_DATA = 0x11;
constexpr uintptr_t CALLBACK_DATA = 0x22;
constexpr int32_t UNSET = 0x7777;

std::string withBytes(const std::string& header, const Bytes& data) {
    return header + std::string(data.begin(), data.end());
}

// A P6 image one pixel wide: row r holds the samples 3r + 1, 3r + 2, 3r + 3.
std::string columnImage(int32_t height, int32_t rowsInFile) {
    // The samples run on across the rows, so a byte tells which row it came from. Passing fewer
    // rows than the height gives a file that ends early: height 3 with 2 rows holds 6 bytes where
    // 9 are promised.
    Bytes data;
    for (int32_t i = 0; i < 3 * rowsInFile; ++i) data.push_back(static_cast<uint8_t>(i + 1));
    return withBytes("P6 1 " + std::to_string(height) + " 255\n", data);
}

// One load request with its bitmap and options. The record bytes are preset,
// so that what the driver must not touch shows.
struct LoadCall {
    testkernel::TestBitmap bitmap;
    LoadOptions options{};
    LoadRequest request{};

    // Can be called again on the same object: the stored rows are cleared and the records preset
    // anew. The request points into this LoadCall, which therefore has to stay in place until the
    // load is over.
    void prepare(const std::string& bytes, int32_t rowBytes, int32_t page = 1) {
        kernel().reset();
        kernel().addFile("image.pnm", bytes);
        bitmap.rows.clear();
        bitmap.rowBytes = rowBytes;
        // The driver has to overwrite these two fields itself; a value left at UNSET would show
        // that it did not.
        bitmap.descriptor.orientation = UNSET;
        bitmap.descriptor.colorOrder = UNSET;
        std::memset(&options, 0xEE, sizeof options);
        options.pageNumber = page;
        std::memset(&request, 0xEE, sizeof request);
        request.fileName = "image.pnm";
        request.bitmap = &bitmap.descriptor;
        request.rowSink = testkernel::testRowSink;
        request.callbackData = CALLBACK_DATA;
        request.userData = USER_DATA;
        request.loadOptions = &options;
    }
};

// Tests that loop over cases call this inside the loop as well, because the next prepare() resets
// the kernel and with it any trace of a block or handle left over.
void expectNothingLeft() {
    EXPECT_EQ(kernel().blocksHeld(), 0);
    EXPECT_EQ(kernel().handlesOpen(), 0);
    EXPECT_EQ(kernel().misuse, 0);
    EXPECT_EQ(kernel().guardDamage, 0);
}

// The callback calls, each as {userData, flags, firstRow, rowCount, callbackData}.
std::vector<Args> sinkCalls() {
    std::vector<Args> out;
    for (const auto& call : kernel().calls("rowSink")) out.push_back(call.args);
    return out;
}

// The order follows the sink's parameters, without the bitmap and row pointers.
Args sinkCall(uint32_t flags, int32_t firstRow, int32_t rowCount) {
    return {USER_DATA, flags, firstRow, rowCount, CALLBACK_DATA};
}

class Load : public ::testing::TestWithParam<ModuleUnderTest> {
protected:
    LoadCall call;
    StatusCode run(const std::string& bytes, int32_t rowBytes, int32_t page = 1) {
        call.prepare(bytes, rowBytes, page);
        return GetParam().load(&call.request);
    }
    void TearDown() override { expectNothingLeft(); }
};

TEST_P(Load, DecodesEveryForm) {
    struct Case {
        std::string file;
        int32_t stride;
        std::vector<Bytes> rows;  // the bytes each row must start with
        int32_t paletteCount;
    };
    // Bilevel bits come out inverted: 01010101 in the file is a row byte of 0xAA, matching a
    // palette whose last entry is white. In the P5 case with maximum 15, the sample 20 is limited
    // to 15, the last of 16 palette entries. The last case has rows of no bytes, which are still
    // delivered.
    const Case cases[] = {
        {"P1 8 2\n01010101\n11110000\n", 4, {{0xAA}, {0x0F}}, 2},
        {withBytes("P4 8 2\n", {0x55, 0xF0}), 4, {{0xAA}, {0x0F}}, 2},
        {"P2 2 2 255\n1 2\n3 4\n", 4, {{1, 2, 0, 0}, {3, 4, 0, 0}}, 256},
        {withBytes("P5 2 2 15\n", {1, 2, 3, 20}), 4, {{1, 2}, {3, 15}}, 16},
        {"P3 1 2 255\n1 2 3\n4 5 6\n", 4, {{1, 2, 3, 0}, {4, 5, 6, 0}}, 0},
        {withBytes("P6 1 2 255\n", {1, 2, 3, 4, 5, 6}), 4, {{1, 2, 3}, {4, 5, 6}}, 0},
        {"P5 0 2 255\n", 0, {{}, {}}, 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_EQ(run(c.file, c.stride), STATUS_SUCCESS);
        ASSERT_EQ(call.bitmap.rows.size(), c.rows.size());
        for (size_t r = 0; r < c.rows.size(); ++r) {
            const Bytes& row = call.bitmap.rows[r];
            // Only the leading bytes listed in the case are compared, so the padding up to the
            // stride is checked just where a case lists it.
            EXPECT_EQ(Bytes(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(c.rows[r].size())), c.rows[r]);
        }
        // The palette call is made for colour images too, with a count of 0.
        EXPECT_EQ(kernel().putPaletteCalls, 1);
        ASSERT_EQ(kernel().putPalette.size(), static_cast<size_t>(c.paletteCount));
        if (c.paletteCount != 0) {
            const PaletteEntry& top = kernel().putPalette.back();
            // Grey levels equal the sample value, so 16 entries end at 15 and 256 end at 255; the
            // bilevel palette ends at 255 instead of 1.
            uint8_t level = c.paletteCount == 2 ? 255 : static_cast<uint8_t>(c.paletteCount - 1);
            EXPECT_EQ(top.red, level);
            EXPECT_EQ(top.green, level);
            EXPECT_EQ(top.blue, level);
        }
        EXPECT_EQ(call.bitmap.descriptor.orientation, ORIENTATION_TOP_FIRST);
        EXPECT_EQ(call.bitmap.descriptor.colorOrder, 0);
        // One strip buffer and one work buffer, also for the image of width 0.
        EXPECT_EQ(kernel().count("krnAlloc"), 2);
        EXPECT_EQ(kernel().count("krnClose"), 1);
        expectNothingLeft();
    }
}

TEST_P(Load, CallsBackOncePerRowWithFirstAndLastFlags) {
    struct Case {
        int32_t height;
        std::vector<Args> calls;
    };
    // The flag 0x04 marks the first call and 0x08 the last, while 0x03 is set on every call. A
    // single row is both, giving 0x0F; of three rows the middle one has 0x03 alone. A height of 0
    // makes no call.
    const Case cases[] = {
        {0, {}},
        {1, {sinkCall(0x0F, 0, 1)}},
        {3, {sinkCall(0x07, 0, 1), sinkCall(0x03, 1, 1), sinkCall(0x0B, 2, 1)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("height " + std::to_string(c.height));
        ASSERT_EQ(run(columnImage(c.height, c.height), 4), STATUS_SUCCESS);
        EXPECT_EQ(sinkCalls(), c.calls);
        ASSERT_EQ(call.bitmap.rows.size(), c.calls.size());
        for (size_t r = 0; r < c.calls.size(); ++r) {
            uint8_t first = static_cast<uint8_t>(3 * r + 1);
            EXPECT_EQ(Bytes(call.bitmap.rows[r].begin(), call.bitmap.rows[r].begin() + 3),
                      (Bytes{first, static_cast<uint8_t>(first + 1), static_cast<uint8_t>(first + 2)}));
        }
        EXPECT_EQ(kernel().putPaletteCalls, 1);
        EXPECT_EQ(kernel().putPalette.size(), 0u);
    }
}

// What the bitmap's row and colour order fields held at each callback call.
std::vector<std::pair<int32_t, int32_t>> fieldsSeen;

// The sink is a plain function, so what it sees goes into a variable outside it, which the test
// clears first. Passing the call on to testRowSink keeps the row stored and the call logged.
int32_t PNM_CALL fieldRecordingSink(uintptr_t userData, BitmapDescriptor* bitmap, uint8_t* rows,
                                    uint32_t flags, int32_t firstRow, int32_t rowCount,
                                    uintptr_t callbackData) {
    fieldsSeen.emplace_back(bitmap->orientation, bitmap->colorOrder);
    return testkernel::testRowSink(userData, bitmap, rows, flags, firstRow, rowCount, callbackData);
}

// Both fields must be valid by the first callback, not merely when the load returns, because a
// sink may read them while it takes the rows.
TEST_P(Load, WritesRowAndColourOrderBeforeTheFirstRow) {
    fieldsSeen.clear();
    call.prepare(columnImage(2, 2), 4);
    call.request.rowSink = fieldRecordingSink;
    ASSERT_EQ(GetParam().load(&call.request), STATUS_SUCCESS);
    using Fields = std::pair<int32_t, int32_t>;
    EXPECT_EQ(fieldsSeen, (std::vector<Fields>{{1, 0}, {1, 0}}));
}

TEST_P(Load, LoadsTheOneImageWhateverPageIsAskedFor) {
    ASSERT_EQ(run(columnImage(1, 1), 4, 2), STATUS_SUCCESS);
    EXPECT_EQ(call.bitmap.rows.size(), 1u);
    // Unlike fltInfo, the load leaves the page number in the options as it was.
    EXPECT_EQ(call.options.pageNumber, 2);
}

TEST_P(Load, ReportsEachFailureAndReleasesEverything) {
    struct Case {
        const char* name;
        std::string file;
        std::vector<Fault> faults;
        StatusCode result;
        size_t rowsTaken;
    };
    const std::string image = columnImage(3, 3);
    // A sink result of 0 or below stops the load and comes back as its status, and the refused row
    // is not counted as taken. ShortBinaryRow holds two whole rows and one byte of the third, so
    // two rows arrive before the error. The first krnAlloc is the strip buffer and the second the
    // work buffer.
    const Case cases[] = {
        {"NullName", image, {}, ERR_NO_FILENAME, 0},
        {"NoSuchFile", "", {}, ERR_FILE_OPEN, 0},
        {"OpenRefused", image, {{"krnOpen", 1, FaultKind::Fail}}, ERR_FILE_OPEN, 0},
        {"OneByteFile", "P", {}, ERR_FILE_FORMAT, 0},
        {"WrongMagic", "GIF89a", {}, ERR_FILE_FORMAT, 0},
        {"StrayLetter", "P6 1x1 255\n", {}, ERR_FILE_FORMAT, 0},
        {"MaximumAbove255", "P5 1 1 256\n\x01", {}, ERR_FILE_FORMAT, 0},
        {"ShortBinaryRow", columnImage(3, 2) + "\x07", {}, ERR_FILE_FORMAT, 2},
        {"ShortAsciiRow", "P2 2 2 255\n1 2\n3", {}, ERR_FILE_FORMAT, 1},
        {"CallbackRefusesFirstRow", image, {{"rowSink", 1, FaultKind::Result, 0}}, 0, 0},
        {"CallbackFailsLastRow", image, {{"rowSink", 3, FaultKind::Result, -33}}, -33, 2},
        {"StripBufferRefused", image, {{"krnAlloc", 1, FaultKind::Fail}}, ERR_NO_MEMORY, 0},
        {"WorkBufferRefused", image, {{"krnAlloc", 2, FaultKind::Fail}}, ERR_NO_MEMORY, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        call.prepare(c.file, 4);
        // An empty string stands for a missing file here: prepare() has added a file without
        // bytes, and removing it makes the open fail.
        if (c.file.empty()) kernel().files.clear();
        if (std::string(c.name) == "NullName") call.request.fileName = nullptr;
        // Set after prepare(), whose reset would otherwise come later than the faults.
        kernel().faults = c.faults;
        EXPECT_EQ(GetParam().load(&call.request), c.result);
        EXPECT_EQ(call.bitmap.rows.size(), c.rowsTaken);
        int opened = 0;
        // A refused open has no handle to close, so closes are matched against successful opens
        // only.
        for (const auto& open : kernel().calls("krnOpen")) opened += open.result != KRN_NO_HANDLE;
        EXPECT_EQ(kernel().count("krnClose"), opened);
        // A null name is refused before the kernel is called at all.
        if (c.result == ERR_NO_FILENAME) { EXPECT_TRUE(kernel().log.empty()); }
        expectNothingLeft();
    }
}

INSTANTIATE_TEST_SUITE_P(Modules, Load, ::testing::ValuesIn(bothModules()), moduleName);

// --- The driver run directly, with dispatchers that record or misbehave. ---

std::vector<int32_t> endRowsSeen;

// Records the end row of every row stage, then runs the stage as usual.
StatusCode endRowRecordingStage(void* context, StageCode stage, int32_t file, void* argument) {
    // For the row stage the argument is a RowRequest; it is read before the stage runs, so this is
    // the value the driver passed in.
    if (stage == STAGE_READ_ROWS) endRowsSeen.push_back(static_cast<RowRequest*>(argument)->endRow);
    return testkernel::recordingLoadStage(context, stage, file, argument);
}

// Runs the stages as usual, then changes what the header stage left.
template <void (*Adjust)(FormatDescriptor*)>
StatusCode adjustedHeaderStage(void* context, StageCode stage, int32_t file, void* argument) {
    // The change is made after the real stage has filled the descriptor and before the driver goes
    // on, so the driver works with sizes that no header in these tests gives.
    StatusCode result = endRowRecordingStage(context, stage, file, argument);
    if (stage == STAGE_READ_HEADER) Adjust(static_cast<FormatDescriptor*>(argument));
    return result;
}

// Answers one stage itself, the others as usual.
template <StageCode Stage, StatusCode Answer>
StatusCode answeringStage(void* context, StageCode stage, int32_t file, void* argument) {
    // Stage and answer are template arguments, so each instance is a function of its own that fits
    // where a dispatcher is expected. The answered stage is recorded by hand to keep it in the
    // stage sequence.
    if (stage != Stage) return testkernel::recordingLoadStage(context, stage, file, argument);
    kernel().record("stage", {stage, file}, Answer);
    return Answer;
}

// A scratch stage that asks for 64 bytes.
StatusCode scratchAskingStage(void* context, StageCode stage, int32_t file, void* argument) {
    if (stage != STAGE_LOAD_SCRATCH) return testkernel::recordingLoadStage(context, stage, file, argument);
    // Recorded here because this stage does not reach recordingLoadStage, and the tests expect it
    // first in the log.
    kernel().record("stage", {stage, file}, STATUS_SUCCESS);
    *static_cast<int32_t*>(argument) = 64;
    return STATUS_SUCCESS;
}

// The log without the reads, stages shown by code and file only.
std::vector<std::string> callsWithoutReads() {
    std::vector<std::string> out;
    for (const auto& call : kernel().log) {
        // Leaving the reads out keeps the expected lists independent of how many reads it takes to
        // get through a header or a row.
        if (call.operation == "krnRead") continue;
        if (call.operation == "stage")
            out.push_back("stage(" + std::to_string(call.args[0]) + ", " + std::to_string(call.args[1]) + ")");
        else
            out.push_back(call.text());
    }
    return out;
}

class LoadDriver : public ::testing::Test {
protected:
    LoadCall call;
    // endRowsSeen outlives a single test, so it is emptied before each one.
    void SetUp() override { endRowsSeen.clear(); }
    void TearDown() override { expectNothingLeft(); }
};

TEST_F(LoadDriver, RunsStagesAndKernelCallsInOrder) {
    call.prepare(columnImage(3, 3), 4);
    // The buffers are 4 bytes for one padded row and 3 for the row's file bytes. The seek to 11
    // puts the file at the first pixel byte before any row is read. The buffers are freed in
    // reverse order, ahead of the end stage, and the file is closed last, so the end stage still
    // gets an open handle. In the sink calls 17 and 34 are USER_DATA and CALLBACK_DATA in decimal.
    ASSERT_EQ(runLoad(&call.request, endRowRecordingStage), STATUS_SUCCESS);
    // The test kernel hands out handle 10 first; the header is 11 bytes.
    EXPECT_EQ(callsWithoutReads(), (std::vector<std::string>{
                                       "stage(1, 0)",
                                       "stage(13, 0)",
                                       "krnOpen(0, 256) = 10",
                                       "stage(3, 10)",
                                       "krnSeek(10, 0, 0) = 0",
                                       "stage(8, 10)",
                                       "krnPutPalette(1, 0) = 1",
                                       "krnAlloc(4) = 1",
                                       "krnAlloc(3) = 1",
                                       "stage(15, 10)",
                                       "krnSeek(10, 11, 0) = 11",
                                       "stage(6, 10)",
                                       "rowSink(17, 7, 0, 1, 34) = 1",
                                       "stage(6, 10)",
                                       "rowSink(17, 3, 1, 1, 34) = 1",
                                       "stage(6, 10)",
                                       "rowSink(17, 11, 2, 1, 34) = 1",
                                       "stage(16, 10)",
                                       "krnFree(3) = 0",
                                       "krnFree(4) = 0",
                                       "stage(11, 10)",
                                       "krnClose(10) = 0",
                                   }));
    // The end row is exclusive: the strip that starts at row 0 and holds one row ends at 1.
    EXPECT_EQ(endRowsSeen, (std::vector<int32_t>{1, 2, 3}));
}

TEST_F(LoadDriver, OpenFailureRunsOnlyScratchBeginAndEnd) {
    call.prepare("", 4);
    kernel().files.clear();
    // The end stage still runs, with file 0 instead of the failed handle, and nothing is closed.
    EXPECT_EQ(runLoad(&call.request, testkernel::recordingLoadStage), ERR_FILE_OPEN);
    EXPECT_EQ(callsWithoutReads(), (std::vector<std::string>{"stage(1, 0)", "stage(13, 0)",
                                                              "krnOpen(0, 256) = -1", "stage(11, 0)"}));
}

TEST_F(LoadDriver, StopsAtTheFirstFailureAndSkipsTheEndOfRows) {
    struct Case {
        const char* name;
        std::string file;
        std::vector<Fault> faults;
        StatusCode result;
        std::vector<int32_t> stages;
    };
    // Stage 16, the end of the rows, runs only when the row loop finishes, while stage 11 runs in
    // each of these cases. The short row shows three row stages because the third is the one that
    // fails. A refused buffer stops the load before stage 15, and an image without rows goes from
    // 15 straight to 16.
    const Case cases[] = {
        {"ShortRow", columnImage(3, 2) + "\x07", {}, ERR_FILE_FORMAT, {1, 13, 3, 8, 15, 6, 6, 6, 11}},
        {"CallbackRefuses", columnImage(3, 3), {{"rowSink", 1, FaultKind::Result, 0}}, 0,
         {1, 13, 3, 8, 15, 6, 11}},
        {"StripBufferRefused", columnImage(3, 3), {{"krnAlloc", 1, FaultKind::Fail}}, ERR_NO_MEMORY,
         {1, 13, 3, 8, 11}},
        {"WorkBufferRefused", columnImage(3, 3), {{"krnAlloc", 2, FaultKind::Fail}}, ERR_NO_MEMORY,
         {1, 13, 3, 8, 11}},
        {"BadHeader", "P6 1x1 255\n", {}, ERR_FILE_FORMAT, {1, 13, 3, 11}},
        {"NoRows", columnImage(0, 0), {}, STATUS_SUCCESS, {1, 13, 3, 8, 15, 16, 11}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        call.prepare(c.file, 4);
        kernel().faults = c.faults;
        EXPECT_EQ(runLoad(&call.request, testkernel::recordingLoadStage), c.result);
        EXPECT_EQ(testkernel::stageSequence(), c.stages);
        EXPECT_EQ(kernel().count("krnClose"), 1);
        expectNothingLeft();
    }
}

TEST_F(LoadDriver, PaletteStageFailureIsAFormatErrorAndGivesNoPalette) {
    call.prepare(columnImage(1, 1), 4);
    // The stage's own ERR_FILE_READ is not passed on but turned into ERR_FILE_FORMAT. The failure
    // comes before the buffers are allocated, yet the end stage and the close still take place.
    EXPECT_EQ(runLoad(&call.request, answeringStage<STAGE_READ_PALETTE, ERR_FILE_READ>), ERR_FILE_FORMAT);
    EXPECT_EQ(testkernel::stageSequence(), (std::vector<int32_t>{1, 13, 3, 8, 11}));
    EXPECT_EQ(kernel().putPaletteCalls, 0);
    EXPECT_EQ(kernel().count("krnAlloc"), 0);
    EXPECT_EQ(kernel().count("krnClose"), 1);
}

TEST_F(LoadDriver, ScratchStageFailureComesBackAsItIs) {
    call.prepare(columnImage(1, 1), 4);
    EXPECT_EQ(runLoad(&call.request, answeringStage<STAGE_LOAD_SCRATCH, -33>), -33);
    // A failing scratch stage ends the load at once: with no begin stage run and no file opened,
    // not even the end stage follows.
    EXPECT_EQ(callsWithoutReads(), (std::vector<std::string>{"stage(1, 0)"}));
}

TEST_F(LoadDriver, ScratchBlockLivesFromBeforeTheBeginStageToTheEnd) {
    call.prepare(columnImage(1, 1), 4);
    ASSERT_EQ(runLoad(&call.request, scratchAskingStage), STATUS_SUCCESS);
    auto log = callsWithoutReads();
    ASSERT_GE(log.size(), 4u);
    // Entry 0 is the scratch stage, so the block is allocated directly after it and is there when
    // the begin stage runs. It is freed as the very last call, after the close.
    EXPECT_EQ(log[1], "krnAlloc(64) = 1");
    EXPECT_EQ(log[2], "stage(13, 0)");
    EXPECT_EQ(log.back(), "krnFree(64) = 0");

    // Refused, it ends the load before the begin stage; freed after a failed open too.
    call.prepare(columnImage(1, 1), 4);
    // With a scratch block asked for, the first krnAlloc is that block and no longer the strip
    // buffer.
    kernel().faults = {{"krnAlloc", 1, FaultKind::Fail}};
    EXPECT_EQ(runLoad(&call.request, scratchAskingStage), ERR_NO_MEMORY);
    EXPECT_EQ(callsWithoutReads(), (std::vector<std::string>{"stage(1, 0)", "krnAlloc(64) = 0"}));
    expectNothingLeft();

    call.prepare("", 4);
    kernel().files.clear();
    EXPECT_EQ(runLoad(&call.request, scratchAskingStage), ERR_FILE_OPEN);
    EXPECT_EQ(callsWithoutReads().back(), "krnFree(64) = 0");
}

// Runs the stages as usual, then leaves the palette stage's count at Count.
template <int32_t Count>
StatusCode paletteCountStage(void* context, StageCode stage, int32_t file, void* argument) {
    StatusCode result = testkernel::recordingLoadStage(context, stage, file, argument);
    // Overwrites the count after the real stage has set it, so the driver meets a value outside
    // its palette.
    if (stage == STAGE_READ_PALETTE) static_cast<PaletteRequest*>(argument)->entryCount = Count;
    return result;
}

TEST_F(LoadDriver, HandsTheKernelAPaletteCountWithinTheEntries) {
    struct Case {
        StageDispatcher dispatch;
        int64_t count;
    };
    // The driver has to limit the count itself: 1000 becomes 256 and -5 becomes 0. Passed on
    // unchanged, 1000 would have the kernel read past the entries.
    for (const Case& c : {Case{paletteCountStage<1000>, 256}, Case{paletteCountStage<-5>, 0}}) {
        call.prepare("P5 1 1 255\n\x01", 4);
        ASSERT_EQ(runLoad(&call.request, c.dispatch), STATUS_SUCCESS);
        auto puts = kernel().calls("krnPutPalette");
        ASSERT_EQ(puts.size(), 1u);
        EXPECT_EQ(puts[0].args[1], c.count);
        expectNothingLeft();
    }
}

void stripsOfTwoRows(FormatDescriptor* descriptor) {
    descriptor->linesPerStrip = 2;
}

// Three rows in strips of two make two calls: rows 0 and 1 with the first flag, then row 2 alone
// with the last flag. The row count is cut to what is left, but the end row given to the stage is
// not, so it reads 4 for an image of 3 rows. The strip buffer holds two strides of 4 bytes.
TEST_F(LoadDriver, StripsOfSeveralRowsCountRowsAndFlagsByStrip) {
    call.prepare(columnImage(3, 3), 4);
    ASSERT_EQ(runLoad(&call.request, adjustedHeaderStage<stripsOfTwoRows>), STATUS_SUCCESS);
    EXPECT_EQ(sinkCalls(), (std::vector<Args>{sinkCall(0x07, 0, 2), sinkCall(0x0B, 2, 1)}));
    EXPECT_EQ(endRowsSeen, (std::vector<int32_t>{2, 4}));
    EXPECT_EQ(kernel().calls("krnAlloc")[0].args, (Args{8}));
}

// Multiplied by the stride of 4, this row count goes far beyond 32 bits.
void hugeStrips(FormatDescriptor* descriptor) {
    descriptor->linesPerStrip = INT32_MAX;
}
// At 24 bits per pixel the row's bit count no longer fits 32 bits, so the stride itself cannot be
// formed.
void hugeWidth(FormatDescriptor* descriptor) {
    descriptor->width = INT32_MAX;
}
// The work buffer comes second, so the strip buffer has already been allocated when this size is
// refused and must be freed again; hence the one allocation expected below.
void negativeRowBuffer(FormatDescriptor* descriptor) {
    descriptor->rowBufferSize = -1;
}

// Sizes that do not fit 32 bits are refused as memory the load cannot have,
// before anything is allocated for them.
TEST_F(LoadDriver, RefusesBufferSizesThatDoNotFit) {
    struct Case {
        const char* name;
        StageDispatcher dispatch;
        int allocations;
    };
    for (const Case& c : {Case{"StripRows", adjustedHeaderStage<hugeStrips>, 0},
                          Case{"Stride", adjustedHeaderStage<hugeWidth>, 0},
                          Case{"WorkBuffer", adjustedHeaderStage<negativeRowBuffer>, 1}}) {
        SCOPED_TRACE(c.name);
        call.prepare(columnImage(3, 3), 4);
        EXPECT_EQ(runLoad(&call.request, c.dispatch), ERR_NO_MEMORY);
        EXPECT_EQ(kernel().count("krnAlloc"), c.allocations);
        // The refusal comes after the palette stage and before stage 15, and the end stage still
        // follows, just as when the kernel itself refuses a buffer.
        EXPECT_EQ(testkernel::stageSequence(), (std::vector<int32_t>{1, 13, 3, 8, 11}));
        EXPECT_EQ(kernel().count("krnClose"), 1);
        expectNothingLeft();
    }
}

}  // namespace
