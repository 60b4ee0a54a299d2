// Results of every entry point, stage and kernel callback: 1 is success,
// 0 and the negative values are failures.
#pragma once

#include <cstdint>

using StatusCode = int32_t;

inline constexpr StatusCode STATUS_SUCCESS = 1;
inline constexpr StatusCode STATUS_UNKNOWN_STAGE = 0;
inline constexpr StatusCode ERR_NO_MEMORY = -1;
inline constexpr StatusCode ERR_FILE_WRITE = -5;
inline constexpr StatusCode ERR_FILE_READ = -7;
inline constexpr StatusCode ERR_NO_FILENAME = -8;
inline constexpr StatusCode ERR_FILE_FORMAT = -9;
inline constexpr StatusCode ERR_FILE_OPEN = -10;
inline constexpr StatusCode ERR_HEADER_SYNTAX = -12;
inline constexpr StatusCode ERR_BITS_PER_PIXEL = -27;
