// pnmkit demo: a test image made in memory, saved through the module in all
// six forms, each read back with fltInfo and fltLoad and checked.
#include <stdlib.h>

#include <algorithm>
#include <optional>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <vector>

#include "commands.h"
#include "demo_image.h"
#include "messages.h"

namespace pnmkit {

namespace {

namespace fs = std::filesystem;

// One line of the table, filled by runForm step by step. A "-" that remains marks a step that was
// not reached, and ok stays false unless all checks passed. runForm sets the first two fields by
// position, so their order matters.
struct DemoRow {
    std::string form;
    std::string file;
    std::string bytes = "-";
    std::string info = "-";
    std::string load = "-";
    std::string pixels = "-";
    bool ok = false;
};

std::string makeDirectory(const std::optional<std::string>& requested) {
    if (requested) {
        pnmhost::ensureDirectory(*requested);
        return *requested;
    }
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the six X in place, so the pattern has to
    // be a writable string and holds the real name afterwards.
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/pnmkit-demo-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        throw pnmhost::Error(pnmhost::ErrorCode::Io, pattern,
                             "cannot make a temporary directory: " + pnmhost::systemErrorText(errno), ERR_FILE_OPEN,
                             errno);
    return pattern;
}

// Each comparison adds 1 when the pixels are equal, so full agreement gives width times height.
int64_t matchingPixels(const pnmhost::Image& saved, const pnmhost::Image& loaded) {
    int64_t matches = 0;
    for (int32_t y = 0; y < saved.height(); ++y)
        for (int32_t x = 0; x < saved.width(); ++x) matches += saved.pixel(x, y) == loaded.pixel(x, y);
    return matches;
}

std::string infoText(const pnmhost::Info& info) {
    return std::string(pnmhost::magic(info.form)) + " " + std::to_string(info.formatCode) + ", " +
           std::to_string(info.width) + " x " + std::to_string(info.height) + ", " + std::to_string(info.bitsPerPixel) +
           (info.bitsPerPixel == 1 ? " bit" : " bits");
}

// Errors are caught here and put in the row, so that one form's failure does not keep the others
// from being tried.
DemoRow runForm(const pnmhost::Host& host, const pnmhost::Image& image, pnmhost::Form form, const fs::path& directory) {
    std::string magic(pnmhost::magic(form));
    std::string name = magic;
    // Only the file name gets the small letter: P5 is written to demo-p5.pgm, while the table
    // shows P5.
    name[0] = 'p';
    DemoRow row{magic, "demo-" + name + "." + std::string(pnmhost::extension(form))};
    std::string path = (directory / row.file).string();
    try {
        int bits = pnmhost::bitsPerPixel(form);
        // Holds a converted copy only when the form has another depth. It lives outside the if
        // because saved may refer to it until the pixels are compared.
        std::optional<pnmhost::Image> converted;
        if (bits != image.bitsPerPixel()) converted = image.converted(bits);
        const pnmhost::Image& saved = converted ? *converted : image;
        row.bytes = std::to_string(host.save(saved, form, pnmhost::Target::file(path)).size);

        pnmhost::Info info = host.info(pnmhost::Source::file(path));
        row.info = infoText(info);
        bool infoOk = info.form == form && info.width == image.width() && info.height == image.height() &&
                      info.bitsPerPixel == bits;
        // A wrong header does not stop the row: the file is still loaded and compared, but ok
        // stays false.
        if (!infoOk) row.info += " (wrong)";

        pnmhost::Image loaded = host.load(pnmhost::Source::file(path));
        row.load = "ok";
        int64_t total = int64_t{image.width()} * image.height();
        // Compared with what was saved, not with the original image, since going to grey or black
        // and white changes the pixels.
        int64_t matches = matchingPixels(saved, loaded);
        row.pixels = std::to_string(matches) + " of " + std::to_string(total) + " as saved";
        row.ok = infoOk && matches == total;
    } catch (const pnmhost::Error& error) {
        std::cerr << errorLine(error) << '\n';
        // If info is still "-", the failure came before loading, and load was not tried; otherwise
        // the header had been read and loading counts as failed.
        row.load = row.info == "-" ? "-" : "FAILED";
        row.pixels = "FAILED: " + error.message();
    } catch (const std::exception& error) {
        std::cerr << path << ": " << error.what() << '\n';
        row.pixels = std::string("FAILED: ") + error.what();
    }
    return row;
}

void printTable(const std::vector<DemoRow>& rows) {
    char line[512];
    // The heading and the rows use the same format, so a width has to be changed in both. The
    // widths are minimums: longer text moves the columns after it to the right.
    std::snprintf(line, sizeof line, "%-4s  %-12s  %6s  %-25s  %-7s  %s\n", "form", "file", "bytes",
                  "fltInfo", "fltLoad", "pixels");
    std::cout << line;
    for (const auto& row : rows) {
        std::snprintf(line, sizeof line, "%-4s  %-12s  %6s  %-25s  %-7s  %s\n", row.form.c_str(), row.file.c_str(),
                      row.bytes.c_str(), row.info.c_str(), row.load.c_str(), row.pixels.c_str());
        std::cout << line;
    }
}

}  // namespace

int runDemo(const CommandLine& line, Context& context) {
    const auto& requested = line.out;
    if (!line.operands.empty()) throw UsageError("demo", "takes no operands");
    // Loaded before the directory is made, so that a missing module leaves no empty directory
    // behind.
    pnmhost::Host host = context.loadHost();
    std::string directory = makeDirectory(requested);
    pnmhost::Image image = makeDemoImage();

    std::cout << "Test image: " << image.width() << " x " << image.height()
              << " colour (24 bits), made in memory\n"
              << "Filter:     " << host.modulePath().string() << "\n"
              << "Directory:  " << directory << "\n\n";
    std::vector<DemoRow> rows;
    for (auto form : {pnmhost::Form::P1, pnmhost::Form::P2, pnmhost::Form::P3, pnmhost::Form::P4, pnmhost::Form::P5,
                      pnmhost::Form::P6})
        rows.push_back(runForm(host, image, form, directory));
    printTable(rows);
    std::cout << "\nP1 and P4 hold the image at a threshold of half intensity, P2 and P5 its grey\n"
                 "levels, P3 and P6 its colours; each file is read back and compared with what\n"
                 "was saved.\n";

    // The exit status follows the rows alone, so a failed form gives 1 although the files of the
    // others are kept.
    bool ok = std::all_of(rows.begin(), rows.end(), [](const DemoRow& row) { return row.ok; });
    std::cout << '\n'
              << (ok ? "All six forms were written through the filter, read back and checked.\n"
                     : "Some forms FAILED; see above.\n")
              << "The files are kept in " << directory << ".\n";
    return ok ? 0 : 1;
}

}  // namespace pnmkit
