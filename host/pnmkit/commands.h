// The pnmkit commands. Each returns the exit status: 0 success, 1 a filter or
// file operation failed. Usage errors throw UsageError (status 2), failures
// that end the command throw pnmhost::Error (status 1).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "command_line.h"
#include "pnmhost/pnmhost.h"

namespace pnmkit {

// Which filter module pnmkit loads: the one that --filter names; else the
// one that the library's search finds (the environment variable
// PNMKIT_FILTER, then pnmfilter.so beside pnmkit and the installed layout,
// relative to pnmkit's real location).
struct ModuleChoice {
    std::string path;                   // empty when none was named and no place holds one
    std::string namedBy;                // "--filter", "PNMKIT_FILTER", or "" when found by the search
    std::vector<std::string> searched;  // the places the search looked at, in order
};

ModuleChoice chooseModule(const std::optional<std::string>& filterOption);

// "no filter module found: looked for A and B; name one with ...".
std::string moduleNotFound(const ModuleChoice& choice);

struct Context {
    std::optional<std::string> filterPath;  // --filter

    pnmhost::Host loadHost() const;
};

int runInfo(const CommandLine& line, Context& context);
int runCheck(const CommandLine& line, Context& context);
int runConvert(const CommandLine& line, Context& context);
int runDemo(const CommandLine& line, Context& context);
int runVersion(const CommandLine& line, Context& context);

}  // namespace pnmkit
