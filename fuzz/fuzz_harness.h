// What the fuzz targets and the regression tests do with one input: run it
// through fltInfo, fltLoad or fltSave with the test kernel and say what went
// wrong ("" when nothing did). A leak, a file left open, a misused handle or
// block, damaged guard bytes or a result that breaks the module's rules all
// count as problems; the fuzz targets abort on them, the tests fail.
//
// Inputs for info and load: four bytes that choose a read chunk limit and one
// failing kernel call, then the file. Inputs for save: thirteen bytes that
// choose the request, the bitmap's size, orientation and colour count and one
// failing call, then the palette and the pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzcheck {

std::string checkInfoInput(const uint8_t* data, size_t size);
std::string checkLoadInput(const uint8_t* data, size_t size);
std::string checkSaveInput(const uint8_t* data, size_t size);

// Aborts with the problems when there are any, so that the fuzzer keeps the input.
void abortOnProblems(const std::string& problems);

}  // namespace fuzzcheck
