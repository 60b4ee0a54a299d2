#include "host/os/directory.h"

#include <cerrno>
#include <filesystem>

#include "host/lib/error.h"

namespace host {

void ensureDirectory(const std::string& path) {
    namespace fs = std::filesystem;
    requireFileName(path);
    std::error_code error;
    if (fs::is_directory(path, error)) return;
    if (fs::exists(fs::status(path, error))) throw Error(path, "is not a directory", ERR_FILE_OPEN);
    if (fs::is_symlink(fs::symlink_status(path, error)))
        throw Error(path, "is a symbolic link to nothing", ERR_FILE_OPEN);
    fs::create_directories(path, error);
    if (!error && fs::is_directory(path, error)) return;
    throw Error(path, "cannot make the directory: " + osErrorText(error ? error.value() : ENOTDIR), ERR_FILE_OPEN);
}

}  // namespace host
