#include "messages.h"

#include <cctype>
#include <cstring>

namespace pnmkit {

std::string errorLine(const pnmhost::Error& error) {
    return error.file() + ": " + error.message() + " (" + pnmhost::statusName(error.status()) + ", " +
           std::to_string(error.status()) + ")";
}

std::string systemErrorText(int error) {
    std::string text = std::strerror(error);
    // "No such file" becomes "no such file"; "ELF ..." stays as it is.
    if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
        std::islower(static_cast<unsigned char>(text[1])))
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

pnmhost::Source sourceOf(const std::string& operand) {
    return operand == "-" ? pnmhost::Source::standardInput() : pnmhost::Source::file(operand);
}

pnmhost::Target targetOf(const std::string& operand) {
    return operand == "-" ? pnmhost::Target::standardOutput() : pnmhost::Target::file(operand);
}

void requireFileName(const std::string& operand) {
    if (operand.empty())
        throw pnmhost::Error(pnmhost::ErrorCode::NoName, "(no name)", "no file name given", ERR_NO_FILENAME);
}

}  // namespace pnmkit
