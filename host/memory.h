// The kernel's memory blocks: krnAlloc and krnFree over the C allocator, with
// every live block registered so that the size of a block handed back to the
// kernel can be checked and an unknown or twice-freed block is ignored.
#pragma once

#include <cstddef>
#include <optional>

namespace host {

// Bytes of the live block that starts at `block`, or nothing when it is none.
std::optional<size_t> blockSize(const void* block);

size_t blocksHeld();

// Calls of krnFree with a pointer that is not a live block.
size_t unknownFrees();

}  // namespace host
