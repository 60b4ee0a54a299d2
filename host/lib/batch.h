// A batch: many conversions into one directory, up to N at once on threads
// of this process, each the single conversion (convertImage) with its own
// bitmap; one progress line, one line per failure, a summary.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/lib/error.h"
#include "host/lib/filter_module.h"
#include "host/lib/formats.h"
#include "host/lib/progress.h"

namespace host {

// A batch that must not start: two inputs would write one target, a target
// is one of the inputs, or an input cannot take part. The words name them.
class BatchRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct BatchItem {
    std::string input;                // the operand as given
    std::string target;               // in the batch's directory; empty when the input failed already
    const PnmFormat* form = nullptr;  // what the target is written in
    int64_t bytes = 0;                // of the input, for the progress line
    std::optional<Error> failure;     // why the input cannot be converted, found while planning
};

// The target's file name: the input's name without its directory and
// without a PNM extension (.pbm, .pgm, .ppm, .pnm in any case), with the
// extension of the form. "photo.ppm" in P5 is "photo.pgm"; "scan" is
// "scan.pgm".
std::string batchTargetName(std::string_view input, const PnmFormat& form);

// Plans each input's target in `directory`: the form asked for, or each
// input's own form (read from its header now, so that every target is known
// before the batch starts), made ASCII by `plain`. Touches no file. Throws
// BatchRefused; an input whose header cannot be read is planned as a failure.
std::vector<BatchItem> planBatch(const FilterModule& module, const std::vector<std::string>& inputs,
                                 const std::string& directory, FormRequest request);

struct BatchResult {
    int64_t converted = 0;
    int64_t failed = 0;
    int64_t bytes = 0;  // of the inputs converted
    std::chrono::duration<double> elapsed{};
};

// Converts the planned items on up to `jobs` threads, so that at most that
// many images are in memory at once. Each failure is one line through
// `progress`; the files converted stay converted whatever else fails.
BatchResult runBatch(const FilterModule& module, const std::vector<BatchItem>& items, unsigned jobs,
                     BatchProgress& progress);

// The number of cores this process may run on (its affinity), at least 1.
unsigned usableCores();

}  // namespace host
