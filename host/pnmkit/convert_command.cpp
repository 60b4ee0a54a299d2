// pnmkit convert: load a file through the module, convert its depth when the
// target form needs another, save it through the module.
#include "commands.h"
#include "host/formats.h"
#include "host/image_io.h"
#include "host/input_file.h"

namespace pnmkit {

const char* const CONVERT_HELP = R"(usage: pnmkit convert [--format FORM] IN OUT

Loads IN through the filter module's fltLoad and saves it as OUT through
fltSave, in the form FORM: p1, p2, p3 (PBM, PGM, PPM as ASCII text) or
p4, p5, p6 (binary). Without --format, OUT has the form of IN.

When the form holds another depth, the image is converted first: to colour
through its palette, to grey as the luma of each pixel, to black and white
by a threshold at half intensity.

OUT is replaced only when the whole save succeeded; after a failure it is
left as it was. On a terminal a progress bar shows for long conversions.
)";

int runConvert(Arguments& arguments, Context& context) {
    const host::PnmFormat* format = nullptr;
    if (auto name = arguments.value("--format")) {
        format = host::formatByOption(*name);
        if (format == nullptr) throw UsageError("convert", "unknown form " + *name + ": use p1 to p6");
    }
    auto files = arguments.operands();
    if (files.size() != 2) throw UsageError("convert", "expected IN and OUT");
    auto module = context.loadModule();
    host::InputFile input(files[0]);
    host::convertImage(*module, input.name(), files[1], format, /*showProgress=*/true);
    return 0;
}

}  // namespace pnmkit
