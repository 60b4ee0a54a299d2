// A minimal, fast kernel for benchmarks: the nine krn* operations over files
// held in memory, a bitmap with the four row callbacks, and an account of the
// module's krnAlloc blocks. No logging, no faults, one thread: it measures
// the codec alone. (The tests' kernel logs every call and is far too slow.)
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "kernel/kernel.h"

namespace benchkernel {

// Files by name. A save opened with create empties the file but keeps its
// storage, so a repeated save writes into memory that is already there.
void setFile(const std::string& name, std::span<const uint8_t> bytes);
std::span<const uint8_t> fileBytes(const std::string& name);
void removeFile(const std::string& name);

// Bytes in krnAlloc blocks: now, and the largest total since the last reset.
struct AllocationStats {
    uint64_t bytesNow = 0;
    uint64_t highWater = 0;
    int blocksNow = 0;
    int allocations = 0;  // krnAlloc calls since the last reset
};
AllocationStats allocationStats();
void resetAllocationStats();  // keeps bytesNow and blocksNow, restarts the rest

// A kernel bitmap with its pixels (height rows of stride bytes) and palette.
struct MemoryBitmap {
    BitmapDescriptor descriptor{};
    int32_t bitsPerPixel = 0;
    int32_t stride = 0;
    std::vector<uint8_t> pixels;
    std::vector<PaletteEntry> palette;  // as krnPutPalette left it, or for krnGetPalette
    std::vector<uint8_t> lentRow;       // the row buffer that the prepare callback lends

    MemoryBitmap(int32_t width, int32_t height, int32_t bitsPerPixel);
    ~MemoryBitmap();
    MemoryBitmap(const MemoryBitmap&) = delete;
    MemoryBitmap& operator=(const MemoryBitmap&) = delete;
};

// Requests whose callbacks store rows into / fetch rows from the bitmap.
LoadRequest loadRequest(const char* fileName, MemoryBitmap& bitmap, LoadOptions& options);
SaveRequest saveRequest(const char* fileName, MemoryBitmap& bitmap, int32_t fileFormat,
                        int32_t bitsPerPixel);

}  // namespace benchkernel
