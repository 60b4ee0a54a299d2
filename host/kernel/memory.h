// The kernel's memory blocks over the C allocator, with every live block
// registered so that the size of a block handed back to the kernel can be
// checked and an unknown or twice-freed block is ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace host {

// A block of `size` bytes (0 is a valid size), or null when memory is short.
void* allocateBlock(uint32_t size);

// Releases a live block. Null is ignored; a pointer that is no live block
// (unknown, or freed already) is counted and otherwise ignored.
void releaseBlock(void* block);

// Bytes of the live block that starts at `block`, or nothing when it is none.
std::optional<size_t> blockSize(const void* block);

size_t blocksHeld();

// Calls of releaseBlock with a pointer that is not a live block.
size_t unknownFrees();

}  // namespace host
