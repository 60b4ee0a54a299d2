// A plain kernel for the peers benchmark: the nine krn* operations over
// POSIX descriptors with the file buffer policy of host/'s buffered file
// (rows under 16 KiB through a 64 KiB buffer, longer rows straight between
// the row and the file), or over files held in memory for names that start
// with "mem:"; a new bitmap from malloc for every load, as a loader that returns
// new pixels takes them; row callbacks that copy each row once. It is what a
// simple imaging kernel would do, apart from the stand-in kernel of host/,
// so that the module is timed under the conditions the peers have: a file
// or a buffer in, new pixels out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "kernel/kernel.h"

namespace plainkernel {

inline constexpr const char* MEMORY_PREFIX = "mem:";

// Memory files by name (with the prefix). A save that creates the file
// empties it and keeps its storage, as a reused output buffer would be.
void setMemoryFile(const std::string& name, std::span<const uint8_t> bytes);
std::span<const uint8_t> memoryFile(const std::string& name);
void removeMemoryFile(const std::string& name);

// Pixels from malloc, as the peers' are, not cleared (the module writes
// every byte of a row); with `hugePages`, blocks of 2 MiB and more ask for
// huge pages, as host/'s bitmaps do.
class PixelBlock {
public:
    PixelBlock(size_t bytes, bool hugePages);
    ~PixelBlock();
    PixelBlock(const PixelBlock&) = delete;
    PixelBlock& operator=(const PixelBlock&) = delete;
    uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

private:
    uint8_t* data_;
    size_t size_;
};

struct Bitmap {
    BitmapDescriptor descriptor{};
    int32_t bitsPerPixel = 0;
    int32_t stride = 0;
    PixelBlock pixels;
    std::vector<PaletteEntry> palette;
    std::vector<uint8_t> lentRow;  // the save's row buffer

    Bitmap(int32_t width, int32_t height, int32_t bitsPerPixel, bool hugePages = true);
    ~Bitmap();
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;
};

LoadRequest loadRequest(const char* fileName, Bitmap& bitmap, LoadOptions& options);
SaveRequest saveRequest(const char* fileName, Bitmap& bitmap, int32_t fileFormat, int32_t bitsPerPixel);

}  // namespace plainkernel
