/*
 * Routes every kernel call through one process-wide pointer to a table of functions.
 * krnBindOperations sets that pointer; each other export loads it, then passes its arguments and
 * the result through unchanged, or returns its own failure value when the pointer is null. Only
 * the table pointer is tested, not its entries, so a bound record needs all nine filled in.
 */
#include "win/imgkernel.h"

#include <atomic>

namespace {

std::atomic<const KernelOperations*> boundOperations{nullptr};

// The acquire load pairs with the release store in krnBindOperations, so a thread that sees a new
// pointer also sees the entries written before binding.
const KernelOperations* bound() {
    return boundOperations.load(std::memory_order_acquire);
}

}  // namespace

extern "C" {

void PNM_CALL krnBindOperations(const KernelOperations* operations) {
    // Stores the pointer without copying the record or waiting for calls already running through
    // the previous one.
    boundOperations.store(operations, std::memory_order_release);
}

int32_t PNM_CALL krnOpen(const char* fileName, int32_t flags, int32_t permission) {
    // One load into a local keeps the null test and the call on the same table, even if another
    // thread rebinds in between.
    const KernelOperations* operations = bound();
    return operations ? operations->open(fileName, flags, permission) : KRN_NO_HANDLE;
}

int32_t PNM_CALL krnClose(int32_t handle) {
    const KernelOperations* operations = bound();
    return operations ? operations->close(handle) : -1;
}

int32_t PNM_CALL krnRead(int32_t handle, void* buffer, uint32_t count) {
    const KernelOperations* operations = bound();
    return operations ? operations->read(handle, buffer, count) : -1;
}

int32_t PNM_CALL krnWrite(int32_t handle, const void* buffer, uint32_t count) {
    const KernelOperations* operations = bound();
    return operations ? operations->write(handle, buffer, count) : -1;
}

int32_t PNM_CALL krnSeek(int32_t handle, int32_t offset, int32_t origin) {
    const KernelOperations* operations = bound();
    return operations ? operations->seek(handle, offset, origin) : -1;
}

void* PNM_CALL krnAlloc(uint32_t size) {
    const KernelOperations* operations = bound();
    return operations ? operations->alloc(size) : nullptr;
}

void PNM_CALL krnFree(void* block) {
    const KernelOperations* operations = bound();
    // With no result to carry a failure, an unbound call leaves the block untouched.
    if (operations) operations->free(block);
}

int32_t PNM_CALL krnPutPalette(BitmapDescriptor* bitmap, const PaletteEntry* entries,
                               int32_t count) {
    const KernelOperations* operations = bound();
    // Unbound gives 0 here, not the -1 of krnRead, so a check for negative results would miss it.
    return operations ? operations->putPalette(bitmap, entries, count) : 0;
}

int32_t PNM_CALL krnGetPalette(BitmapDescriptor* bitmap, int32_t first, int32_t count,
                               PaletteEntry* entries) {
    const KernelOperations* operations = bound();
    return operations ? operations->getPalette(bitmap, first, count, entries) : 0;
}

}  // extern "C"
