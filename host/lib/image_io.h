// What the host asks of the module, as a kernel would: information on a
// file, loading it into a new bitmap, saving a bitmap in one of the six PNM
// forms. Files are named as the module opens them: a path, or the name of
// a file entry (host/kernel/file_entries.h). Failures throw Error naming
// the file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/kernel/bitmap.h"
#include "host/kernel/row_callbacks.h"
#include "host/lib/depth.h"
#include "host/lib/filter_module.h"
#include "host/lib/formats.h"
#include "host/lib/image_info.h"
#include "host/os/save_target.h"
#include "pnmhost/pnmhost.h"

namespace host {

// fltInfo on the file, opened by the host and closed after. A header that
// the filter refuses is reported with the limit it exceeds. Refused before
// the filter sees it: a header longer than limits.headerBytes; after it:
// a header that the end of the file cut short before its last number.
ImageInfo readInfo(const FilterModule& module, const std::string& name, const pnmhost::Limits& limits = {});

// readInfo, then the admission of the image for a load (host/lib/admission.h):
// the information of a file that may be loaded.
ImageInfo readLoadableInfo(const FilterModule& module, const std::string& name, const pnmhost::Limits& limits = {});

// An empty bitmap of the size and depth that the information gives.
std::unique_ptr<Bitmap> bitmapFor(const std::string& name, const ImageInfo& info);

// fltLoad of the file into the bitmap; every row must arrive. `sizedFrom`,
// the information the bitmap was made for: the load fails when the file is
// no longer the one it describes (replaced or changed since), whose rows
// might not fit the bitmap.
void loadInto(const FilterModule& module, const std::string& name, Bitmap& bitmap, RowProgress* progress = nullptr,
              const ImageInfo* sizedFrom = nullptr);

// readLoadableInfo, bitmapFor and loadInto; the information goes to `info`
// when it is given.
std::unique_ptr<Bitmap> loadImage(const FilterModule& module, const std::string& name, ImageInfo* info = nullptr);

// fltSave of the bitmap in the form into the target's file, which becomes
// the target only when the whole save succeeded (see host/os/save_target.h).
// Rows reach the module in the form's depth (converted on the way when the
// bitmap's depth differs), in the scale of `maxValue` (1 to 255), the
// largest level the bitmap's samples may have; a level above it is saved
// as the maximum. A PGM or PPM file carries that maximum (255 from a
// bilevel bitmap): a PGM's through the palette that the module is lent, a
// PPM's set in its finished header before it becomes the target.
void saveImage(const FilterModule& module, Bitmap& bitmap, const PnmFormat& format, SaveTarget& target,
               RowProgress* progress = nullptr, int maxValue = UNKNOWN_MAX_VALUE);

// The same into a file by its path (the null device discards the bytes).
void saveImage(const FilterModule& module, Bitmap& bitmap, const PnmFormat& format, const std::string& path,
               RowProgress* progress = nullptr, int maxValue = UNKNOWN_MAX_VALUE);

// Sets the maximum of the PPM header that the module finished on `fd`, the
// last number of the header, which it writes three digits wide, to
// `maxValue`. Throws Error naming `name` when the header is not the one the
// module writes for the form and size, or holds a maximum above `maxValue`.
void setColourMaximum(int fd, const std::string& name, const PnmFormat& format, int32_t width, int32_t height,
                      int maxValue);

// Loads `input`, converts its depth when the form needs another, saves it
// as `output` (a path) in the form that targetForm chooses for the request,
// with the input's maximum sample value.
void convertImage(const FilterModule& module, const std::string& input, const std::string& output,
                  FormRequest request = {}, RowProgress* progress = nullptr);

// A target that a conversion makes only once its input is loaded: its name
// (a path's extension may choose the form), and how to make it.
struct TargetMaker {
    std::string name;
    bool isPath = false;
    std::function<std::unique_ptr<SaveTarget>()> make;
};

struct Conversion {
    const PnmFormat* from = nullptr;     // the input's form
    const PnmFormat* form = nullptr;     // the form written
    std::unique_ptr<SaveTarget> target;  // committed
};

// The same into any target, within the limits.
// Scaled levels: the image's levels are scaled to 0..255 before its depth
// is converted.
Conversion convertImage(const FilterModule& module, const std::string& input, const TargetMaker& target,
                        FormRequest request, const pnmhost::Limits& limits, RowProgress* progress,
                        pnmhost::Levels levels = pnmhost::Levels::Stored);

// A SaveTarget made by `make`, with the system's failures as Errors.
std::unique_ptr<SaveTarget> makeTarget(const std::function<std::unique_ptr<SaveTarget>()>& make);

}  // namespace host
