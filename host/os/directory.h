// Directories that the host writes files into.
#pragma once

#include <string>

namespace host {

// Creates the directory, and its parents, when missing. Throws OsError naming
// it when it cannot be made or is something else.
void ensureDirectory(const std::string& path);

}  // namespace host
