/*
 * Finds entries of the fixed PNM_FORMATS table by code, magic digit, name or extension, and picks
 * the form a conversion writes. Lookups return pointers or references into that table, so callers
 * may keep them. File names are judged by their extension alone; no file is opened.
 */
#include "host/lib/formats.h"

#include <array>
#include <cctype>

#include "host/lib/error.h"

namespace host {

namespace {

// The second text must already be lower case, since the first alone is folded: "PGM" matches
// "pgm", but "pgm" does not match "PGM".
bool equalsIgnoringCase(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != lower[i]) return false;
    return true;
}

// The extension of the file name's last component, without its dot; empty
// when it has none (a name that is all extension, ".pgm", has none).
std::string_view extensionOf(std::string_view path) {
    // Searching for dot and slash together finds whichever comes last: "a.b/c" stops at the slash
    // and has no extension, while "dir/x.tar.pgm" gives "pgm".
    auto dot = path.find_last_of("./");
    if (dot == std::string_view::npos || path[dot] != '.' || dot == 0 || path[dot - 1] == '/') return {};
    return path.substr(dot + 1);
}

struct OtherFormat {
    std::string_view extension;
    std::string_view name;
};

constexpr std::array<OtherFormat, 8> OTHER_FORMATS{{
    {"png", "PNG"},
    {"jpg", "JPEG"},
    {"jpeg", "JPEG"},
    {"tif", "TIFF"},
    {"tiff", "TIFF"},
    {"gif", "GIF"},
    {"bmp", "BMP"},
    {"webp", "WebP"},
}};

}  // namespace

const PnmFormat* formatByCode(int32_t code) {
    for (const auto& format : PNM_FORMATS)
        if (format.formatCode == code) return &format;
    return nullptr;
}

const PnmFormat& formatOf(pnmhost::Form form) {
    // The form's value must be a magic digit from 1 to 6, because the lookup's result is
    // dereferenced without a null check.
    return *formatByType(static_cast<int>(form));
}

const PnmFormat* formatByType(int pnmType) {
    for (const auto& format : PNM_FORMATS)
        if (format.magic[1] - '0' == pnmType) return &format;
    return nullptr;
}

const PnmFormat* formatByName(std::string_view name) {
    for (const auto& format : PNM_FORMATS) {
        if (equalsIgnoringCase(name, format.name)) return &format;
        // ASCII entries are passed over here, so "pgm" finds P5 although P2 stands earlier in the
        // table.
        if (!format.ascii() && equalsIgnoringCase(name, format.extension)) return &format;
    }
    return nullptr;
}

const PnmFormat& formOfType(const PnmFormat& type, bool ascii) {
    for (const auto& format : PNM_FORMATS)
        if (format.kind == type.kind && format.ascii() == ascii) return format;
    return type;  // unreachable: every type has both encodings
}

const PnmFormat* typeOfExtension(std::string_view path) {
    std::string_view extension = extensionOf(path);
    for (const auto& format : PNM_FORMATS)
        if (!format.ascii() && equalsIgnoringCase(extension, format.extension)) return &format;
    return nullptr;
}

bool hasPnmExtension(std::string_view path) {
    return typeOfExtension(path) != nullptr || equalsIgnoringCase(extensionOf(path), "pnm");
}

const PnmFormat& targetForm(const PnmFormat& input, FormRequest request, std::string_view target) {
    const PnmFormat* chosen = request.format;
    if (chosen == nullptr) {
        const PnmFormat* named = typeOfExtension(target);
        // The extension gives the type and the input gives the encoding: a P2 image written to
        // "out.ppm" first finds P6, then becomes P3.
        chosen = named != nullptr ? &formOfType(*named, input.ascii()) : &input;
    }
    return request.plain ? formOfType(*chosen, true) : *chosen;
}

}  // namespace host

namespace host {

std::string_view otherImageFormatOf(std::string_view path) {
    std::string_view extension = extensionOf(path);
    for (const auto& other : OTHER_FORMATS)
        if (equalsIgnoringCase(extension, other.extension)) return other.name;
    return {};
}

void admitTargetName(const std::string& target, FormRequest request) {
    // A request for plain alone does not lift the refusal; a form must be named.
    if (request.format != nullptr) return;
    std::string_view other = otherImageFormatOf(target);
    if (other.empty()) return;
    throw Error(ErrorCode::TargetRefused, target,
                "the name is of a " + std::string(other) + " file, but only PNM is written: ask for a form to "
                "write PNM under this name",
                ERR_FILE_OPEN);
}

}  // namespace host
