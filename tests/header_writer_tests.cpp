// The PNM header writer: the exact bytes per form, the maximum field, the
// length, and the failed seek and write.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "pnm/pnm_handlers.h"
#include "tests/test_kernel.h"

namespace {

using testkernel::kernel;

// Drives writePnmHeader against the test kernel's file and checks three results together: the
// status, the bytes written and the headerSize left in the descriptor. writeHeader resets the
// kernel first, so the call log and file text a test reads afterwards belong to its latest call.
// One group compares with literal headers, the sweep compares with a second formatting through
// snprintf, and the remaining tests provoke a failed seek, a short write and an unknown form.
struct Written {
    StatusCode result;
    std::string file;
    int32_t headerSize;
};

FormatDescriptor headerDescriptor(int32_t pnmType, int32_t width, int32_t height, int32_t maxValue,
                                  int32_t headerSize = 0) {
    FormatDescriptor descriptor{};
    descriptor.pnmType = pnmType;
    descriptor.width = width;
    descriptor.height = height;
    descriptor.maxValue = maxValue;
    descriptor.headerSize = headerSize;
    return descriptor;
}

// The descriptor is taken by value, so the caller's copy keeps its old headerSize; the length the
// writer recorded comes back in Written.
Written writeHeader(FormatDescriptor descriptor) {
    kernel().reset();
    int32_t file = kernel().openForCaller("out.pnm");
    StatusCode result = writePnmHeader(nullptr, file, &descriptor);
    return {result, kernel().fileText("out.pnm"), descriptor.headerSize};
}

// What the two format strings give for a descriptor, maximum taken as is.
std::string formatted(const FormatDescriptor& d) {
    // The longest header has 49 bytes, so 64 leave room for it and the terminator.
    char text[64] = {};
    // Forms 1 and 4 have no maximum field. In both format strings the codes 10 and 35 are a
    // newline and '#', and the casts to unsigned make -1 come out as 4294967295.
    if (d.pnmType == 1 || d.pnmType == 4)
        std::snprintf(text, sizeof text, "P%d%c%c Vesperidon%c%u %u%c", d.pnmType, 10, 35, 10,
                      static_cast<unsigned>(d.width), static_cast<unsigned>(d.height), 10);
    else
        std::snprintf(text, sizeof text, "P%d%c%c Vesperidon%c%u %u%c%03u%c", d.pnmType, 10, 35, 10,
                      static_cast<unsigned>(d.width), static_cast<unsigned>(d.height), 10,
                      static_cast<unsigned>(d.maxValue), 10);
    return text;
}

// The headerSize inside the descriptor is an input too: with a maximum of 0, a PPM that has rows
// gets 000 when it is 0 and 001 when a length is already recorded.
struct HeaderCase {
    const char* name;
    FormatDescriptor descriptor;
    std::string bytes;
};

void PrintTo(const HeaderCase& c, std::ostream* out) {
    *out << c.name;
}

class HeaderBytes : public ::testing::TestWithParam<HeaderCase> {};

// A rewrite must replace the old header in place, hence one seek to offset 0 and one write of the
// whole length. For the 640 by 480 PPM that is 3 + 13 + 8 + 4 = 28 bytes.
TEST_P(HeaderBytes, AreWrittenInOnePieceAtTheStart) {
    const HeaderCase& c = GetParam();
    Written w = writeHeader(c.descriptor);
    ASSERT_EQ(w.result, STATUS_SUCCESS);
    EXPECT_EQ(w.file, c.bytes);
    EXPECT_EQ(w.headerSize, static_cast<int32_t>(c.bytes.size()));
    auto seeks = kernel().calls("krnSeek");
    ASSERT_EQ(seeks.size(), 1u);
    EXPECT_EQ(seeks[0].args[1], 0);
    EXPECT_EQ(seeks[0].args[2], 0);
    auto writes = kernel().calls("krnWrite");
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].args[1], static_cast<int64_t>(c.bytes.size()));
    EXPECT_EQ(kernel().misuse, 0);
}

const HeaderCase kHeaders[] = {
    {"PpmFirstWritingPlaceholder", headerDescriptor(6, 640, 480, 0),
     "P6\n# Vesperidon\n640 480\n000\n"},
    {"PpmRewriteWithTrueMaximum", headerDescriptor(6, 640, 480, 255, 28),
     "P6\n# Vesperidon\n640 480\n255\n"},
    {"PbmBinary", headerDescriptor(4, 10, 3, 0), "P4\n# Vesperidon\n10 3\n"},
    {"PbmAscii", headerDescriptor(1, 640, 480, 0), "P1\n# Vesperidon\n640 480\n"},
    {"PgmBinaryPadded", headerDescriptor(5, 100, 50, 15), "P5\n# Vesperidon\n100 50\n015\n"},
    {"PgmAscii", headerDescriptor(2, 7, 1, 255), "P2\n# Vesperidon\n7 1\n255\n"},
    {"PpmAsciiSmallMaximum", headerDescriptor(3, 2, 2, 9, 22), "P3\n# Vesperidon\n2 2\n009\n"},
    {"ZeroSizes", headerDescriptor(5, 0, 0, 1), "P5\n# Vesperidon\n0 0\n001\n"},
    // A maximum of 0 is written as 001, except for a PPM's placeholder.
    {"PgmAllBlack", headerDescriptor(5, 3, 3, 0), "P5\n# Vesperidon\n3 3\n001\n"},
    {"PgmAsciiAllBlack", headerDescriptor(2, 3, 3, 0), "P2\n# Vesperidon\n3 3\n001\n"},
    {"PpmAsciiPlaceholder", headerDescriptor(3, 3, 3, 0), "P3\n# Vesperidon\n3 3\n000\n"},
    {"PpmRewriteAllBlack", headerDescriptor(6, 3, 3, 0, 22), "P6\n# Vesperidon\n3 3\n001\n"},
    {"PpmAsciiRewriteAllBlack", headerDescriptor(3, 3, 3, 0, 22), "P3\n# Vesperidon\n3 3\n001\n"},
    {"PpmNoRowsIsNeverRewritten", headerDescriptor(6, 3, 0, 0), "P6\n# Vesperidon\n3 0\n001\n"},
    {"PpmAsciiNoRows", headerDescriptor(3, 0, 0, 0), "P3\n# Vesperidon\n0 0\n001\n"},
};

INSTANTIATE_TEST_SUITE_P(Forms, HeaderBytes, ::testing::ValuesIn(kHeaders),
                         [](const auto& info) { return std::string(info.param.name); });

// A maximum of 0 is left out of the sweep, because the writer may turn it into 001 while
// formatted() takes it as it is. The value 1000 shows that the three-digit padding is a minimum
// and cuts nothing off.
TEST(HeaderWriter, MatchesTheFormatStringsForAnyFields) {
    const int32_t numbers[] = {1, 9, 10, 99, 100, 12345, 999999999, 0x7FFFFFFF, -1, INT32_MIN};
    for (int32_t pnmType = 1; pnmType <= 6; ++pnmType) {
        for (int32_t width : numbers) {
            for (int32_t height : {0, 7, 0x7FFFFFFF, -1}) {
                for (int32_t maxValue : {1, 42, 255, 1000, -1}) {
                    FormatDescriptor d = headerDescriptor(pnmType, width, height, maxValue);
                    Written w = writeHeader(d);
                    std::string expected = formatted(d);
                    ASSERT_EQ(w.result, STATUS_SUCCESS);
                    EXPECT_EQ(w.file, expected) << pnmType << " " << width << " " << height;
                    EXPECT_EQ(w.headerSize, static_cast<int32_t>(expected.size()));
                }
            }
        }
    }
    // The longest header: three ten-digit fields, 49 bytes.
    Written longest = writeHeader(headerDescriptor(6, -1, -1, -1));
    EXPECT_EQ(longest.headerSize, 49);
    EXPECT_EQ(longest.file, "P6\n# Vesperidon\n4294967295 4294967295\n4294967295\n");
}

// The length is recorded only once the seek has succeeded, so the earlier 77 survives the failure.
TEST(HeaderWriter, FailedSeekWritesNothing) {
    kernel().reset();
    int32_t file = kernel().openForCaller("out.pnm");
    kernel().faults.push_back({"krnSeek", 1, testkernel::FaultKind::Fail});
    FormatDescriptor d = headerDescriptor(6, 2, 2, 0, 77);
    EXPECT_EQ(writePnmHeader(nullptr, file, &d), ERR_FILE_WRITE);
    EXPECT_EQ(kernel().count("krnWrite"), 0);
    EXPECT_EQ(d.headerSize, 77);
}

// Here the length is recorded although the write falls short: 3 + 13 + 5 = 21, while the file
// holds just the 5 bytes that got through.
TEST(HeaderWriter, ShortWriteFailsWithTheFullLengthRecorded) {
    kernel().reset();
    int32_t file = kernel().openForCaller("out.pnm");
    kernel().faults.push_back({"krnWrite", 1, testkernel::FaultKind::Short, 5});
    FormatDescriptor d = headerDescriptor(4, 10, 3, 0);
    EXPECT_EQ(writePnmHeader(nullptr, file, &d), ERR_FILE_WRITE);
    EXPECT_EQ(d.headerSize, 21);
    EXPECT_EQ(kernel().fileText("out.pnm"), "P4\n# ");
}

// Unlike a failed seek, an unknown form clears the recorded length: 40 goes in and 0 comes back.
TEST(HeaderWriter, UnknownFormWritesNothing) {
    for (int32_t pnmType : {0, 7, -1}) {
        Written w = writeHeader(headerDescriptor(pnmType, 2, 2, 255, 40));
        EXPECT_EQ(w.result, ERR_FILE_WRITE) << pnmType;
        EXPECT_EQ(w.headerSize, 0) << pnmType;
        EXPECT_EQ(kernel().count("krnWrite"), 0) << pnmType;
    }
}

}  // namespace
