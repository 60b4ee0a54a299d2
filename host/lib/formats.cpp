#include "host/lib/formats.h"

#include <cctype>

namespace host {

namespace {

bool equalsIgnoringCase(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != lower[i]) return false;
    return true;
}

// The extension of the file name's last component, without its dot; empty
// when it has none (a name that is all extension, ".pgm", has none).
std::string_view extensionOf(std::string_view path) {
    auto dot = path.find_last_of("./");
    if (dot == std::string_view::npos || path[dot] != '.' || dot == 0 || path[dot - 1] == '/') return {};
    return path.substr(dot + 1);
}

}  // namespace

const PnmFormat* formatByCode(int32_t code) {
    for (const auto& format : PNM_FORMATS)
        if (format.formatCode == code) return &format;
    return nullptr;
}

const PnmFormat& formatOf(pnmhost::Form form) {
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
        chosen = named != nullptr ? &formOfType(*named, input.ascii()) : &input;
    }
    return request.plain ? formOfType(*chosen, true) : *chosen;
}

}  // namespace host
