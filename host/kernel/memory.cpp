/*
 * Hands out malloc blocks and keeps a map from each live block to the size asked for. Release,
 * size queries and counts all go through that one map under one mutex, so a pointer is judged by
 * its entry and is not dereferenced.
 */
#include "host/kernel/memory.h"

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

namespace host {

namespace {

class BlockRegistry {
public:
    void* allocate(uint32_t size) {
        // malloc(0) may give null; a block of 0 bytes is a valid request.
        void* block = std::malloc(size == 0 ? 1 : size);
        if (block == nullptr) return nullptr;
        // The map may itself run out of memory; the new block is then given back, so that no
        // caller holds a block the registry does not know.
        try {
            std::lock_guard lock(mutex_);
            blocks_.emplace(block, size);
        } catch (...) {
            std::free(block);
            return nullptr;
        }
        return block;
    }

    void release(void* block) {
        if (block == nullptr) return;
        {
            std::lock_guard lock(mutex_);
            // Erasing is both the test and the claim: when two threads release the same block, one
            // removes the entry and the other is counted as unknown.
            if (blocks_.erase(block) == 0) {
                ++unknownFrees_;
                return;
            }
        }
        // Freed after its entry is gone: otherwise malloc could give the address to another
        // thread, whose emplace would meet the old entry.
        std::free(block);
    }

    std::optional<size_t> size(const void* block) {
        std::lock_guard lock(mutex_);
        auto found = blocks_.find(block);
        if (found == blocks_.end()) return std::nullopt;
        return found->second;
    }

    size_t held() {
        std::lock_guard lock(mutex_);
        return blocks_.size();
    }

    size_t unknownFrees() {
        std::lock_guard lock(mutex_);
        return unknownFrees_;
    }

private:
    std::mutex mutex_;
    std::unordered_map<const void*, size_t> blocks_;
    size_t unknownFrees_ = 0;
};

BlockRegistry& registry() {
    static BlockRegistry instance;
    return instance;
}

}  // namespace

void* allocateBlock(uint32_t size) {
    return registry().allocate(size);
}

void releaseBlock(void* block) {
    registry().release(block);
}

std::optional<size_t> blockSize(const void* block) {
    return registry().size(block);
}

size_t blocksHeld() {
    return registry().held();
}

size_t unknownFrees() {
    return registry().unknownFrees();
}

}  // namespace host
