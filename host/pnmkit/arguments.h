// The command line of one pnmkit command: options in any order among the
// operands, "--" ending the options.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pnmkit {

// A command line that makes no sense; pnmkit exits with status 2.
class UsageError : public std::runtime_error {
public:
    UsageError(std::string command, const std::string& message)
        : std::runtime_error(message), command_(std::move(command)) {}
    const std::string& command() const { return command_; }

private:
    std::string command_;
};

class Arguments {
public:
    Arguments(std::string command, std::vector<std::string> tokens);

    const std::string& command() const { return command_; }

    // Takes every `name` out; true when there was one.
    bool flag(std::string_view name);
    // Takes every "name VALUE" and "name=VALUE" out; the last value counts.
    std::optional<std::string> value(std::string_view name);
    // What remains. An option that no one took is a usage error.
    std::vector<std::string> operands() const;

private:
    std::string command_;
    std::vector<std::string> options_;   // before "--"
    std::vector<std::string> trailing_;  // after "--": operands only
};

}  // namespace pnmkit
