#include "host/lib/image_io.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <new>
#include <stdexcept>

#include "host/kernel/file_table.h"
#include "host/lib/admission.h"
#include "host/lib/depth.h"
#include "host/lib/error.h"
#include "host/lib/header_scan.h"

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

// The filter refuses a header with a wrong magic and one whose numbers are
// out of range alike; the host's own reading of the header tells which it
// was, and which limit.
Error formatRefusal(const std::string& name, int32_t handle, int64_t fileSize) {
    auto header = scanPnmHeader(handle);
    if (!header) return Error(ErrorCode::NotPnm, name, "not a PNM file", ERR_FILE_FORMAT);
    auto refusal = headerRefusal(*header, fileSize);
    if (!refusal) return Error(ErrorCode::DamagedHeader, name, "a PNM header that the filter refuses", ERR_FILE_FORMAT);
    return Error(refusal->code, name, refusal->words, ERR_FILE_FORMAT);
}

Error infoFailure(const std::string& name, StatusCode status, int32_t handle, int64_t fileSize) {
    switch (status) {
    case ERR_FILE_READ: return Error(ErrorCode::NotPnm, name, "too short to be a PNM file", status);
    case ERR_FILE_FORMAT: return formatRefusal(name, handle, fileSize);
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
bool changedSince(const FileWatch& watch, const ImageInfo* sizedFrom) {
    if (sizedFrom == nullptr || !sizedFrom->file || watch.opened() == 0 || watch.stillOpen() != 0) return false;
    return watch.identityAtClose() != sizedFrom->file;
}

std::string sizeText(int32_t width, int32_t height, int32_t bitsPerPixel) {
    return std::to_string(width) + " x " + std::to_string(height) + " at " + std::to_string(bitsPerPixel) +
           " bits per pixel";
}

// The maximum sample value of the header that fltInfo accepted.
int maxValueOf(int32_t handle, const ImageInfo& info) {
    if (info.bitsPerPixel == 1) return 1;
    auto header = scanPnmHeader(handle);
    return header && header->maxValue <= 255 ? static_cast<int>(header->maxValue) : 255;
}

}  // namespace

ImageInfo readInfo(const FilterModule& module, const std::string& name) {
    OpenResult opened = openFile(name.c_str(), KRN_OPEN_READ);
    if (opened.handle == KRN_NO_HANDLE) throw openFailure(name, opened);
    Handle file(opened.handle);
    auto identity = fileIdentity(file.get());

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
        throw infoFailure(name, status, file.get(), fileSize);
    }
    // A failed read that the module took for the end of the file.
    if (int error = fileError(file.get()); error != 0) throw readFailure(name, error, ERR_FILE_READ);
    // fltInfo leaves the file just behind the header that it read.
    int64_t headerSize = seekFile(file.get(), 0, 1);
    ImageInfo read{info.fileFormat,  info.width,      info.height,     info.bitsPerPixel, info.imageSize,
                   info.orientation, info.colorOrder, info.pageNumber, info.pageCount,    identity,
                   fileSize,         headerSize};
    read.maxValue = maxValueOf(file.get(), read);
    if (int error = fileError(file.get()); error != 0) throw readFailure(name, error, ERR_FILE_READ);
    return read;
}

ImageInfo readLoadableInfo(const FilterModule& module, const std::string& name, const pnmhost::Limits& limits) {
    ImageInfo info = readInfo(module, name);
    admitLoad(name, info, limits);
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

void saveImage(const FilterModule& module, Bitmap& bitmap, const PnmFormat& format, SaveTarget& target,
               RowProgress* progress) {
    const std::string& name = target.name();
    UniqueFd file(::fcntl(target.descriptor(), F_DUPFD_CLOEXEC, 0));
    if (!file) throw Error(ErrorCode::Io, name, "cannot open the file made for the save: " + osErrorText(errno),
                           ERR_FILE_OPEN, errno);
    FileEntry entry(name, std::move(file), FileEntry::Access::ReadWrite);
    FileWatch watch(name);
    ConvertedRows rows(bitmap);
    SaveSession session(bitmap, rows, progress);
    SaveRequest request{};
    request.fileName = name.c_str();
    request.bitmap = bitmap.descriptor();
    request.requestedBitsPerPixel = format.bitsPerPixel;
    request.requestedFormat = format.formatCode;
    request.callbackData1 = session.value();
    request.prepareRows = prepareRows;
    request.finishRows = finishRows;
    request.fetchRows = fetchRows;
    StatusCode status = module.save(request);
    if (session.cancelled) throw cancelled(name, status);
    if (watch.error() != 0 && status == ERR_FILE_OPEN) throw openedFailure(name, watch.error());
    // A write error the module never saw (at a flush or at close) fails the save too.
    if (watch.error() != 0)
        throw Error(ErrorCode::Io, name, "cannot write: " + osErrorText(watch.error()),
                    status != STATUS_SUCCESS ? status : ERR_FILE_WRITE, watch.error());
    if (status != STATUS_SUCCESS) {
        if (!session.refusal.empty()) throw Error(ErrorCode::Module, name, session.refusal, status);
        throw saveFailure(name, status);
    }
    if (watch.opened() == 0) throw Error(ErrorCode::Module, name, "the filter wrote no file", ERR_FILE_WRITE);
    if (watch.stillOpen() != 0) throw Error(ErrorCode::Module, name, "the filter left the file open", ERR_FILE_WRITE);
    if (session.rowsFetched != bitmap.height())
        throw Error(ErrorCode::Module, name, "the filter did not write every row", ERR_FILE_WRITE);
    try {
        target.commit();
    } catch (const OsError& failure) {
        throw errorOf(failure);
    }
}

std::unique_ptr<SaveTarget> makeTarget(const std::function<std::unique_ptr<SaveTarget>()>& make) {
    try {
        return make();
    } catch (const OsError& failure) {
        throw errorOf(failure);
    }
}

void saveImage(const FilterModule& module, Bitmap& bitmap, const PnmFormat& format, const std::string& path,
               RowProgress* progress) {
    auto target = makeTarget([&] { return std::make_unique<SaveTarget>(path); });
    saveImage(module, bitmap, format, *target, progress);
}

Conversion convertImage(const FilterModule& module, const std::string& input, const TargetMaker& target,
                        FormRequest request, const pnmhost::Limits& limits, RowProgress* progress) {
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
    if (bitmap->bitsPerPixel() != format.bitsPerPixel) {
        try {
            bitmap = convertDepth(*bitmap, format.bitsPerPixel);
        } catch (const std::exception&) {
            throw Error(ErrorCode::NoMemory, input,
                        "not enough memory to convert to " + std::to_string(format.bitsPerPixel) + " bits",
                        ERR_NO_MEMORY);
        }
    }
    Conversion done{inputForm, &format, makeTarget(target.make)};
    saveImage(module, *bitmap, format, *done.target, progress);
    return done;
}

void convertImage(const FilterModule& module, const std::string& input, const std::string& output,
                  FormRequest request, RowProgress* progress) {
    TargetMaker target{output, true, [&] { return std::make_unique<SaveTarget>(output); }};
    convertImage(module, input, target, request, {}, progress);
}

}  // namespace host
