/*
 * Splits a command's tokens at the first "--", then lets flag() and value() remove the options
 * they know from the front part. operands() comes last, since it takes any option still there for
 * an unknown one.
 */
#include "arguments.h"

#include <algorithm>

namespace pnmkit {

Arguments::Arguments(std::string command, std::vector<std::string> tokens) : command_(std::move(command)) {
    auto end = std::find(tokens.begin(), tokens.end(), "--");
    options_.assign(tokens.begin(), end);
    if (end != tokens.end()) trailing_.assign(end + 1, tokens.end());
}

bool Arguments::flag(std::string_view name) {
    return std::erase(options_, name) > 0;
}

std::optional<std::string> Arguments::value(std::string_view name) {
    std::optional<std::string> found;
    std::string prefix = std::string(name) + "=";
    for (size_t i = 0; i < options_.size();) {
        if (options_[i] == name) {
            if (i + 1 == options_.size()) throw UsageError(command_, std::string(name) + " needs a value");
            found = options_[i + 1];
            // The index stays put after an erase, because the next token has moved into its place.
            // With "-o a -o=b" both are removed and "b" is returned.
            options_.erase(options_.begin() + static_cast<std::ptrdiff_t>(i), options_.begin() + static_cast<std::ptrdiff_t>(i) + 2);
        } else if (options_[i].starts_with(prefix)) {
            found = options_[i].substr(prefix.size());
            options_.erase(options_.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
    return found;
}

std::vector<std::string> Arguments::operands() const {
    std::vector<std::string> operands;
    for (const auto& token : options_) {
        // A lone "-" passes as an operand, and tokens after "--" are not tested.
        if (token.size() > 1 && token[0] == '-') throw UsageError(command_, "unknown option " + token);
        operands.push_back(token);
    }
    operands.insert(operands.end(), trailing_.begin(), trailing_.end());
    return operands;
}

}  // namespace pnmkit
