// pnmkit info: fltInfo on each file, one line per file.
#include <iostream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "messages.h"

namespace pnmkit {

namespace {

// A code that formByCode does not know still gets a text, so the line for the file can be
// finished.
std::string formText(int32_t code) {
    auto form = pnmhost::formByCode(code);
    if (!form) return "unknown form";
    return std::string(pnmhost::magic(*form)) + " (" + std::string(pnmhost::typeName(*form)) + ", " +
           (pnmhost::isAscii(*form) ? "ASCII" : "binary") + ")";
}

std::string orientationText(int32_t orientation) {
    switch (orientation) {
    case ORIENTATION_TOP_FIRST: return "top row first";
    case ORIENTATION_BOTTOM_FIRST: return "bottom row first";
    default: return "row order " + std::to_string(orientation);
    }
}

std::string colourOrderText(int32_t order) {
    return order == 0 ? "colour order RGB" : "colour order " + std::to_string(order);
}

// Why a header has no pixels, and what becomes of it.
std::string noPixelsText(const pnmhost::Info& info) {
    // A header of 0 x 0 fails the height test here and is reported as having 0 rows.
    if (info.width == 0 && info.height > 0) return "no pixels: its rows are 0 pixels wide, so it is not loaded";
    return info.height == 0 ? "no pixels: 0 rows" : "";
}

std::string textLine(const std::string& file, const pnmhost::Info& info) {
    std::ostringstream line;
    line << file << ": " << formText(info.formatCode) << ", format " << info.formatCode << ", " << info.width
         << " x " << info.height << ", " << info.bitsPerPixel << (info.bitsPerPixel == 1 ? " bit" : " bits")
         << " per pixel";
    // A PBM has no maximum sample value of its own: its samples are bits.
    if (info.form != pnmhost::Form::P1 && info.form != pnmhost::Form::P4) line << ", maximum " << info.maxValue;
    line << ", image size " << info.imageSize << " bytes";
    if (info.fileSize >= 0) line << ", file size " << info.fileSize << " bytes";
    line << ", " << orientationText(info.orientation);
    // Bilevel and grey rows have no colours to order.
    if (info.bitsPerPixel == 24) line << ", " << colourOrderText(info.colorOrder);
    line << ", page " << info.pageNumber << " of " << info.pageCount;
    if (!info.hasPixels()) line << "; " << noPixelsText(info);
    return line.str();
}

using Json = nlohmann::ordered_json;

// One object on one line, keys in the order given, spaced as "key": value,
// "key": value. Bytes of a name that are not UTF-8 become U+FFFD.
std::string jsonLine(const Json& object) {
    // Indent -1 keeps the output on one line, false leaves UTF-8 text unescaped, and without the
    // replace handler dump would throw on bytes that are not UTF-8.
    auto text = [](const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); };
    std::string line = "{";
    // The key goes through text as well, which quotes and escapes it. The line is longer than its
    // opening brace once a member is in, so the first member gets no comma.
    for (const auto& [key, value] : object.items())
        line += (line.size() > 1 ? ", " : "") + text(key) + ": " + text(value);
    return line + "}";
}

// Each list element is a pair that starts with a string, so the library builds an object, and
// ordered_json keeps the members in this order.
std::string jsonLine(const pnmhost::Info& info) {
    return jsonLine(Json{{"file", info.name},
                         {"ok", true},
                         {"status", STATUS_SUCCESS},
                         {"magic", pnmhost::magic(info.form)},
                         {"fileFormat", info.formatCode},
                         {"width", info.width},
                         {"height", info.height},
                         {"bitsPerPixel", info.bitsPerPixel},
                         {"maxval", info.maxValue},
                         {"imageSize", info.imageSize},
                         {"fileSize", info.fileSize},
                         {"orientation", info.orientation},
                         {"colorOrder", info.colorOrder},
                         {"pageNumber", info.pageNumber},
                         {"pageCount", info.pageCount},
                         {"hasPixels", info.hasPixels()}});
}

// Starts with the same three keys as the success line, so a reader can look at "ok" before it
// expects the other members.
std::string jsonFailure(const pnmhost::Error& error) {
    return jsonLine(Json{{"file", error.file()},
                         {"ok", false},
                         {"status", error.status()},
                         {"error", pnmhost::statusName(error.status())},
                         {"message", error.message()}});
}

}  // namespace

// A failed file does not stop the rest: its error is caught inside the loop and the result becomes
// 1. Errors from loadHost lie outside the try and end the command.
int runInfo(const CommandLine& line, Context& context) {
    bool json = line.json;
    const auto& files = line.operands;
    if (files.empty()) throw UsageError("info", "no file given");
    pnmhost::Host host = context.loadHost();
    int status = 0;
    for (const auto& file : files) {
        try {
            // Inside the try, so an empty operand counts as one failed file and the following ones
            // are still read.
            requireFileName(file);
            pnmhost::Info info = host.info(sourceOf(file));
            std::cout << (json ? jsonLine(info) : textLine(info.name, info)) << '\n';
        } catch (const pnmhost::Error& error) {
            if (json) std::cout << jsonFailure(error) << '\n';
            // Puts the lines so far ahead of the error when both streams go to the same terminal.
            std::cout.flush();
            std::cerr << errorLine(error) << '\n';
            status = 1;
        }
    }
    return status;
}

}  // namespace pnmkit
