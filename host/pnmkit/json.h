// JSON text for pnmkit's machine-readable output.
#pragma once

#include <string>
#include <string_view>

namespace pnmkit {

// A JSON string literal, quotes included. Bytes that are not UTF-8 become
// U+FFFD, so that any file name gives valid JSON.
std::string jsonString(std::string_view text);

}  // namespace pnmkit
