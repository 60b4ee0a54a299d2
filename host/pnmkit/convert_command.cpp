// pnmkit convert: one file to another, or a batch of files into a
// directory. Each conversion loads a file through the module, converts its
// depth when the target form needs another and saves it through the module.
#include <charconv>
#include <cstdio>
#include <iomanip>
#include <iostream>

#include "commands.h"
#include "messages.h"
#include "progress.h"

namespace pnmkit {

const char* const CONVERT_HELP = R"(usage: pnmkit convert [--format FORM] [--plain] IN OUT
       pnmkit convert [--format FORM] [--plain] [--jobs N] --out-dir DIR IN...

Loads IN through the filter module's fltLoad and saves it as OUT through
fltSave. IN - is standard input, OUT - standard output.

The form written:
  --format FORM  p1, p2, p3 (PBM, PGM, PPM as ASCII text), p4, p5, p6 or
                 pbm, pgm, ppm (binary); it always wins
  --plain        the ASCII form of the type chosen
Without --format, an OUT ending in .pbm, .pgm or .ppm (in any case) gets
that type in the encoding of IN; any other OUT gets the form of IN.

When the form holds another depth, the image is converted first: to colour
through its palette, to grey as the luma of each pixel, to black and white
by a threshold at half intensity.

OUT is replaced only when the whole save succeeded; after a failure it is
left as it was. On a terminal a progress bar shows for long conversions.

A batch (--out-dir) converts every IN into DIR (made when missing), each
named after its input with the extension of its form: photo.ppm in P5
becomes DIR/photo.pgm. Without --format each keeps its own form.
  --jobs N       convert N files at once, on threads of one process
                 (default: the cores this process may use); at most N
                 images are in memory at once
Two inputs that would write one target, or a target that is one of the
inputs, stop the batch before it starts. On a terminal one progress line
shows files and bytes done, the rate and the time left. Each failure is
one line on stderr; the files that converted stay; a summary follows.

Exit status: 0 success, 1 a conversion failed, 2 usage error.
)";

namespace {

unsigned jobCount(const std::string& text) {
    constexpr unsigned MOST = 4096;
    unsigned jobs = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), jobs);
    if (error != std::errc() || end != text.data() + text.size() || jobs < 1 || jobs > MOST)
        throw UsageError("convert", "--jobs takes a number from 1 to " + std::to_string(MOST) + ", not " + text);
    return jobs;
}

std::string megabytes(int64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return text;
}

int convertOne(const std::vector<std::string>& files, const pnmhost::FormRequest& request, Context& context) {
    if (files.size() != 2) throw UsageError("convert", "expected IN and OUT (or --out-dir DIR IN...)");
    for (const auto& file : files) requireFileName(file);
    pnmhost::Host host = context.loadHost();
    pnmhost::Source source = sourceOf(files[0]);
    auto bar = ProgressBar::onTerminal(source.name() + " -> " + files[1]);
    ObservedProgress observer(bar.get());
    host.convert(source, targetOf(files[1]), {request, pnmhost::Levels::Stored, observer.get()});
    return 0;
}

// A refusal of the library in the words of pnmkit's options.
UsageError refusalInWords(const pnmhost::BatchError& error) {
    using Reason = pnmhost::BatchRefusal::Reason;
    switch (error.refusal().reason) {
    case Reason::StandardInput:
        return UsageError("convert", "standard input (-) has no file name to name its target after; convert it on "
                                     "its own: pnmkit convert - OUT");
    case Reason::StreamWithoutForm: {
        std::string words = error.message();
        return UsageError("convert", words.substr(0, words.find(", but")) +
                                         ", but without --format a batch reads every header before it starts: "
                                         "give --format");
    }
    default: return UsageError("convert", error.message());
    }
}

int convertBatch(const std::vector<std::string>& inputs, const std::string& directory,
                 const pnmhost::FormRequest& request, unsigned jobs, Context& context) {
    if (inputs.empty()) throw UsageError("convert", "no input given for --out-dir " + directory);
    requireFileName(directory);
    for (const auto& input : inputs) {
        requireFileName(input);
        if (input == "-") throw refusalInWords(pnmhost::BatchError({pnmhost::BatchRefusal::Reason::StandardInput, input, "", ""}, ""));
    }
    pnmhost::Host host = context.loadHost();
    pnmhost::BatchPlan plan;
    try {
        plan = host.planBatch(inputs, directory, request);
    } catch (const pnmhost::BatchError& refusal) {
        throw refusalInWords(refusal);
    }
    BatchReport report;
    pnmhost::BatchResult result = host.runBatch(plan, jobs, &report);
    report.end();
    std::cout << "converted " << result.converted << " of " << plan.files.size() << " files into " << directory
              << " (" << megabytes(result.bytes) << " in " << std::fixed << std::setprecision(1)
              << result.elapsed.count() << " s)";
    if (result.failed > 0) std::cout << "; " << result.failed << " failed";
    std::cout << '\n';
    return result.failed > 0 ? 1 : 0;
}

}  // namespace

int runConvert(Arguments& arguments, Context& context) {
    pnmhost::FormRequest request;
    if (auto name = arguments.value("--format")) {
        request.form = pnmhost::formByName(*name);
        if (!request.form) throw UsageError("convert", "unknown form " + *name + ": use p1 to p6, or pbm, pgm, ppm");
    }
    request.plain = arguments.flag("--plain");
    auto directory = arguments.value("--out-dir");
    auto jobs = arguments.value("--jobs");
    auto files = arguments.operands();
    if (!directory) {
        if (jobs) throw UsageError("convert", "--jobs needs --out-dir");
        return convertOne(files, request, context);
    }
    return convertBatch(files, *directory, request, jobs ? jobCount(*jobs) : pnmhost::usableCores(), context);
}

}  // namespace pnmkit
