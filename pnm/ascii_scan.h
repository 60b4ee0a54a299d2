// The scanners of ASCII pixel text: the P1 bit packer and the P2/P3 sample
// tokenizer. Each has a plain byte-by-byte reading, which defines what it
// does, and block paths that do the same many bytes at a time: a portable
// one, and on x86 one for SSE4.1 and one for AVX2, chosen by the CPU's
// features. Every path gives the same bytes and cursor as the plain reading
// for every input; the tests hold each path to that.
#pragma once

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#define PNM_SCAN_X86 1
#else
#define PNM_SCAN_X86 0
#endif

enum class ScanPath : uint8_t {
    Portable,  // any little-endian target
    Sse41,     // x86 with SSE4.1 and POPCNT
    Avx2,      // x86 with AVX2 and POPCNT
};

// The fastest path this CPU runs. Reads the feature bits that the compiler's
// runtime records once, when the program or the plug-in is loaded; cheap
// enough to ask once per row.
ScanPath bestScanPath();

// Whether this CPU can run `path` (Portable: always).
bool scanPathRuns(ScanPath path);

// P1. Packs a chunk of characters into the row from pixel `pixel` on, one
// byte at a time: "0" (white) gives bit 1, "1" (black) bit 0, the leftmost
// pixel in the most significant bit; every other byte is skipped. The byte
// that pixel `pixel` falls into keeps the bits of the pixels before it; the
// bits after the last pixel placed are 0, and no later byte is written.
// Assumes the row holds (pixel + count + 7) / 8 bytes (the decoder never
// reads more characters than pixels are missing). Returns the pixels done.
uint32_t packPixelBytes(const uint8_t* chars, uint32_t count, uint8_t* row, uint32_t pixel);

// The same by `path`: exactly the row bytes and the result of the plain
// reading. The chunk's bytes are scratch for it: it may overwrite them.
uint32_t packPixels(ScanPath path, uint8_t* chars, uint32_t count, uint8_t* row, uint32_t pixel);

// Where the sample tokenizer stands within one row. The number in progress
// is kept here, not in the row: a row byte is written only once its sample
// is complete, so the row ahead of the samples read is never touched.
struct SampleCursor {
    uint32_t sample;  // samples completed
    uint32_t value;   // the number in progress; wraps freely, only its low byte counts
    bool inNumber;    // the previous byte was a digit, not a separator
    bool badByte;     // a byte that is neither a digit nor a separator was met
};

// P2, P3. Runs a chunk of ASCII bytes through the sample tokenizer, one
// byte at a time. A digit extends the number in progress (value × 10 +
// digit, modulo 256); the first separator after digits completes the sample
// and writes its row byte; a run of separators ends one sample only; any
// other byte sets badByte and stops. A number split between two chunks
// carries on from the cursor. Assumes cursor->sample < total and the row
// holds `total` bytes; stops at the sample that completes the row.
void tokenizeSampleBytes(const uint8_t* text, uint32_t count, uint8_t* row, uint32_t total,
                         SampleCursor* cursor);

// The same by `path`: exactly the row bytes and the cursor of the plain
// reading, and no row byte after the samples completed is written. The
// chunk's bytes are scratch for it: it may overwrite them.
void tokenizeSamples(ScanPath path, uint8_t* text, uint32_t count, uint8_t* row, uint32_t total,
                     SampleCursor* cursor);

// The block paths of the two scanners on x86, defined in the files of
// their instruction sets; the scanners above choose among them.
#if PNM_SCAN_X86
struct TextRun;
struct PixelWriter;
void decodeTextRunSse41(const uint8_t* text, uint32_t offset, uint32_t left, TextRun* run);
void decodeTextRunAvx2(const uint8_t* text, uint32_t offset, uint32_t left, TextRun* run);
uint32_t packPixelBlocksSse41(const uint8_t* chars, uint32_t count, PixelWriter* writer);
uint32_t packPixelBlocksAvx2(const uint8_t* chars, uint32_t count, PixelWriter* writer);
#endif
