// pnmkit check: loads each file whole, as a conversion would, and says
// whether it loads.
#include <iostream>

#include "commands.h"
#include "messages.h"

namespace pnmkit {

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

int runCheck(const CommandLine& line, Context& context) {
    bool quiet = line.quiet;
    const auto& files = line.operands;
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
