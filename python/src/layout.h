// Rows of a pnmhost::Image to and from the row layout of the arrays the
// package hands out: one byte a pixel for bilevel images (1 white, as numpy
// holds bool), one byte a sample otherwise. Grey and colour rows are the
// same bytes in both; only bilevel rows change their layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace pnmpy {

// 8 pixels a byte, the leftmost in the top bit, to one byte (0 or 1) a pixel.
void unpackBilevelRow(std::span<const uint8_t> packed, std::span<uint8_t> pixels);

// The other way: a pixel is white where its byte is not 0. The bits beyond
// the last pixel are 0.
void packBilevelRow(std::span<const uint8_t> pixels, std::span<uint8_t> packed);

}  // namespace pnmpy
