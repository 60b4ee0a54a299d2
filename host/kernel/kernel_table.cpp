/*
 * Adapts the host's file and bitmap functions to the kernel's plain signatures and gathers them,
 * with the block functions, in one constant table. An atomic pointer names the table in force; it
 * starts at this one, and a KernelOverride swaps it and later puts the former one back. Apart from
 * that, a check looks up the krn* names through the dynamic linker and compares the addresses
 * found with this program's own.
 */
#include "host/kernel/kernel_table.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <span>

#include "host/kernel/bitmap.h"
#include "host/kernel/handle_table.h"
#include "host/kernel/memory.h"

namespace host {

namespace {

int32_t openOperation(const char* fileName, int32_t flags, int32_t /*permission*/) {
    return openFile(fileName, flags).handle;
}

int32_t readOperation(int32_t handle, void* buffer, uint32_t count) {
    // A null buffer is accepted only with a count of 0, which goes on as an empty span.
    if (buffer == nullptr && count != 0) return -1;
    return readFile(handle, std::span(static_cast<uint8_t*>(buffer), count));
}

int32_t writeOperation(int32_t handle, const void* buffer, uint32_t count) {
    if (buffer == nullptr && count != 0) return -1;
    return writeFile(handle, std::span(static_cast<const uint8_t*>(buffer), count));
}

int32_t seekOperation(int32_t handle, int32_t offset, int32_t origin) {
    return seekFile(handle, offset, origin);
}

int32_t putPaletteOperation(BitmapDescriptor* bitmap, const PaletteEntry* entries, int32_t count) {
    Bitmap* target = Bitmap::find(bitmap);
    // The range is checked before the cast to size_t below, where a negative count would turn into
    // a huge length.
    if (target == nullptr || count < 0 || count > MAX_PALETTE_ENTRIES || (count > 0 && entries == nullptr))
        return ERR_FILE_FORMAT;
    target->setPalette(std::span(entries, static_cast<size_t>(count)));
    return STATUS_SUCCESS;
}

int32_t getPaletteOperation(BitmapDescriptor* bitmap, int32_t first, int32_t count, PaletteEntry* entries) {
    const Bitmap* source = Bitmap::find(bitmap);
    if (source == nullptr || first < 0 || count < 0 || (count > 0 && entries == nullptr)) return ERR_FILE_FORMAT;
    auto palette = source->palette();
    // The sum is taken in 64 bits because two large int32_t values could overflow. With 256
    // entries, first 250 and count 6 pass, while count 7 gives 257 and fails.
    if (int64_t{first} + count > static_cast<int64_t>(palette.size())) return ERR_FILE_FORMAT;
    std::copy_n(palette.begin() + first, count, entries);
    return STATUS_SUCCESS;
}

constexpr KernelTable STANDARD_KERNEL{
    openOperation,  closeFile,        readOperation,      writeOperation,     seekOperation,
    allocateBlock,  releaseBlock,     putPaletteOperation, getPaletteOperation,
};

std::atomic<const KernelTable*> activeTable{&STANDARD_KERNEL};

}  // namespace

const KernelTable& standardKernel() {
    return STANDARD_KERNEL;
}

const KernelTable& activeKernel() {
    // The acquire pairs with the release in KernelOverride, so a thread that sees a new table also
    // sees the contents written before it was installed.
    return *activeTable.load(std::memory_order_acquire);
}

KernelOverride::KernelOverride(const KernelTable& table)
    : previous_(activeTable.exchange(&table, std::memory_order_acq_rel)) {}

KernelOverride::~KernelOverride() {
    // Overrides must end in the reverse order of their start: an inner one that ends last would
    // put the outer one's table back after the outer one is gone.
    activeTable.store(previous_, std::memory_order_release);
}

std::vector<std::string> kernelOperationsNotExported() {
    struct Export {
        const char* name;
        void* address;
    };
    const Export exports[] = {
        {"krnOpen", reinterpret_cast<void*>(&krnOpen)},
        {"krnClose", reinterpret_cast<void*>(&krnClose)},
        {"krnRead", reinterpret_cast<void*>(&krnRead)},
        {"krnWrite", reinterpret_cast<void*>(&krnWrite)},
        {"krnSeek", reinterpret_cast<void*>(&krnSeek)},
        {"krnAlloc", reinterpret_cast<void*>(&krnAlloc)},
        {"krnFree", reinterpret_cast<void*>(&krnFree)},
        {"krnPutPalette", reinterpret_cast<void*>(&krnPutPalette)},
        {"krnGetPalette", reinterpret_cast<void*>(&krnGetPalette)},
    };
    std::vector<std::string> missing;
    // A name that is not found gives null and a name found in another library gives a foreign
    // address; both differ from the address here, so both are listed.
    for (const Export& operation : exports)
        if (dlsym(RTLD_DEFAULT, operation.name) != operation.address) missing.push_back(operation.name);
    return missing;
}

}  // namespace host
