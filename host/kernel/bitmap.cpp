/*
 * Holds the pixels, palette and descriptor of a bitmap, and traces a bare descriptor pointer back
 * to its Bitmap. The constructor checks the size, gets zeroed rows, fills in the descriptor and
 * registers its address; the destructor takes the address out again. A pixel read goes from the
 * image row to the stored row, then through the palette for 1 and 8 bits. The registry is shared
 * between threads and locks each access, but a pointer it returns stays valid only while the
 * Bitmap's owner keeps it alive.
 */
#include "host/kernel/bitmap.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <unordered_map>


namespace host {

namespace {

class BitmapRegistry {
public:
    void add(const BitmapDescriptor* descriptor, Bitmap* bitmap) {
        std::lock_guard lock(mutex_);
        bitmaps_[descriptor] = bitmap;
    }
    void remove(const BitmapDescriptor* descriptor) {
        std::lock_guard lock(mutex_);
        bitmaps_.erase(descriptor);
    }
    Bitmap* find(const BitmapDescriptor* descriptor) {
        std::lock_guard lock(mutex_);
        auto found = bitmaps_.find(descriptor);
        return found == bitmaps_.end() ? nullptr : found->second;
    }

private:
    std::mutex mutex_;
    std::unordered_map<const BitmapDescriptor*, Bitmap*> bitmaps_;
};

// Built on first use, so a Bitmap with static lifetime finishes its construction after the
// registry and is destroyed before it.
BitmapRegistry& registry() {
    static BitmapRegistry instance;
    return instance;
}

constexpr uintptr_t PAGE_BYTES = 4096;
constexpr size_t HUGE_PAGE_BYTES = size_t{2} << 20;

int32_t checkedStride(int32_t width, int32_t height, int32_t bitsPerPixel) {
    if (bitsPerPixel != 1 && bitsPerPixel != 8 && bitsPerPixel != 24)
        throw std::invalid_argument("bits per pixel must be 1, 8 or 24");
    if (width < 0 || height < 0) throw std::invalid_argument("negative bitmap size");
    // The rule of the module's own computeStride, without its 32-bit wrap.
    uint64_t stride = strideOf(static_cast<uint64_t>(width), static_cast<uint64_t>(bitsPerPixel));
    // The stride is tested first, which keeps the product within 64 bits. A 24-bit row of 10
    // pixels has 30 bytes and a stride of 32.
    if (stride > INT32_MAX || stride * static_cast<uint64_t>(height) > INT32_MAX)
        throw std::length_error("bitmap too large");
    return static_cast<int32_t>(stride);
}

}  // namespace

void adviseHugePages(void* block, size_t bytes) {
    // madvise works on whole pages: from the first page that starts inside the block.
    auto start = reinterpret_cast<uintptr_t>(block);
    // Rounds up to a page start: 0x10010 becomes 0x11000.
    uintptr_t page = (start + PAGE_BYTES - 1) & ~(PAGE_BYTES - 1);
    // This is only advice, so a refusal is ignored.
    if (block != nullptr && bytes >= HUGE_PAGE_BYTES && page - start < bytes)
        (void)::madvise(reinterpret_cast<void*>(page), bytes - (page - start), MADV_HUGEPAGE);
}

PixelMemory::PixelMemory(size_t bytes) : data_(nullptr), size_(bytes) {
    // calloc may return null for zero bytes, which would look like a lack of memory below.
    if (bytes == 0) return;
    data_ = static_cast<uint8_t*>(std::calloc(bytes, 1));
    if (data_ == nullptr) throw std::bad_alloc();
    adviseHugePages(data_, bytes);
}

PixelMemory::~PixelMemory() {
    std::free(data_);
}

// pixels_ is sized from the checked stride_, so stride_ must stay declared before it.
Bitmap::Bitmap(int32_t width, int32_t height, int32_t bitsPerPixel)
    : bitsPerPixel_(bitsPerPixel),
      stride_(checkedStride(width, height, bitsPerPixel)),
      pixels_(static_cast<size_t>(stride_) * static_cast<size_t>(height)) {
    descriptor_.width = width;
    descriptor_.height = height;
    descriptor_.orientation = ORIENTATION_TOP_FIRST;
    descriptor_.colorOrder = 0;
    registry().add(&descriptor_, this);
}

int32_t Bitmap::strideFor(int32_t width, int32_t height, int32_t bitsPerPixel) {
    return checkedStride(width, height, bitsPerPixel);
}

Bitmap::~Bitmap() {
    registry().remove(&descriptor_);
}

Bitmap* Bitmap::find(const BitmapDescriptor* descriptor) {
    return descriptor == nullptr ? nullptr : registry().find(descriptor);
}

std::span<uint8_t> Bitmap::storedRow(int32_t index) {
    // There is no range check here: index must lie in 0 to height - 1.
    return pixels_.bytes().subspan(static_cast<size_t>(index) * static_cast<size_t>(stride_),
                                   static_cast<size_t>(stride_));
}

std::span<const uint8_t> Bitmap::storedRow(int32_t index) const {
    return pixels_.bytes().subspan(static_cast<size_t>(index) * static_cast<size_t>(stride_),
                                   static_cast<size_t>(stride_));
}

void Bitmap::setPalette(std::span<const PaletteEntry> entries) {
    // Checked before anything changes, so a refused palette leaves the old one in place.
    if (entries.size() > MAX_PALETTE_ENTRIES) throw std::length_error("palette too large");
    palette_.assign(entries.begin(), entries.end());
    descriptor_.colorCount = static_cast<int32_t>(palette_.size());
}

Rgb Bitmap::pixel(int32_t x, int32_t fromTop) const {
    auto row = imageRow(fromTop);
    auto at = static_cast<size_t>(x);
    switch (bitsPerPixel_) {
    // The leftmost pixel is the highest bit: x = 10 reads byte 1 shifted right by 5.
    case 1: return paletteColour(*this, (row[at / 8] >> (7 - at % 8)) & 1u);
    case 8: return paletteColour(*this, row[at]);
    default: return {row[3 * at], row[3 * at + 1], row[3 * at + 2]};
    }
}

Rgb paletteColour(const Bitmap& bitmap, uint32_t index) {
    auto palette = bitmap.palette();
    // A short palette covers only its own indices: with 4 entries, index 4 of an 8-bit bitmap is
    // grey level 4.
    if (index < palette.size()) return {palette[index].red, palette[index].green, palette[index].blue};
    if (bitmap.bitsPerPixel() == 1) return index == 0 ? Rgb{0, 0, 0} : Rgb{255, 255, 255};
    auto level = static_cast<uint8_t>(std::min<uint32_t>(index, 255));
    return {level, level, level};
}

}  // namespace host
