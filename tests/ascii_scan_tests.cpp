// Every block path of the ASCII scanners against the byte-by-byte reading,
// called directly, so that each path is tested on any CPU that runs it
// (the portable one included, where the decoder itself would choose a
// wider one): numbers, line breaks and stray bytes at every position of a
// block, chunks split at every byte, rows that fill up inside a chunk.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "pnm/ascii_scan.h"
#include "tests/scan_path_fixture.h"

#if PNM_SCAN_X86
#include <cpuid.h>
#endif

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t GARBAGE = 0xA5;

using ScanPaths = ScanPathTest;

// ---------------------------------------------------------------------------
// Samples.

struct SampleResult {
    Bytes row;
    SampleCursor cursor;
};

bool operator==(const SampleResult& a, const SampleResult& b) {
    return a.row == b.row && a.cursor.sample == b.cursor.sample && a.cursor.value == b.cursor.value &&
           a.cursor.inNumber == b.cursor.inNumber && a.cursor.badByte == b.cursor.badByte;
}

void PrintTo(const SampleResult& result, std::ostream* out) {
    *out << "sample " << result.cursor.sample << " value " << result.cursor.value << " inNumber "
         << result.cursor.inNumber << " badByte " << result.cursor.badByte << " row";
    for (uint8_t byte : result.row) *out << ' ' << static_cast<int>(byte);
}

// Feeds `text` in chunks that end at `cuts` (ascending, within the text),
// as the decoder does: one chunk after another while the row is not full
// and no stray byte was met.
SampleResult tokenize(const std::string& text, const std::vector<size_t>& cuts, uint32_t total, bool plain,
                      ScanPath path) {
    SampleResult result{Bytes(total + 8, GARBAGE), SampleCursor{0, 0, false, false}};
    size_t from = 0;
    std::vector<size_t> ends = cuts;
    ends.push_back(text.size());
    for (size_t to : ends) {
        if (result.cursor.sample == total || result.cursor.badByte) break;
        Bytes chunk(text.begin() + static_cast<std::ptrdiff_t>(from), text.begin() + static_cast<std::ptrdiff_t>(to));
        chunk.push_back(GARBAGE);  // a byte past the chunk that no path may take
        const auto count = static_cast<uint32_t>(to - from);
        if (plain)
            tokenizeSampleBytes(chunk.data(), count, result.row.data(), total, &result.cursor);
        else
            tokenizeSamples(path, chunk.data(), count, result.row.data(), total, &result.cursor);
        EXPECT_EQ(chunk.back(), GARBAGE) << "a path wrote past its chunk";
        from = to;
    }
    return result;
}

void expectSameSamples(ScanPath path, const std::string& text, const std::vector<size_t>& cuts, uint32_t total,
                       const std::string& what) {
    const SampleResult plain = tokenize(text, cuts, total, true, path);
    EXPECT_EQ(tokenize(text, cuts, total, false, path), plain) << what;
}

// Random sample text: mostly numbers of 1 to 3 digits, some longer ones and
// leading zeros, separated by runs of every separator.
std::string sampleText(std::mt19937& random, size_t length) {
    const char* separators[] = {" ", " ", " ", "\n", "\r\n", "\t", "\xff", "  ", " \r\n"};
    std::string text;
    while (text.size() < length) {
        const uint32_t kind = random() % 16;
        const uint32_t digits = kind < 13 ? 1 + kind % 3 : 4 + kind % 4;
        for (uint32_t d = 0; d < digits; ++d) text += static_cast<char>('0' + random() % 10);
        text += separators[random() % std::size(separators)];
    }
    return text;
}

// Every number from 0 to 999 once, in random order, each followed by a
// random run of separators.
std::string everyNumberText(std::mt19937& random) {
    const char* separators[] = {" ", "\n", "\r\n", "\t", "\xff", "  "};
    std::vector<int> numbers(1000);
    for (int i = 0; i < 1000; ++i) numbers[static_cast<size_t>(i)] = i;
    std::shuffle(numbers.begin(), numbers.end(), random);
    std::string text;
    for (int number : numbers) text += std::to_string(number) + separators[random() % std::size(separators)];
    return text;
}

TEST_P(ScanPaths, SamplesMatchThePlainReadingAtEveryPositionOfABlock) {
    std::mt19937 random(11);
    const std::string body = everyNumberText(random);
    // Every shift of the same text against the block boundaries, from a
    // boundary and from inside a number of the chunk before.
    for (size_t shift = 0; shift < 128; ++shift) {
        for (const std::string& lead : {std::string(shift, ' '), std::string(shift % 3 + 1, '7') + std::string(shift, '\n')}) {
            const std::string text = lead + body;
            expectSameSamples(GetParam(), text, {}, 2000, "shift " + std::to_string(shift));
        }
    }
}

TEST_P(ScanPaths, SamplesMatchThePlainReadingWhereverAChunkEnds) {
    std::mt19937 random(12);
    const std::string text = sampleText(random, 300);
    for (size_t cut = 1; cut < text.size(); ++cut) {
        expectSameSamples(GetParam(), text, {cut}, 1000, "cut at " + std::to_string(cut));
        expectSameSamples(GetParam(), text, {cut / 2, cut}, 1000, "cuts at " + std::to_string(cut / 2) + ", " +
                                                                      std::to_string(cut));
    }
}

TEST_P(ScanPaths, SamplesMatchThePlainReadingWhenTheRowFillsUp) {
    std::mt19937 random(13);
    const std::string text = sampleText(random, 500);
    for (uint32_t total = 1; total <= 140; ++total)
        expectSameSamples(GetParam(), text, {}, total, "total " + std::to_string(total));
}

TEST_P(ScanPaths, StrayBytesAndLongNumbersAtEveryPosition) {
    std::mt19937 random(14);
    const std::string body = sampleText(random, 200);
    for (size_t at = 0; at < body.size(); ++at) {
        for (const char* insert : {"#", "-", "\v", "a", "\x80", "12345", "0000009", "99999999999"}) {
            std::string text = body;
            text.insert(at, insert);
            expectSameSamples(GetParam(), text, {}, 1000, "\"" + std::string(insert) + "\" at " + std::to_string(at));
        }
    }
}

// Where the decoder's reads would end: each asks for the samples still
// missing, of which the kernel delivers at most `limit` (0: all).
std::vector<size_t> decoderCuts(const std::string& text, uint32_t total, uint32_t limit) {
    std::vector<size_t> cuts;
    Bytes row(total);
    SampleCursor cursor{0, 0, false, false};
    size_t at = 0;
    while (cursor.sample < total && !cursor.badByte) {
        size_t take = total - cursor.sample;
        if (limit != 0) take = std::min<size_t>(take, limit);
        if (at + take >= text.size()) break;
        Bytes chunk(text.begin() + static_cast<std::ptrdiff_t>(at), text.begin() + static_cast<std::ptrdiff_t>(at + take));
        tokenizeSampleBytes(chunk.data(), static_cast<uint32_t>(take), row.data(), total, &cursor);
        at += take;
        cuts.push_back(at);
    }
    return cuts;
}

TEST_P(ScanPaths, LongRowsInTheDecodersChunks) {
    std::mt19937 random(15);
    for (uint32_t limit : {0u, 1u, 13u, 64u, 100u, 1000u}) {
        for (uint32_t round = 0; round < 3; ++round) {
            const std::string text = sampleText(random, 6000);
            const uint32_t total = 1200 + round * 100;
            expectSameSamples(GetParam(), text, decoderCuts(text, total, limit), total,
                              "limit " + std::to_string(limit) + ", round " + std::to_string(round));
        }
    }
}

// ---------------------------------------------------------------------------
// Pixels.

struct PixelResult {
    Bytes row;
    uint32_t pixels;
};

bool operator==(const PixelResult& a, const PixelResult& b) {
    return a.row == b.row && a.pixels == b.pixels;
}

void PrintTo(const PixelResult& result, std::ostream* out) {
    *out << result.pixels << " pixels, row";
    for (uint8_t byte : result.row) *out << ' ' << static_cast<int>(byte);
}

// Packs `text` in the chunks that `cuts` give from pixel `first` on, over a
// row whose first byte holds `held` and the rest garbage.
PixelResult pack(const std::string& text, const std::vector<size_t>& cuts, uint32_t first, uint8_t held, bool plain,
                 ScanPath path) {
    PixelResult result{Bytes(text.size() / 8 + 16, GARBAGE), first};
    result.row[first / 8] = held;
    size_t from = 0;
    std::vector<size_t> ends = cuts;
    ends.push_back(text.size());
    for (size_t to : ends) {
        Bytes chunk(text.begin() + static_cast<std::ptrdiff_t>(from), text.begin() + static_cast<std::ptrdiff_t>(to));
        chunk.push_back(GARBAGE);
        const auto count = static_cast<uint32_t>(to - from);
        result.pixels = plain ? packPixelBytes(chunk.data(), count, result.row.data(), result.pixels)
                              : packPixels(path, chunk.data(), count, result.row.data(), result.pixels);
        EXPECT_EQ(chunk.back(), GARBAGE) << "a path wrote past its chunk";
        from = to;
    }
    return result;
}

void expectSamePixels(ScanPath path, const std::string& text, const std::vector<size_t>& cuts, uint32_t first,
                      const std::string& what) {
    const uint8_t held = static_cast<uint8_t>(0x5A + first);
    EXPECT_EQ(pack(text, cuts, first, held, false, path), pack(text, cuts, first, held, true, path)) << what;
}

// P1 text as writers lay it out: digits alone in lines of `line` (0: one
// line), or each digit followed by a space, with line breaks; and noise.
std::string pixelText(std::mt19937& random, size_t pixels, int layout, size_t line) {
    const char* noise[] = {" ", "\n", "\r\n", "x", "#", "\t", "2", "\xff"};
    std::string text;
    for (size_t p = 0; p < pixels; ++p) {
        text += static_cast<char>('0' + random() % 2);
        const bool lineEnd = line != 0 && (p + 1) % line == 0;
        if (layout == 0 && lineEnd) text += '\n';
        if (layout == 1) text += lineEnd ? "\n" : " ";
        if (layout == 2 && random() % 3 == 0) text += noise[random() % std::size(noise)];
    }
    return text;
}

TEST_P(ScanPaths, PixelsMatchThePlainReadingInEveryLayoutAndPosition) {
    std::mt19937 random(21);
    struct Layout {
        int kind;
        size_t line;
    };
    for (const Layout layout : {Layout{0, 0}, Layout{0, 70}, Layout{0, 7}, Layout{0, 64}, Layout{1, 0},
                                Layout{1, 35}, Layout{1, 8}, Layout{2, 0}}) {
        const std::string body = pixelText(random, 300, layout.kind, layout.line);
        for (size_t shift = 0; shift < 72; ++shift) {
            const std::string text = std::string(shift % 2 == 0 ? shift : shift % 5, ' ') + body;
            for (uint32_t first : {0u, 3u, 8u, 13u})
                expectSamePixels(GetParam(), text, {}, first,
                                 "layout " + std::to_string(layout.kind) + "/" + std::to_string(layout.line) +
                                     ", shift " + std::to_string(shift) + ", from pixel " + std::to_string(first));
        }
    }
}

TEST_P(ScanPaths, PixelsMatchThePlainReadingWhereverAChunkEnds) {
    std::mt19937 random(22);
    for (int kind : {0, 1, 2}) {
        const std::string text = pixelText(random, 200, kind, 70);
        for (size_t cut = 1; cut < text.size(); ++cut)
            expectSamePixels(GetParam(), text, {cut}, 5, "layout " + std::to_string(kind) + ", cut at " + std::to_string(cut));
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, ScanPaths, ::testing::Values(ScanPath::Portable, ScanPath::Sse41, ScanPath::Avx2),
                         [](const auto& info) { return pathName(info.param); });

// ---------------------------------------------------------------------------
// The choice of path.

TEST(ScanPathChoice, TheDecoderTakesTheWidestPathThisCpuRuns) {
    EXPECT_TRUE(scanPathRuns(ScanPath::Portable));
    const ScanPath best = bestScanPath();
    EXPECT_TRUE(scanPathRuns(best));
    if (scanPathRuns(ScanPath::Avx2)) EXPECT_EQ(best, ScanPath::Avx2);
    else if (scanPathRuns(ScanPath::Sse41)) EXPECT_EQ(best, ScanPath::Sse41);
    else EXPECT_EQ(best, ScanPath::Portable);
}

#if PNM_SCAN_X86
// The feature bits the module reads agree with what the CPU and the
// operating system report (AVX2 counts only where the OS saves the wide registers).
TEST(ScanPathChoice, FeaturesAgreeWithTheCpu) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    ASSERT_TRUE(__get_cpuid(1, &a, &b, &c, &d));
    const bool sse41 = (c & bit_SSE4_1) != 0;
    const bool popcnt = (c & bit_POPCNT) != 0;
    bool wideRegistersSaved = false;
    if ((c & bit_OSXSAVE) != 0) {
        unsigned low = 0, high = 0;
        __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
        wideRegistersSaved = (low & 6u) == 6u;
    }
    bool avx2 = false;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d)) avx2 = (b & bit_AVX2) != 0 && wideRegistersSaved;
    EXPECT_EQ(scanPathRuns(ScanPath::Sse41), sse41 && popcnt);
    EXPECT_EQ(scanPathRuns(ScanPath::Avx2), avx2 && popcnt);
}
#endif

}  // namespace
