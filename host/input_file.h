// An input operand made openable by name for the module, which opens a file
// by name twice (fltInfo, then fltLoad) and seeks in it. A regular file is
// used as it is. Standard input ("-"), a FIFO, a terminal or a character
// device is read whole into an anonymous in-memory file, which krnOpen on
// the constructing thread hands to the module under name() for as long as
// the InputFile lives.
#pragma once

#include <string>
#include <string_view>

namespace host {

// How messages name standard input.
inline constexpr std::string_view STANDARD_INPUT_NAME = "(standard input)";

class InputFile {
public:
    // Throws host::Error naming the input when it cannot be read.
    explicit InputFile(const std::string& operand);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // The name to hand to the module (readInfo, loadInto) and to show in
    // messages: the operand for a file, "(standard input)" for "-".
    const std::string& name() const { return name_; }

private:
    std::string name_;
};

}  // namespace host
