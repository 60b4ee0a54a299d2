/*
 * Creates a directory with its missing parents, and judges success by whether a directory stands
 * there afterwards, so an existing one is accepted.
 */
#include "host/directory.h"

#include <filesystem>

#include "host/error.h"

namespace host {

void ensureDirectory(const std::string& path) {
    namespace fs = std::filesystem;
    requireFileName(path);
    std::error_code error;
    fs::create_directories(path, error);
    if (fs::is_directory(path)) return;
    throw Error(path, "cannot make the directory: " + (error ? osErrorText(error.value()) : "something else has the name"),
                ERR_FILE_OPEN);
}

}  // namespace host
