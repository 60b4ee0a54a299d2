/*
 * Chooses the filter module and loads it for the commands. Context::loadHost asks chooseModule for
 * a path, in which --filter goes before the library's search, and hands it to pnmhost::Host; an
 * empty path becomes an error with the text of moduleNotFound.
 */
#include "commands.h"

namespace pnmkit {

ModuleChoice chooseModule(const std::optional<std::string>& filterOption) {
    ModuleChoice choice;
    if (filterOption) {
        choice.path = *filterOption;
        choice.namedBy = "--filter";
        return choice;
    }
    pnmhost::ModuleSearch search = pnmhost::findModule();
    choice.path = search.path.string();
    if (search.fromEnvironment) choice.namedBy = pnmhost::MODULE_VARIABLE;
    for (const auto& place : search.searched) choice.searched.push_back(place.string());
    return choice;
}

std::string moduleNotFound(const ModuleChoice& choice) {
    std::string how = std::string("name one with --filter PATH or the environment variable ") + pnmhost::MODULE_VARIABLE;
    if (choice.searched.empty())
        return "no filter module found: the system does not tell where pnmkit lies (is /proc mounted?), so "
               "nothing was searched; " + how;
    std::string places;
    // Joins the places as in "A, B and C": the last of several gets " and ", those between a
    // comma.
    for (size_t i = 0; i < choice.searched.size(); ++i)
        places += (i == 0 ? "" : i + 1 == choice.searched.size() ? " and " : ", ") + choice.searched[i];
    return "no filter module found: looked for " + places + "; " + how;
}

pnmhost::Host Context::loadHost() const {
    ModuleChoice choice = chooseModule(filterPath);
    if (choice.path.empty())
        throw pnmhost::Error(pnmhost::ErrorCode::Module, "pnmkit", moduleNotFound(choice), ERR_FILE_OPEN);
    try {
        return pnmhost::Host(choice.path);
    } catch (const pnmhost::Error& error) {
        // Other errors go on unchanged. For a path from the environment variable, a new error
        // keeps the code, file, status and system error and adds the variable's name to the
        // message.
        if (choice.namedBy != pnmhost::MODULE_VARIABLE) throw;
        throw pnmhost::Error(error.code(), error.file(),
                             error.message() + "; the environment variable " + pnmhost::MODULE_VARIABLE + " names it",
                             error.status(), error.osError());
    }
}

}  // namespace pnmkit
