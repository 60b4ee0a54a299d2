// pnmkit: inspect and convert PNM files through the pnmfilter module, with
// the host's stand-in kernel.
#include <csignal>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "commands.h"
#include "messages.h"

namespace pnmkit {

namespace {

const char* const TOOL_HELP = R"(usage: pnmkit [--filter PATH] COMMAND [ARGUMENTS]

Inspects and converts PBM, PGM and PPM files (P1 to P6) through the
pnmfilter module, as an imaging kernel would. A file named - is standard
input (standard output as the target of convert); ./- names a file "-".

Commands:
  info [--json] FILE...           what each file holds, from its header
  check [--quiet] FILE...         load each file whole: ok, or why not
  convert [--format FORM] [--plain] IN OUT
                                  convert IN to OUT; FORM is p1 to p6 or
                                  pbm, pgm, ppm (default: the type that
                                  OUT's extension names, else IN's form)
  convert [--format FORM] [--plain] [--jobs N] --out-dir DIR IN...
                                  convert every IN into DIR, N at once
  demo [--out DIR]                save a test image in all six forms and
                                  check each by reading it back
  version                         the version, the filter module that
                                  would be loaded, the compiler

Options:
  --filter PATH  the filter module to load (default: $PNMKIT_FILTER, else
                 pnmfilter.so beside pnmkit, else
                 ../lib/pnmfilter/pnmfilter.so from pnmkit's directory);
                 also accepted after the command
  --version      as the command version
  --help         this help; 'pnmkit COMMAND --help' for a command's

Exit status: 0 success, 1 a filter or file operation failed, 2 usage error.
)";

struct Command {
    const char* name;
    int (*run)(Arguments&, Context&);
    const char* const* help;
};

const Command COMMANDS[] = {
    {"info", runInfo, &INFO_HELP},
    {"check", runCheck, &CHECK_HELP},
    {"convert", runConvert, &CONVERT_HELP},
    {"demo", runDemo, &DEMO_HELP},
    {"version", runVersion, &VERSION_HELP},
};

const Command* findCommand(const std::string& name) {
    for (const auto& command : COMMANDS)
        if (name == command.name) return &command;
    return nullptr;
}

int run(std::vector<std::string> tokens) {
    Context context;
    bool version = false;
    size_t next = 0;
    for (; next < tokens.size() && tokens[next].starts_with("-"); ++next) {
        const std::string& token = tokens[next];
        if (token == "--help" || token == "-h") {
            std::cout << TOOL_HELP;
            return 0;
        }
        if (token == "--version") {
            version = true;
        } else if (token == "--filter") {
            if (++next == tokens.size()) throw UsageError("", "--filter needs a value");
            context.filterPath = tokens[next];
        } else if (token.starts_with("--filter=")) {
            context.filterPath = token.substr(std::strlen("--filter="));
        } else {
            throw UsageError("", "unknown option " + token);
        }
    }
    if (version) {
        Arguments none("version", {});
        return runVersion(none, context);
    }
    if (next == tokens.size()) throw UsageError("", "no command given");
    std::string name = tokens[next];
    std::vector<std::string> rest(tokens.begin() + static_cast<std::ptrdiff_t>(next) + 1, tokens.end());
    if (name == "help") {
        const Command* about = rest.empty() ? nullptr : findCommand(rest[0]);
        std::cout << (about != nullptr ? *about->help : TOOL_HELP);
        return 0;
    }
    const Command* command = findCommand(name);
    if (command == nullptr) throw UsageError("", "unknown command " + name);
    Arguments arguments(name, std::move(rest));
    if (arguments.flag("--help") || arguments.flag("-h")) {
        std::cout << *command->help;
        return 0;
    }
    context.takeFilter(arguments);
    return command->run(arguments, context);
}

}  // namespace

}  // namespace pnmkit

int main(int argc, char** argv) {
    const pnmhost::ClosedStreams closed = pnmhost::guardStandardDescriptors();
    // A write past a file-size limit then fails with EFBIG instead of killing
    // the process, so the save can clean up and say why.
    std::signal(SIGXFSZ, SIG_IGN);
    pnmhost::removeTemporariesOnSignal();
    int status;
    try {
        status = pnmkit::run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const pnmkit::UsageError& error) {
        std::string tool = error.command().empty() ? "pnmkit" : "pnmkit " + error.command();
        std::cout.flush();
        std::cerr << tool << ": " << error.what() << " (see " << tool << " --help)\n";
        return 2;
    } catch (const pnmhost::Error& error) {
        std::cout.flush();
        std::cerr << pnmkit::errorLine(error) << '\n';
        return 1;
    } catch (const std::exception& error) {
        std::cout.flush();
        std::cerr << "pnmkit: " << error.what() << '\n';
        return 1;
    }
    std::cout.flush();
    if (!std::cout) {
        std::cerr << (closed.output ? "pnmkit: standard output is closed\n" : "pnmkit: cannot write the output\n");
        return 1;
    }
    return status;
}
