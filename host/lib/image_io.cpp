#include "host/lib/image_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <new>
#include <span>
#include <stdexcept>

#include "host/kernel/file_table.h"
#include "host/lib/admission.h"
#include "host/lib/depth.h"
#include "host/lib/error.h"
#include "host/lib/header_scan.h"
#include "host/lib/image_impl.h"
#include "host/os/system_calls.h"

namespace host {

namespace {

// A handle the host opened, closed when it goes.
class Handle {
public:
    explicit Handle(int32_t handle) : handle_(handle) {}
    ~Handle() { closeFile(handle_); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    int32_t get() const { return handle_; }

private:
    int32_t handle_;
};

Error openFailure(const std::string& name, const OpenResult& opened) {
    std::string words = opened.type == 0                     ? osErrorText(opened.error)
                        : (opened.type & S_IFMT) == S_IFDIR ? "is a directory, not a file"
                                                            : "is " + fileTypeText(opened.type) + ", not a regular file";
    return Error(ErrorCode::Io, name, words, ERR_FILE_OPEN, opened.error);
}

// The module's open failed on a system call: its cause.
Error openedFailure(const std::string& name, int error) {
    return Error(ErrorCode::Io, name, "the filter could not open the file: " + osErrorText(error), ERR_FILE_OPEN, error);
}

Error readFailure(const std::string& name, int error, StatusCode status) {
    return Error(ErrorCode::Io, name, "cannot read: " + osErrorText(error), status, error);
}

// Whether the file starts with the magic of PAM, which the filter does not read.
bool isPam(int32_t handle) {
    uint8_t magic[3] = {};
    if (seekFile(handle, 0, 0) != 0 || readFile(handle, magic) < 2) return false;
    return magic[0] == 'P' && magic[1] == '7' && (magic[2] == 0 || magic[2] == '\n' || magic[2] == ' ' ||
                                                  magic[2] == '\r' || magic[2] == '\t');
}

// The filter refuses a header with a wrong magic and one whose numbers are
// out of range alike; the host's own reading of the header tells which it
// was, and which limit.
Error formatRefusal(const std::string& name, int32_t handle, const std::optional<PnmHeader>& header,
                    int64_t fileSize) {
    if (!header && isPam(handle))
        return Error(ErrorCode::Unsupported, name, "PAM (P7) is not read, only PBM, PGM and PPM (P1 to P6)",
                     ERR_FILE_FORMAT);
    if (!header) return Error(ErrorCode::NotPnm, name, "not a PNM file", ERR_FILE_FORMAT);
    auto refusal = headerRefusal(*header, fileSize);
    if (!refusal) return Error(ErrorCode::DamagedHeader, name, "a PNM header that the filter refuses", ERR_FILE_FORMAT);
    return Error(refusal->code, name, refusal->words, ERR_FILE_FORMAT);
}

Error infoFailure(const std::string& name, StatusCode status, int32_t handle, const std::optional<PnmHeader>& header,
                  int64_t fileSize) {
    switch (status) {
    case ERR_FILE_READ: return Error(ErrorCode::NotPnm, name, "too short to be a PNM file", status);
    case ERR_FILE_FORMAT: return formatRefusal(name, handle, header, fileSize);
    case ERR_HEADER_SYNTAX:
        return Error(ErrorCode::DamagedHeader, name,
                     "damaged PNM header: a byte that is neither a digit, a separator nor a comment", status);
    case ERR_NO_MEMORY: return Error(ErrorCode::NoMemory, name, statusMeaning(status), status);
    default: return Error(ErrorCode::Module, name, statusMeaning(status), status);
    }
}

Error loadFailure(const std::string& name, StatusCode status) {
    switch (status) {
    case ERR_FILE_FORMAT: return Error(ErrorCode::DamagedPixels, name, "the pixel data is damaged or cut short", status);
    case ERR_FILE_OPEN: return Error(ErrorCode::Io, name, "the filter could not open the file", status);
    case ERR_NO_MEMORY: return Error(ErrorCode::NoMemory, name, statusMeaning(status), status);
    default: return Error(ErrorCode::Module, name, statusMeaning(status), status);
    }
}

Error saveFailure(const std::string& name, StatusCode status) {
    switch (status) {
    case ERR_NO_MEMORY:
        return Error(ErrorCode::NoMemory, name, "the header could not be written, or memory is short", status);
    case ERR_FILE_OPEN: return Error(ErrorCode::Io, name, "the filter could not open the file", status);
    case ERR_FILE_FORMAT: return Error(ErrorCode::Io, name, "the file could not be written", status);
    default: return Error(ErrorCode::Module, name, statusMeaning(status), status);
    }
}

Error cancelled(const std::string& name, StatusCode status) {
    return Error(ErrorCode::Cancelled, name, "cancelled", status);
}

// Whether the file the module opened and closed is another than, or a
// changed version of, the one the information came from.
// Unknown when the system could not tell the file's identity at the close
// (the watch then holds that failure).
bool changedSince(const FileWatch& watch, const ImageInfo* sizedFrom) {
    if (sizedFrom == nullptr || !sizedFrom->file || watch.opened() == 0 || watch.stillOpen() != 0) return false;
    auto closed = watch.identityAtClose();
    return closed && closed != sizedFrom->file;
}

std::string sizeText(int32_t width, int32_t height, int32_t bitsPerPixel) {
    return std::to_string(width) + " x " + std::to_string(height) + " at " + std::to_string(bitsPerPixel) +
           " bits per pixel";
}

// The maximum sample value of the header that fltInfo accepted.
int maxValueOf(const std::optional<PnmHeader>& header, const ImageInfo& info) {
    if (info.bitsPerPixel == 1) return 1;
    return header && header->maxValue <= 255 ? static_cast<int>(header->maxValue) : UNKNOWN_MAX_VALUE;
}

// The module reads only the size, the row order and the palette of the
// bitmap it saves, and a PGM's maximum is the largest component of that
// palette; the rows come from the session's RowSource. A PGM save therefore
// lends it a bitmap of the image's size, with the grey ramp 0 to the
// maximum as its palette, that holds no rows of its own.
std::unique_ptr<Bitmap> greyStandIn(const Bitmap& image, int maxValue) {
    auto standIn = std::make_unique<Bitmap>(image.width(), 0, 8);
    BitmapDescriptor& descriptor = *standIn->descriptor();
    descriptor.height = image.height();
    descriptor.orientation = image.orientation();
    descriptor.colorOrder = image.descriptor()->colorOrder;
    standIn->setPalette(greyRampPalette(maxValue));
    return standIn;
}

// The longest header the module writes is 49 bytes.
constexpr size_t MODULE_HEADER_BYTES = 64;

Error headerFailure(const std::string& name, int error) {
    return Error(ErrorCode::Io, name, "cannot set the maximum sample value in the header: " + osErrorText(error),
                 ERR_FILE_WRITE, error);
}

Error unexpectedHeader(const std::string& name, const std::string& what) {
    return Error(ErrorCode::Module, name, "the filter wrote " + what + ", not the PPM header expected", ERR_FILE_WRITE);
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

uint64_t headerLimitOf(const pnmhost::Limits& limits) {
    return limits.headerBytes < 0 ? 0 : static_cast<uint64_t>(limits.headerBytes);
}

}  // namespace

ImageInfo readInfo(const FilterModule& module, const std::string& name, const pnmhost::Limits& limits) {
    OpenResult opened = openFile(name.c_str(), KRN_OPEN_READ);
    if (opened.handle == KRN_NO_HANDLE) throw openFailure(name, opened);
    Handle file(opened.handle);
    auto identity = fileIdentity(file.get());
    // The host reads the header first, within the header limit: the filter
    // would read one that never ends a byte per krnRead, for as long as it
    // goes on.
    uint64_t headerLimit = headerLimitOf(limits);
    auto header = scanPnmHeader(file.get(), headerLimit);
    if (int error = fileError(file.get()); error != 0) throw readFailure(name, error, ERR_FILE_READ);
    if (header && header->tooLong)
        throw Error(ErrorCode::TooLarge, name,
                    "a header longer than " + std::to_string(headerLimit) + " bytes, the header limit",
                    ERR_FILE_FORMAT);

    KernelFileInfo info{};
    LoadOptions options{};
    options.pageNumber = 1;
    InfoRequest request{};
    request.fileHandle = file.get();
    request.fileInfo = &info;
    request.loadOptions = &options;
    StatusCode status = module.info(request);
    int64_t fileSize = identity ? int64_t{identity->size} : -1;
    if (status != STATUS_SUCCESS) {
        if (int error = fileError(file.get()); error != 0) throw readFailure(name, error, status);
        throw infoFailure(name, status, file.get(), header, fileSize);
    }
    // A failed read that the module took for the end of the file.
    if (int error = fileError(file.get()); error != 0) throw readFailure(name, error, ERR_FILE_READ);
    // The filter ends a header at the end of the file wherever it falls;
    // one that ends before its last number is cut short, not an empty image.
    if (header && header->cutShort())
        throw Error(ErrorCode::DamagedHeader, name,
                    std::string("cut short in the header: no ") + header->missingNumber(), ERR_FILE_FORMAT);
    // fltInfo leaves the file just behind the header that it read.
    int64_t headerSize = seekFile(file.get(), 0, 1);
    ImageInfo read{info.fileFormat,  info.width,      info.height,     info.bitsPerPixel, info.imageSize,
                   info.orientation, info.colorOrder, info.pageNumber, info.pageCount,    identity,
                   fileSize,         headerSize};
    read.maxValue = maxValueOf(header, read);
    return read;
}

ImageInfo readLoadableInfo(const FilterModule& module, const std::string& name, const pnmhost::Limits& limits) {
    ImageInfo info = readInfo(module, name, limits);
    admitLoad(name, info, limits);
    // A stream is read past its header only now, as far as the header announces.
    if (auto stream = entryStream(name)) readAnnouncedBytes(name, info, *stream, limits);
    return info;
}

std::unique_ptr<Bitmap> bitmapFor(const std::string& name, const ImageInfo& info) {
    try {
        auto bitmap = std::make_unique<Bitmap>(info.width, info.height, info.bitsPerPixel);
        bitmap->setOrientation(info.orientation == ORIENTATION_BOTTOM_FIRST ? ORIENTATION_BOTTOM_FIRST
                                                                            : ORIENTATION_TOP_FIRST);
        return bitmap;
    } catch (const std::bad_alloc&) {
        throw Error(ErrorCode::NoMemory, name,
                    "not enough memory for an image of " + sizeText(info.width, info.height, info.bitsPerPixel),
                    ERR_NO_MEMORY);
    } catch (const std::length_error&) {
        throw Error(ErrorCode::TooLarge, name, "image too large: " + sizeText(info.width, info.height, info.bitsPerPixel),
                    ERR_NO_MEMORY);
    } catch (const std::invalid_argument&) {
        throw Error(ErrorCode::Unsupported, name,
                    "unsupported image: " + sizeText(info.width, info.height, info.bitsPerPixel), ERR_FILE_FORMAT);
    }
}

void loadInto(const FilterModule& module, const std::string& name, Bitmap& bitmap, RowProgress* progress,
              const ImageInfo* sizedFrom) {
    FileWatch watch(name);
    LoadSession session(bitmap, progress);
    LoadOptions options{};
    options.pageNumber = 1;
    LoadRequest request{};
    request.fileName = name.c_str();
    request.bitmap = bitmap.descriptor();
    request.rowSink = storeRows;
    request.callbackData = session.value();
    request.userData = session.value();
    request.loadOptions = &options;
    StatusCode status = module.load(request);
    if (session.cancelled) throw cancelled(name, status);
    if (changedSince(watch, sizedFrom))
        throw Error(ErrorCode::Changed, name, "the file changed while it was read",
                    status != STATUS_SUCCESS ? status : ERR_FILE_FORMAT);
    if (status != STATUS_SUCCESS) {
        if (!session.refusal.empty()) throw Error(ErrorCode::Changed, name, session.refusal, status);
        if (watch.error() != 0 && status == ERR_FILE_OPEN) throw openedFailure(name, watch.error());
        if (watch.error() != 0) throw readFailure(name, watch.error(), status);
        throw loadFailure(name, status);
    }
    if (watch.error() != 0) throw readFailure(name, watch.error(), ERR_FILE_READ);
    if (watch.stillOpen() != 0) throw Error(ErrorCode::Module, name, "the filter left the file open", ERR_FILE_READ);
    if (session.rowsStored != bitmap.height())
        throw Error(ErrorCode::Changed, name, "the file changed while it was read", ERR_FILE_FORMAT);
}

std::unique_ptr<Bitmap> loadImage(const FilterModule& module, const std::string& name, ImageInfo* info) {
    ImageInfo read = readLoadableInfo(module, name);
    auto bitmap = bitmapFor(name, read);
    loadInto(module, name, *bitmap, nullptr, &read);
    if (info != nullptr) *info = std::move(read);
    return bitmap;
}

// Sets the maximum in the header the filter wrote: `readHead` reads the
// file's first bytes into the span it is given and returns how many it read,
// `writeDigits` puts the maximum's three digits at the offset it is given;
// both throw on failure.
template <typename ReadHead, typename WriteDigits>
void setColourMaximum(ReadHead readHead, WriteDigits writeDigits, const std::string& name, const PnmFormat& format,
                      int32_t width, int32_t height, int maxValue) {
    std::array<char, MODULE_HEADER_BYTES> bytes{};
    size_t got = readHead(std::span<char>(bytes));
    auto header = scanPnmHeader(std::string_view(bytes.data(), got));
    if (!header || header->pnmType != format.magic[1] - '0')
        throw unexpectedHeader(name, got == 0 ? "an empty file" : "another header");
    if (header->width != static_cast<uint64_t>(width) || header->height != static_cast<uint64_t>(height))
        throw unexpectedHeader(name, "a header of another size");
    // The maximum, three digits and the line feed, ends the header.
    auto size = static_cast<size_t>(header->size);
    if (size < 5 || size > got || bytes[size - 1] != '\n' || isDigit(bytes[size - 5]) ||
        !std::all_of(&bytes[size - 4], &bytes[size - 1], isDigit))
        throw unexpectedHeader(name, "a header cut short or a maximum not three digits wide");
    // The largest sample written: none is above the maximum, as the rows were clamped.
    if (header->maxValue > static_cast<uint64_t>(maxValue))
        throw unexpectedHeader(name, "samples above the maximum " + std::to_string(maxValue));
    std::array<char, 4> digits{};
    std::snprintf(digits.data(), digits.size(), "%03d", maxValue);
    writeDigits(size - 4, std::span<const char>(digits.data(), 3));
}

void setColourMaximum(int fd, const std::string& name, const PnmFormat& format, int32_t width, int32_t height,
                      int maxValue) {
    auto readHead = [&](std::span<char> bytes) {
        size_t got = 0;
        while (got < bytes.size()) {
            ssize_t count = systemCalls().pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
            if (count < 0 && errno == EINTR) continue;
            if (count < 0) throw headerFailure(name, errno);
            if (count == 0) break;
            got += static_cast<size_t>(count);
        }
        return got;
    };
    auto writeDigits = [&](size_t at, std::span<const char> digits) {
        for (size_t done = 0; done < digits.size();) {
            ssize_t written = systemCalls().pwrite(fd, digits.data() + done, digits.size() - done, static_cast<off_t>(at + done));
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) throw headerFailure(name, written < 0 ? errno : EIO);
            done += static_cast<size_t>(written);
        }
    };
    setColourMaximum(readHead, writeDigits, name, format, width, height, maxValue);
}

void setColourMaximum(MemoryFile& file, const std::string& name, const PnmFormat& format, int32_t width,
                      int32_t height, int maxValue) {
    auto readHead = [&](std::span<char> bytes) {
        return file.read(0, std::span(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()));
    };
    auto writeDigits = [&](size_t at, std::span<const char> digits) {
        int error = file.write(static_cast<int64_t>(at),
                               std::span(reinterpret_cast<const uint8_t*>(digits.data()), digits.size()));
        if (error != 0) throw headerFailure(name, error);
    };
    setColourMaximum(readHead, writeDigits, name, format, width, height, maxValue);
}

// Room made at once for a save into memory: the fewest bytes of its pixels
// (all of them, for a binary form) and a header.
size_t expectedSaveBytes(const PnmFormat& format, int32_t width, int32_t height) {
    uint64_t bytes = fewestPixelBytes(format, static_cast<uint64_t>(width), static_cast<uint64_t>(height));
    if (bytes > std::numeric_limits<size_t>::max() - MODULE_HEADER_BYTES) return 0;
    return static_cast<size_t>(bytes) + MODULE_HEADER_BYTES;
}

void saveImage(const FilterModule& module, Bitmap& bitmap, const PnmFormat& format, SaveTarget& target,
               RowProgress* progress, int maxValue) {
    const std::string& name = target.name();
    if (bitmap.bitsPerPixel() != 1 && (maxValue < 1 || maxValue > 255))
        throw Error(ErrorCode::Unsupported, name, "maximum sample value " + std::to_string(maxValue) + ": only 1 to 255 are written",
                    ERR_FILE_FORMAT);
    int fileMaxValue = convertedMaxValue(bitmap.bitsPerPixel(), format.bitsPerPixel, maxValue);
    // A discard target keeps nothing: a kernel file that keeps nothing takes
    // the save. A memory target's bytes go into a file in memory, handed to
    // the target once the save succeeded.
    auto discarded = target.kind() == SaveTarget::Kind::Discard ? std::make_shared<NullFile>() : nullptr;
    auto inMemory = target.kind() == SaveTarget::Kind::Memory
                        ? std::make_shared<MemoryFile>(expectedSaveBytes(format, bitmap.width(), bitmap.height()))
                        : nullptr;
    UniqueFd file(discarded || inMemory ? -1 : systemCalls().fcntl(target.descriptor(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
    if (!file && !discarded && !inMemory)
        throw Error(ErrorCode::Io, name, "cannot open the file made for the save: " + osErrorText(errno),
                    ERR_FILE_OPEN, errno);
    FileEntry entry = discarded  ? FileEntry(name, discarded)
                      : inMemory ? FileEntry(name, inMemory)
                                 : FileEntry(name, std::move(file), FileEntry::Access::ReadWrite);
    FileWatch watch(name);
    std::unique_ptr<Bitmap> standIn = format.bitsPerPixel == 8 ? greyStandIn(bitmap, fileMaxValue) : nullptr;
    Bitmap& lent = standIn ? *standIn : bitmap;
    ConvertedRows rows(bitmap, maxValue);
    SaveSession session(lent, rows, progress);
    SaveRequest request{};
    request.fileName = name.c_str();
    request.bitmap = lent.descriptor();
    request.requestedBitsPerPixel = format.bitsPerPixel;
    request.requestedFormat = format.formatCode;
    request.callbackData1 = session.value();
    request.prepareRows = prepareRows;
    request.finishRows = finishRows;
    request.fetchRows = fetchRows;
    StatusCode status = module.save(request);
    if (session.cancelled) throw cancelled(name, status);
    if (watch.error() != 0 && status == ERR_FILE_OPEN) throw openedFailure(name, watch.error());
    // A write error the module never saw (at a flush or at close) fails the
    // save too. One it saw is a failed write, whatever the filter made of it
    // (a text write that fails within a row it reports as a format error):
    // which of its writes meets the error depends on how the kernel's buffer
    // lines up with the rows.
    if (watch.error() != 0)
        throw Error(ErrorCode::Io, name, "cannot write: " + osErrorText(watch.error()), ERR_FILE_WRITE, watch.error());
    if (status != STATUS_SUCCESS) {
        if (!session.refusal.empty()) throw Error(ErrorCode::Module, name, session.refusal, status);
        throw saveFailure(name, status);
    }
    if (watch.opened() == 0) throw Error(ErrorCode::Module, name, "the filter wrote no file", ERR_FILE_WRITE);
    if (watch.stillOpen() != 0) throw Error(ErrorCode::Module, name, "the filter left the file open", ERR_FILE_WRITE);
    if (session.rowsFetched != bitmap.height())
        throw Error(ErrorCode::Module, name, "the filter did not write every row", ERR_FILE_WRITE);
    // The filter writes the largest sample as a PPM's maximum; the file is to
    // mean what the image does. A discarded save keeps no header to set.
    if (discarded) target.noteDiscarded(discarded->length());
    else if (format.bitsPerPixel == 24 && inMemory)
        setColourMaximum(*inMemory, name, format, bitmap.width(), bitmap.height(), fileMaxValue);
    else if (format.bitsPerPixel == 24)
        setColourMaximum(target.descriptor(), name, format, bitmap.width(), bitmap.height(), fileMaxValue);
    try {
        target.commit();
    } catch (const OsError& failure) {
        throw errorOf(failure);
    }
    if (inMemory) target.keepBytes(inMemory->take());
}

std::unique_ptr<SaveTarget> makeTarget(const std::function<std::unique_ptr<SaveTarget>()>& make) {
    try {
        return make();
    } catch (const OsError& failure) {
        throw errorOf(failure);
    }
}

void saveImage(const FilterModule& module, Bitmap& bitmap, const PnmFormat& format, const std::string& path,
               RowProgress* progress, int maxValue) {
    auto target = makeTarget([&] { return std::make_unique<SaveTarget>(path); });
    saveImage(module, bitmap, format, *target, progress, maxValue);
}

Conversion convertImage(const FilterModule& module, const std::string& input, const TargetMaker& target,
                        FormRequest request, const pnmhost::Limits& limits, RowProgress* progress,
                        pnmhost::Levels levels) {
    if (target.isPath) admitTargetName(target.name, request);
    ImageInfo info = readLoadableInfo(module, input, limits);
    const PnmFormat* inputForm = formatByCode(info.fileFormat);
    if (inputForm == nullptr)
        throw Error(ErrorCode::Module, input, "unknown file format code " + std::to_string(info.fileFormat),
                    ERR_FILE_FORMAT);
    const PnmFormat& format = targetForm(*inputForm, request, target.isPath ? target.name : "");
    // Before anything is allocated: the target's rows may not fit its form.
    admitSave(target.name, info.width, info.height, format, limits);
    auto bitmap = bitmapFor(input, info);
    // A load and a save of the image's rows.
    if (progress != nullptr) progress->begin(2 * int64_t{info.height});
    loadInto(module, input, *bitmap, progress, &info);
    int maxValue = imageMaxValue(info);
    if (levels == pnmhost::Levels::Scaled) scaleLevels(*bitmap, maxValue);
    if (bitmap->bitsPerPixel() != format.bitsPerPixel) {
        try {
            int converted = convertedMaxValue(bitmap->bitsPerPixel(), format.bitsPerPixel, maxValue);
            bitmap = convertDepth(*bitmap, format.bitsPerPixel, maxValue);
            maxValue = converted;
        } catch (const std::exception&) {
            throw Error(ErrorCode::NoMemory, input,
                        "not enough memory to convert to " + std::to_string(format.bitsPerPixel) + " bits",
                        ERR_NO_MEMORY);
        }
    }
    Conversion done{inputForm, &format, makeTarget(target.make)};
    saveImage(module, *bitmap, format, *done.target, progress, maxValue);
    return done;
}

void convertImage(const FilterModule& module, const std::string& input, const std::string& output,
                  FormRequest request, RowProgress* progress) {
    TargetMaker target{output, true, [&] { return std::make_unique<SaveTarget>(output); }};
    convertImage(module, input, target, request, {}, progress);
}

}  // namespace host
