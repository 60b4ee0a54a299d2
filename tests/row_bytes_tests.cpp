// Every block path of the binary row passes and of the P1 text against its
// plain loop, called directly so that each path is tested on any CPU that
// runs it: lengths around every vector width, inputs at every offset from
// an aligned block, bytes that decide the answer at every position, and
// guard bytes after the output that no path may touch.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "pnm/row_bytes.h"
#include "tests/scan_path_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t GUARD = 0xA5;
constexpr uint32_t GUARD_BYTES = 64;

using RowBytePaths = ScanPathTest;

// Lengths around the vector widths and the largest-sample scan's check
// interval, a few long ones, and 0.
std::vector<uint32_t> lengths() {
    std::vector<uint32_t> result;
    for (uint32_t n = 0; n <= 70; ++n) result.push_back(n);
    for (uint32_t n : {95u, 96u, 97u, 127u, 128u, 129u, 255u, 256u, 257u, 511u, 512u, 513u, 1000u, 4099u})
        result.push_back(n);
    return result;
}

Bytes randomBytes(std::mt19937& random, size_t count) {
    Bytes bytes(count);
    for (auto& byte : bytes) byte = static_cast<uint8_t>(random());
    return bytes;
}

std::string where(uint32_t length, uint32_t offset) {
    return "length " + std::to_string(length) + ", offset " + std::to_string(offset);
}

TEST_P(RowBytePaths, InversionMatchesThePlainLoop) {
    std::mt19937 random(4);
    for (uint32_t length : lengths()) {
        for (uint32_t offset : {0u, 1u, 7u, 31u}) {
            const Bytes input = randomBytes(random, offset + length);
            Bytes want(offset + length + GUARD_BYTES, GUARD);
            Bytes got = want;
            invertBytesPlain(input.data() + offset, want.data() + offset, length);
            invertBytes(GetParam(), input.data() + offset, got.data() + offset, length);
            EXPECT_EQ(got, want) << where(length, offset);
        }
    }
}

TEST_P(RowBytePaths, ClampMatchesThePlainLoop) {
    std::mt19937 random(5);
    for (uint32_t length : lengths()) {
        for (uint8_t limit : {uint8_t{0}, uint8_t{1}, uint8_t{127}, uint8_t{128}, uint8_t{200}, uint8_t{254}, uint8_t{255}}) {
            const uint32_t offset = limit % 32;
            Bytes want = randomBytes(random, offset + length + GUARD_BYTES);
            Bytes got = want;
            clampBytesPlain(want.data() + offset, length, limit);
            clampBytes(GetParam(), got.data() + offset, length, limit);
            EXPECT_EQ(got, want) << where(length, offset) << ", limit " << int{limit};
        }
    }
}

// The largest byte placed at every position, over a background below it,
// also where a 255 would end the scan early; the bytes around the input
// are larger still, so a scan that strays past it is seen.
TEST_P(RowBytePaths, LargestByteMatchesThePlainLoopWhereverItLies) {
    for (uint32_t length : lengths()) {
        for (uint8_t peak : {uint8_t{1}, uint8_t{200}, uint8_t{255}}) {
            for (uint32_t at = 0; at < length; at += length > 300 ? 37 : 1) {
                Bytes bytes(length + 2 * GUARD_BYTES, 255);
                const auto body = bytes.begin() + GUARD_BYTES;
                std::generate(body, body + length, [i = 0u, peak]() mutable { return static_cast<uint8_t>(i++ % peak); });
                body[at] = peak;
                const uint8_t* input = bytes.data() + GUARD_BYTES;
                ASSERT_EQ(largestByte(GetParam(), input, length), largestBytePlain(input, length))
                    << "length " << length << ", peak " << int{peak} << " at " << at;
            }
        }
        const Bytes zeros(length + 1, 0);
        EXPECT_EQ(largestByte(GetParam(), zeros.data(), length), 0) << "length " << length;
    }
}

// Widths up to several blocks of row bytes, with the text written behind
// an offset; every pixel pattern a random row holds, and rows all white and
// all black.
TEST_P(RowBytePaths, BitTextMatchesThePlainLoop) {
    std::mt19937 random(6);
    std::vector<uint32_t> widths;
    for (uint32_t width = 0; width <= 300; ++width) widths.push_back(width);
    for (uint32_t width : {511u, 512u, 513u, 1023u, 1024u, 1025u, 4096u, 5003u}) widths.push_back(width);
    for (uint32_t width : widths) {
        const uint32_t rowBytes = (width + 7) / 8;
        for (int fill = 0; fill < 3; ++fill) {
            Bytes row = fill == 0 ? randomBytes(random, rowBytes) : Bytes(rowBytes, fill == 1 ? 0xFF : 0x00);
            const uint32_t offset = width % 5;
            Bytes want(offset + 2 * width + GUARD_BYTES, GUARD);
            Bytes got = want;
            writeBitTextPlain(row.data(), width, want.data() + offset);
            writeBitText(GetParam(), row.data(), width, got.data() + offset);
            ASSERT_EQ(got, want) << "width " << width << ", fill " << fill;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, RowBytePaths, ::testing::Values(ScanPath::Portable, ScanPath::Sse41, ScanPath::Avx2),
                         [](const auto& info) { return pathName(info.param); });

// The plain loops themselves, on the cases that show what they mean.
TEST(RowBytesPlain, EachLoopOnASmallRow) {
    const Bytes row{0x0F, 0xF0, 0x00, 0xFF};
    Bytes inverted(4);
    invertBytesPlain(row.data(), inverted.data(), 4);
    EXPECT_EQ(inverted, (Bytes{0xF0, 0x0F, 0xFF, 0x00}));

    Bytes samples{1, 2, 255, 200, 201};
    clampBytesPlain(samples.data(), 5, 200);
    EXPECT_EQ(samples, (Bytes{1, 2, 200, 200, 200}));
    EXPECT_EQ(largestBytePlain(row.data(), 3), 0xF0);

    const Bytes pixels{0xA0};  // pixels 1, 0, 1: white, black, white
    std::string text(6, '?');
    writeBitTextPlain(pixels.data(), 3, reinterpret_cast<uint8_t*>(text.data()));
    EXPECT_EQ(text, "0 1 0 ");
}

}  // namespace
