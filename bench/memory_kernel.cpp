/*
 * Serves the krn* file, memory and palette calls from process memory, so a codec can run without
 * disk access. Files sit in a list in one static state, and each open handle is a slot in a fixed
 * table that points at a file and keeps its own position. Requests carry the bitmap's address as
 * an integer, which the row callbacks turn back into a pointer, while the palette calls find the
 * bitmap by its descriptor among those registered at construction. Nothing is locked, and a bitmap
 * must outlive the requests made for it.
 */
#include "bench/memory_kernel.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "frame/stage_protocol.h"

namespace benchkernel {

namespace {

struct MemoryFile {
    std::string name;
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
    size_t capacity = 0;

    // Grows to at least double, so many small writes cost few copies: at capacity 100, a wish for
    // 101 gives 200 and a wish for 500 gives 500. Only the first `size` bytes are carried over;
    // the rest stays uninitialized until a caller writes it.
    void reserve(size_t wanted) {
        if (wanted <= capacity) return;
        size_t grown = std::max(wanted, capacity * 2);
        auto larger = std::make_unique_for_overwrite<uint8_t[]>(grown);
        if (size != 0) std::memcpy(larger.get(), bytes.get(), size);
        bytes = std::move(larger);
        capacity = grown;
    }
};

struct Handle {
    MemoryFile* file = nullptr;  // null: the slot is free
    // May lie beyond the file's end after a seek: a read there returns 0 bytes, a write first
    // fills the gap.
    size_t position = 0;
};

// The block header that remembers a block's size; 16 bytes keep blocks aligned.
constexpr size_t BLOCK_HEADER = 16;
constexpr int32_t HANDLE_SLOTS = 16;

struct KernelState {
    // Held by pointer, because handles keep raw MemoryFile pointers that must survive growth of
    // this vector.
    std::vector<std::unique_ptr<MemoryFile>> files;
    Handle handles[HANDLE_SLOTS];
    AllocationStats allocation;
    std::vector<MemoryBitmap*> bitmaps;
};

// Built on first use. A bitmap's constructor calls this, so the state is complete before the
// bitmap is and outlives even a static one.
KernelState& state() {
    static KernelState instance;
    return instance;
}

MemoryFile* findFile(const std::string& name) {
    for (auto& file : state().files)
        if (file->name == name) return file.get();
    return nullptr;
}

// Handles are 1 to HANDLE_SLOTS; 0 is what the module passes for "no file".
Handle* handleOf(int32_t handle) {
    // Handle 1 is slot 0 and handle 16 is slot 15; 0, 17 and a closed handle all give null.
    if (handle < 1 || handle > HANDLE_SLOTS) return nullptr;
    Handle* slot = &state().handles[handle - 1];
    return slot->file == nullptr ? nullptr : slot;
}

// Compares addresses, not contents: a copy of a bitmap's descriptor is not found.
MemoryBitmap* bitmapOf(BitmapDescriptor* descriptor) {
    for (MemoryBitmap* bitmap : state().bitmaps)
        if (&bitmap->descriptor == descriptor) return bitmap;
    return nullptr;
}

// The load's row sink. Rows must arrive with the bitmap's own stride, since whole strides are
// copied in one block.
int32_t PNM_CALL storeRows(uintptr_t userData, BitmapDescriptor*, uint8_t* rows, uint32_t,
                           int32_t firstRow, int32_t rowCount, uintptr_t) {
    auto* bitmap = reinterpret_cast<MemoryBitmap*>(userData);
    size_t offset = static_cast<size_t>(firstRow) * bitmap->stride;
    size_t bytes = static_cast<size_t>(rowCount) * bitmap->stride;
    // With a stride of 12, rows 3 and 4 are 24 bytes at offset 36, so the bitmap needs at least
    // 60. The sign tests reject negative values, which the casts above turn into huge ones.
    if (firstRow < 0 || rowCount < 0 || offset + bytes > bitmap->pixels.size()) return -1;
    std::memcpy(bitmap->pixels.data() + offset, rows, bytes);
    return 1;
}

int32_t PNM_CALL prepareRows(BitmapDescriptor*, uintptr_t* saveContext, int32_t bitsPerPixel,
                             uint32_t*, uint8_t** pixelRowBuffer, int32_t linesPerStrip,
                             uintptr_t callbackData1, uintptr_t, uintptr_t* saveExtra) {
    auto* bitmap = reinterpret_cast<MemoryBitmap*>(callbackData1);
    // Rows are lent exactly as stored, so a depth other than the bitmap's own is refused rather
    // than converted.
    if (bitsPerPixel != bitmap->bitsPerPixel || linesPerStrip < 1) return -27;
    // The buffer belongs to the bitmap and is reused by later saves; a larger strip may move it,
    // which ends the use of an earlier pointer.
    bitmap->lentRow.resize(static_cast<size_t>(bitmap->stride) * linesPerStrip);
    *pixelRowBuffer = bitmap->lentRow.data();
    *saveContext = callbackData1;
    *saveExtra = 0;
    return 1;
}

// Copies stored rows into the caller's buffer, using the bitmap address that prepareRows left in
// the save context.
int32_t PNM_CALL fetchRows(BitmapDescriptor*, uintptr_t saveContext, uint8_t* pixelRowBuffer,
                           int32_t rowNumber, int32_t rowCount, uint32_t, uintptr_t, uintptr_t,
                           uintptr_t) {
    auto* bitmap = reinterpret_cast<MemoryBitmap*>(saveContext);
    size_t offset = static_cast<size_t>(rowNumber) * bitmap->stride;
    size_t bytes = static_cast<size_t>(rowCount) * bitmap->stride;
    if (rowNumber < 0 || rowCount < 0 || offset + bytes > bitmap->pixels.size()) return -1;
    std::memcpy(pixelRowBuffer, bitmap->pixels.data() + offset, bytes);
    return 1;
}

// Nothing to release: the lent row buffer stays with the bitmap.
int32_t PNM_CALL finishRows(BitmapDescriptor*, uintptr_t*, uint32_t*, uint8_t**, uintptr_t*) {
    return 1;
}

}  // namespace

void setFile(const std::string& name, std::span<const uint8_t> bytes) {
    MemoryFile* file = findFile(name);
    if (file == nullptr) {
        state().files.push_back(std::make_unique<MemoryFile>());
        file = state().files.back().get();
        file->name = name;
    }
    // Marked empty first, so that reserve() does not copy old contents that are about to be
    // replaced.
    file->size = 0;
    file->reserve(bytes.size());
    if (!bytes.empty()) std::memcpy(file->bytes.get(), bytes.data(), bytes.size());
    file->size = bytes.size();
}

// The view points into the file's storage: a write that grows the file, or its removal, ends it.
// An unknown name and an empty file both give an empty span.
std::span<const uint8_t> fileBytes(const std::string& name) {
    MemoryFile* file = findFile(name);
    if (file == nullptr) return {};
    return {file->bytes.get(), file->size};
}

// Call it only when no handle is open on the file, as handles point straight at it.
void removeFile(const std::string& name) {
    auto& files = state().files;
    std::erase_if(files, [&](const auto& file) { return file->name == name; });
}

AllocationStats allocationStats() {
    return state().allocation;
}

void resetAllocationStats() {
    AllocationStats& stats = state().allocation;
    // Restarts from the live bytes, not from zero: with 300 bytes still allocated and an old peak
    // of 900, the new peak begins at 300.
    stats.highWater = stats.bytesNow;
    stats.allocations = 0;
}

// One-bit bitmaps get black at index 0 and white at 1, eight-bit ones a gray ramp where index
// equals level; other depths have no palette and a colour count of 0.
MemoryBitmap::MemoryBitmap(int32_t width, int32_t height, int32_t bits)
    : bitsPerPixel(bits),
      stride(computeStride(bits, width)),
      pixels(static_cast<size_t>(computeStride(bits, width)) * height) {
    descriptor.width = width;
    descriptor.height = height;
    descriptor.orientation = ORIENTATION_TOP_FIRST;
    if (bits == 1) {
        palette = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    } else if (bits == 8) {
        for (int i = 0; i < 256; ++i) {
            auto level = static_cast<uint8_t>(i);
            palette.push_back({level, level, level, 0});
        }
    }
    descriptor.colorCount = static_cast<int32_t>(palette.size());
    // Registers this address for the palette calls, which is why bitmaps cannot be copied.
    state().bitmaps.push_back(this);
}

MemoryBitmap::~MemoryBitmap() {
    std::erase(state().bitmaps, this);
}

// Fields not set here stay zero. The request points at the bitmap and the options, so both must
// live until the load ends.
LoadRequest loadRequest(const char* fileName, MemoryBitmap& bitmap, LoadOptions& options) {
    LoadRequest request{};
    request.fileName = fileName;
    request.bitmap = &bitmap.descriptor;
    request.rowSink = storeRows;
    request.userData = reinterpret_cast<uintptr_t>(&bitmap);
    request.loadOptions = &options;
    return request;
}

SaveRequest saveRequest(const char* fileName, MemoryBitmap& bitmap, int32_t fileFormat,
                        int32_t bitsPerPixel) {
    SaveRequest request{};
    request.fileName = fileName;
    request.bitmap = &bitmap.descriptor;
    request.requestedFormat = fileFormat;
    request.requestedBitsPerPixel = bitsPerPixel;
    request.callbackData1 = reinterpret_cast<uintptr_t>(&bitmap);
    request.prepareRows = prepareRows;
    request.fetchRows = fetchRows;
    request.finishRows = finishRows;
    return request;
}

}  // namespace benchkernel

using benchkernel::state;

extern "C" {

int32_t PNM_CALL krnOpen(const char* fileName, int32_t flags, int32_t) {
    if (fileName == nullptr) return KRN_NO_HANDLE;
    benchkernel::MemoryFile* file = benchkernel::findFile(fileName);
    // All bits of the mask must be set; sharing just some of them does not create a file.
    bool create = (flags & KRN_OPEN_READ_WRITE_CREATE) == KRN_OPEN_READ_WRITE_CREATE;
    if (file == nullptr && !create) return KRN_NO_HANDLE;
    if (file == nullptr) {
        state().files.push_back(std::make_unique<benchkernel::MemoryFile>());
        file = state().files.back().get();
        file->name = fileName;
    }
    if (create) file->size = 0;  // emptied, its storage kept
    // Takes the lowest free slot: with handles 1 and 3 open, the next is 2.
    for (int32_t slot = 0; slot < benchkernel::HANDLE_SLOTS; ++slot) {
        if (state().handles[slot].file == nullptr) {
            state().handles[slot] = {file, 0};
            return slot + 1;
        }
    }
    return KRN_NO_HANDLE;
}

int32_t PNM_CALL krnClose(int32_t handle) {
    benchkernel::Handle* open = benchkernel::handleOf(handle);
    if (open == nullptr) return -1;
    *open = {};
    return 0;
}

int32_t PNM_CALL krnRead(int32_t handle, void* buffer, uint32_t count) {
    benchkernel::Handle* open = benchkernel::handleOf(handle);
    if (open == nullptr) return -1;
    // A position past the end leaves 0 rather than wrapping around. With 100 bytes and position
    // 90, a read of 64 returns 10 and the next one 0.
    size_t left = open->position < open->file->size ? open->file->size - open->position : 0;
    size_t bytes = std::min<size_t>({count, left, 0x7FFFFFFF});
    if (bytes != 0) std::memcpy(buffer, open->file->bytes.get() + open->position, bytes);
    open->position += bytes;
    return static_cast<int32_t>(bytes);
}

int32_t PNM_CALL krnWrite(int32_t handle, const void* buffer, uint32_t count) {
    benchkernel::Handle* open = benchkernel::handleOf(handle);
    if (open == nullptr || count > 0x7FFFFFFF) return -1;
    benchkernel::MemoryFile* file = open->file;
    size_t end = open->position + count;
    file->reserve(end);
    // reserve() leaves new bytes uninitialized, so a gap made by seeking is zeroed: size 10 and
    // position 15 clear 5 bytes.
    if (open->position > file->size) std::memset(file->bytes.get() + file->size, 0, open->position - file->size);
    if (count != 0) std::memcpy(file->bytes.get() + open->position, buffer, count);
    open->position = end;
    // Overwriting the middle does not shorten the file: 10 bytes written at 20 in a file of 100
    // leave its size at 100.
    file->size = std::max(file->size, end);
    return static_cast<int32_t>(count);
}

int32_t PNM_CALL krnSeek(int32_t handle, int32_t offset, int32_t origin) {
    benchkernel::Handle* open = benchkernel::handleOf(handle);
    if (open == nullptr || origin != KRN_SEEK_FROM_START || offset < 0) return -1;
    open->position = static_cast<size_t>(offset);
    return offset;
}

void* PNM_CALL krnAlloc(uint32_t size) {
    auto* raw = static_cast<uint8_t*>(std::malloc(size + benchkernel::BLOCK_HEADER));
    if (raw == nullptr) return nullptr;
    // Stored in front of the block so that krnFree can subtract the same amount. The counts cover
    // requested bytes without the header.
    std::memcpy(raw, &size, sizeof size);
    benchkernel::AllocationStats& stats = state().allocation;
    stats.bytesNow += size;
    stats.highWater = std::max(stats.highWater, stats.bytesNow);
    ++stats.blocksNow;
    ++stats.allocations;
    return raw + benchkernel::BLOCK_HEADER;
}

// Accepts only pointers from krnAlloc, since it steps back 16 bytes to the header and frees from
// there.
void PNM_CALL krnFree(void* block) {
    if (block == nullptr) return;
    uint8_t* raw = static_cast<uint8_t*>(block) - benchkernel::BLOCK_HEADER;
    uint32_t size = 0;
    std::memcpy(&size, raw, sizeof size);
    benchkernel::AllocationStats& stats = state().allocation;
    stats.bytesNow -= size;
    --stats.blocksNow;
    std::free(raw);
}

// Replaces the whole palette and keeps the descriptor's colour count in step with it.
int32_t PNM_CALL krnPutPalette(BitmapDescriptor* bitmap, const PaletteEntry* entries, int32_t count) {
    benchkernel::MemoryBitmap* target = benchkernel::bitmapOf(bitmap);
    if (target == nullptr || count < 0 || count > 256) return -1;
    target->palette.assign(entries, entries + count);
    target->descriptor.colorCount = count;
    return 1;
}

int32_t PNM_CALL krnGetPalette(BitmapDescriptor* bitmap, int32_t first, int32_t count,
                               PaletteEntry* entries) {
    benchkernel::MemoryBitmap* source = benchkernel::bitmapOf(bitmap);
    // The range must lie wholly inside the palette: from 256 entries, first 250 with count 6
    // passes and count 7 fails. Nothing is copied on failure.
    if (source == nullptr || first < 0 || count < 0 || count > 256 ||
        static_cast<size_t>(first) + count > source->palette.size())
        return -1;
    std::copy_n(source->palette.begin() + first, count, entries);
    return 1;
}

}  // extern "C"
