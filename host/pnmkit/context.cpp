#include <cstdlib>
#include <filesystem>

#include "commands.h"
#include "host/lib/error.h"
#include "module_search.h"

namespace pnmkit {

namespace fs = std::filesystem;

namespace {

// The places a module is looked for when none is named, in order.
std::vector<std::string> searchPlaces() {
    fs::path directory = host::executableDirectory();
    if (directory.empty()) return {host::defaultModulePath()};
    return {(directory / "pnmfilter.so").string(), (directory / PNMKIT_INSTALLED_MODULE).lexically_normal().string()};
}

}  // namespace

ModuleChoice chooseModule(const std::optional<std::string>& filterOption) {
    ModuleChoice choice;
    if (filterOption) {
        choice.path = *filterOption;
        choice.namedBy = "--filter";
        return choice;
    }
    if (const char* named = std::getenv(FILTER_VARIABLE); named != nullptr && *named != '\0') {
        choice.path = named;
        choice.namedBy = FILTER_VARIABLE;
        return choice;
    }
    choice.searched = searchPlaces();
    for (const std::string& place : choice.searched) {
        std::error_code error;
        if (fs::exists(place, error)) {
            choice.path = place;
            break;
        }
    }
    return choice;
}

std::string moduleNotFound(const ModuleChoice& choice) {
    std::string places;
    for (size_t i = 0; i < choice.searched.size(); ++i)
        places += (i == 0 ? "" : i + 1 == choice.searched.size() ? " and " : ", ") + choice.searched[i];
    return "no filter module found: looked for " + places + "; name one with --filter PATH or the environment variable " +
           FILTER_VARIABLE;
}

void Context::takeFilter(Arguments& arguments) {
    if (auto path = arguments.value("--filter")) filterPath = *path;
}

std::unique_ptr<host::FilterModule> Context::loadModule() const {
    ModuleChoice choice = chooseModule(filterPath);
    if (choice.path.empty()) throw host::Error("pnmkit", moduleNotFound(choice), ERR_FILE_OPEN);
    try {
        return host::FilterModule::load(choice.path);
    } catch (const host::Error& error) {
        if (choice.namedBy != FILTER_VARIABLE) throw;
        throw host::Error(error.file(), error.message() + "; the environment variable " + FILTER_VARIABLE + " names it",
                          error.status());
    }
}

}  // namespace pnmkit
