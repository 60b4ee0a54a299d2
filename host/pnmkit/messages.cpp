/*
 * Gives the commands one shared reading of an operand and one shared wording of a failure.
 * sourceOf and targetOf pass an empty operand on as a path, so requireFileName has to be called
 * before them.
 */
#include "messages.h"

namespace pnmkit {

std::string errorLine(const pnmhost::Error& error) {
    return error.file() + ": " + error.message() + " (" + pnmhost::statusName(error.status()) + ", " +
           std::to_string(error.status()) + ")";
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
