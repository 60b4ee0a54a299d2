/*
 * Serves the krn* calls from plain file descriptors or from named byte vectors in memory, and
 * supplies bitmaps for the module to load into and save from. loadRequest and saveRequest put a
 * Bitmap's address into the request, and the row callbacks cast it back to copy rows to or from
 * its pixels. krnOpen hands out a slot number that the other file calls turn back into a Handle
 * with its buffer and position. Palette calls receive just a descriptor, so each Bitmap registers
 * itself on construction and is looked up by that address. All of this shares one process-wide
 * state without a lock, so calls must come from one thread at a time.
 */
#include "bench/plain_kernel.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "frame/stage_protocol.h"

namespace plainkernel {

namespace {

constexpr size_t HUGE_PAGE_BYTES = size_t{2} << 20;
constexpr uintptr_t PAGE_BYTES = 4096;
// The file buffer: as host/'s buffered file has it, shorter rows pass
// through 64 KiB of buffer (fewer system calls), rows of 16 KiB and more go
// straight between the row and the file (no copy).
constexpr size_t FILE_BUFFER_BYTES = 64 * 1024;
constexpr size_t DIRECT_TRANSFER_BYTES = 16 * 1024;
constexpr int32_t HANDLE_SLOTS = 16;

struct MemoryFile {
    std::string name;
    std::vector<uint8_t> bytes;
};

// A handle is a descriptor with its buffer, or a memory file with its
// position. The buffer holds either bytes read ahead, [begin, end) of the
// `end` bytes before the descriptor's offset, or `pending` bytes to write.
struct Handle {
    bool open = false;
    int fd = -1;
    std::unique_ptr<uint8_t[]> buffer;
    size_t begin = 0;
    size_t end = 0;
    size_t pending = 0;
    MemoryFile* memory = nullptr;
    // Used for memory files. For a descriptor the logical position is its offset minus (end -
    // begin) plus pending.
    size_t position = 0;
};

// One read, repeated when a signal interrupts it. The result may be shorter than count, and is 0
// at the end of the file.
ssize_t readSome(int fd, uint8_t* into, size_t count) {
    for (;;) {
        const ssize_t got = ::read(fd, into, count);
        if (got >= 0 || errno != EINTR) return got;
    }
}

// write() may take just a part, so the loop goes on from where it stopped: if 60000 of 100000
// bytes were taken, the next call starts at byte 60000.
bool writeAll(int fd, const uint8_t* bytes, size_t count) {
    size_t done = 0;
    while (done < count) {
        const ssize_t put = ::write(fd, bytes + done, count - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<size_t>(put);
    }
    return true;
}

// pending is cleared before the write, so a failed write is reported once and its bytes are not
// sent again by the next flush or by krnClose. A memory handle has nothing pending and succeeds.
bool flush(Handle* handle) {
    const size_t pending = handle->pending;
    handle->pending = 0;
    return pending == 0 || writeAll(handle->fd, handle->buffer.get(), pending);
}

struct KernelState {
    // Held by pointer so that a MemoryFile keeps its address when the vector grows; open handles
    // point at it.
    std::vector<std::unique_ptr<MemoryFile>> files;
    Handle handles[HANDLE_SLOTS];
    std::vector<Bitmap*> bitmaps;
};

KernelState& state() {
    static KernelState instance;
    return instance;
}

MemoryFile* findMemoryFile(const std::string& name) {
    for (auto& file : state().files)
        if (file->name == name) return file.get();
    return nullptr;
}

// Handles 1 to 16 map to slots 0 to 15. Numbers outside that range and closed slots give null.
Handle* handleOf(int32_t handle) {
    if (handle < 1 || handle > HANDLE_SLOTS) return nullptr;
    Handle* slot = &state().handles[handle - 1];
    return slot->open ? slot : nullptr;
}

Bitmap* bitmapOf(const BitmapDescriptor* descriptor) {
    for (Bitmap* bitmap : state().bitmaps)
        if (&bitmap->descriptor == descriptor) return bitmap;
    return nullptr;
}

bool isMemoryName(const char* name) {
    return std::strncmp(name, MEMORY_PREFIX, std::strlen(MEMORY_PREFIX)) == 0;
}

// Copies whole rows including their padding: with a stride of 1536, four rows from row 10 put 6144
// bytes at offset 15360. A negative row becomes a huge size_t above, which does no harm because
// the range check comes before the copy.
int32_t PNM_CALL storeRows(uintptr_t userData, BitmapDescriptor*, uint8_t* rows, uint32_t, int32_t firstRow,
                           int32_t rowCount, uintptr_t) {
    auto* bitmap = reinterpret_cast<Bitmap*>(userData);
    size_t offset = static_cast<size_t>(firstRow) * bitmap->stride;
    size_t bytes = static_cast<size_t>(rowCount) * bitmap->stride;
    if (firstRow < 0 || rowCount < 0 || offset + bytes > bitmap->pixels.size()) return -1;
    std::memcpy(bitmap->pixels.data() + offset, rows, bytes);
    return 1;
}

// Lends the module a buffer of linesPerStrip rows, owned by the bitmap and valid until the next
// resize. The bitmap's address goes out as saveContext, which is how fetchRows finds it. A depth
// other than the bitmap's is refused, since fetchRows copies rows without converting them.
int32_t PNM_CALL prepareRows(BitmapDescriptor*, uintptr_t* saveContext, int32_t bitsPerPixel, uint32_t*,
                             uint8_t** pixelRowBuffer, int32_t linesPerStrip, uintptr_t callbackData1,
                             uintptr_t, uintptr_t* saveExtra) {
    auto* bitmap = reinterpret_cast<Bitmap*>(callbackData1);
    if (bitsPerPixel != bitmap->bitsPerPixel || linesPerStrip < 1) return -27;
    bitmap->lentRow.resize(static_cast<size_t>(bitmap->stride) * linesPerStrip);
    *pixelRowBuffer = bitmap->lentRow.data();
    *saveContext = callbackData1;
    *saveExtra = 0;
    return 1;
}

// The mirror of storeRows. The size of pixelRowBuffer is not known here, so rowCount must not
// exceed the linesPerStrip given to prepareRows.
int32_t PNM_CALL fetchRows(BitmapDescriptor*, uintptr_t saveContext, uint8_t* pixelRowBuffer, int32_t rowNumber,
                           int32_t rowCount, uint32_t, uintptr_t, uintptr_t, uintptr_t) {
    auto* bitmap = reinterpret_cast<Bitmap*>(saveContext);
    size_t offset = static_cast<size_t>(rowNumber) * bitmap->stride;
    size_t bytes = static_cast<size_t>(rowCount) * bitmap->stride;
    if (rowNumber < 0 || rowCount < 0 || offset + bytes > bitmap->pixels.size()) return -1;
    std::memcpy(pixelRowBuffer, bitmap->pixels.data() + offset, bytes);
    return 1;
}

// Nothing to release: the lent buffer stays with the Bitmap for the next save.
int32_t PNM_CALL finishRows(BitmapDescriptor*, uintptr_t*, uint32_t*, uint8_t**, uintptr_t*) {
    return 1;
}

}  // namespace

// An existing file is refilled in place, so handles open on it stay valid. The bytes must not be a
// view of that same file, because assign may overwrite them while copying.
void setMemoryFile(const std::string& name, std::span<const uint8_t> bytes) {
    MemoryFile* file = findMemoryFile(name);
    if (file == nullptr) {
        state().files.push_back(std::make_unique<MemoryFile>());
        file = state().files.back().get();
        file->name = name;
    }
    file->bytes.assign(bytes.begin(), bytes.end());
}

// The span views the file's own storage: it ends with the next write that grows the file, a refill
// or a removal. An unknown name looks the same as an empty file.
std::span<const uint8_t> memoryFile(const std::string& name) {
    MemoryFile* file = findMemoryFile(name);
    if (file == nullptr) return {};
    return file->bytes;
}

// Close the handles on this file first, since they keep a plain pointer to it.
void removeMemoryFile(const std::string& name) {
    std::erase_if(state().files, [&](const auto& file) { return file->name == name; });
}

// malloc leaves the pixels unset; the bytes must be written before they are read.
PixelBlock::PixelBlock(size_t bytes, bool hugePages)
    : data_(static_cast<uint8_t*>(std::malloc(bytes == 0 ? 1 : bytes))), size_(bytes) {
    if (data_ == nullptr) throw std::bad_alloc();
    if (!hugePages) return;
    // madvise works on whole pages: from the first page that starts inside the block.
    const auto start = reinterpret_cast<uintptr_t>(data_);
    // Rounds up to a page start, which needs PAGE_BYTES to be a power of two: a block at 4112
    // gives 8192, so the first 4080 bytes go without the advice.
    const uintptr_t page = (start + PAGE_BYTES - 1) & ~(PAGE_BYTES - 1);
    // A block under 2 MiB cannot contain a huge page. The result is ignored because a refusal
    // changes speed, not contents.
    if (bytes >= HUGE_PAGE_BYTES && page - start < bytes)
        (void)::madvise(reinterpret_cast<void*>(page), bytes - (page - start), MADV_HUGEPAGE);
}

PixelBlock::~PixelBlock() {
    std::free(data_);
}

// The stride is computed again for pixels, so their size does not depend on the order in which the
// members are declared.
Bitmap::Bitmap(int32_t width, int32_t height, int32_t bits, bool hugePages)
    : bitsPerPixel(bits),
      stride(computeStride(bits, width)),
      pixels(static_cast<size_t>(computeStride(bits, width)) * static_cast<size_t>(height), hugePages) {
    descriptor.width = width;
    descriptor.height = height;
    descriptor.orientation = ORIENTATION_TOP_FIRST;
    // Index 0 is black and 1 is white; 8 bits get a grey ramp where index equals level. Other
    // depths keep an empty palette and a colorCount of 0.
    if (bits == 1) palette = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    if (bits == 8)
        for (int i = 0; i < 256; ++i) {
            auto level = static_cast<uint8_t>(i);
            palette.push_back({level, level, level, 0});
        }
    descriptor.colorCount = static_cast<int32_t>(palette.size());
    // The registry keeps this address, so the object must stay in place until its destructor takes
    // it out.
    state().bitmaps.push_back(this);
}

// The request holds pointers to the name, the bitmap and the options, so all three must outlive
// the fltLoad call.
LoadRequest loadRequest(const char* fileName, Bitmap& bitmap, LoadOptions& options) {
    LoadRequest request{};
    request.fileName = fileName;
    request.bitmap = &bitmap.descriptor;
    request.rowSink = storeRows;
    request.userData = reinterpret_cast<uintptr_t>(&bitmap);
    request.loadOptions = &options;
    return request;
}

SaveRequest saveRequest(const char* fileName, Bitmap& bitmap, int32_t fileFormat, int32_t bitsPerPixel) {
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

Bitmap::~Bitmap() {
    std::erase(state().bitmaps, this);
}

}  // namespace plainkernel

using plainkernel::state;

extern "C" {

int32_t PNM_CALL krnOpen(const char* fileName, int32_t flags, int32_t) {
    if (fileName == nullptr) return KRN_NO_HANDLE;
    // The whole mask must be set; flags with just some of its bits open an existing file for
    // reading.
    const bool create = (flags & KRN_OPEN_READ_WRITE_CREATE) == KRN_OPEN_READ_WRITE_CREATE;
    plainkernel::Handle opened;
    opened.open = true;
    if (plainkernel::isMemoryName(fileName)) {
        opened.memory = plainkernel::findMemoryFile(fileName);
        if (opened.memory == nullptr && !create) return KRN_NO_HANDLE;
        if (opened.memory == nullptr) {
            plainkernel::setMemoryFile(fileName, {});
            opened.memory = plainkernel::findMemoryFile(fileName);
        }
        if (create) opened.memory->bytes.clear();  // emptied, its storage kept
    } else {
        opened.fd = create ? ::open(fileName, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)
                           : ::open(fileName, O_RDONLY | O_CLOEXEC);
        if (opened.fd < 0) return KRN_NO_HANDLE;
        opened.buffer = std::make_unique_for_overwrite<uint8_t[]>(plainkernel::FILE_BUFFER_BYTES);
    }
    // The lowest free slot is taken, and the number returned is one higher.
    for (int32_t slot = 0; slot < plainkernel::HANDLE_SLOTS; ++slot) {
        if (!state().handles[slot].open) {
            state().handles[slot] = std::move(opened);
            return slot + 1;
        }
    }
    // No slot took the descriptor, so krnClose could never reach it and it is closed here.
    if (opened.fd >= 0) ::close(opened.fd);
    return KRN_NO_HANDLE;
}

int32_t PNM_CALL krnClose(int32_t handle) {
    plainkernel::Handle* open = plainkernel::handleOf(handle);
    if (open == nullptr) return -1;
    bool good = true;
    if (open->fd >= 0) {
        good = plainkernel::flush(open);
        // close() stands first so that it runs even when the flush failed.
        good = ::close(open->fd) == 0 && good;
    }
    // The slot is reset on failure too, which frees the buffer and makes the number available
    // again.
    const int result = good ? 0 : -1;
    *open = {};
    return result == 0 ? 0 : -1;
}

// Returns the number of bytes read, short or 0 at the end of the file. The limit on count keeps
// that number within int32_t.
int32_t PNM_CALL krnRead(int32_t handle, void* buffer, uint32_t count) {
    plainkernel::Handle* open = plainkernel::handleOf(handle);
    if (open == nullptr || count > 0x7FFFFFFF) return -1;
    if (open->memory != nullptr) {
        const auto& bytes = open->memory->bytes;
        // A seek may have gone past the end; the test then gives 0 where the subtraction would
        // wrap.
        size_t left = open->position < bytes.size() ? bytes.size() - open->position : 0;
        size_t take = std::min<size_t>(count, left);
        if (take != 0) std::memcpy(buffer, bytes.data() + open->position, take);
        open->position += take;
        return static_cast<int32_t>(take);
    }
    // Pending bytes belong before the read position, so they must reach the file first.
    if (!plainkernel::flush(open)) return -1;
    auto* into = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        if (open->begin == open->end) {
            // Cleared even before a direct read: krnSeek derives the buffer's place in the file
            // from end, and a stale value would make it serve old bytes.
            open->begin = open->end = 0;
            // The choice depends on what is still wanted. With 3000 bytes buffered, a read of
            // 20000 copies those and reads 17000 directly; with 4000 buffered, the remaining 16000
            // go through the buffer.
            const bool direct = count - done >= plainkernel::DIRECT_TRANSFER_BYTES;
            const ssize_t got = direct ? plainkernel::readSome(open->fd, into + done, count - done)
                                       : plainkernel::readSome(open->fd, open->buffer.get(), plainkernel::FILE_BUFFER_BYTES);
            // An error after some bytes have arrived gives a short count; -1 means that none did.
            if (got < 0 && done == 0) return -1;
            if (got <= 0) break;
            if (direct) {
                done += static_cast<size_t>(got);
                continue;
            }
            open->end = static_cast<size_t>(got);
        }
        const size_t take = std::min(open->end - open->begin, count - done);
        std::memcpy(into + done, open->buffer.get() + open->begin, take);
        open->begin += take;
        done += take;
    }
    return static_cast<int32_t>(done);
}

int32_t PNM_CALL krnWrite(int32_t handle, const void* buffer, uint32_t count) {
    plainkernel::Handle* open = plainkernel::handleOf(handle);
    if (open == nullptr || count > 0x7FFFFFFF) return -1;
    if (open->memory != nullptr) {
        auto& bytes = open->memory->bytes;
        const size_t end = open->position + count;
        // After a seek past the end the gap is filled with zeros: 5 bytes written at position 10
        // of an 8-byte file make it 15 long, with bytes 8 and 9 zero.
        if (end > bytes.size()) bytes.resize(end);
        if (count != 0) std::memcpy(bytes.data() + open->position, buffer, count);
        open->position = end;
        return static_cast<int32_t>(count);
    }
    if (open->begin != open->end) {  // bytes read ahead: the descriptor goes back to the position
        if (::lseek(open->fd, -static_cast<off_t>(open->end - open->begin), SEEK_CUR) < 0) return -1;
        open->begin = open->end = 0;
    }
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    const bool direct = count >= plainkernel::DIRECT_TRANSFER_BYTES;
    // Earlier bytes go out before a direct write to keep the order. A smaller write flushes when
    // it does not fit: with 60000 pending, 5536 bytes are free, so 6000 force a flush and then
    // fit.
    if ((direct || count > plainkernel::FILE_BUFFER_BYTES - open->pending) && !plainkernel::flush(open)) return -1;
    if (direct) return plainkernel::writeAll(open->fd, bytes, count) ? static_cast<int32_t>(count) : -1;
    std::memcpy(open->buffer.get() + open->pending, bytes, count);
    // Success here means buffered; a failing disk write shows up in a later call or in krnClose.
    open->pending += count;
    return static_cast<int32_t>(count);
}

int32_t PNM_CALL krnSeek(int32_t handle, int32_t offset, int32_t origin) {
    plainkernel::Handle* open = plainkernel::handleOf(handle);
    if (open == nullptr || origin != KRN_SEEK_FROM_START || offset < 0) return -1;
    if (open->memory != nullptr) {
        open->position = static_cast<size_t>(offset);
        return offset;
    }
    // Pending bytes belong at the old offset, so they are written before it moves.
    if (!plainkernel::flush(open)) return -1;
    // A target inside the bytes read ahead keeps them.
    const off_t here = ::lseek(open->fd, 0, SEEK_CUR);
    // The descriptor stands just after the buffered bytes. With here at 70000 and end at 65536 the
    // buffer starts at 4464, so a seek to 5000 sets begin to 536. A seek to here itself leaves the
    // buffer used up, and the next read refills it.
    const off_t bufferStart = here - static_cast<off_t>(open->end);
    if (here >= 0 && open->end != 0 && offset >= bufferStart && offset <= here) {
        open->begin = static_cast<size_t>(offset - bufferStart);
        return offset;
    }
    open->begin = open->end = 0;
    return ::lseek(open->fd, offset, SEEK_SET) < 0 ? -1 : offset;
}

// Size 0 still gets a block, so null means that memory ran out.
void* PNM_CALL krnAlloc(uint32_t size) {
    return std::malloc(size == 0 ? 1 : size);
}

void PNM_CALL krnFree(void* block) {
    std::free(block);
}

// Replaces the whole palette and keeps colorCount in step with it.
int32_t PNM_CALL krnPutPalette(BitmapDescriptor* bitmap, const PaletteEntry* entries, int32_t count) {
    plainkernel::Bitmap* target = plainkernel::bitmapOf(bitmap);
    if (target == nullptr || count < 0 || count > 256) return -1;
    target->palette.assign(entries, entries + count);
    target->descriptor.colorCount = count;
    return 1;
}

int32_t PNM_CALL krnGetPalette(BitmapDescriptor* bitmap, int32_t first, int32_t count, PaletteEntry* entries) {
    plainkernel::Bitmap* source = plainkernel::bitmapOf(bitmap);
    // A range that runs past the palette is refused whole: first 250 with count 10 needs 260
    // entries, so with 256 nothing is copied.
    if (source == nullptr || first < 0 || count < 0 || count > 256 ||
        static_cast<size_t>(first) + count > source->palette.size())
        return -1;
    std::copy_n(source->palette.begin() + first, count, entries);
    return 1;
}

}  // extern "C"
