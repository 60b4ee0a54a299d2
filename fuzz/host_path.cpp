#include "fuzz/host_path.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "host/lib/error.h"
#include "host/lib/formats.h"
#include "host/lib/image_io.h"

namespace hostfuzz {

namespace {

// Bounds on what one run may allocate and how many rows it may walk, so that
// a header of a few bytes cannot make a run slow or large: such inputs are
// skipped once their information is read.
constexpr int64_t kMaxPixels = int64_t{1} << 20;
constexpr int32_t kMaxRows = 1 << 14;

bool withinBounds(const host::ImageInfo& info) {
    return info.height <= kMaxRows && int64_t{info.width} * info.height <= kMaxPixels;
}

// The one call into the host: a conversion as pnmkit runs it (readInfo,
// bitmapFor, loadInto, convertDepth to the form's depth, saveImage), after
// a look at the information for the bounds above.
void convert(const host::FilterModule& module, const std::string& input, const std::string& output,
             const host::PnmFormat& form, host::ImageInfo& info) {
    info = host::readInfo(module, input);
    if (!withinBounds(info)) return;
    host::convertImage(module, input, output, &form);
}

std::string convertAndReadBack(const host::FilterModule& module, const std::string& input, const std::string& output,
                               const host::PnmFormat& form) {
    host::ImageInfo read;
    try {
        convert(module, input, output, form, read);
    } catch (const host::Error&) {
        return "";
    }
    if (!withinBounds(read)) return "";
    try {
        host::ImageInfo saved = host::readInfo(module, output);
        if (saved.fileFormat != form.formatCode || saved.width != read.width || saved.height != read.height)
            return "the saved file describes another image: format " + std::to_string(saved.fileFormat) + ", " +
                   std::to_string(saved.width) + " x " + std::to_string(saved.height);
        host::loadImage(module, output);
    } catch (const host::Error& error) {
        return std::string("the saved file does not read back: ") + error.what();
    }
    return "";
}

void writeFile(const std::string& path, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace

std::string checkHostInput(const host::FilterModule& module, const std::string& directory, const uint8_t* data,
                           size_t size) {
    if (size == 0) return "";
    const host::PnmFormat& form = host::PNM_FORMATS[data[0] % host::PNM_FORMATS.size()];
    std::filesystem::path base(directory);
    std::string input = (base / "input.pnm").string();
    std::string output = (base / "output.pnm").string();
    writeFile(input, data + 1, size - 1);
    std::string problem = convertAndReadBack(module, input, output, form);
    return problem.empty() ? "" : "to " + std::string(form.magic) + ": " + problem;
}

}  // namespace hostfuzz
