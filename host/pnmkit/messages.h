// How pnmkit names files and words failures: "-" is a standard stream, and
// every failure is one line that names the file, says what went wrong and
// ends with the status constant.
#pragma once

#include <string>

#include "pnmhost/pnmhost.h"

namespace pnmkit {

// "photo.ppm: not a PNM file (ERR_FILE_FORMAT, -9)"
std::string errorLine(const pnmhost::Error& error);

// An operand as a source: "-" is standard input, anything else a path.
pnmhost::Source sourceOf(const std::string& operand);

// An operand as a target: "-" is standard output, anything else a path.
pnmhost::Target targetOf(const std::string& operand);

// Throws the library's error for an empty operand, as every command answers it.
void requireFileName(const std::string& operand);

}  // namespace pnmkit
