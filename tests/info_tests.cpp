// fltInfo end to end, through the static library and the built plug-in.
#include <gtest/gtest.h>

#include <cstring>

#include "frame/drivers.h"
#include "tests/module_under_test.h"
#include "tests/test_kernel.h"

namespace {

using testkernel::kernel;

// Calls fltInfo on small files held by the test kernel and checks the record it fills, the options
// it changes and the file position it leaves. Records are preset to this byte before the call, so
// a field the code did not write still shows it. The parameterised tests run through the functions
// of each module under test, while the InfoStages tests pass a dispatcher to runInfo and look at
// the order of stages. The handle belongs to the caller throughout, so it must still be open
// afterwards.
constexpr uint8_t UNTOUCHED = 0xEE;

// The request points at info and options in the same object, so an InfoCall must stay where it is
// once runInfoOn has filled it; a copy would still point at the original.
struct InfoCall {
    KernelFileInfo info;
    LoadOptions options;
    InfoRequest request;
    int32_t handle;
    StatusCode result;
};

// Runs fltInfo (or the driver with a given dispatcher) on a file that the
// "kernel" opened, with every record byte preset so untouched fields show.
void runInfoOn(const std::string& bytes, int32_t page, InfoCall* call,
               FilterInfoFunction info, StageDispatcher dispatch = nullptr) {
    kernel().reset();
    kernel().addFile("image.pnm", bytes);
    std::memset(&call->info, UNTOUCHED, sizeof call->info);
    std::memset(&call->options, UNTOUCHED, sizeof call->options);
    std::memset(&call->request, UNTOUCHED, sizeof call->request);
    // Must follow the memset of the options, which would overwrite the page.
    call->options.pageNumber = page;
    call->handle = kernel().openForCaller("image.pnm");
    call->request.fileHandle = call->handle;
    call->request.fileInfo = &call->info;
    call->request.loadOptions = &call->options;
    // With a dispatcher the driver is called directly and info is not used, which is why the stage
    // tests can pass nullptr for it.
    call->result = dispatch ? runInfo(&call->request, dispatch) : info(&call->request);
}

class Info : public ::testing::TestWithParam<ModuleUnderTest> {
protected:
    InfoCall call{};
    void run(const std::string& bytes, int32_t page = 1) {
        runInfoOn(bytes, page, &call, GetParam().info);
    }
    // Since run() resets the kernel, these checks see the last call of a test that loops over
    // several files.
    void TearDown() override {
        EXPECT_TRUE(kernel().isOpen(call.handle)) << "fltInfo must leave the kernel's handle open";
        EXPECT_EQ(kernel().count("krnClose"), 0);
        EXPECT_EQ(kernel().blocksHeld(), 0);
        EXPECT_EQ(kernel().misuse, 0);
    }
};

TEST_P(Info, ReportsAColourImage) {
    run("P6 640 480 255\n");
    ASSERT_EQ(call.result, STATUS_SUCCESS);
    EXPECT_EQ(call.info.fileFormat, FMT_PPM_BINARY);
    EXPECT_EQ(call.info.width, 640);
    EXPECT_EQ(call.info.height, 480);
    EXPECT_EQ(call.info.bitsPerPixel, 24);
    // A row takes 640 * 3 = 1920 bytes, already a multiple of 4, and 1920 * 480 = 921600.
    EXPECT_EQ(call.info.imageSize, 921600);
    EXPECT_EQ(call.info.orientation, 1);
    EXPECT_EQ(call.info.colorOrder, 0);
    EXPECT_EQ(call.info.pageNumber, 1);
    EXPECT_EQ(call.info.pageCount, 1);
    EXPECT_EQ(call.options.pageNumber, 1);
    // The description and the reserved bytes are not written.
    KernelFileInfo untouched;
    std::memset(&untouched, UNTOUCHED, sizeof untouched);
    EXPECT_EQ(std::memcmp(call.info.description, untouched.description, sizeof untouched.description), 0);
    EXPECT_EQ(std::memcmp(call.info.reserved1, untouched.reserved1, sizeof untouched.reserved1), 0);
}

TEST_P(Info, ReportsSizesFromTheStrideRule) {
    struct Case {
        std::string bytes;
        int32_t fileFormat, bitsPerPixel, imageSize;
    };
    // Rows are padded to 4 bytes: 33 bits take 8 bytes, so two rows make 16; three colour pixels
    // are 9 bytes padded to 12, so two rows make 24. A width of 0 is accepted and gives size 0.
    for (const Case& c : {Case{"P4 33 2\n", FMT_PBM_BINARY, 1, 16}, Case{"P5 3 2 15\n", FMT_PGM_BINARY, 8, 8},
                          Case{"P1 1 1\n", FMT_PBM_ASCII, 1, 4}, Case{"P2 5 1 9\n", FMT_PGM_ASCII, 8, 8},
                          Case{"P3 3 2 9\n", FMT_PPM_ASCII, 24, 24}, Case{"P6 0 7 255\n", FMT_PPM_BINARY, 24, 0}}) {
        run(c.bytes);
        ASSERT_EQ(call.result, STATUS_SUCCESS) << c.bytes;
        EXPECT_EQ(call.info.fileFormat, c.fileFormat) << c.bytes;
        EXPECT_EQ(call.info.bitsPerPixel, c.bitsPerPixel) << c.bytes;
        EXPECT_EQ(call.info.imageSize, c.imageSize) << c.bytes;
    }
}

// The page number is corrected in the caller's options as well as reported in the info record.
TEST_P(Info, AnyPageAskedForReadsPageOne) {
    run("P5 3 2 15\n", 3);
    ASSERT_EQ(call.result, STATUS_SUCCESS);
    EXPECT_EQ(call.options.pageNumber, 1);
    EXPECT_EQ(call.info.pageNumber, 1);
}

TEST_P(Info, FailuresComeBackUnchangedAndWriteNothing) {
    struct Case {
        std::string bytes;
        StatusCode result;
    };
    // A lone "P" is a read error and a stray letter a syntax error here, whereas fltLoad reports
    // both as ERR_FILE_FORMAT. The width 4294967297 is 2^32 + 1, which would pass as 1 if it
    // wrapped at 32 bits.
    for (const Case& c : {Case{"GIF89a", ERR_FILE_FORMAT}, Case{"P", ERR_FILE_READ},
                          Case{"P6 64x48 255\n", ERR_HEADER_SYNTAX},
                          Case{"P5 4294967297 1 255\n", ERR_FILE_FORMAT}}) {
        run(c.bytes, 3);
        EXPECT_EQ(call.result, c.result) << c.bytes;
        KernelFileInfo untouched;
        std::memset(&untouched, UNTOUCHED, sizeof untouched);
        EXPECT_EQ(std::memcmp(&call.info, &untouched, sizeof untouched), 0) << c.bytes;
        // The page is set to 1 only on success, so a failed call leaves the 3 asked for.
        EXPECT_EQ(call.options.pageNumber, 3) << c.bytes;
    }
}

TEST_P(Info, SeeksToTheStartAndLeavesThePositionBehindTheHeader) {
    run("P5 1 1 255\nZ");
    ASSERT_EQ(call.result, STATUS_SUCCESS);
    auto seeks = kernel().calls("krnSeek");
    ASSERT_GE(seeks.size(), 1u);
    EXPECT_EQ(seeks[0].args, (std::vector<int64_t>{call.handle, 0, 0}));
    // Reading on through the same handle must give the first byte of pixel data, so the header
    // reader may not leave the position beyond the one whitespace character after the maximum.
    uint8_t next = 0;
    EXPECT_EQ(krnRead(call.handle, &next, 1), 1);
    EXPECT_EQ(next, 'Z');
}

INSTANTIATE_TEST_SUITE_P(Modules, Info, ::testing::ValuesIn(bothModules()), moduleName);

TEST(InfoStages, RunsScratchBeginHeaderEnd) {
    InfoCall call{};
    runInfoOn("P6 2 2 255\n", 1, &call, nullptr, testkernel::recordingLoadStage);
    EXPECT_EQ(call.result, STATUS_SUCCESS);
    EXPECT_EQ(testkernel::stageSequence(), (std::vector<int32_t>{1, 13, 3, 11}));
    auto stages = kernel().calls("stage");
    EXPECT_EQ(stages[0].args[1], 0);            // scratch without a file
    EXPECT_EQ(stages[1].args[1], 0);            // begin without a file
    EXPECT_EQ(stages[2].args[1], call.handle);  // header with the kernel's file
    EXPECT_EQ(stages[3].args[1], call.handle);  // end with it too
    EXPECT_EQ(kernel().count("krnAlloc"), 0);
}

// The end stage is owed once the begin stage has run, even when the header is refused.
TEST(InfoStages, EndStageRunsAfterAFailedHeader) {
    InfoCall call{};
    runInfoOn("XX", 1, &call, nullptr, testkernel::recordingLoadStage);
    EXPECT_EQ(call.result, ERR_FILE_FORMAT);
    EXPECT_EQ(testkernel::stageSequence(), (std::vector<int32_t>{1, 13, 3, 11}));
}

// A scratch stage that asks for memory, to show the driver's side of it.
StatusCode scratchAskingStage(void* context, StageCode stage, int32_t file, void* argument) {
    // The stage asks for memory by writing a byte count through its argument; the driver allocates
    // and frees the block. This stage is answered without being recorded.
    if (stage == STAGE_LOAD_SCRATCH) {
        *static_cast<int32_t*>(argument) = 64;
        return STATUS_SUCCESS;
    }
    return testkernel::recordingLoadStage(context, stage, file, argument);
}

TEST(InfoStages, ScratchBlockIsFreedAndItsRefusalStopsTheCall) {
    InfoCall call{};
    runInfoOn("P6 2 2 255\n", 1, &call, nullptr, scratchAskingStage);
    EXPECT_EQ(call.result, STATUS_SUCCESS);
    EXPECT_EQ(kernel().count("krnAlloc"), 1);
    EXPECT_EQ(kernel().count("krnFree"), 1);

    // A fresh reset empties the call counts, so the fault hits the scratch allocation as the first
    // krnAlloc. The request still points at the same records and needs only a new handle.
    kernel().reset();
    kernel().addFile("image.pnm", std::string("P6 2 2 255\n"));
    kernel().faults.push_back({"krnAlloc", 1, testkernel::FaultKind::Fail});
    call.request.fileHandle = kernel().openForCaller("image.pnm");
    EXPECT_EQ(runInfo(&call.request, scratchAskingStage), ERR_NO_MEMORY);
    EXPECT_EQ(kernel().count("krnRead"), 0);
}

}  // namespace
