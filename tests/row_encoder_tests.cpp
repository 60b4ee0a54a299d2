// The PNM row encoder: the bytes and write pieces of every form, the PPM
// maximum and header rewrite, and the write failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pnm/pnm_form.h"
#include "pnm/pnm_handlers.h"
#include "tests/test_kernel.h"

namespace {

using testkernel::Fault;
using testkernel::FaultKind;
using testkernel::kernel;

// Value-initialises the descriptor, so the running maximum starts at 0, then derives the depth
// from the form and the stride from depth and width. Strides round up to whole 4-byte groups: a
// 1-bit row of 17 pixels takes 4 bytes and one of 75 takes 12. With the default height of 2, a row
// encoded with endRow 1 is not the last, so the header rewrite stays out of tests that do not ask
// for it.
FormatDescriptor rowDescriptor(int32_t pnmType, int32_t width, int32_t rowBufferSize,
                               int32_t height = 2) {
    FormatDescriptor descriptor{};
    descriptor.pnmType = pnmType;
    descriptor.width = width;
    descriptor.height = height;
    descriptor.bitsPerPixel = pnmFormOf(pnmType).bitsPerPixel;
    descriptor.stride = computeStride(descriptor.bitsPerPixel, width);
    descriptor.rowBufferSize = rowBufferSize;
    return descriptor;
}

struct Encoding {
    StatusCode result;
    std::string file;
    std::vector<int64_t> writes;  // the sizes asked of krnWrite, in order
};

// Reads the kernel's call log, which lasts until the next reset. A write that fails is still
// listed, so a failure case can show where the encoder stopped.
std::vector<int64_t> writeSizes() {
    std::vector<int64_t> sizes;
    for (const auto& call : kernel().calls("krnWrite")) sizes.push_back(call.args[1]);
    return sizes;
}

// Encodes one row into a fresh file, the work buffer a guarded kernel block
// of exactly rowBufferSize bytes, the pixel row exactly the bytes given.
Encoding encode(FormatDescriptor* descriptor, const std::vector<uint8_t>& row, int32_t endRow = 1,
                const std::vector<Fault>& faults = {}) {
    // The reset comes first because it clears the log and counters that the assertions read
    // afterwards. They stay readable once this function returns, so callers may still count
    // krnSeek, but only until the next encode.
    kernel().reset();
    int32_t file = kernel().openForCaller("rows.pnm");
    // Set after the reset, which would otherwise come between the faults and the encoder. No write
    // precedes the encoder's, so call 1 of krnWrite is its first piece.
    kernel().faults = faults;
    auto* work = static_cast<uint8_t*>(krnAlloc(static_cast<uint32_t>(descriptor->rowBufferSize)));
    StatusCode result = encodePnmRow(nullptr, file, descriptor, row.data(), work, endRow);
    krnFree(work);
    EXPECT_EQ(kernel().guardDamage, 0);
    EXPECT_EQ(kernel().misuse, 0);
    kernel().closeForCaller(file);
    return {result, kernel().fileText("rows.pnm"), writeSizes()};
}

std::string repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// One row that must succeed. Both the bytes and the write sizes are checked, because the same text
// could reach the file split in different places.
struct RowCase {
    const char* name;
    int32_t pnmType, width, rowBufferSize;
    std::vector<uint8_t> row;  // the whole stride
    std::string bytes;
    std::vector<int64_t> writes;
};

// GoogleTest finds this overload through the argument's type and prints the case name in failure
// messages instead of a dump of the struct's bytes.
void PrintTo(const RowCase& c, std::ostream* out) {
    *out << c.name;
}

class RowBytes : public ::testing::TestWithParam<RowCase> {};

TEST_P(RowBytes, AreWrittenInTheirPieces) {
    const RowCase& c = GetParam();
    FormatDescriptor descriptor = rowDescriptor(c.pnmType, c.width, c.rowBufferSize);
    // The encoder gets a bare pointer with no length, so a row shorter than the stride would be
    // read past its end. Stopping here turns a mistyped case into a plain failure.
    ASSERT_EQ(static_cast<size_t>(descriptor.stride), c.row.size());
    Encoding e = encode(&descriptor, c.row);
    ASSERT_EQ(e.result, STATUS_SUCCESS);
    EXPECT_EQ(e.file, c.bytes);
    EXPECT_EQ(e.writes, c.writes);
    EXPECT_EQ(kernel().count("krnSeek"), 0);
}

// Bilevel forms invert the bits: 0xA0 begins 1, 0, 1 and becomes "0 1 0 ". In P2 and P3 a sample's
// text is never split: with 6 bytes, "0 7 " takes 4, "255 " would make 8, so the 4 are flushed
// first and the writes are {4, 4}. An exact fit is allowed, hence {6, 2} for four sevens. Non-zero
// padding bytes in several rows show that padding is not written.
const RowCase kRows[] = {
    {"P1ThreePixels", 1, 3, 6, {0xA0, 0, 0, 0}, "0 1 0 ", {6}},
    {"P1LowBitsBeyondTheRowIgnored", 1, 10, 20, {0xFF, 0xC0, 0x3F, 0x3F}, repeat("0 ", 10), {20}},
    {"P1WholeAndPartBytes", 1, 17, 34, {0x00, 0xFF, 0x80, 0x00},
     repeat("1 ", 8) + repeat("0 ", 8) + "0 ", {34}},
    {"P1Mixed", 1, 8, 16, {0x96, 0, 0, 0}, "0 1 1 0 1 0 0 1 ", {16}},
    {"P4Inverted", 4, 10, 2, {0x0F, 0xF0, 0xAA, 0xAA}, "\xF0\x0F", {2}},
    {"P4WordsAndTail", 4, 75, 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 0xFF, 0x55, 0x55},
     "\xFF\xFE\xFD\xFC\xFB\xFA\xF9\xF8\xF7" + std::string(1, '\0'), {10}},
    {"P5RowOnly", 5, 3, 3, {1, 2, 3, 4}, "\x01\x02\x03", {3}},
    {"P6PixelsOnly", 6, 1, 3, {10, 20, 30, 40}, "\x0A\x14\x1E", {3}},
    {"P2TextDoesNotSplit", 2, 3, 6, {0, 7, 255, 0}, "0 7 255 ", {4, 4}},
    {"P2FillsTheBufferExactly", 2, 4, 6, {7, 7, 7, 7}, "7 7 7 7 ", {6, 2}},
    {"P2WholeRowFits", 2, 5, 10, {1, 2, 3, 4, 5, 0, 0, 0}, "1 2 3 4 5 ", {10}},
    {"P2OnePixelWideThreeDigits", 2, 1, 4, {255, 0, 0, 0}, "255 ", {4}},
    {"P2OnePixelWideOneDigit", 2, 1, 4, {7, 0, 0, 0}, "7 ", {2}},
    {"P2TwoPixelsWide", 2, 2, 4, {100, 200, 0, 0}, "100 200 ", {4, 4}},
    {"P2LongRow", 2, 12, 24, {0, 9, 10, 99, 100, 199, 200, 255, 1, 2, 3, 4},
     "0 9 10 99 100 199 200 255 1 2 3 4 ", {22, 12}},
    {"P3Pieces", 3, 2, 6, {255, 0, 0, 0, 128, 64, 0, 0}, "255 0 0 0 128 64 ", {6, 4, 4, 3}},
    {"P3OnePixelWide", 3, 1, 4, {1, 22, 255, 0}, "1 22 255 ", {2, 3, 4}},
    {"P3TwoPixelsWide", 3, 2, 6, {10, 20, 30, 40, 50, 60, 0, 0}, "10 20 30 40 50 60 ", {6, 6, 6}},
    // Width 0: every form asks for a write of 0 bytes.
    {"P1Empty", 1, 0, 0, {}, "", {0}},
    {"P4Empty", 4, 0, 0, {}, "", {0}},
    {"P5Empty", 5, 0, 0, {}, "", {0}},
    {"P6Empty", 6, 0, 0, {}, "", {0}},
    {"P2Empty", 2, 0, 4, {}, "", {0}},
    {"P3Empty", 3, 0, 4, {}, "", {0}},
};

// The case name becomes part of the test name, so it must be unique in the table and hold only
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Forms, RowBytes, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RowEncoder, EverySampleTextIsPrintfs) {
    for (int32_t pnmType : {2, 3}) {
        // Width 256 gives strides of 256 and 768 with no padding, so each byte is a sample. The P3
        // row runs through 0 to 255 three times.
        std::vector<uint8_t> row(pnmType == 2 ? 256 : 768);
        for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(i);
        std::string expected;
        for (size_t i = 0; i < row.size(); ++i) expected += std::to_string(row[i]) + " ";
        // 4 is the smallest buffer that holds "255 ". 5 to 7 leave odd remainders before a flush,
        // 512 needs several pieces, and 4096 takes either row in one write, the texts being 914
        // and 2742 bytes long.
        for (int32_t capacity : {4, 5, 6, 7, 512, 4096}) {
            FormatDescriptor d = rowDescriptor(pnmType, 256, capacity);
            Encoding e = encode(&d, row);
            ASSERT_EQ(e.result, STATUS_SUCCESS);
            EXPECT_EQ(e.file, expected) << pnmType << " " << capacity;
            int64_t total = 0;
            for (int64_t size : e.writes) {
                EXPECT_LE(size, capacity);
                total += size;
            }
            // Together with the matching file text, this shows that no piece was asked for twice
            // or with a wrong length.
            EXPECT_EQ(total, static_cast<int64_t>(expected.size()));
        }
    }
}

// Cuts the header off before comparing, since pixel data follows it. A length beyond the end
// yields the whole text.
std::string headerOf(const std::string& file, size_t length) {
    return file.substr(0, length);
}

// Writes the first header as stage 5 does, then encodes the rows in order.
struct ColourImage {
    // Shared by the header and every row, which is how the maximum found in one row lasts until
    // the header is rewritten after the last. Building another ColourImage resets the kernel, so
    // two cannot be used side by side.
    FormatDescriptor descriptor;
    int32_t file = 0;
    std::vector<StatusCode> results;

    ColourImage(int32_t pnmType, int32_t width, int32_t height, int32_t rowBufferSize) {
        kernel().reset();
        descriptor = rowDescriptor(pnmType, width, rowBufferSize, height);
        file = kernel().openForCaller("image.pnm");
    }
    StatusCode header() { return writePnmHeader(nullptr, file, &descriptor); }
    StatusCode row(const std::vector<uint8_t>& pixels, int32_t endRow) {
        std::vector<uint8_t> work(static_cast<size_t>(descriptor.rowBufferSize));
        return encodePnmRow(nullptr, file, &descriptor, pixels.data(), work.data(), endRow);
    }
    std::string text() const { return kernel().fileText("image.pnm"); }
};

// The maximum takes three digits from the start, so the rewrite replaces 24 bytes with 24 and
// leaves the pixels where they are. Row 1 raises the maximum to 200 without touching the header.
// Row 2 peaks at 12, keeps the 200, and, as endRow equals the height, triggers the rewrite.
TEST(RowEncoderMaximum, PpmHeaderIsRewrittenAfterTheLastRow) {
    ColourImage image(6, 2, 2, 6);
    ASSERT_EQ(image.header(), STATUS_SUCCESS);
    EXPECT_EQ(image.text(), "P6\n# Vesperidon\n2 2\n000\n");
    ASSERT_EQ(image.row({1, 2, 3, 200, 5, 6, 0, 0}, 1), STATUS_SUCCESS);
    EXPECT_EQ(kernel().count("krnSeek"), 1);  // the header's own
    EXPECT_EQ(headerOf(image.text(), 24), "P6\n# Vesperidon\n2 2\n000\n");
    EXPECT_EQ(image.descriptor.maxValue, 200);
    ASSERT_EQ(image.row({7, 8, 9, 10, 11, 12, 0, 0}, 2), STATUS_SUCCESS);
    EXPECT_EQ(kernel().count("krnSeek"), 3);  // the encoder's, then the header's
    EXPECT_EQ(image.text(), std::string("P6\n# Vesperidon\n2 2\n200\n") +
                                "\x01\x02\x03\xC8\x05\x06\x07\x08\x09\x0A\x0B\x0C");
    EXPECT_EQ(image.descriptor.headerSize, 24);
    EXPECT_EQ(image.descriptor.maxValue, 200);
}

TEST(RowEncoderMaximum, AsciiPpmCarriesItsLargestSampleInThreeDigits) {
    ColourImage image(3, 2, 1, 6);
    ASSERT_EQ(image.header(), STATUS_SUCCESS);
    ASSERT_EQ(image.row({1, 9, 3, 0, 8, 2, 0, 0}, 1), STATUS_SUCCESS);
    EXPECT_EQ(image.text(), "P3\n# Vesperidon\n2 1\n009\n1 9 3 0 8 2 ");
}

// PNM does not allow a maximum of 0, so the rewritten header says 001 while the descriptor keeps
// the 0 it measured.
TEST(RowEncoderMaximum, AllBlackPpmIsRewrittenWithOne) {
    for (int32_t pnmType : {3, 6}) {
        ColourImage image(pnmType, 1, 1, pnmType == 3 ? 4 : 3);
        ASSERT_EQ(image.header(), STATUS_SUCCESS);
        EXPECT_EQ(headerOf(image.text(), 24).substr(20), "000\n");
        ASSERT_EQ(image.row({0, 0, 0, 0}, 1), STATUS_SUCCESS);
        EXPECT_EQ(headerOf(image.text(), 24), "P" + std::to_string(pnmType) + "\n# Vesperidon\n1 1\n001\n");
        EXPECT_EQ(image.descriptor.maxValue, 0);  // the true maximum
    }
}

TEST(RowEncoderMaximum, OnlyTheRowsSamplesCount) {
    // One pixel has three samples, so the 250 in the fourth byte is padding and must not raise the
    // maximum. The height of 5 keeps this row from being the last.
    FormatDescriptor d = rowDescriptor(6, 1, 3, 5);
    ASSERT_EQ(encode(&d, {10, 20, 30, 250}).result, STATUS_SUCCESS);
    EXPECT_EQ(d.maxValue, 30);
    d = rowDescriptor(3, 1, 4, 5);
    ASSERT_EQ(encode(&d, {10, 20, 30, 250}).result, STATUS_SUCCESS);
    EXPECT_EQ(d.maxValue, 30);
}

TEST(RowEncoderMaximum, GreyAndBilevelNeverSeek) {
    for (int32_t pnmType : {1, 2, 4, 5}) {
        // With height 1 this is the last row, the point at which a colour form would seek and
        // rewrite. The preset 17 differs from the samples, so any update of the maximum would
        // show.
        FormatDescriptor d = rowDescriptor(pnmType, 4, pnmType == 1 ? 8 : 4, 1);
        d.maxValue = 17;
        ASSERT_EQ(encode(&d, {200, 200, 200, 200}, 1).result, STATUS_SUCCESS) << pnmType;
        EXPECT_EQ(kernel().count("krnSeek"), 0) << pnmType;
        EXPECT_EQ(d.maxValue, 17) << pnmType;
    }
}

// The writes include the one that failed, and nothing may follow it. The seek count tells how far
// the header rewrite got: 1 for the encoder's own seek, 2 once the header writer has made its seek
// too.
struct FailureCase {
    const char* name;
    int32_t pnmType, width, rowBufferSize;
    std::vector<uint8_t> row;
    int32_t endRow;  // of a 2-row image
    std::vector<Fault> faults;
    StatusCode result;
    std::vector<int64_t> writes;
    int seeks;
};

void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.name;
}

class RowFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(RowFailure, StopsWithItsCode) {
    const FailureCase& c = GetParam();
    FormatDescriptor descriptor = rowDescriptor(c.pnmType, c.width, c.rowBufferSize);
    Encoding e = encode(&descriptor, c.row, c.endRow, c.faults);
    EXPECT_EQ(e.result, c.result);
    EXPECT_EQ(e.writes, c.writes);
    EXPECT_EQ(kernel().count("krnSeek"), c.seeks);
}

// Calls are counted from 1, so shortWrite(2) lets the first piece through and cuts the second.
Fault shortWrite(int call, int32_t bytes = 1) {
    return {"krnWrite", call, FaultKind::Short, bytes};
}

// These rows must stay above kFailures, which copies them during start-up; objects in one source
// file are initialised in order of definition.
const std::vector<uint8_t> kGreyRow = {0, 7, 255, 0};
const std::vector<uint8_t> kColourRow = {255, 0, 0, 0, 128, 64, 0, 0};

// The code depends on which write fell short: a flush in the middle of a text row gives
// ERR_FILE_FORMAT, while the row's final piece, a whole binary or P1 row, or the header rewrite
// gives ERR_FILE_WRITE. For kColourRow the pieces are 6, 4, 4 and 3 bytes, so call 2 is a flush
// and call 4 the last piece. P1 needs two bytes a pixel, so 5 bytes are refused for 3 pixels.
const FailureCase kFailures[] = {
    {"P2ShortFlushMidRow", 2, 3, 6, kGreyRow, 1, {shortWrite(1)}, ERR_FILE_FORMAT, {4}, 0},
    {"P2ShortLastPiece", 2, 3, 6, kGreyRow, 1, {shortWrite(2)}, ERR_FILE_WRITE, {4, 4}, 0},
    {"P3ShortFlushMidRow", 3, 2, 6, kColourRow, 2, {shortWrite(2)}, ERR_FILE_FORMAT, {6, 4}, 0},
    {"P3ShortLastPieceOfLastRow", 3, 2, 6, kColourRow, 2, {shortWrite(4)}, ERR_FILE_WRITE,
     {6, 4, 4, 3}, 0},
    {"P1ShortRow", 1, 3, 6, {0xA0, 0, 0, 0}, 1, {shortWrite(1, 5)}, ERR_FILE_WRITE, {6}, 0},
    {"P4ShortRow", 4, 10, 2, {0, 0, 0, 0}, 1, {shortWrite(1)}, ERR_FILE_WRITE, {2}, 0},
    {"P5ShortRow", 5, 3, 3, {1, 2, 3, 0}, 1, {shortWrite(1)}, ERR_FILE_WRITE, {3}, 0},
    {"P6ShortLastRowIsNotFollowedByTheHeader", 6, 1, 3, {1, 2, 3, 0}, 2, {shortWrite(1)},
     ERR_FILE_WRITE, {3}, 0},
    {"P6FailedWrite", 6, 1, 3, {1, 2, 3, 0}, 1, {{"krnWrite", 1, FaultKind::Result, -1}},
     ERR_FILE_WRITE, {3}, 0},
    {"P6SeekBeforeRewriteFails", 6, 1, 3, {1, 2, 3, 0}, 2, {{"krnSeek", 1, FaultKind::Fail}},
     ERR_FILE_WRITE, {3}, 1},
    {"P6HeaderRewriteFails", 6, 1, 3, {1, 2, 3, 0}, 2, {shortWrite(2)}, ERR_FILE_WRITE, {3, 24}, 2},
    {"P3HeaderRewriteSeekFails", 3, 2, 6, kColourRow, 2, {{"krnSeek", 2, FaultKind::Fail}},
     ERR_FILE_WRITE, {6, 4, 4, 3}, 2},
    {"UnknownForm", 0, 3, 3, {1, 2, 3, 0}, 1, {}, ERR_FILE_WRITE, {}, 0},
    {"FormSeven", 7, 3, 3, {1, 2, 3, 0}, 1, {}, ERR_FILE_WRITE, {}, 0},
    // Work buffers too small for the row's text are refused before any write.
    {"P2BufferBelowOneSampleText", 2, 1, 2, {255, 0, 0, 0}, 1, {}, ERR_FILE_WRITE, {}, 0},
    {"P3BufferBelowOneSampleText", 3, 1, 3, {255, 0, 0, 0}, 1, {}, ERR_FILE_WRITE, {}, 0},
    {"P1BufferBelowTheRowText", 1, 3, 5, {0xA0, 0, 0, 0}, 1, {}, ERR_FILE_WRITE, {}, 0},
};

INSTANTIATE_TEST_SUITE_P(Writes, RowFailure, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// The maximum is raised sample by sample as the text is built, not by a scan of the row
// beforehand, so after a failure it covers only the samples handled so far.
TEST(RowEncoderMaximum, FailedFlushRaisesTheMaximumOnlyUpToItsSample) {
    FormatDescriptor d = rowDescriptor(3, 2, 4);
    // "5 0 " fills the buffer; the third sample's flush fails, the 200 is never reached.
    Encoding e = encode(&d, {5, 0, 0, 0, 200, 0, 0, 0}, 1, {shortWrite(1)});
    EXPECT_EQ(e.result, ERR_FILE_FORMAT);
    EXPECT_EQ(d.maxValue, 5);
}

}  // namespace
