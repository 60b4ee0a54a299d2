/*
 * Makes a directory path through makeDirectoryPath, whose result is dropped.
 */
#include "host/os/directory.h"

#include "host/os/target_resolution.h"

namespace host {

void ensureDirectory(const std::string& path) {
    (void)makeDirectoryPath(path);
}

}  // namespace host
