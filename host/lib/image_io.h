// What the host asks of the module, as a kernel would: information on a
// file, loading it into a new bitmap, saving a bitmap in one of the six PNM
// forms. Failures throw host::Error naming the file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/kernel/bitmap.h"
#include "host/kernel/file_table.h"
#include "host/lib/filter_module.h"
#include "host/lib/formats.h"
#include "host/lib/progress.h"

namespace host {

struct ImageInfo {
    int32_t fileFormat = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerPixel = 0;
    int32_t imageSize = 0;
    int32_t orientation = 0;
    int32_t colorOrder = 0;
    int32_t pageNumber = 0;
    int32_t pageCount = 0;
    std::optional<FileIdentity> file;  // the file as it was before its header was read
    int64_t fileSize = -1;             // bytes; negative when not known
    int64_t headerSize = -1;           // bytes up to the first pixel byte; negative when not known
};

// fltInfo on the file, opened by the host and closed after. A header that
// the filter refuses is reported with the limit it exceeds.
ImageInfo readInfo(const FilterModule& module, const std::string& path);

// readInfo, then the admission of the image for a load (host/admission.h):
// the information of a file that may be loaded.
ImageInfo readLoadableInfo(const FilterModule& module, const std::string& path);

// An empty bitmap of the size and depth that the information gives.
std::unique_ptr<Bitmap> bitmapFor(const std::string& path, const ImageInfo& info);

// fltLoad of the file into the bitmap; every row must arrive. `sizedFrom`,
// the information the bitmap was made for: the load fails when the file is
// no longer the one it describes (replaced or changed since), whose rows
// might not fit the bitmap.
void loadInto(const FilterModule& module, const std::string& path, Bitmap& bitmap, Progress* progress = nullptr,
              const ImageInfo* sizedFrom = nullptr);

// readLoadableInfo, bitmapFor and loadInto; the information goes to `info`
// when it is given.
std::unique_ptr<Bitmap> loadImage(const FilterModule& module, const std::string& path, ImageInfo* info = nullptr);

// fltSave of the bitmap in the form, into a file the host made, which
// becomes the target only when the whole save succeeded (see
// save_target.h): "-" is standard output, which gets the bytes only then;
// the null device discards them. Rows reach the module in the form's depth
// (converted on the way when the bitmap's depth differs). Messages name
// standard output "(standard output)".
void saveImage(const FilterModule& module, Bitmap& bitmap, const PnmFormat& format, const std::string& path,
               Progress* progress = nullptr);

// Loads `input`, converts its depth when the form needs another, saves it
// as `output` in the form that targetForm chooses for the request. Progress
// is told the rows of the load and of the save.
void convertImage(const FilterModule& module, const std::string& input, const std::string& output,
                  FormRequest request = {}, Progress* progress = nullptr);

}  // namespace host
