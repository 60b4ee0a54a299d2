#include "host/os/directory.h"

#include <cerrno>
#include <filesystem>

#include "host/os/os_error.h"

namespace host {

void ensureDirectory(const std::string& path) {
    namespace fs = std::filesystem;
    requireFileName(path);
    std::error_code error;
    if (fs::is_directory(path, error)) return;
    if (fs::exists(fs::status(path, error))) throw OsError(OsError::Kind::Refused, path, "is not a directory");
    if (fs::is_symlink(fs::symlink_status(path, error)))
        throw OsError(OsError::Kind::Refused, path, "is a symbolic link to nothing");
    fs::create_directories(path, error);
    if (!error && fs::is_directory(path, error)) return;
    int cause = error ? error.value() : ENOTDIR;
    throw OsError(OsError::Kind::Open, path, "cannot make the directory: " + osErrorText(cause), cause);
}

}  // namespace host
