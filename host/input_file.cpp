#include "host/input_file.h"

namespace host {

// For now every operand is a file opened by its own name.
InputFile::InputFile(const std::string& operand) : name_(operand) {}

InputFile::~InputFile() = default;

}  // namespace host
