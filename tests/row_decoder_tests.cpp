// The row decoder, one row per call, from small files of every form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <cstring>
#include <string>
#include <vector>

#include "pnm/pnm_handlers.h"
#include "tests/test_kernel.h"

namespace {

using testkernel::FaultKind;
using testkernel::kernel;
using Bytes = std::vector<uint8_t>;

// What the pixel row holds before each call: no byte of it may show through.
constexpr uint8_t P = 0x3C;
constexpr uint8_t WORK_FILL = 0x77;

std::string withBytes(const std::string& header, const Bytes& data) {
    return header + std::string(data.begin(), data.end());
}

// A file positioned behind its header, the descriptor as the load driver
// leaves it, and buffers of exactly the driver's sizes from the test kernel,
// so that a write past either shows up as guard damage when they are freed.
struct RowDecoding {
    FormatDescriptor descriptor{};
    int32_t file = 0;
    uint8_t* row = nullptr;
    uint8_t* work = nullptr;
    int headerReads = 0;

    void open(const std::string& bytes, uint32_t chunkLimit = 0) {
        kernel().reset();
        kernel().addFile("rows.pnm", bytes);
        file = kernel().openForCaller("rows.pnm");
        ASSERT_EQ(readPnmHeader(file, &descriptor), STATUS_SUCCESS);
        descriptor.stride = computeStride(descriptor.bitsPerPixel, descriptor.width);
        row = static_cast<uint8_t*>(krnAlloc(static_cast<uint32_t>(descriptor.stride)));
        work = static_cast<uint8_t*>(krnAlloc(static_cast<uint32_t>(descriptor.rowBufferSize)));
        std::memset(work, WORK_FILL, static_cast<size_t>(descriptor.rowBufferSize));
        kernel().readChunkLimit = chunkLimit;
        headerReads = kernel().count("krnRead");
        kernel().log.clear();
    }
    StatusCode decode(uint8_t fill = P) {
        std::memset(row, fill, static_cast<size_t>(descriptor.stride));
        return decodePnmRow(file, &descriptor, row, work, 0);
    }
    Bytes rowBytes() const { return Bytes(row, row + descriptor.stride); }
    void close() {
        krnFree(row);
        krnFree(work);
        kernel().closeForCaller(file);
        EXPECT_EQ(kernel().guardDamage, 0);
        EXPECT_EQ(kernel().misuse, 0);
    }
};

// The counts asked for by the reads in the log, and the bytes they delivered.
std::vector<int64_t> readSizes() {
    std::vector<int64_t> out;
    for (const auto& call : kernel().calls("krnRead")) out.push_back(call.args[1]);
    return out;
}

int64_t bytesConsumed() {
    int64_t total = 0;
    for (const auto& call : kernel().calls("krnRead")) total += call.result > 0 ? call.result : 0;
    return total;
}

struct RowCase {
    std::string name;
    std::string file;
    std::vector<Bytes> rows;  // every stride byte of each row decoded, in order
    StatusCode last;          // result of one more call after them (STATUS_SUCCESS: no more call)
};

std::vector<RowCase> rowCases() {
    Bytes rampIn(70), rampOut(72, 0);
    for (size_t i = 0; i < rampIn.size(); ++i) {
        rampIn[i] = static_cast<uint8_t>(3 * i);
        rampOut[i] = static_cast<uint8_t>(std::min<size_t>(3 * i, 100));
    }
    Bytes packedIn(13), packedOut(16, 0);
    for (size_t i = 0; i < packedIn.size(); ++i) {
        packedIn[i] = static_cast<uint8_t>(17 * i + 1);
        packedOut[i] = static_cast<uint8_t>(~packedIn[i]);
    }
    std::string manySamples;
    Bytes manyOut(44, 0);
    const char* separators[] = {" ", "\t", "\r\n", "\xff", "  \n"};
    for (int i = 0; i < 41; ++i) {
        manySamples += std::to_string(i * 7) + separators[i % 5];
        int sample = i * 7 % 256;  // 259 reads as 3, and so on
        manyOut[static_cast<size_t>(i)] = static_cast<uint8_t>(sample > 250 ? 250 : sample);
    }
    return {
        // P1: "0" is white (bit 1), "1" black (bit 0); the bits after the last pixel and
        // the padding up to the stride are 0, whatever the row held before.
        {"P1Rows", "P1 3 2\n0 1 0\n1 0 1\n", {{0xA0, 0, 0, 0}, {0x40, 0, 0, 0}}, STATUS_SUCCESS},
        {"P1NoSeparators", "P1 3 1\n010", {{0xA0, 0, 0, 0}}, STATUS_SUCCESS},
        {"P1SkipsLettersAndComments", "P1 3 1\n0a#1 x\t0", {{0xA0, 0, 0, 0}}, STATUS_SUCCESS},
        {"P1EverySeparator", "P1 4 1\n0\t1\r\n0\xff" "1 ", {{0xA0, 0, 0, 0}}, STATUS_SUCCESS},
        {"P1Width10", "P1 10 1\n0101010100", {{0xAA, 0xC0, 0, 0}}, STATUS_SUCCESS},
        {"P1Width0", "P1 0 1\n", {{}}, STATUS_SUCCESS},
        {"P1Truncated", "P1 3 1\n0 1", {}, ERR_FILE_READ},
        {"P1NoData", "P1 3 1\n", {}, ERR_FILE_READ},
        // P2: samples are modulo 256 and limited to the maximum; the padding is 0.
        {"P2Row", "P2 3 1 255\n1 2 3\n", {{1, 2, 3, 0}}, STATUS_SUCCESS},
        {"P2ModuloThenMaximum", "P2 3 1 255\n300 256 255\n", {{44, 0, 255, 0}}, STATUS_SUCCESS},
        {"P2Clamp", "P2 3 1 100\n200 100 99\n", {{100, 100, 99, 0}}, STATUS_SUCCESS},
        {"P2MaximumZero", "P2 2 1 0\n5 0\n", {{0, 0, 0, 0}}, STATUS_SUCCESS},
        {"P2SeparatorRuns", "P2 3 2 255\n\r\n 1\t\t2\xff\xff" "3\r\n4 5  6\n",
         {{1, 2, 3, 0}, {4, 5, 6, 0}}, STATUS_SUCCESS},
        {"P2CrLfRows", "P2 2 2 255\r\n1 2\r\n3 4\r\n", {{1, 2, 0, 0}, {3, 4, 0, 0}}, STATUS_SUCCESS},
        {"P2LeadingZeros", "P2 2 1 255\n0000123 007\n", {{123, 7, 0, 0}}, STATUS_SUCCESS},
        {"P2ManySamples", "P2 41 1 250\n" + manySamples, {manyOut}, STATUS_SUCCESS},
        {"P2Width0", "P2 0 1 255\n", {{}}, STATUS_SUCCESS},
        {"P2NoFinalSeparator", "P2 3 1 255\n1 2 3", {}, ERR_FILE_READ},
        {"P2Comment", "P2 3 1 255\n1 # 2 3\n", {}, ERR_FILE_READ},
        {"P2Sign", "P2 2 1 255\n1 -2\n", {}, ERR_FILE_READ},
        {"P2VerticalTab", "P2 2 1 255\n1\v2\n", {}, ERR_FILE_READ},
        {"P2SecondRowTruncated", "P2 2 2 255\n1 2\n3", {{1, 2, 0, 0}}, ERR_FILE_READ},
        // P3: samples in file order, red, green, blue.
        {"P3Row", "P3 2 1 255\n1 2 3 4 5 6\n", {{1, 2, 3, 4, 5, 6, 0, 0}}, STATUS_SUCCESS},
        {"P3ClampEverySample", "P3 2 1 5\n9 9 9 9 9 9\n", {{5, 5, 5, 5, 5, 5, 0, 0}}, STATUS_SUCCESS},
        {"P3TruncatedInPixel", "P3 2 1 255\n1 2 3 4 ", {}, ERR_FILE_READ},
        // P4: every byte inverted, fill bits included; the padding is 0.
        {"P4Row", withBytes("P4 10 1\n", {0x0F, 0xF0}), {{0xF0, 0x0F, 0, 0}}, STATUS_SUCCESS},
        {"P4TwoRows", withBytes("P4 8 2\n", {0x00, 0xFF}), {{0xFF, 0, 0, 0}, {0x00, 0, 0, 0}},
         STATUS_SUCCESS},
        {"P4LongRow", withBytes("P4 100 1\n", packedIn), {packedOut}, STATUS_SUCCESS},
        {"P4Width0", "P4 0 3\n", {{}}, STATUS_SUCCESS},
        {"P4Truncated", withBytes("P4 10 1\n", {0x0F}), {}, ERR_FILE_READ},
        // P5, P6: the row as read, limited to the maximum; the padding is 0.
        {"P5Clamp", withBytes("P5 3 1 200\n", {1, 2, 255}), {{1, 2, 200, 0}}, STATUS_SUCCESS},
        {"P5AsRead", withBytes("P5 3 1 255\n", {0, 128, 255}), {{0, 128, 255, 0}}, STATUS_SUCCESS},
        {"P5MaximumZero", withBytes("P5 2 1 0\n", {7, 0}), {{0, 0, 0, 0}}, STATUS_SUCCESS},
        {"P5ClampLongRow", withBytes("P5 70 1 100\n", rampIn), {rampOut}, STATUS_SUCCESS},
        {"P5Truncated", withBytes("P5 3 1 255\n", {1, 2}), {}, ERR_FILE_READ},
        {"P6Clamp", withBytes("P6 2 1 5\n", {9, 9, 9, 9, 9, 1}), {{5, 5, 5, 5, 5, 1, 0, 0}},
         STATUS_SUCCESS},
        {"P6SecondRowTruncated", withBytes("P6 1 2 255\n", {1, 2, 3, 4}), {{1, 2, 3, 0}},
         ERR_FILE_READ},
    };
}

void PrintTo(const RowCase& c, std::ostream* out) {
    *out << c.name;
}

class RowDecoder : public ::testing::TestWithParam<RowCase> {};

// ASCII rows come out the same however the kernel splits the bytes.
TEST_P(RowDecoder, DecodesRowsWhateverTheReadSizes) {
    const RowCase& c = GetParam();
    bool ascii = c.file[1] >= '1' && c.file[1] <= '3';
    for (uint32_t chunkLimit : ascii ? std::vector<uint32_t>{0, 1, 2, 5} : std::vector<uint32_t>{0}) {
        SCOPED_TRACE("chunk limit " + std::to_string(chunkLimit));
        RowDecoding decoding;
        decoding.open(c.file, chunkLimit);
        for (const Bytes& expected : c.rows) {
            ASSERT_EQ(decoding.decode(), STATUS_SUCCESS);
            EXPECT_EQ(decoding.rowBytes(), expected);
        }
        if (c.last != STATUS_SUCCESS) {
            EXPECT_EQ(decoding.decode(), c.last);
        }
        decoding.close();
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, RowDecoder, ::testing::ValuesIn(rowCases()),
                         [](const auto& info) { return info.param.name; });

struct ReadCase {
    std::string name;
    std::string file;
    std::vector<std::vector<int64_t>> readsPerRow;  // the counts asked for, row by row
    std::vector<int64_t> consumedPerRow;            // the bytes each call took
};

void PrintTo(const ReadCase& c, std::ostream* out) {
    *out << c.name;
}

class RowReads : public ::testing::TestWithParam<ReadCase> {};

// Each call asks for at most one byte per missing pixel or sample and takes
// no byte of the next row.
TEST_P(RowReads, AskForWhatIsMissingAndStopAtTheRowEnd) {
    const ReadCase& c = GetParam();
    RowDecoding decoding;
    decoding.open(c.file);
    for (size_t r = 0; r < c.readsPerRow.size(); ++r) {
        SCOPED_TRACE("row " + std::to_string(r));
        kernel().log.clear();
        ASSERT_EQ(decoding.decode(), STATUS_SUCCESS);
        EXPECT_EQ(readSizes(), c.readsPerRow[r]);
        EXPECT_EQ(bytesConsumed(), c.consumedPerRow[r]);
    }
    decoding.close();
}

const ReadCase kReadCases[] = {
    {"P1", "P1 3 2\n0 1 0\n1 0 1\n", {{3, 1, 1}, {3, 2, 1}}, {5, 6}},
    {"P2", "P2 3 1 255\n1 2 3\n", {{3, 2, 1}}, {6}},
    {"P2CrLf", "P2 2 2 255\r\n1 2\r\n3 4\r\n", {{2, 2, 1}, {2, 2, 1}}, {5, 5}},
    {"P3", "P3 2 1 255\n1 2 3 4 5 6\n", {{6, 3, 2, 1}}, {12}},
    // Inside a pixel the count is (pixels missing) × (samples missing in this pixel).
    {"P3InsideAPixel", "P3 2 1 255\n10 20 30 40 50 60\n", {{6, 2, 2, 3, 2, 1, 1, 1}}, {18}},
    {"P4", withBytes("P4 10 2\n", {1, 2, 3, 4}), {{2}, {2}}, {2, 2}},
    {"P5", withBytes("P5 3 1 255\n", {1, 2, 3, 9}), {{3}}, {3}},
    {"P6", withBytes("P6 2 1 255\n", {1, 2, 3, 4, 5, 6, 9}), {{6}}, {6}},
};

INSTANTIATE_TEST_SUITE_P(Forms, RowReads, ::testing::ValuesIn(kReadCases),
                         [](const auto& info) { return info.param.name; });

TEST(RowDecoderBuffers, GreyAndColourBinaryRowsBypassTheWorkBuffer) {
    for (const std::string& file : {withBytes("P5 3 1 255\n", {1, 2, 3}),
                                   withBytes("P6 2 1 255\n", {1, 2, 3, 4, 5, 6})}) {
        RowDecoding decoding;
        decoding.open(file);
        ASSERT_EQ(decoding.decode(), STATUS_SUCCESS);
        Bytes work(decoding.work, decoding.work + decoding.descriptor.rowBufferSize);
        EXPECT_EQ(work, Bytes(work.size(), WORK_FILL));
        decoding.close();
    }
}

TEST(RowDecoderBuffers, ShortBinaryRowLeavesThePixelRowAlone) {
    RowDecoding decoding;
    decoding.open(withBytes("P4 10 1\n", {0x0F}));
    EXPECT_EQ(decoding.decode(), ERR_FILE_READ);
    EXPECT_EQ(decoding.rowBytes(), (Bytes{P, P, P, P}));
    decoding.close();
}

// A binary row must come in one read; a kernel that delivers less fails it.
TEST(RowDecoderReads, BinaryRowSplitByTheKernelIsIncomplete) {
    for (const std::string& file : {withBytes("P4 16 1\n", {1, 2}), withBytes("P5 3 1 255\n", {1, 2, 3}),
                                   withBytes("P6 1 1 255\n", {1, 2, 3})}) {
        RowDecoding decoding;
        decoding.open(file, 1);
        EXPECT_EQ(decoding.decode(), ERR_FILE_READ) << file;
        EXPECT_EQ(kernel().count("krnRead"), 1) << file;
        decoding.close();
    }
}

TEST(RowDecoderReads, FailedReadInsideAnAsciiRowIsIncomplete) {
    for (const std::string& file : {std::string("P1 3 1\n0 1 0\n"), std::string("P3 1 1 255\n1 2 3\n")}) {
        RowDecoding decoding;
        decoding.open(file);
        kernel().faults.push_back({"krnRead", decoding.headerReads + 2, FaultKind::Fail, -1});
        EXPECT_EQ(decoding.decode(), ERR_FILE_READ) << file;
        EXPECT_EQ(kernel().count("krnRead"), 2) << file;
        decoding.close();
    }
}

// The decoder refuses a descriptor whose buffers could not hold the row,
// before it reads anything.
TEST(RowDecoderReads, RefusesBuffersTooSmallForTheRow) {
    struct Case {
        std::string file;
        int32_t rowBufferSize, stride;
    };
    for (const Case& c : {Case{"P2 5 1 255\n1 2 3 4 5\n", 4, 8}, Case{"P6 2 1 255\n123456", 6, 4},
                          Case{"P1 9 1\n000000000", 9, 1}, Case{"P4 9 1\nab", 1, 4},
                          Case{"P5 3 1 255\nabc", -1, 4}}) {
        RowDecoding decoding;
        decoding.open(c.file);
        FormatDescriptor wrong = decoding.descriptor;
        wrong.rowBufferSize = c.rowBufferSize;
        wrong.stride = c.stride;
        EXPECT_EQ(decodePnmRow(decoding.file, &wrong, decoding.row, decoding.work, 1), ERR_FILE_FORMAT)
            << c.file;
        EXPECT_EQ(kernel().count("krnRead"), 0) << c.file;
        decoding.close();
    }
}

// Long rows take the decoder's block paths; every result must equal a plain
// byte-by-byte reading of the same text, whatever the reads deliver.
struct LongText {
    std::string text;
    std::vector<Bytes> rows;           // the expected pixel rows, stride bytes each, padding 0
    std::vector<size_t> sampleEnds;    // P2/P3: where in the text each sample's separator stands
};

// Random P2/P3 rows: 1 to 5 digit numbers (kept modulo 256, then clamped to
// the maximum), separated by runs of every separator.
LongText longSampleText(uint32_t seed, int32_t width, int32_t samplesPerPixel, int32_t maxValue,
                        int32_t height) {
    std::mt19937 random(seed);
    const char* separators[] = {" ", "\n", "\r\n", "\t", "\xff", "  \t", " \r\n"};
    LongText out;
    for (int32_t r = 0; r < height; ++r) {
        Bytes row(static_cast<size_t>(computeStride(8 * samplesPerPixel, width)), 0);
        for (int32_t i = 0; i < width * samplesPerPixel; ++i) {
            const auto digits = static_cast<uint32_t>(1 + random() % (random() % 8 == 0 ? 5 : 3));
            uint32_t value = 0;
            for (uint32_t d = 0; d < digits; ++d) {
                const auto digit = static_cast<uint32_t>(random() % 10);
                out.text += static_cast<char>('0' + digit);
                value = value * 10 + digit;
            }
            row[static_cast<size_t>(i)] = static_cast<uint8_t>(std::min<uint32_t>(value % 256, maxValue));
            out.sampleEnds.push_back(out.text.size());
            out.text += separators[random() % std::size(separators)];
        }
        out.rows.push_back(row);
    }
    return out;
}

// Random P1 rows: digits alone, digits with spaces, line ends and letters between.
LongText longBitText(uint32_t seed, int32_t width, int32_t height) {
    std::mt19937 random(seed);
    const char* fillers[] = {"", "", " ", "\n", "\r\n", "x", "#"};
    LongText out;
    for (int32_t r = 0; r < height; ++r) {
        Bytes row(static_cast<size_t>(computeStride(1, width)), 0);
        for (int32_t p = 0; p < width; ++p) {
            bool black = random() % 2 == 0;
            out.text += black ? '1' : '0';
            if (!black) row[static_cast<size_t>(p / 8)] |= static_cast<uint8_t>(0x80 >> (p % 8));
            if (p + 1 < width || r + 1 < height) out.text += fillers[random() % std::size(fillers)];
        }
        out.rows.push_back(row);
    }
    return out;
}

// The row bytes a form writes: the width's bits for P1, every sample otherwise.
Bytes decodedPart(const Bytes& row, int32_t pnmType, int32_t width) {
    if (pnmType != 1) return row;
    Bytes part(row.begin(), row.begin() + width / 8);
    if (width % 8 != 0) part.push_back(static_cast<uint8_t>(row[static_cast<size_t>(width / 8)] & (0xFF00 >> (width % 8))));
    return part;
}

TEST(RowDecoderLongRows, BlockPathsMatchAByteByByteReading) {
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        for (int32_t pnmType : {1, 2, 3}) {
            const int32_t width = 37 + static_cast<int32_t>(seed) * 29;
            const int32_t height = 3;
            const int32_t maxValue = seed % 2 == 0 ? 255 : 200;
            LongText generated = pnmType == 1 ? longBitText(seed, width, height)
                                          : longSampleText(seed, width, pnmType == 3 ? 3 : 1, maxValue, height);
            std::string header = "P" + std::to_string(pnmType) + " " + std::to_string(width) + " " +
                                 std::to_string(height) + (pnmType == 1 ? "" : " " + std::to_string(maxValue)) + "\n";
            for (uint32_t chunkLimit : {0u, 1u, 13u, 64u, 100u}) {
                RowDecoding decoding;
                decoding.open(header + generated.text, chunkLimit);
                for (int32_t r = 0; r < height; ++r) {
                    ASSERT_EQ(decoding.decode(), STATUS_SUCCESS)
                        << "P" << pnmType << " seed " << seed << " chunk " << chunkLimit << " row " << r;
                    EXPECT_EQ(decodedPart(decoding.rowBytes(), pnmType, width),
                              decodedPart(generated.rows[static_cast<size_t>(r)], pnmType, width))
                        << "P" << pnmType << " seed " << seed << " chunk " << chunkLimit << " row " << r;
                }
                decoding.close();
            }
        }
    }
}

TEST(RowDecoderLongRows, StrayByteDeepInALongRowIsIncomplete) {
    LongText generated = longSampleText(9, 120, 3, 255, 1);
    std::string text = generated.text;
    size_t middle = text.size() / 2;
    while (middle < text.size() && !std::isdigit(static_cast<unsigned char>(text[middle]))) ++middle;
    text.insert(middle, "#");
    for (uint32_t chunkLimit : {0u, 5u}) {
        RowDecoding decoding;
        decoding.open("P3 120 1 255\n" + text, chunkLimit);
        EXPECT_EQ(decoding.decode(), ERR_FILE_READ) << chunkLimit;
        decoding.close();
    }
}

// Every byte of a decoded row is defined: the row's own bytes as the form
// gives them, then zeros up to the stride, whatever the buffer held before
// (P1: the bits after the last pixel too; P4: its fill bits, inverted).
LongText randomRows(int32_t pnmType, int32_t width, int32_t height, uint32_t seed) {
    if (pnmType == 1) return longBitText(seed, width, height);
    if (pnmType == 2 || pnmType == 3) return longSampleText(seed, width, pnmType == 3 ? 3 : 1, 200, height);
    std::mt19937 random(seed);
    const int32_t samples = pnmType == 4 ? (width + 7) / 8 : (pnmType == 6 ? 3 : 1) * width;
    LongText out;
    for (int32_t r = 0; r < height; ++r) {
        Bytes row(static_cast<size_t>(computeStride(pnmType == 4 ? 1 : pnmType == 5 ? 8 : 24, width)), 0);
        for (int32_t i = 0; i < samples; ++i) {
            auto byte = static_cast<uint8_t>(random());
            out.text += static_cast<char>(byte);
            row[static_cast<size_t>(i)] = pnmType == 4 ? static_cast<uint8_t>(~byte) : std::min<uint8_t>(byte, 200);
        }
        out.rows.push_back(row);
    }
    return out;
}

TEST(RowDecoderDefinedBytes, EveryFormAndWidthGivesItsBytesThenZerosToTheStride) {
    std::vector<int32_t> widths;
    for (int32_t width = 1; width <= 17; ++width) widths.push_back(width);
    widths.push_back(1001);
    for (int32_t pnmType = 1; pnmType <= 6; ++pnmType) {
        for (int32_t width : widths) {
            LongText generated = randomRows(pnmType, width, 2, static_cast<uint32_t>(pnmType * 100 + width));
            std::string header = "P" + std::to_string(pnmType) + " " + std::to_string(width) + " 2" +
                                 (pnmType == 1 || pnmType == 4 ? "" : " 200") + "\n";
            RowDecoding decoding;
            decoding.open(header + generated.text);
            for (const Bytes& expected : generated.rows) {
                ASSERT_EQ(decoding.decode(0xAA), STATUS_SUCCESS) << "P" << pnmType << " width " << width;
                EXPECT_EQ(decoding.rowBytes(), expected) << "P" << pnmType << " width " << width;
            }
            decoding.close();
        }
    }
}

// A grey or colour row that fails deep inside has written its completed
// samples and nothing after them: the rest of the buffer still holds what
// it held, so a load touches no more of the row than the text read reaches.
TEST(RowDecoderDefinedBytes, FailedAsciiRowWritesNothingBeyondItsCompletedSamples) {
    constexpr uint8_t GARBAGE = 0xAA;
    for (int32_t samplesPerPixel : {1, 3}) {
        const int32_t width = 1500;
        LongText generated = longSampleText(7, width, samplesPerPixel, 255, 1);
        const Bytes& samples = generated.rows[0];
        size_t cut = generated.text.size() * 2 / 3;
        while (!std::isdigit(static_cast<unsigned char>(generated.text[cut]))) ++cut;
        const size_t completed = static_cast<size_t>(
            std::count_if(generated.sampleEnds.begin(), generated.sampleEnds.end(), [&](size_t end) { return end < cut; }));
        const std::string header = std::string(samplesPerPixel == 3 ? "P3 " : "P2 ") + std::to_string(width) + " 1 255\n";
        struct Ending {
            const char* name;
            std::string text;
        };
        for (const Ending& ending : {Ending{"end of file", generated.text.substr(0, cut)},
                                     Ending{"stray byte", generated.text.substr(0, cut) + "#" + generated.text.substr(cut)}}) {
            for (uint32_t chunkLimit : {0u, 7u, 64u}) {
                SCOPED_TRACE(std::string(ending.name) + ", " + std::to_string(samplesPerPixel) +
                             " samples a pixel, chunk limit " + std::to_string(chunkLimit));
                RowDecoding decoding;
                decoding.open(header + ending.text, chunkLimit);
                ASSERT_EQ(decoding.decode(GARBAGE), ERR_FILE_READ);
                Bytes expected(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(completed));
                expected.resize(samples.size(), GARBAGE);
                EXPECT_EQ(decoding.rowBytes(), expected);
                decoding.close();
            }
        }
    }
}

}  // namespace
