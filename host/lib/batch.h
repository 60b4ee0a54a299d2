// A batch: many conversions into one directory, up to N at once on threads
// of this process, each the single conversion with its own bitmap,
// reporting through a BatchObserver.
#pragma once

#include <map>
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
                             const std::string& directory, FormRequest request, const pnmhost::Limits& limits);

// Whether names in the directory are looked up without regard to case:
// told by a name in it looked up in the other case (only read), or, for an
// empty directory, by its file system's type.
bool directoryIgnoresCase(const std::string& directory);

// What a target resolves to, for telling two targets that meet apart from
// two that do not: an existing file by its device and inode (links
// followed); a new one by its directory (device and inode where it exists)
// and its name (after a link to nothing at it, where the link leads), in
// lower case where the directory ignores case. `ignoresCase` caches the
// answers by directory.
std::string targetKey(const std::string& target, std::map<std::string, bool>& ignoresCase);

// Converts the planned files on up to `jobs` threads, so that at most that
// many images are in memory at once. The files converted stay converted
// whatever else fails.
pnmhost::BatchResult runBatch(const FilterModule& module, const pnmhost::BatchPlan& plan, unsigned jobs,
                              pnmhost::BatchObserver* observer, const pnmhost::Limits& limits);

}  // namespace host
