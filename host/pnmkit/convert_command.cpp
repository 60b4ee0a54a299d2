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

namespace {

// The whole text must be a number: from_chars stops at the first character it cannot use, so "4x"
// fails the test of end, and for an unsigned type it takes neither a sign nor leading space. A
// number too large for unsigned sets error; 0 and 4097 fail the range.
unsigned jobCount(const std::string& text) {
    constexpr unsigned MOST = 4096;
    unsigned jobs = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), jobs);
    if (error != std::errc() || end != text.data() + text.size() || jobs < 1 || jobs > MOST)
        throw UsageError("convert", "--jobs takes a number from 1 to " + std::to_string(MOST) + ", not " + text);
    return jobs;
}

// Decimal megabytes with one place: 1500000 gives "1.5 MB".
std::string megabytes(int64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return text;
}

// Operands are checked before the module is loaded, so a usage error does not depend on whether
// there is a module.
int convertOne(const std::vector<std::string>& files, const pnmhost::FormRequest& request, pnmhost::Levels levels,
               Context& context) {
    if (files.size() != 2) throw UsageError("convert", "expected IN and OUT (or --out-dir DIR IN...)");
    for (const auto& file : files) requireFileName(file);
    pnmhost::Host host = context.loadHost();
    pnmhost::Source source = sourceOf(files[0]);
    // The observer gets a plain pointer to the bar, so the bar is declared first and thus
    // destroyed after it.
    auto bar = ProgressBar::onTerminal(source.name() + " -> " + files[1]);
    ObservedProgress observer(bar.get());
    host.convert(source, targetOf(files[1]), {request, levels, observer.get()});
    return 0;
}

// A refusal of the library in the words of pnmkit's options.
UsageError refusalInWords(const pnmhost::BatchError& error) {
    using Reason = pnmhost::BatchRefusal::Reason;
    // Reasons with a remedy on pnmkit's command line get words of their own; the others keep the
    // library's message.
    switch (error.refusal().reason) {
    case Reason::StandardInput:
        return UsageError("convert", "standard input (-) has no file name to name its target after; convert it on "
                                     "its own: pnmkit convert - OUT");
    case Reason::StreamWithoutForm:
        return UsageError("convert", error.refusal().input + ": is " + error.refusal().kind +
                                         ", which can be read only once, but without --format a batch reads every "
                                         "header before it starts: give --format");
    default: return UsageError("convert", error.message());
    }
}

int convertBatch(const std::vector<std::string>& inputs, const std::string& directory,
                 const pnmhost::FormRequest& request, pnmhost::Levels levels, unsigned jobs, Context& context) {
    if (inputs.empty()) throw UsageError("convert", "no input given for --out-dir " + directory);
    requireFileName(directory);
    for (const auto& input : inputs) {
        requireFileName(input);
        // Refused here, before the module is loaded; the error is built by hand so that the
        // wording stays in refusalInWords.
        if (input == "-") throw refusalInWords(pnmhost::BatchError({pnmhost::BatchRefusal::Reason::StandardInput, input, "", "", ""}, ""));
    }
    pnmhost::Host host = context.loadHost();
    pnmhost::BatchPlan plan;
    try {
        // A refusal to plan the batch becomes a UsageError and so status 2. Errors of another
        // type, and those that runBatch throws, pass through.
        plan = host.planBatch(inputs, directory, request);
        plan.levels = levels;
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
    // One failed file is enough for status 1, even when the others were converted.
    return result.failed > 0 ? 1 : 0;
}

}  // namespace

int runConvert(const CommandLine& line, Context& context) {
    pnmhost::FormRequest request;
    if (line.format) {
        request.form = pnmhost::formByName(*line.format);
        if (!request.form)
            throw UsageError("convert", "unknown form " + *line.format + ": use p1 to p6, or pbm, pgm, ppm");
    }
    request.plain = line.plain;
    // The presence of --out-dir alone decides between one conversion and a batch; the number of
    // operands is checked afterwards.
    if (!line.outDir) {
        if (line.jobs) throw UsageError("convert", "--jobs needs --out-dir");
        return convertOne(line.operands, request, line.scale ? pnmhost::Levels::Scaled : pnmhost::Levels::Stored,
                          context);
    }
    // jobCount runs while the arguments are evaluated, so a bad --jobs is reported before any
    // input is looked at. Without the option, usableCores gives the number.
    return convertBatch(line.operands, *line.outDir, request, line.scale ? pnmhost::Levels::Scaled : pnmhost::Levels::Stored,
                        line.jobs ? jobCount(*line.jobs) : pnmhost::usableCores(), context);
}

}  // namespace pnmkit
