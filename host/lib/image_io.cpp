#include "host/lib/image_io.h"

#include <sys/stat.h>

#include <new>
#include <stdexcept>

#include "host/lib/admission.h"
#include "host/lib/depth.h"
#include "host/lib/error.h"
#include "host/kernel/file_table.h"
#include "host/lib/header_scan.h"
#include "host/kernel/row_callbacks.h"
#include "host/os/save_target.h"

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

std::string openFailure(const OpenResult& opened) {
    if (opened.type == 0) return osErrorText(opened.error);
    if ((opened.type & S_IFMT) == S_IFDIR) return "is a directory, not a file";
    return "is " + fileTypeText(opened.type) + ", not a regular file";
}

// The filter refuses a header with a wrong magic and one whose numbers are
// out of range alike; the host's own reading of the header tells which it
// was, and which limit.
std::string formatRefusal(int32_t handle, int64_t fileSize) {
    auto header = scanPnmHeader(handle);
    if (!header) return "not a PNM file";
    return headerRefusal(*header, fileSize).value_or("a PNM header that the filter refuses");
}

std::string infoFailure(StatusCode status, int32_t handle, int64_t fileSize) {
    switch (status) {
    case ERR_FILE_READ: return "too short to be a PNM file";
    case ERR_FILE_FORMAT: return formatRefusal(handle, fileSize);
    case ERR_HEADER_SYNTAX: return "damaged PNM header: a byte that is neither a digit, a separator nor a comment";
    default: return statusMeaning(status);
    }
}

std::string loadFailure(StatusCode status) {
    switch (status) {
    case ERR_FILE_FORMAT: return "the pixel data is damaged or cut short";
    case ERR_FILE_OPEN: return "the filter could not open the file";
    default: return statusMeaning(status);
    }
}

std::string saveFailure(StatusCode status) {
    switch (status) {
    case ERR_NO_MEMORY: return "the header could not be written, or memory is short";
    case ERR_FILE_OPEN: return "the filter could not open the file";
    case ERR_FILE_FORMAT: return "the file could not be written";
    default: return statusMeaning(status);
    }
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

}  // namespace

ImageInfo readInfo(const FilterModule& module, const std::string& path) {
    OpenResult opened = openFile(path.c_str(), KRN_OPEN_READ);
    if (opened.handle == KRN_NO_HANDLE) throw Error(path, openFailure(opened), ERR_FILE_OPEN);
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
        if (int error = fileError(file.get()); error != 0)
            throw Error(path, "cannot read: " + osErrorText(error), status);
        throw Error(path, infoFailure(status, file.get(), fileSize), status);
    }
    // A failed read that the module took for the end of the file.
    if (int error = fileError(file.get()); error != 0) throw Error(path, "cannot read: " + osErrorText(error), ERR_FILE_READ);
    // fltInfo leaves the file just behind the header that it read.
    int64_t headerSize = seekFile(file.get(), 0, 1);
    return {info.fileFormat,  info.width,      info.height,     info.bitsPerPixel, info.imageSize,
            info.orientation, info.colorOrder, info.pageNumber, info.pageCount,    identity,
            fileSize,         headerSize};
}

ImageInfo readLoadableInfo(const FilterModule& module, const std::string& path) {
    ImageInfo info = readInfo(module, path);
    admitLoad(path, info);
    return info;
}

std::unique_ptr<Bitmap> bitmapFor(const std::string& path, const ImageInfo& info) {
    try {
        auto bitmap = std::make_unique<Bitmap>(info.width, info.height, info.bitsPerPixel);
        bitmap->setOrientation(info.orientation == ORIENTATION_BOTTOM_FIRST ? ORIENTATION_BOTTOM_FIRST
                                                                            : ORIENTATION_TOP_FIRST);
        return bitmap;
    } catch (const std::bad_alloc&) {
        throw Error(path, "not enough memory for an image of " + sizeText(info.width, info.height, info.bitsPerPixel),
                    ERR_NO_MEMORY);
    } catch (const std::length_error&) {
        throw Error(path, "image too large: " + sizeText(info.width, info.height, info.bitsPerPixel), ERR_NO_MEMORY);
    } catch (const std::invalid_argument&) {
        throw Error(path, "unsupported image: " + sizeText(info.width, info.height, info.bitsPerPixel),
                    ERR_FILE_FORMAT);
    }
}

void loadInto(const FilterModule& module, const std::string& path, Bitmap& bitmap, Progress* progress,
              const ImageInfo* sizedFrom) {
    FileWatch watch(path);
    LoadSession session(bitmap, progress);
    LoadOptions options{};
    options.pageNumber = 1;
    LoadRequest request{};
    request.fileName = path.c_str();
    request.bitmap = bitmap.descriptor();
    request.rowSink = storeRows;
    request.callbackData = session.value();
    request.userData = session.value();
    request.loadOptions = &options;
    StatusCode status = module.load(request);
    if (changedSince(watch, sizedFrom))
        throw Error(path, "the file changed while it was read", status != STATUS_SUCCESS ? status : ERR_FILE_FORMAT);
    if (status != STATUS_SUCCESS) {
        if (!session.refusal.empty()) throw Error(path, session.refusal, status);
        if (watch.error() != 0) throw Error(path, "cannot read: " + osErrorText(watch.error()), status);
        throw Error(path, loadFailure(status), status);
    }
    if (watch.error() != 0) throw Error(path, "cannot read: " + osErrorText(watch.error()), ERR_FILE_READ);
    if (watch.stillOpen() != 0) throw Error(path, "the filter left the file open", ERR_FILE_READ);
    if (session.rowsStored != bitmap.height()) throw Error(path, "the file changed while it was read", ERR_FILE_FORMAT);
}

std::unique_ptr<Bitmap> loadImage(const FilterModule& module, const std::string& path, ImageInfo* info) {
    ImageInfo read = readLoadableInfo(module, path);
    auto bitmap = bitmapFor(path, read);
    loadInto(module, path, *bitmap, nullptr, &read);
    if (info != nullptr) *info = std::move(read);
    return bitmap;
}

void saveImage(const FilterModule& module, Bitmap& bitmap, const PnmFormat& format, const std::string& path,
               Progress* progress) {
    SaveTarget target(path);
    const std::string& name = target.name();
    FileWatch watch(name);
    SaveSession session(bitmap, progress);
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
    // A write error the module never saw (at a flush or at close) fails the save too.
    if (watch.error() != 0)
        throw Error(name, "cannot write: " + osErrorText(watch.error()), status != STATUS_SUCCESS ? status : ERR_FILE_WRITE);
    if (status != STATUS_SUCCESS) {
        if (!session.refusal.empty()) throw Error(name, session.refusal, status);
        throw Error(name, saveFailure(status), status);
    }
    if (watch.opened() == 0) throw Error(name, "the filter wrote no file", ERR_FILE_WRITE);
    if (watch.stillOpen() != 0) throw Error(name, "the filter left the file open", ERR_FILE_WRITE);
    if (session.rowsFetched != bitmap.height()) throw Error(name, "the filter did not write every row", ERR_FILE_WRITE);
    target.commit();
}

void convertImage(const FilterModule& module, const std::string& input, const std::string& output,
                  FormRequest request, Progress* progress) {
    ImageInfo info = readLoadableInfo(module, input);
    const PnmFormat* inputForm = formatByCode(info.fileFormat);
    if (inputForm == nullptr)
        throw Error(input, "unknown file format code " + std::to_string(info.fileFormat), ERR_FILE_FORMAT);
    const PnmFormat& format = targetForm(*inputForm, request, output);
    // Before anything is allocated: the target's rows may not fit its form.
    admitSave(output, info.width, info.height, format);
    auto bitmap = bitmapFor(input, info);
    if (progress != nullptr) progress->begin(2 * int64_t{info.height});
    loadInto(module, input, *bitmap, progress, &info);
    if (bitmap->bitsPerPixel() != format.bitsPerPixel) {
        try {
            bitmap = convertDepth(*bitmap, format.bitsPerPixel);
        } catch (const std::exception&) {
            throw Error(input, "not enough memory to convert to " + std::to_string(format.bitsPerPixel) + " bits",
                        ERR_NO_MEMORY);
        }
    }
    saveImage(module, *bitmap, format, output, progress);
}

}  // namespace host
