// The stand-in kernel's nine operations, as one table. The module's krn*
// imports (kernel_exports.cpp) call through the active table, which is the
// host's own unless a test puts another in its place to fail any single
// operation at any call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pnmfilter/kernel.h"

namespace host {

// What the module may rely on, operation by operation, in the host's table:
//   open        flags 0: read only; 0x102: read and write, a missing file is
//               created (0666 less the umask), an existing one is emptied.
//               A handle (positive, never reused while a stale copy could
//               reach another file), or -1.
//   close       0, or -1 when bytes could not be written or the handle is not open.
//   read        the full count, fewer only at the end of the file (a short
//               count means the end); 0 at the end; -1 on failure.
//   write       the count, or -1. Small writes are gathered; a failure to
//               write them shows at the next seek, read or close.
//   seek        origin 0 start, 1 current, 2 end: the new position, or -1.
//   alloc       a block of `size` bytes, 0 included; null when memory is short.
//   free        a block from alloc; anything else is ignored.
//   putPalette  a registered bitmap and 0 to 256 entries: 1, or -9.
//   getPalette  `count` entries from `first` of a registered bitmap: 1, or -9.
struct KernelTable {
    int32_t (*open)(const char* fileName, int32_t flags, int32_t permission);
    int32_t (*close)(int32_t handle);
    int32_t (*read)(int32_t handle, void* buffer, uint32_t count);
    int32_t (*write)(int32_t handle, const void* buffer, uint32_t count);
    int32_t (*seek)(int32_t handle, int32_t offset, int32_t origin);
    void* (*alloc)(uint32_t size);
    void (*free)(void* block);
    int32_t (*putPalette)(BitmapDescriptor* bitmap, const PaletteEntry* entries, int32_t count);
    int32_t (*getPalette)(BitmapDescriptor* bitmap, int32_t first, int32_t count, PaletteEntry* entries);
};

// The host's own operations over its files, blocks and bitmaps.
const KernelTable& standardKernel();

// The table the krn* exports call now.
const KernelTable& activeKernel();

// Puts `table` in the place of the active one, for every thread, while the
// override lives; the table must outlive it. Overrides nest.
class KernelOverride {
public:
    explicit KernelOverride(const KernelTable& table);
    ~KernelOverride();
    KernelOverride(const KernelOverride&) = delete;
    KernelOverride& operator=(const KernelOverride&) = delete;

private:
    const KernelTable* previous_;
};

// The krn* operations that a module loaded into this process would not find
// as this program's own (the program was linked without exporting them);
// empty when all nine are there.
std::vector<std::string> kernelOperationsNotExported();

}  // namespace host
