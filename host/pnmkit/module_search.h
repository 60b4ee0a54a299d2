// Which filter module pnmkit loads: the one that --filter names; else the
// one that the environment variable PNMKIT_FILTER names; else the first that
// exists of pnmfilter.so beside pnmkit and the installed layout's
// ../lib/pnmfilter/pnmfilter.so, both relative to pnmkit's real location
// (links resolved), so that an installed pnmkit works from any prefix.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pnmkit {

inline constexpr const char* FILTER_VARIABLE = "PNMKIT_FILTER";

struct ModuleChoice {
    std::string path;                   // empty when none was named and no place holds one
    std::string namedBy;                // "--filter", "PNMKIT_FILTER", or "" when found by the search
    std::vector<std::string> searched;  // the places the search looked at, in order
};

ModuleChoice chooseModule(const std::optional<std::string>& filterOption);

// "no filter module found: looked for A and B; name one with ...".
std::string moduleNotFound(const ModuleChoice& choice);

}  // namespace pnmkit
