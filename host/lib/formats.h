// The six PNM forms as the host names them, and the choice of the form a
// conversion writes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "pnmfilter/kernel.h"
#include "pnmhost/pnmhost.h"

namespace host {

struct PnmFormat {
    int32_t formatCode;        // FMT_PBM_ASCII ... FMT_PPM_BINARY
    int32_t bitsPerPixel;      // the one depth the form holds
    std::string_view magic;    // "P1" ... "P6"
    std::string_view name;     // "p1" ... "p6", as users name it
    std::string_view kind;     // "PBM", "PGM", "PPM"
    std::string_view encoding; // "ASCII", "binary"
    std::string_view extension;
    bool ascii() const { return encoding == "ASCII"; }
    pnmhost::Form form() const { return static_cast<pnmhost::Form>(magic[1] - '0'); }
};

inline constexpr std::array<PnmFormat, 6> PNM_FORMATS{{
    {FMT_PBM_ASCII, 1, "P1", "p1", "PBM", "ASCII", "pbm"},
    {FMT_PGM_ASCII, 8, "P2", "p2", "PGM", "ASCII", "pgm"},
    {FMT_PPM_ASCII, 24, "P3", "p3", "PPM", "ASCII", "ppm"},
    {FMT_PBM_BINARY, 1, "P4", "p4", "PBM", "binary", "pbm"},
    {FMT_PGM_BINARY, 8, "P5", "p5", "PGM", "binary", "pgm"},
    {FMT_PPM_BINARY, 24, "P6", "p6", "PPM", "binary", "ppm"},
}};

const PnmFormat* formatByCode(int32_t code);

// The table's entry of a form.
const PnmFormat& formatOf(pnmhost::Form form);

// The form of a magic digit, 1 to 6; null for any other.
const PnmFormat* formatByType(int pnmType);

// A form as users name it, in any case: "p1" to "p6", or "pbm", "pgm",
// "ppm" for the binary forms. Null for any other name.
const PnmFormat* formatByName(std::string_view name);

// The form of the same type (PBM, PGM, PPM) in the ASCII or binary encoding.
const PnmFormat& formOfType(const PnmFormat& type, bool ascii);

// The type that a file name's extension names, .pbm, .pgm or .ppm in any
// case, as its binary form; null for any other name (.pnm included).
const PnmFormat* typeOfExtension(std::string_view path);

// Whether a file name ends in .pbm, .pgm, .ppm or .pnm, in any case.
bool hasPnmExtension(std::string_view path);

// The image format other than PNM that a file name's extension names
// ("PNG" for .png, "JPEG" for .jpg and .jpeg, "TIFF", "GIF", "BMP", "WebP"),
// in any case; empty for any other name.
std::string_view otherImageFormatOf(std::string_view path);

// What a conversion was asked to write: a form by name, and whether the
// ASCII encoding of the chosen type is wanted.
struct FormRequest {
    FormRequest(const PnmFormat* requested = nullptr, bool wantPlain = false) : format(requested), plain(wantPlain) {}
    const PnmFormat* format;
    bool plain;
};

// The form a conversion of an `input` image writes to `target`: the form
// asked for; else the type the target's extension names, in the input's
// encoding; else the input's form. Asking for plain gives the ASCII form of
// the type chosen.
const PnmFormat& targetForm(const PnmFormat& input, FormRequest request, std::string_view target);

// Throws Error (TargetRefused) naming the target when its name's extension
// names another image format and no form is asked for: PNM bytes under
// such a name would pass for a file of that format.
void admitTargetName(const std::string& target, FormRequest request);

}  // namespace host
