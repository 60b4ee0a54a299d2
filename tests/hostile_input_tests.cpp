// What hostile headers and bitmaps make the module ask of the kernel: blocks
// sized by the width read and never by the height, refusals before anything
// is allocated, and the same high-water mark for one row as for thousands.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "frame/entry_points.h"
#include "tests/test_kernel.h"

namespace {

using testkernel::FaultKind;
using testkernel::kernel;

// The buffers one row of a form needs on load: the bitmap row and the file
// bytes of the row (a byte per pixel character for P1, the packed row for P4,
// a byte per sample for the others).
struct LoadNeed {
    int64_t stride;
    int64_t fileBytes;
};

LoadNeed loadNeedOf(int32_t pnmType, int64_t width) {
    int64_t bits = pnmType == 1 || pnmType == 4 ? 1 : pnmType == 2 || pnmType == 5 ? 8 : 24;
    int64_t fileBytes = pnmType == 1 ? width : pnmType == 4 ? (width + 7) / 8 : bits / 8 * width;
    return {((bits * width + 31) >> 3) & ~int64_t{3}, fileBytes};
}

std::vector<int64_t> allocationSizes() {
    std::vector<int64_t> sizes;
    for (const auto& call : kernel().calls("krnAlloc")) sizes.push_back(call.args[0]);
    return sizes;
}

struct LoadRun {
    StatusCode info = 0;
    StatusCode load = 0;
    int rowsDelivered = 0;
};

// fltInfo, then fltLoad of the same bytes; the row sink stops after rowLimit rows.
LoadRun loadBytes(const std::string& bytes, int32_t stride, int rowLimit = 0) {
    LoadRun run;
    kernel().reset();
    kernel().addFile("hostile.pnm", bytes);
    KernelFileInfo info{};
    LoadOptions options{};
    InfoRequest infoRequest{};
    infoRequest.fileHandle = kernel().openForCaller("hostile.pnm");
    infoRequest.fileInfo = &info;
    infoRequest.loadOptions = &options;
    run.info = fltInfo(&infoRequest);
    kernel().closeForCaller(infoRequest.fileHandle);

    kernel().reset();
    kernel().addFile("hostile.pnm", bytes);
    if (rowLimit > 0) kernel().faults.push_back({"rowSink", rowLimit, FaultKind::Result, 0});
    testkernel::TestBitmap bitmap;
    bitmap.rowBytes = stride;
    LoadRequest request{};
    request.fileName = "hostile.pnm";
    request.bitmap = &bitmap.descriptor;
    request.rowSink = testkernel::testRowSink;
    request.loadOptions = &options;
    run.load = fltLoad(&request);
    run.rowsDelivered = kernel().count("rowSink");
    return run;
}

void expectReleased() {
    EXPECT_EQ(kernel().blocksHeld(), 0);
    EXPECT_EQ(kernel().handlesOpen(), 0);
    EXPECT_EQ(kernel().guardDamage, 0);
    EXPECT_EQ(kernel().misuse, 0);
}

// Headers that are accepted, over files that hold far less than they promise.
struct AcceptedCase {
    const char* name;
    std::string bytes;
    int32_t pnmType;
    int64_t width;
    int rowLimit;  // where the row sink stops a load that would run on; 0: never
    StatusCode load;
};

void PrintTo(const AcceptedCase& c, std::ostream* out) {
    *out << c.name;
}

class HugeButAccepted : public ::testing::TestWithParam<AcceptedCase> {};

TEST_P(HugeButAccepted, AllocatesOneRowOfTheWidthRead) {
    const AcceptedCase& c = GetParam();
    LoadNeed need = loadNeedOf(c.pnmType, c.width);
    LoadRun run = loadBytes(c.bytes, static_cast<int32_t>(need.stride), c.rowLimit);
    EXPECT_EQ(run.info, STATUS_SUCCESS);
    EXPECT_EQ(run.load, c.load);
    std::vector<int64_t> sizes = allocationSizes();
    ASSERT_EQ(sizes.size(), 2u) << "a strip buffer and a work buffer, nothing else";
    std::sort(sizes.begin(), sizes.end());
    std::vector<int64_t> needed = {need.stride, need.fileBytes};
    std::sort(needed.begin(), needed.end());
    EXPECT_EQ(sizes, needed);
    EXPECT_EQ(kernel().allocationHighWater, static_cast<uint64_t>(need.stride + need.fileBytes));
    expectReleased();
}

const AcceptedCase kAccepted[] = {
    {"WideColourRowCutShort", "P6 100000 1 255\n" + std::string(10, 'x'), 6, 100000, 0, ERR_FILE_FORMAT},
    {"WideAsciiBilevel", "P1 2000000 1\n0 1 1", 1, 2000000, 0, ERR_FILE_FORMAT},
    {"WideAsciiGrey", "P2 300000 2 255\n1 2 3", 2, 300000, 0, ERR_FILE_FORMAT},
    {"WideAsciiColour", "P3 200000 2 255\n1 2 3 4", 3, 200000, 0, ERR_FILE_FORMAT},
    // Half a billion rows promised, three bytes given.
    {"TallBilevel", "P4 1 500000000\n\x01\x02\x03", 4, 1, 0, ERR_FILE_FORMAT},
    // The largest image whose size still fits: 65535 × 32767 bytes, one row allocated.
    {"LargestGreyImage", "P5 65535 32767 255\n" + std::string(70000, '\x7f'), 5, 65535, 0, ERR_FILE_FORMAT},
    // Rows of no bytes, two thousand million of them: nothing but empty buffers.
    {"EmptyRowsWithoutEnd", "P5 0 2147483647 255\n", 5, 0, 1000, 0},
    {"EmptyAsciiRowsWithoutEnd", "P3 0 2147483647 255\n", 3, 0, 1000, 0},
};

INSTANTIATE_TEST_SUITE_P(Headers, HugeButAccepted, ::testing::ValuesIn(kAccepted),
                         [](const auto& info) { return std::string(info.param.name); });

// Headers whose numbers or sizes do not fit: refused at the header, before any block.
struct RefusedCase {
    const char* name;
    std::string bytes;
};

void PrintTo(const RefusedCase& c, std::ostream* out) {
    *out << c.name;
}

class SizesThatDoNotFit : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(SizesThatDoNotFit, AreRefusedBeforeAnyAllocation) {
    LoadRun run = loadBytes(GetParam().bytes, 0);
    EXPECT_EQ(run.info, ERR_FILE_FORMAT);
    EXPECT_EQ(run.load, ERR_FILE_FORMAT);
    EXPECT_EQ(kernel().count("krnAlloc"), 0);
    EXPECT_EQ(kernel().count("rowSink"), 0);
    EXPECT_EQ(kernel().putPaletteCalls, 0);
    expectReleased();
}

const RefusedCase kRefused[] = {
    {"ColourRowBytesWrap", "P6 715827883 1 255\n"},
    {"GreyStrideWraps", "P5 2147483647 1 255\n"},
    {"BilevelImageSizeWraps", "P4 2147483647 8\n"},
    {"GreyImageSizeWraps", "P5 65536 32768 255\n"},
    // Rows whose bit count (bits per pixel × width + 31) wraps the 32-bit stride rule.
    {"GreyRowBitsWrap", "P5 536870912 1 255\n"},
    {"ColourRowBitsWrap", "P3 178956971 1 255\n"},
    {"ColourImageSizeWraps", "P6 30000 30000 255\n"},
    {"WidthBeyond32Bits", "P1 4294967297 1\n"},
    {"HeightBeyond31Bits", "P4 8 2147483648\n"},
    {"TwentyDigitHeight", "P3 1 99999999999999999999 255\n"},
    {"MaximumAbove255", "P2 1 1 256\n"},
    {"MaximumBeyond31Bits", "P6 1 1 2147483648\n"},
};

INSTANTIATE_TEST_SUITE_P(Headers, SizesThatDoNotFit, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

// A valid image of the given rows, 16 pixels wide.
std::string imageOf(int32_t pnmType, int32_t height) {
    const int32_t width = 16;
    bool ascii = pnmType <= 3;
    int32_t samples = pnmType == 3 || pnmType == 6 ? 3 : 1;
    std::string out = "P" + std::to_string(pnmType) + " " + std::to_string(width) + " " + std::to_string(height);
    out += pnmType == 1 || pnmType == 4 ? "\n" : " 255\n";
    std::string row;
    if (pnmType == 4) {
        row = "\xA5\x5A";
    } else {
        for (int32_t i = 0; i < width * samples; ++i) {
            if (ascii) row += (pnmType == 1 ? std::to_string(i % 2) : std::to_string(i * 17 % 256)) + " ";
            else row += static_cast<char>(i * 17);
        }
    }
    for (int32_t y = 0; y < height; ++y) out += row;
    return out;
}

class HighWater : public ::testing::TestWithParam<int32_t> {};

TEST_P(HighWater, IsTheSameForOneRowAndForThousands) {
    int32_t pnmType = GetParam();
    LoadNeed need = loadNeedOf(pnmType, 16);
    std::vector<std::vector<int64_t>> sizes;
    std::vector<uint64_t> highWater;
    for (int32_t height : {1, 16384}) {
        LoadRun run = loadBytes(imageOf(pnmType, height), static_cast<int32_t>(need.stride));
        ASSERT_EQ(run.load, STATUS_SUCCESS) << height << " rows";
        EXPECT_EQ(run.rowsDelivered, height);
        expectReleased();
        sizes.push_back(allocationSizes());
        highWater.push_back(kernel().allocationHighWater);
    }
    EXPECT_EQ(sizes[0], sizes[1]);
    EXPECT_EQ(highWater[0], highWater[1]);
    EXPECT_EQ(highWater[0], static_cast<uint64_t>(need.stride + need.fileBytes));
}

INSTANTIATE_TEST_SUITE_P(Forms, HighWater, ::testing::Values(1, 2, 3, 4, 5, 6),
                         [](const auto& info) { return "P" + std::to_string(info.param); });

// The save side: bitmaps whose sizes do not fit are refused before the work
// buffer is asked for, the prepare callback is reached or a file is opened.
struct SaveCase {
    const char* name;
    int32_t format;
    int32_t depth;
    int32_t width;
    int32_t height;
};

void PrintTo(const SaveCase& c, std::ostream* out) {
    *out << c.name;
}

class HostileBitmaps : public ::testing::TestWithParam<SaveCase> {};

StatusCode saveBitmap(const SaveCase& c, testkernel::TestBitmap* bitmap) {
    bitmap->descriptor.width = c.width;
    bitmap->descriptor.height = c.height;
    bitmap->descriptor.colorCount = 2;
    bitmap->descriptor.orientation = ORIENTATION_TOP_FIRST;
    bitmap->palette = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    SaveRequest request{};
    request.fileName = "hostile.pnm";
    request.bitmap = &bitmap->descriptor;
    request.requestedBitsPerPixel = c.depth;
    request.requestedFormat = c.format;
    request.prepareRows = testkernel::testPrepareRows;
    request.fetchRows = testkernel::testFetchRows;
    request.finishRows = testkernel::testFinishRows;
    return fltSave(&request);
}

TEST_P(HostileBitmaps, AreRefusedBeforeAnyAllocation) {
    kernel().reset();
    testkernel::TestBitmap bitmap;
    EXPECT_EQ(saveBitmap(GetParam(), &bitmap), ERR_FILE_FORMAT);
    EXPECT_EQ(kernel().count("krnAlloc"), 0);
    EXPECT_EQ(kernel().count("prepare"), 0);
    EXPECT_EQ(kernel().count("krnOpen"), 0);
    EXPECT_EQ(kernel().count("finish"), 0);
    expectReleased();
}

const SaveCase kHostileBitmaps[] = {
    {"ColourStrideWraps", FMT_PPM_BINARY, 24, 0x7FFFFFFF, 1},
    {"ColourRowBytesWrap", FMT_PPM_ASCII, 24, 715827883, 1},
    {"GreyTextBufferWraps", FMT_PGM_ASCII, 8, 1 << 30, 1},
    {"BilevelTextBufferWraps", FMT_PBM_ASCII, 1, 1 << 30, 1},
    {"GreyImageSizeWraps", FMT_PGM_BINARY, 8, 65536, 32768},
    {"BilevelImageSizeWraps", FMT_PBM_BINARY, 1, 0x7FFFFFFF, 8},
    {"NegativeWidth", FMT_PPM_BINARY, 24, -1, 1},
    {"NegativeHeight", FMT_PBM_BINARY, 1, 8, -1},
    {"MostNegativeWidth", FMT_PGM_BINARY, 8, INT32_MIN, 1},
};

INSTANTIATE_TEST_SUITE_P(Bitmaps, HostileBitmaps, ::testing::ValuesIn(kHostileBitmaps),
                         [](const auto& info) { return std::string(info.param.name); });

// A tall bitmap of a narrow width: one work buffer of the width's size, whatever the height.
TEST(HostileBitmapSizes, TallBitmapAllocatesOneRowOfTheWidth) {
    struct Case {
        int32_t format, depth;
        int64_t workBuffer;  // for width 5
    };
    for (Case c : {Case{FMT_PBM_ASCII, 1, 10}, Case{FMT_PBM_BINARY, 1, 1}, Case{FMT_PGM_ASCII, 8, 10},
                   Case{FMT_PGM_BINARY, 8, 5}, Case{FMT_PPM_ASCII, 24, 15}, Case{FMT_PPM_BINARY, 24, 15}}) {
        kernel().reset();
        kernel().faults.push_back({"fetch", 50, FaultKind::Result, -3});
        testkernel::TestBitmap bitmap;
        EXPECT_EQ(saveBitmap({"", c.format, c.depth, 5, 100000000}, &bitmap), -3) << c.format;
        EXPECT_EQ(allocationSizes(), (std::vector<int64_t>{c.workBuffer})) << c.format;
        expectReleased();
    }
}

}  // namespace
