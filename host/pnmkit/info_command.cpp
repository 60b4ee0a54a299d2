// pnmkit info: fltInfo on each file, one line per file.
#include <iostream>
#include <sstream>

#include "commands.h"
#include "json.h"
#include "messages.h"

namespace pnmkit {

const char* const INFO_HELP = R"(usage: pnmkit info [--json] FILE...

Reads the header of each FILE through the filter module's fltInfo (FILE -
is standard input) and prints one line per file: form, format code,
width x height, bits per pixel, image size and file size in bytes, row
order, colour order (colour images only), page of pages. A header with
no pixels (width or height 0) is reported and says so.

  --json  one JSON object per line instead, with the keys file, status,
          fileFormat, width, height, bitsPerPixel, imageSize, fileSize,
          orientation, colorOrder, pageNumber, pageCount, hasPixels; for
          a file that fails: file, status, error (the status constant) and
          message

Every file that fails also gets one line on stderr. Exit status: 0 when
every file was read, 1 when any failed, 2 for a usage error.
)";

namespace {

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
    if (info.width == 0 && info.height > 0) return "no pixels: its rows are 0 pixels wide, so it is not loaded";
    return info.height == 0 ? "no pixels: 0 rows" : "";
}

std::string textLine(const std::string& file, const pnmhost::Info& info) {
    std::ostringstream line;
    line << file << ": " << formText(info.formatCode) << ", format " << info.formatCode << ", " << info.width
         << " x " << info.height << ", " << info.bitsPerPixel << (info.bitsPerPixel == 1 ? " bit" : " bits")
         << " per pixel, image size " << info.imageSize << " bytes";
    if (info.fileSize >= 0) line << ", file size " << info.fileSize << " bytes";
    line << ", " << orientationText(info.orientation);
    // Bilevel and grey rows have no colours to order.
    if (info.bitsPerPixel == 24) line << ", " << colourOrderText(info.colorOrder);
    line << ", page " << info.pageNumber << " of " << info.pageCount;
    if (!info.hasPixels()) line << "; " << noPixelsText(info);
    return line.str();
}

std::string jsonLine(const std::string& file, const pnmhost::Info& info) {
    std::ostringstream line;
    line << "{\"file\": " << jsonString(file) << ", \"status\": " << STATUS_SUCCESS
         << ", \"fileFormat\": " << info.formatCode << ", \"width\": " << info.width
         << ", \"height\": " << info.height << ", \"bitsPerPixel\": " << info.bitsPerPixel
         << ", \"imageSize\": " << info.imageSize << ", \"fileSize\": " << info.fileSize
         << ", \"orientation\": " << info.orientation << ", \"colorOrder\": " << info.colorOrder
         << ", \"pageNumber\": " << info.pageNumber << ", \"pageCount\": " << info.pageCount
         << ", \"hasPixels\": " << (!info.hasPixels() ? "false" : "true") << "}";
    return line.str();
}

std::string jsonFailure(const pnmhost::Error& error) {
    return "{\"file\": " + jsonString(error.file()) + ", \"status\": " + std::to_string(error.status()) +
           ", \"error\": " + jsonString(pnmhost::statusName(error.status())) + ", \"message\": " +
           jsonString(error.message()) + "}";
}

}  // namespace

int runInfo(Arguments& arguments, Context& context) {
    bool json = arguments.flag("--json");
    auto files = arguments.operands();
    if (files.empty()) throw UsageError("info", "no file given");
    pnmhost::Host host = context.loadHost();
    int status = 0;
    for (const auto& file : files) {
        try {
            requireFileName(file);
            pnmhost::Info info = host.info(sourceOf(file));
            std::cout << (json ? jsonLine(info.name, info) : textLine(info.name, info)) << '\n';
        } catch (const pnmhost::Error& error) {
            if (json) std::cout << jsonFailure(error) << '\n';
            std::cout.flush();
            std::cerr << errorLine(error) << '\n';
            status = 1;
        }
    }
    return status;
}

}  // namespace pnmkit
