// pnmkit version (and pnmkit --version): the version of the build, the
// filter module that pnmkit would load and how it was chosen, and the
// compiler that built it.
#include <filesystem>
#include <iostream>

#include "commands.h"

namespace pnmkit {

namespace {

std::string describe(const ModuleChoice& choice) {
    if (!choice.namedBy.empty()) {
        std::error_code error;
        auto path = std::filesystem::absolute(choice.path, error);
        return (error ? choice.path : path.string()) + " (named by " + choice.namedBy + ")";
    }
    if (!choice.path.empty()) return choice.path;
    return moduleNotFound(choice);
}

}  // namespace

int runVersion(const CommandLine& line, Context& context) {
    if (!line.operands.empty()) throw UsageError("version", "takes no operands");
    std::cout << "pnmkit " PNMKIT_VERSION "\n"
              << "filter module: " << describe(chooseModule(context.filterPath)) << "\n"
              << "compiler: " PNMKIT_COMPILER "\n";
    return 0;
}

}  // namespace pnmkit
