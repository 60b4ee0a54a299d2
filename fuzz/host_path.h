// What the host fuzz target and the host's replay tests do with one input:
// the host's whole path for a file, as a conversion runs it (information, a
// bitmap, the load, the depth conversion, the save), then the saved file
// read back. Inputs: one byte that chooses the form to convert to (P1 to P6
// in the order of host::PNM_FORMATS), then the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/lib/filter_module.h"

namespace hostfuzz {

// Writes the file into `directory` and converts it there. The host refusing
// the input (a host::Error) is no problem; a saved file that does not read
// back as the image that was saved is. Returns "" or the problem. Any other
// exception passes through, for the fuzzer to report.
std::string checkHostInput(const host::FilterModule& module, const std::string& directory, const uint8_t* data,
                           size_t size);

}  // namespace hostfuzz
