// The stand-in imaging kernel DLL. It exports the nine kernel operations under
// their binding numbers and forwards every call to the operations that the
// process binds at start-up, so that a filter DLL importing them by number
// reaches the kernel of the process that loaded it (a test executable's test
// kernel). Unbound, every operation fails.
#pragma once

#include "kernel/kernel.h"

extern "C" {

struct KernelOperations {
    decltype(&krnOpen) open;
    decltype(&krnClose) close;
    decltype(&krnRead) read;
    decltype(&krnWrite) write;
    decltype(&krnSeek) seek;
    decltype(&krnAlloc) alloc;
    decltype(&krnFree) free;
    decltype(&krnPutPalette) putPalette;
    decltype(&krnGetPalette) getPalette;
};

// Binds the operations (null unbinds). The record must outlive every call.
void PNM_CALL krnBindOperations(const KernelOperations* operations);
typedef void(PNM_CALL* KernelBindFunction)(const KernelOperations* operations);

}  // extern "C"

// The name under which the stand-in kernel exports krnBindOperations.
inline constexpr char KERNEL_BIND_EXPORT[] = "krnBindOperations";
