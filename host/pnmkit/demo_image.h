// The demo's test image, made in memory.
#pragma once

#include "pnmhost/pnmhost.h"

namespace pnmkit {

inline constexpr int32_t DEMO_WIDTH = 61;   // not a multiple of 8: PBM rows end inside a byte
inline constexpr int32_t DEMO_HEIGHT = 41;

// 24 bits: a band of hues fading downwards, a grey ramp, six colour bars
// and a black-and-white checkerboard.
pnmhost::Image makeDemoImage();

}  // namespace pnmkit
