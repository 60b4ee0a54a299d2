// pnmkit check: loads each file whole, as a conversion would, and says
// whether it loads.
#include <iostream>

#include "commands.h"
#include "messages.h"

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

std::string okLine(const std::string& name, const pnmhost::Image& image) {
    std::string magic = image.form() ? std::string(pnmhost::magic(*image.form())) : "unknown form";
    std::string line =
        name + ": ok, " + magic + " " + std::to_string(image.width()) + " x " + std::to_string(image.height());
    // Data after the image, a second image for instance, is not read.
    if (image.trailingBytes() > 0)
        line += "; note: " + std::to_string(image.trailingBytes()) + " bytes after the image";
    return line;
}

}  // namespace

int runCheck(Arguments& arguments, Context& context) {
    bool quiet = arguments.flag("--quiet") || arguments.flag("-q");
    auto files = arguments.operands();
    if (files.empty()) throw UsageError("check", "no file given");
    pnmhost::Host host = context.loadHost();
    int status = 0;
    for (const auto& file : files) {
        try {
            requireFileName(file);
            pnmhost::Source source = sourceOf(file);
            pnmhost::Image image = host.load(source);
            if (!quiet) std::cout << okLine(source.name(), image) << '\n';
        } catch (const pnmhost::Error& error) {
            std::cout << errorLine(error) << '\n';
            status = 1;
        }
    }
    return status;
}

}  // namespace pnmkit
