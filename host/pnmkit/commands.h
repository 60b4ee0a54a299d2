// The pnmkit commands. Each returns the exit status: 0 success, 1 a filter or
// file operation failed. Usage errors throw UsageError (status 2), failures
// that end the command throw host::Error (status 1).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "arguments.h"
#include "host/lib/filter_module.h"

namespace pnmkit {

struct Context {
    std::optional<std::string> filterPath;  // --filter; default: pnmfilter.so beside pnmkit

    // Takes a command's own --filter.
    void takeFilter(Arguments& arguments);
    std::unique_ptr<host::FilterModule> loadModule() const;
};

int runInfo(Arguments& arguments, Context& context);
int runCheck(Arguments& arguments, Context& context);
int runConvert(Arguments& arguments, Context& context);
int runDemo(Arguments& arguments, Context& context);
int runVersion(Arguments& arguments, Context& context);

extern const char* const INFO_HELP;
extern const char* const CHECK_HELP;
extern const char* const CONVERT_HELP;
extern const char* const DEMO_HELP;
extern const char* const VERSION_HELP;

}  // namespace pnmkit
