/*
 * Decides whether an image may be loaded or saved, by comparing its announced numbers with the
 * filter's bounds, the caller's limits and the bytes that are there. The private helpers return
 * the reason as text, or nothing when the value passes; headerRefusal hands it back as a value,
 * while the admit functions throw it as an Error. For a stream, readAnnouncedBytes first fetches
 * the fewest bytes the image can take and repeats the load check if the stream ends before that.
 */
#include "host/lib/admission.h"

#include <algorithm>

#include "host/kernel/bitmap.h"
#include "host/lib/error.h"

namespace host {

namespace {

// A product beyond 64 bits becomes UINT64_MAX instead of wrapping to a small number, so an
// impossible image still needs more bytes than a file can hold.
uint64_t times(uint64_t a, uint64_t b) {
    uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

std::string numberText(uint64_t value) {
    return value == NUMBER_CEILING ? std::to_string(value) + " or more" : std::to_string(value);
}

std::string aboveLimit(const std::string& what, uint64_t limit) {
    return what + " is above the " + std::to_string(limit) + " limit";
}

// A limit of the settings, within the filter's own bound.
uint64_t within(int64_t setting, uint64_t bound) {
    // A negative setting counts as 0, since the cast alone would make it enormous. A setting can
    // lower the bound but not raise it: with a bound of 1000, a setting of 500 gives 500 and one
    // of 5000 gives 1000.
    return setting < 0 ? 0 : std::min(static_cast<uint64_t>(setting), bound);
}

// Both limits are inclusive, and the width is reported first when both are exceeded. Callers that
// pass no limits get the defaults of the settings, still held to MAX_HEADER_NUMBER.
std::optional<std::string> numbersExceeded(uint64_t width, uint64_t height, const pnmhost::Limits& limits = {}) {
    uint64_t widest = within(limits.width, MAX_HEADER_NUMBER), highest = within(limits.height, MAX_HEADER_NUMBER);
    if (width > widest) return aboveLimit("width " + numberText(width), widest);
    if (height > highest) return aboveLimit("height " + numberText(height), highest);
    return std::nullopt;
}

// `pixelBytes`: the bytes after the header, or negative when not known.
std::optional<std::string> cutShort(const PnmFormat& form, uint64_t width, uint64_t height, int64_t pixelBytes) {
    uint64_t needed = fewestPixelBytes(form, width, height);
    // An unknown length passes, because nothing can be said against it. A binary PPM of 10 x 10
    // needs 300 bytes: 299 are refused, 300 or more pass.
    if (pixelBytes < 0 || static_cast<uint64_t>(pixelBytes) >= needed) return std::nullopt;
    return "cut short: a " + std::to_string(width) + " x " + std::to_string(height) + " " + std::string(form.magic) +
           " needs " + (form.ascii() ? "at least " : "") + std::to_string(needed) +
           " bytes of pixel data, the file holds " + std::to_string(pixelBytes);
}

int64_t pixelBytesOf(int64_t fileSize, int64_t headerSize) {
    // Unknown and empty stay apart: -1 means that a size is missing, 0 that the file ends within
    // or right after its header. A file of 100 bytes with a header of 15 gives 85.
    if (fileSize < 0 || headerSize < 0) return -1;
    return fileSize > headerSize ? fileSize - headerSize : 0;
}

}  // namespace

std::optional<std::string> sizeLimitExceeded(uint64_t width, uint64_t height, int32_t bitsPerPixel,
                                             const pnmhost::Limits& limits) {
    // This check must come first, as it bounds the factors of the products that follow.
    if (auto why = numbersExceeded(width, height, limits)) return why;
    // Width and height fit 31 bits here: none of the products below overflows.
    auto bits = static_cast<uint64_t>(bitsPerPixel);
    uint64_t rowBytes = rowBytesOf(width, bits);
    std::string size = std::to_string(width) + " x ";
    if (rowBytes > MAX_ROW_BYTES)
        return size + std::to_string(bits) + " bits per row is " + std::to_string(rowBytes) + " bytes, above the " +
               std::to_string(MAX_ROW_BYTES) + " limit";
    uint64_t stride = strideOf(width, bits);
    // The total counts whole strides, unlike the row check above, which takes the row's bytes from
    // rowBytesOf.
    uint64_t imageBytes = stride * height;
    uint64_t largest = within(limits.imageBytes, MAX_IMAGE_BYTES);
    if (imageBytes > largest)
        return size + std::to_string(height) + " x " + std::to_string(bits) + " bits is " + std::to_string(imageBytes) +
               " bytes, above the " + std::to_string(largest) + " limit";
    return std::nullopt;
}

// A lower bound for the ASCII forms, where numbers may have more digits and more space between
// them, and the exact size for the binary ones.
uint64_t fewestPixelBytes(const PnmFormat& form, uint64_t width, uint64_t height) {
    uint64_t pixels = times(width, height);
    switch (form.formatCode) {
    case FMT_PBM_ASCII: return pixels;
    // Each row starts on a new byte, so the width is rounded up before the height is applied: 10
    // pixels take (10 + 7) / 8 = 2 bytes, and 3 such rows take 6.
    case FMT_PBM_BINARY: return times((width + 7) / 8, height);
    case FMT_PGM_BINARY: return pixels;
    case FMT_PPM_BINARY: return times(pixels, 3);
    case FMT_PGM_ASCII: return times(pixels, 2);
    default: return times(pixels, 6);  // P3: three samples of a digit and a separator
    }
}

int64_t bytesAfterImage(const ImageInfo& info) {
    const PnmFormat* form = formatByCode(info.fileFormat);
    // For ASCII forms the pixel data has no fixed length, so what follows the image cannot be told
    // and the answer is -1, as for unknown sizes.
    if (form == nullptr || form->ascii() || info.width < 0 || info.height < 0) return -1;
    int64_t pixelBytes = pixelBytesOf(info.fileSize, info.headerSize);
    if (pixelBytes < 0) return -1;
    uint64_t needed = fewestPixelBytes(*form, static_cast<uint64_t>(info.width), static_cast<uint64_t>(info.height));
    // A file that is too short gives 0, the same as an exact fit. With a header of 15 bytes and
    // 300 bytes of pixels, a file of 320 gives 5. The cast of needed cannot overflow, as it is
    // below a positive int64_t here.
    return static_cast<uint64_t>(pixelBytes) > needed ? pixelBytes - static_cast<int64_t>(needed) : 0;
}

// The order of the checks decides which reason is given when several apply. An unknown type gets
// no refusal here.
std::optional<Refusal> headerRefusal(const PnmHeader& header, int64_t fileSize) {
    const PnmFormat* form = formatByType(header.pnmType);
    if (form == nullptr) return std::nullopt;
    if (auto why = numbersExceeded(header.width, header.height)) return Refusal{ErrorCode::TooLarge, *why};
    // A PBM has no maximum sample value, so the field is not looked at for that kind.
    if (form->kind != "PBM" && header.maxValue > MAX_SAMPLE_VALUE)
        return Refusal{ErrorCode::Unsupported, "maximum sample value " + numberText(header.maxValue) +
                                                   ": only 8-bit files (up to " + std::to_string(MAX_SAMPLE_VALUE) +
                                                   ") are read"};
    // Bounding the header size here also keeps its cast to int64_t below from turning negative.
    if (header.size > MAX_HEADER_NUMBER)
        return Refusal{ErrorCode::TooLarge,
                       aboveLimit("a header of " + std::to_string(header.size) + " bytes", MAX_HEADER_NUMBER)};
    // A file too short for its pixels says more than a size limit would.
    if (auto why = cutShort(*form, header.width, header.height,
                            pixelBytesOf(fileSize, static_cast<int64_t>(header.size))))
        return Refusal{ErrorCode::CutShort, *why};
    // Judged by the default limits, since no caller's settings reach this function; admitLoad
    // applies those.
    if (auto why = sizeLimitExceeded(header.width, header.height, form->bitsPerPixel))
        return Refusal{ErrorCode::TooLarge, *why};
    return std::nullopt;
}

void admitLoad(const std::string& name, const ImageInfo& info, const pnmhost::Limits& limits) {
    const PnmFormat* form = formatByCode(info.fileFormat);
    if (form == nullptr)
        throw Error(ErrorCode::Module, name, "unknown file format code " + std::to_string(info.fileFormat),
                    ERR_FILE_FORMAT);
    // Negative sizes must be gone before the casts to unsigned below, which would turn -1 into a
    // number near the top of 64 bits.
    if (info.width < 0 || info.height < 0)
        throw Error(ErrorCode::Module, name,
                    "a negative size: " + std::to_string(info.width) + " x " + std::to_string(info.height),
                    ERR_FILE_FORMAT);
    // Rows without bytes cost a call per row and nothing else shows for it.
    if (info.width == 0 && info.height > 0)
        throw Error(ErrorCode::NoPixels, name, "no pixels in its rows: width 0, height " + std::to_string(info.height),
                    ERR_FILE_FORMAT);
    auto width = static_cast<uint64_t>(info.width), height = static_cast<uint64_t>(info.height);
    // As in headerRefusal, missing pixel data is reported before a size limit.
    if (auto why = cutShort(*form, width, height, pixelBytesOf(info.fileSize, info.headerSize)))
        throw Error(ErrorCode::CutShort, name, *why, ERR_FILE_FORMAT);
    if (auto why = sizeLimitExceeded(width, height, info.bitsPerPixel, limits))
        throw Error(ErrorCode::TooLarge, name, *why, ERR_FILE_FORMAT);
    // The comparison is signed, so a negative limit refuses a header of any known size; the
    // message then shows the limit as 0.
    if (info.headerSize > limits.headerBytes)
        throw Error(ErrorCode::TooLarge, name,
                    aboveLimit("a header of " + std::to_string(info.headerSize) + " bytes",
                               static_cast<uint64_t>(std::max<int64_t>(limits.headerBytes, 0))),
                    ERR_FILE_FORMAT);
}

void readAnnouncedBytes(const std::string& name, ImageInfo& info, KeptStream& stream, const pnmhost::Limits& limits) {
    const PnmFormat* form = formatByCode(info.fileFormat);
    // Without a known format and sizes no end can be computed, so nothing is read and info stays
    // as it is.
    if (form == nullptr || info.headerSize < 0 || info.width < 0 || info.height < 0) return;
    uint64_t needed = fewestPixelBytes(*form, static_cast<uint64_t>(info.width), static_cast<uint64_t>(info.height));
    // The sum is held at UINT64_MAX, as needed may already be there. In the plain case, 300 bytes
    // of pixels after a header of 15 give an end of 315.
    uint64_t end = needed > UINT64_MAX - static_cast<uint64_t>(info.headerSize)
                       ? UINT64_MAX
                       : needed + static_cast<uint64_t>(info.headerSize);
    // Checked before reading, so that an image the stream may not hold is refused without
    // gathering its bytes first.
    if (end > stream.limit())
        throw Error(ErrorCode::TooLarge, name,
                    "a " + std::to_string(info.width) + " x " + std::to_string(info.height) + " " +
                        std::string(form->magic) + " needs a stream of " + (form->ascii() ? "at least " : "") +
                        std::to_string(end) + " bytes, above the stream limit of " + std::to_string(stream.limit()),
                    ERR_FILE_READ);
    if (int error = stream.fillTo(end); error != 0)
        throw Error(ErrorCode::Io, name, "cannot read: " + osErrorText(error), ERR_FILE_READ, error);
    uint64_t kept = stream.kept();
    // Enough bytes for the smallest such image are there. An ASCII image may still go on past this
    // point, so the file size is left alone.
    if (kept >= end) return;
    // The stream ended: its length is known now, and falls short.
    info.fileSize = static_cast<int64_t>(kept);
    // With the size set, the cut-short check has a length to judge: 200 bytes kept of 315 leave
    // 185 after the header, fewer than the 300 needed, and it throws.
    admitLoad(name, info, limits);
}

// Tests the size in the depth of the format to be written, which need not be the depth of the
// bitmap. A width of 0 is not singled out as it is for a load.
void admitSave(const std::string& target, int32_t width, int32_t height, const PnmFormat& form,
               const pnmhost::Limits& limits) {
    if (width < 0 || height < 0)
        throw Error(ErrorCode::Module, target,
                    "a negative size: " + std::to_string(width) + " x " + std::to_string(height), ERR_FILE_FORMAT);
    if (auto why = sizeLimitExceeded(static_cast<uint64_t>(width), static_cast<uint64_t>(height), form.bitsPerPixel,
                                     limits))
        throw Error(ErrorCode::TooLarge, target, *why, ERR_FILE_FORMAT);
}

}  // namespace host
