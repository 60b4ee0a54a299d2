// A batch: many conversions into one directory, up to N at once on threads
// of this process, each the single conversion with its own bitmap,
// reporting through a BatchObserver.
#pragma once

#include <span>
#include <string>

#include "host/lib/filter_module.h"
#include "host/lib/formats.h"
#include "pnmhost/pnmhost.h"

namespace host {

// Plans each input's target in `directory`: the form asked for, or each
// input's own form (read from its header now, so that every target is known
// before the batch starts), made ASCII by `plain`. Touches no file. Throws
// BatchError; an input whose header cannot be read is planned as a failure.
pnmhost::BatchPlan planBatch(const FilterModule& module, std::span<const std::string> inputs,
                             const std::string& directory, FormRequest request);

// Converts the planned files on up to `jobs` threads, so that at most that
// many images are in memory at once. The files converted stay converted
// whatever else fails.
pnmhost::BatchResult runBatch(const FilterModule& module, const pnmhost::BatchPlan& plan, unsigned jobs,
                              pnmhost::BatchObserver* observer, const pnmhost::Limits& limits);

}  // namespace host
