// pnmkit's command line: the commands, their options and help texts, parsed
// with CLI11. The help texts are made from the same definitions that parse,
// and the manual page is generated from the help texts at build time.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace pnmkit {

// A command line that makes no sense; pnmkit exits with status 2 and says
// "pnmkit COMMAND: WHAT (see pnmkit COMMAND --help)".
class UsageError : public std::runtime_error {
public:
    UsageError(std::string command, const std::string& message)
        : std::runtime_error(message), command_(std::move(command)) {}
    const std::string& command() const { return command_; }

private:
    std::string command_;
};

// What the command line asks for. Options a command does not have stay unset.
struct CommandLine {
    // info, check, convert, demo or version; empty when only help is asked for.
    std::string command;
    // A help text to print instead of running anything.
    std::optional<std::string> help;
    std::optional<std::string> filter;  // --filter, before or after the command
    std::vector<std::string> operands;

    bool json = false;                   // info
    bool quiet = false;                  // check
    std::optional<std::string> format;   // convert
    bool plain = false;                  // convert
    bool scale = false;                  // convert
    std::optional<std::string> outDir;   // convert
    std::optional<std::string> jobs;     // convert
    std::optional<std::string> out;      // demo
};

// Throws UsageError for a command line that makes no sense.
CommandLine parseCommandLine(const std::vector<std::string>& arguments);

// The help of pnmkit, or of one command ("info", ...).
std::string toolHelp();
std::string commandHelp(const std::string& command);

// The closest command to a name that is none, or empty when none is close.
std::string nearestCommand(const std::string& name);

}  // namespace pnmkit
