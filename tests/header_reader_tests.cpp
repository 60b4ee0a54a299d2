// The PNM header reader, from a table of headers.
#include <gtest/gtest.h>

#include "pnm/pnm_handlers.h"
#include "tests/test_kernel.h"

namespace {

using testkernel::kernel;

// The table rows fill these members by position, so the member order is the column order. Swapping
// two of the integers would still compile but compare the wrong values. Refused rows stop after
// the result and leave the rest at 0.
struct HeaderCase {
    const char* name;
    std::string bytes;
    StatusCode result;
    // Compared only when the result is success.
    int32_t fileFormat = 0, pnmType = 0, width = 0, height = 0, maxValue = 0, bitsPerPixel = 0, colorCount = 0,
            rowBufferSize = 0, headerSize = 0;
};

void PrintTo(const HeaderCase& c, std::ostream* out) {
    *out << c.name;
}

// The reset comes first so that files and recorded calls from an earlier test don't mix with this
// header's. There is no room here to add a fault between reset and read, so the fault tests do
// these steps themselves.
StatusCode readHeaderOf(const std::string& bytes, FormatDescriptor* descriptor) {
    kernel().reset();
    kernel().addFile("header.pnm", bytes);
    int32_t file = kernel().openForCaller("header.pnm");
    return readPnmHeader(file, descriptor);
}

// Nothing is padded; the callers pass values such as 2147483648 that already have ten digits.
std::string tenDigits(uint64_t value) {
    return std::to_string(value);
}

class HeaderReader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderReader, FillsTheDescriptor) {
    const HeaderCase& c = GetParam();
    FormatDescriptor descriptor{};
    // A value other than 1 shows that the reader itself stores the page number expected below.
    descriptor.pageNumber = 3;
    // The descriptor is zeroed beforehand, so a field the reader doesn't set is seen as 0.
    ASSERT_EQ(readHeaderOf(c.bytes, &descriptor), c.result);
    if (c.result != STATUS_SUCCESS) return;
    // The format numbers don't follow the magic digit: P1, P4, P2, P5, P3 and P6 map to 102
    // through 107 in that order.
    EXPECT_EQ(descriptor.fileFormat, c.fileFormat);
    EXPECT_EQ(descriptor.pnmType, c.pnmType);
    EXPECT_EQ(descriptor.width, c.width);
    EXPECT_EQ(descriptor.height, c.height);
    EXPECT_EQ(descriptor.maxValue, c.maxValue);
    EXPECT_EQ(descriptor.bitsPerPixel, c.bitsPerPixel);
    // Grey images count maximum plus one, so 15 gives 16 and a maximum of 0 gives 1. Bitmaps have
    // 2 and colour images 0.
    EXPECT_EQ(descriptor.colorCount, c.colorCount);
    // This is the size of a row as stored for the reader's caller: P1 at width 10 takes 10 bytes,
    // P4 packs the same row into 2, and colour takes three bytes per pixel.
    EXPECT_EQ(descriptor.rowBufferSize, c.rowBufferSize);
    // The header ends after the single separator that follows the last number. In P6CrLf that is
    // the carriage return, at 17 bytes, so the line feed after it already counts as pixel data.
    EXPECT_EQ(descriptor.headerSize, c.headerSize);
    EXPECT_EQ(descriptor.orientation, 1);
    EXPECT_EQ(descriptor.colorOrder, 0);
    EXPECT_EQ(descriptor.pageNumber, 1);
    EXPECT_EQ(descriptor.pageCount, 1);
    EXPECT_EQ(descriptor.stride, 0);
    EXPECT_EQ(descriptor.imageSize, 0);
    EXPECT_EQ(descriptor.description[0], 0);
}

// A comment vanishes with its line end, so 3#x followed by 2 on the next line reads as 32. Headers
// cut short succeed, with the missing numbers at 0. The size limits sit at 2147483647: width
// 715827883 times 3 is 2147483649 and too large, while 715827882 gives 2147483646, which fits
// until the stride rounds it up to 2147483648. Literals are split after hex and octal escapes so
// that the next digit isn't taken into the escape.
const HeaderCase kHeaders[] = {
    {"P6Plain", "P6 640 480 255\n", 1, 107, 6, 640, 480, 255, 24, 0, 1920, 15},
    {"P6CrLf", "P6\r\n640 480\r\n255\r\nX", 1, 107, 6, 640, 480, 255, 24, 0, 1920, 17},
    {"RunsOfSeparators", "P5\n\n\n3  2\t\t15 ", 1, 105, 5, 3, 2, 15, 8, 16, 3, 14},
    {"Byte255IsASeparator", "P2\xff" "4\xff" "5\xff" "9\xff", 1, 104, 2, 4, 5, 9, 8, 10, 4, 9},
    {"CommentBeforeWidth", "P3\n# made by hand\n2 1 7\n", 1, 106, 3, 2, 1, 7, 24, 0, 6, 24},
    {"CommentBeforeMaximum", "P5 4 4\n# x\r\n200\n", 1, 105, 5, 4, 4, 200, 8, 201, 4, 16},
    {"CommentInsideNumber", "P5 3#x\n2 1 9\n", 1, 105, 5, 32, 1, 9, 8, 10, 32, 13},
    {"DigitRightAfterMagic", "P612 34 255\n", 1, 107, 6, 12, 34, 255, 24, 0, 36, 12},
    {"PbmEndsAfterHeight", "P1 5 2 1 0", 1, 102, 1, 5, 2, 0, 1, 2, 5, 7},
    {"P4RowBuffer", "P4 10 3\n", 1, 103, 4, 10, 3, 0, 1, 2, 2, 8},
    {"P1RowBuffer", "P1 10 3\n", 1, 102, 1, 10, 3, 0, 1, 2, 10, 8},
    {"CommentAfterHeaderIsPixelData", "P5 1 1 9 #c\n", 1, 105, 5, 1, 1, 9, 8, 10, 1, 9},
    {"MagicOnly", "P5", 1, 105, 5, 0, 0, 0, 8, 1, 0, 2},
    {"EndsInsideComment", "P5 2 3 # no end", 1, 105, 5, 2, 3, 0, 8, 1, 2, 15},
    {"EndsAfterHeight", "P2 2 3", 1, 104, 2, 2, 3, 0, 8, 1, 2, 6},
    {"MaximumZero", "P2 1 1 0 ", 1, 104, 2, 1, 1, 0, 8, 1, 1, 9},
    {"WidthZero", "P6 0 5 255\n", 1, 107, 6, 0, 5, 255, 24, 0, 0, 11},
    {"LargestWidthThatFits", "P4 " + tenDigits(0x7FFFFFFF) + " 1\n", 1, 103, 4, 0x7FFFFFFF, 1, 0, 1,
     2, 268435456, 16},
    // Refused headers.
    {"EmptyFile", "", ERR_FILE_READ},
    {"OneByte", "P", ERR_FILE_READ},
    {"LowerCaseP", "p6 1 1 255\n", ERR_FILE_FORMAT},
    {"MagicSeven", "P7 1 1 255\n", ERR_FILE_FORMAT},
    {"MagicZero", "P0 1 1\n", ERR_FILE_FORMAT},
    {"VerticalTab", "P5 1\v1 255\n", ERR_HEADER_SYNTAX},
    {"FormFeed", "P5 1\f1 255\n", ERR_HEADER_SYNTAX},
    {"PlusSign", "P5 +1 1 255\n", ERR_HEADER_SYNTAX},
    {"Letter", "P6 64x48 255\n", ERR_HEADER_SYNTAX},
    {"NulByte", std::string("P5 1\0" "1 255\n", 11), ERR_HEADER_SYNTAX},
    // Numbers never wrap: values beyond 2^31 - 1 and sizes that do not fit are refused.
    {"WidthWrapsAt2Pow32", "P5 " + tenDigits(4294967297ull) + " 1 255\n", ERR_FILE_FORMAT},
    {"WidthAbove31Bits", "P4 " + tenDigits(0x80000000ull) + " 1\n", ERR_FILE_FORMAT},
    {"HeightAbove31Bits", "P4 8 " + tenDigits(0x80000000ull) + "\n", ERR_FILE_FORMAT},
    {"GreyStrideTooLarge", "P5 " + tenDigits(0x7FFFFFFF) + " 1 255\n", ERR_FILE_FORMAT},
    {"MaximumAbove255", "P5 1 1 256\n", ERR_FILE_FORMAT},
    {"MaximumOf65535", "P6 1 1 65535\n", ERR_FILE_FORMAT},
    {"HugeMaximum", "P2 1 1 99999999999999999999\n", ERR_FILE_FORMAT},
    {"PpmRowBufferTooLarge", "P6 715827883 1 255\n", ERR_FILE_FORMAT},
    {"PpmStrideTooLarge", "P3 715827882 1 255\n", ERR_FILE_FORMAT},
    {"ImageSizeTooLarge", "P5 65536 32768 255\n", ERR_FILE_FORMAT},
    {"SyntaxErrorStillWins", "P5 99999999999 x", ERR_HEADER_SYNTAX},
};

// The first column becomes the test name, so it must be unique and purely alphanumeric or
// underscore.
INSTANTIATE_TEST_SUITE_P(Headers, HeaderReader, ::testing::ValuesIn(kHeaders),
                         [](const auto& info) { return std::string(info.param.name); });

// P4 has no maximum, so reading stops at the separator after the height and XYZ stays unread.
TEST(HeaderReaderReads, OneBytePerReadAfterTheMagic) {
    FormatDescriptor descriptor{};
    ASSERT_EQ(readHeaderOf("P4 10 3\nXYZ", &descriptor), STATUS_SUCCESS);
    auto seeks = kernel().calls("krnSeek");
    ASSERT_EQ(seeks.size(), 1u);
    EXPECT_EQ(seeks[0].args[1], 0);
    auto reads = kernel().calls("krnRead");
    ASSERT_EQ(reads.size(), 7u);  // the magic, then " 10 3\n" byte by byte
    EXPECT_EQ(reads[0].args[1], 2);
    // Reading single bytes means the reader never runs past the header into the pixels.
    for (size_t i = 1; i < reads.size(); ++i) EXPECT_EQ(reads[i].args[1], 1);
}

TEST(HeaderReaderReads, FailedReadAfterTheMagicEndsTheHeader) {
    kernel().reset();
    kernel().addFile("h.pnm", std::string("P5 12 34 255\n"));
    // The fault must be added after the reset. Read 1 takes the magic and reads 2 to 4 take the
    // space, 1 and 2, so the fifth read fails on the separator after 12. The reader treats that
    // like the end of the file: width 12 is kept, the height stays 0 and the header size is 2 + 3
    // = 5.
    kernel().faults.push_back({"krnRead", 5, testkernel::FaultKind::Fail, -1});
    FormatDescriptor descriptor{};
    int32_t file = kernel().openForCaller("h.pnm");
    ASSERT_EQ(readPnmHeader(file, &descriptor), STATUS_SUCCESS);
    EXPECT_EQ(descriptor.width, 12);
    EXPECT_EQ(descriptor.height, 0);
    EXPECT_EQ(descriptor.headerSize, 5);
}

TEST(HeaderReaderReads, ShortMagicReadIsAReadError) {
    kernel().reset();
    kernel().addFile("h.pnm", std::string("P5 1 1 255\n"));
    // The first read delivers one byte of the two-byte magic. This gives the same error as the
    // one-byte file in the table, although the file here is complete.
    kernel().faults.push_back({"krnRead", 1, testkernel::FaultKind::Short, 1});
    FormatDescriptor descriptor{};
    EXPECT_EQ(readPnmHeader(kernel().openForCaller("h.pnm"), &descriptor), ERR_FILE_READ);
}

}  // namespace
