// libFuzzer target: every block path of the ASCII scanners that this CPU
// runs against the byte-by-byte reading, on arbitrary text cut into
// arbitrary chunks. Any difference in the row or the cursor aborts the run.
// The same text, as a binary row, also goes through every path of the
// binary row passes and the P1 text against their plain loops.
//
// Input: one byte that chooses the scanner (bit 0: samples or pixels) and
// the chunk length (bits 1 to 7, 0 meaning one chunk), one byte for the
// row's samples (samples) or the first pixel (pixels), then the text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pnm/ascii_scan.h"
#include "pnm/row_bytes.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t GARBAGE = 0xA5;
constexpr ScanPath PATHS[] = {ScanPath::Portable, ScanPath::Sse41, ScanPath::Avx2};

[[noreturn]] void fail(const char* what, ScanPath path) {
    std::fprintf(stderr, "fuzz check failed: %s differ on path %d\n", what, static_cast<int>(path));
    std::abort();
}

// The chunks of `text` one after another, each a fresh copy (the paths use
// it as scratch), with a guard byte behind it.
template <typename Scan>
void forEachChunk(const Bytes& text, size_t chunkLength, Scan scan) {
    for (size_t from = 0; from < text.size();) {
        const size_t count = chunkLength == 0 || text.size() - from < chunkLength ? text.size() - from : chunkLength;
        Bytes chunk(text.begin() + static_cast<std::ptrdiff_t>(from),
                    text.begin() + static_cast<std::ptrdiff_t>(from + count));
        chunk.push_back(GARBAGE);
        if (!scan(chunk.data(), static_cast<uint32_t>(count))) return;
        if (chunk.back() != GARBAGE) {
            std::fprintf(stderr, "fuzz check failed: a scanner wrote past its chunk\n");
            std::abort();
        }
        from += count;
    }
}

struct Samples {
    Bytes row;
    SampleCursor cursor{0, 0, false, false};
};

Samples tokenize(const Bytes& text, size_t chunkLength, uint32_t total, const ScanPath* path) {
    Samples out;
    out.row.assign(total + 8, GARBAGE);
    forEachChunk(text, chunkLength, [&](uint8_t* chunk, uint32_t count) {
        if (out.cursor.sample == total || out.cursor.badByte) return false;
        if (path == nullptr)
            tokenizeSampleBytes(chunk, count, out.row.data(), total, &out.cursor);
        else
            tokenizeSamples(*path, chunk, count, out.row.data(), total, &out.cursor);
        return true;
    });
    return out;
}

struct Pixels {
    Bytes row;
    uint32_t pixel = 0;
};

Pixels pack(const Bytes& text, size_t chunkLength, uint32_t first, const ScanPath* path) {
    Pixels out;
    out.row.assign(first / 8 + text.size() / 8 + 16, GARBAGE);
    out.row[first / 8] = static_cast<uint8_t>(first * 37);
    out.pixel = first;
    forEachChunk(text, chunkLength, [&](uint8_t* chunk, uint32_t count) {
        out.pixel = path == nullptr ? packPixelBytes(chunk, count, out.row.data(), out.pixel)
                                    : packPixels(*path, chunk, count, out.row.data(), out.pixel);
        return true;
    });
    return out;
}

// The binary passes over `row` on every path against their plain loops:
// the inversion, the clamp to `parameter`, the largest byte, and the P1
// text of the row's bits less `parameter` % 8, each output with a guard
// byte behind it.
void checkRowBytes(const Bytes& row, uint32_t parameter) {
    const auto count = static_cast<uint32_t>(row.size());
    const auto limit = static_cast<uint8_t>(parameter);
    const uint32_t width = count == 0 ? 0 : 8 * count - parameter % 8;
    Bytes plainInverted(count + 1, GARBAGE);
    invertBytesPlain(row.data(), plainInverted.data(), count);
    Bytes plainClamped = row;
    clampBytesPlain(plainClamped.data(), count, limit);
    Bytes plainText(2 * size_t{width} + 1, GARBAGE);
    writeBitTextPlain(row.data(), width, plainText.data());
    const uint8_t plainLargest = largestBytePlain(row.data(), count);
    for (ScanPath path : PATHS) {
        if (!scanPathRuns(path)) continue;
        Bytes inverted(count + 1, GARBAGE);
        invertBytes(path, row.data(), inverted.data(), count);
        if (inverted != plainInverted) fail("inverted rows", path);
        Bytes clamped = row;
        clampBytes(path, clamped.data(), count, limit);
        if (clamped != plainClamped) fail("clamped rows", path);
        if (largestByte(path, row.data(), count) != plainLargest) fail("largest bytes", path);
        Bytes text(2 * size_t{width} + 1, GARBAGE);
        writeBitText(path, row.data(), width, text.data());
        if (text != plainText) fail("P1 texts", path);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const bool samples = (data[0] & 1) == 0;
    const size_t chunkLength = data[0] >> 1;
    const uint32_t parameter = data[1];
    const Bytes text(data + 2, data + size);
    if (samples) {
        const uint32_t total = 1 + parameter * 4;
        const Samples plain = tokenize(text, chunkLength, total, nullptr);
        for (ScanPath path : PATHS) {
            if (!scanPathRuns(path)) continue;
            const Samples got = tokenize(text, chunkLength, total, &path);
            if (got.row != plain.row) fail("sample rows", path);
            if (got.cursor.sample != plain.cursor.sample || got.cursor.value != plain.cursor.value ||
                got.cursor.inNumber != plain.cursor.inNumber || got.cursor.badByte != plain.cursor.badByte)
                fail("sample cursors", path);
        }
    } else {
        const Pixels plain = pack(text, chunkLength, parameter, nullptr);
        for (ScanPath path : PATHS) {
            if (!scanPathRuns(path)) continue;
            const Pixels got = pack(text, chunkLength, parameter, &path);
            if (got.row != plain.row || got.pixel != plain.pixel) fail("pixel rows", path);
        }
    }
    checkRowBytes(text, parameter);
    return 0;
}
