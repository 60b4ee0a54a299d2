// An input operand made openable by name for the module, which opens a file
// by name twice (fltInfo, then fltLoad) and seeks in it. A regular file is
// used as it is, under its own name. Standard input ("-") that is a regular
// file is used as it is too; otherwise standard input, and a FIFO or a
// character device named as an operand, is read whole into an anonymous
// in-memory file. While the InputFile lives, the kernel's opens on the
// constructing thread find that file under name(), as a file entry.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace host {

class FileEntry;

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
    std::unique_ptr<FileEntry> entry_;  // none for a file used by its own name
};

}  // namespace host
