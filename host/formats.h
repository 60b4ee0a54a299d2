// The six PNM forms as the host names them.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "frame/stage_protocol.h"

namespace host {

struct PnmFormat {
    int32_t formatCode;        // FMT_PBM_ASCII ... FMT_PPM_BINARY
    int32_t bitsPerPixel;      // the one depth the form holds
    std::string_view magic;    // "P1" ... "P6"
    std::string_view option;   // "p1" ... "p6", as given to --format
    std::string_view kind;     // "PBM", "PGM", "PPM"
    std::string_view encoding; // "ASCII", "binary"
    std::string_view extension;
};

inline constexpr std::array<PnmFormat, 6> PNM_FORMATS{{
    {FMT_PBM_ASCII, 1, "P1", "p1", "PBM", "ASCII", "pbm"},
    {FMT_PGM_ASCII, 8, "P2", "p2", "PGM", "ASCII", "pgm"},
    {FMT_PPM_ASCII, 24, "P3", "p3", "PPM", "ASCII", "ppm"},
    {FMT_PBM_BINARY, 1, "P4", "p4", "PBM", "binary", "pbm"},
    {FMT_PGM_BINARY, 8, "P5", "p5", "PGM", "binary", "pgm"},
    {FMT_PPM_BINARY, 24, "P6", "p6", "PPM", "binary", "ppm"},
}};

inline const PnmFormat* formatByCode(int32_t code) {
    for (const auto& format : PNM_FORMATS)
        if (format.formatCode == code) return &format;
    return nullptr;
}

// "p6" or "P6".
inline const PnmFormat* formatByOption(std::string_view option) {
    for (const auto& format : PNM_FORMATS)
        if (option.size() == 2 && (option[0] == 'p' || option[0] == 'P') && option[1] == format.option[1])
            return &format;
    return nullptr;
}

}  // namespace host
