// The nine kernel operations as the module imports them, all in this one
// translation unit, so that a program that links any of them links them
// all. Each forwards to the active kernel table; nothing thrown crosses
// back into the module. A failed read, write or seek is recorded on its
// handle, whichever table gave it: the module may take a failed read for
// the end of the file, the host must not.
#include <cerrno>

#include "host/kernel/handle_table.h"
#include "host/kernel/kernel_table.h"

namespace {

int32_t noted(int32_t handle, int32_t result) noexcept {
    try {
        if (result < 0) host::recordFailure(handle, EIO);
    } catch (...) {
    }
    return result;
}

}  // namespace

extern "C" {

int32_t PNM_CALL krnOpen(const char* fileName, int32_t flags, int32_t permission) try {
    return host::activeKernel().open(fileName, flags, permission);
} catch (...) {
    return KRN_NO_HANDLE;
}

int32_t PNM_CALL krnClose(int32_t handle) try {
    return host::activeKernel().close(handle);
} catch (...) {
    return -1;
}

int32_t PNM_CALL krnRead(int32_t handle, void* buffer, uint32_t count) try {
    return noted(handle, host::activeKernel().read(handle, buffer, count));
} catch (...) {
    return noted(handle, -1);
}

int32_t PNM_CALL krnWrite(int32_t handle, const void* buffer, uint32_t count) try {
    return noted(handle, host::activeKernel().write(handle, buffer, count));
} catch (...) {
    return noted(handle, -1);
}

int32_t PNM_CALL krnSeek(int32_t handle, int32_t offset, int32_t origin) try {
    return noted(handle, host::activeKernel().seek(handle, offset, origin));
} catch (...) {
    return noted(handle, -1);
}

void* PNM_CALL krnAlloc(uint32_t size) try {
    return host::activeKernel().alloc(size);
} catch (...) {
    return nullptr;
}

void PNM_CALL krnFree(void* block) try {
    host::activeKernel().free(block);
} catch (...) {
}

int32_t PNM_CALL krnPutPalette(BitmapDescriptor* bitmap, const PaletteEntry* entries, int32_t count) try {
    return host::activeKernel().putPalette(bitmap, entries, count);
} catch (...) {
    return ERR_NO_MEMORY;
}

int32_t PNM_CALL krnGetPalette(BitmapDescriptor* bitmap, int32_t first, int32_t count, PaletteEntry* entries) try {
    return host::activeKernel().getPalette(bitmap, first, count, entries);
} catch (...) {
    return ERR_NO_MEMORY;
}

}  // extern "C"
