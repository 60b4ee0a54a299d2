/*
 * Converts bilevel rows both ways, unpacking through a table built at compile time and packing bit
 * by bit.
 */
#include "layout.h"

#include <array>
#include <cstring>

namespace pnmpy {

namespace {

// The eight pixel bytes of each packed byte, as memory holds them.
using PixelBytes = std::array<uint8_t, 8>;

constexpr std::array<PixelBytes, 256> makeUnpackTable() {
    std::array<PixelBytes, 256> table{};
    for (unsigned value = 0; value < 256; ++value)
        for (unsigned bit = 0; bit < 8; ++bit) table[value][bit] = static_cast<uint8_t>((value >> (7 - bit)) & 1u);
    return table;
}

constexpr std::array<PixelBytes, 256> UNPACKED = makeUnpackTable();

}  // namespace

// packed must hold a byte for each started group of eight pixels.
void unpackBilevelRow(std::span<const uint8_t> packed, std::span<uint8_t> pixels) {
    size_t whole = pixels.size() / 8;
    for (size_t i = 0; i < whole; ++i) std::memcpy(pixels.data() + 8 * i, UNPACKED[packed[i]].data(), 8);
    size_t rest = pixels.size() - 8 * whole;
    // Ten pixels leave rest at 2, so two bytes of the entry are copied; at rest 0, packed[whole]
    // may not exist.
    if (rest > 0) std::memcpy(pixels.data() + 8 * whole, UNPACKED[packed[whole]].data(), rest);
}

void packBilevelRow(std::span<const uint8_t> pixels, std::span<uint8_t> packed) {
    size_t width = pixels.size();
    for (size_t i = 0; i < packed.size(); ++i) {
        unsigned byte = 0;
        for (size_t bit = 0; bit < 8; ++bit) {
            size_t x = 8 * i + bit;
            // Testing x < width first prevents reads past the row: ten white pixels pack to 0xFF,
            // 0xC0.
            byte = (byte << 1) | (x < width && pixels[x] != 0 ? 1u : 0u);
        }
        packed[i] = static_cast<uint8_t>(byte);
    }
}

}  // namespace pnmpy
