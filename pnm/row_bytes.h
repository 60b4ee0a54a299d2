// The passes over binary rows and the P1 text of a row: the P4 inversion,
// the largest sample of a P6 row, the limit of P5/P6 samples to the maximum
// value, and "0 "/"1 " per pixel for P1. Each has a plain loop, which
// defines what it does, and block paths on x86 (SSE4.1 and AVX2) that do
// the same 16 or 32 bytes at a time; the ScanPath chooses, as for the ASCII
// scanners. Every path gives the plain loop's bytes; the tests hold each to it.
#pragma once

#include <cstdint>

#include "pnm/ascii_scan.h"

// out[i] = ~in[i] for `count` bytes; the two do not overlap.
void invertBytesPlain(const uint8_t* in, uint8_t* out, uint32_t count);
void invertBytes(ScanPath path, const uint8_t* in, uint8_t* out, uint32_t count);

// The largest of `count` bytes (0 for none).
uint8_t largestBytePlain(const uint8_t* bytes, uint32_t count);
uint8_t largestByte(ScanPath path, const uint8_t* bytes, uint32_t count);

// Every byte above `limit` becomes `limit`, in place.
void clampBytesPlain(uint8_t* bytes, uint32_t count, uint8_t limit);
void clampBytes(ScanPath path, uint8_t* bytes, uint32_t count, uint8_t limit);

// The P1 text of a row of `width` pixels: two bytes per pixel, the digit 0
// for a 1 bit (white), 1 for a 0 bit (black), then a space; the leftmost
// pixel is the high bit of row byte 0. Writes exactly 2 × width bytes, and
// reads only the row's (width + 7) / 8 bytes.
void writeBitTextPlain(const uint8_t* row, uint32_t width, uint8_t* text);
void writeBitText(ScanPath path, const uint8_t* row, uint32_t width, uint8_t* text);

#if PNM_SCAN_X86
// The block paths: each handles a leading part of its input (whole blocks)
// and returns how many bytes of `count` (for the text: row bytes) it did;
// the plain loop does the rest.
uint32_t invertBytesSse41(const uint8_t* in, uint8_t* out, uint32_t count);
uint32_t invertBytesAvx2(const uint8_t* in, uint8_t* out, uint32_t count);
uint32_t largestByteSse41(const uint8_t* bytes, uint32_t count, uint8_t* largest);
uint32_t largestByteAvx2(const uint8_t* bytes, uint32_t count, uint8_t* largest);
uint32_t clampBytesSse41(uint8_t* bytes, uint32_t count, uint8_t limit);
uint32_t clampBytesAvx2(uint8_t* bytes, uint32_t count, uint8_t limit);
uint32_t writeBitTextSse41(const uint8_t* row, uint32_t wholeBytes, uint8_t* text);
uint32_t writeBitTextAvx2(const uint8_t* row, uint32_t wholeBytes, uint8_t* text);
#endif
