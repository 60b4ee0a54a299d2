// pnmkit check: loads each file whole, as a conversion would, and says
// whether it loads.
#include <iostream>

#include "commands.h"
#include "host/lib/error.h"
#include "host/lib/formats.h"
#include "host/lib/image_io.h"
#include "host/os/input_file.h"

namespace pnmkit {

const char* const CHECK_HELP = R"(usage: pnmkit check [--quiet] FILE...

Loads each FILE whole through the filter module's fltInfo and fltLoad, as
convert does (FILE - is standard input), and prints one line per file on
standard output:

  a.ppm: ok, P6 640 x 480
  b.ppm: cut short: a 640 x 480 P6 needs 921600 bytes of pixel data, the file holds 17 (ERR_FILE_FORMAT, -9)

  --quiet, -q  print only the files that fail

Exit status: 0 when every file loads, 1 when any fails, 2 for a usage error.
)";

namespace {

std::string okLine(const std::string& name, const host::ImageInfo& info) {
    const host::PnmFormat* form = host::formatByCode(info.fileFormat);
    std::string magic = form != nullptr ? std::string(form->magic) : "format " + std::to_string(info.fileFormat);
    return name + ": ok, " + magic + " " + std::to_string(info.width) + " x " + std::to_string(info.height);
}

}  // namespace

int runCheck(Arguments& arguments, Context& context) {
    bool quiet = arguments.flag("--quiet") || arguments.flag("-q");
    auto files = arguments.operands();
    if (files.empty()) throw UsageError("check", "no file given");
    auto module = context.loadModule();
    int status = 0;
    for (const auto& file : files) {
        try {
            host::requireFileName(file);
            host::InputFile input(file);
            host::ImageInfo info;
            host::loadImage(*module, input.name(), &info);
            if (!quiet) std::cout << okLine(input.name(), info) << '\n';
        } catch (const host::Error& error) {
            std::cout << error.line() << '\n';
            status = 1;
        }
    }
    return status;
}

}  // namespace pnmkit
