// pnmkit: inspect and convert PNM files through the pnmfilter module, with
// the host's stand-in kernel.
#include <cerrno>
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "commands.h"
#include "messages.h"

namespace pnmkit {

namespace {

// Help is answered before any command runs, so it needs no filter module. A command other than the
// four compared here runs version.
int run(const std::vector<std::string>& arguments) {
    CommandLine line = parseCommandLine(arguments);
    if (line.help) {
        std::cout << *line.help;
        return 0;
    }
    Context context;
    context.filterPath = line.filter;
    if (line.command == "info") return runInfo(line, context);
    if (line.command == "check") return runCheck(line, context);
    if (line.command == "convert") return runConvert(line, context);
    if (line.command == "demo") return runDemo(line, context);
    return runVersion(line, context);
}

}  // namespace

}  // namespace pnmkit

// Turns the outcome into an exit status: 2 for a usage error, 1 for the other failures caught
// here, else what the command returned. Standard output is flushed before a caught error is
// written, which keeps the two in order on a shared terminal.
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
    } catch (const std::bad_alloc&) {
        // bad_alloc is also a std::exception, so its handler has to stand before the general one.
        std::cout.flush();
        std::cerr << "pnmkit: out of memory\n";
        return 1;
    } catch (const std::exception& error) {
        std::cout.flush();
        std::cerr << "pnmkit: " << error.what() << '\n';
        return 1;
    }
    // Cleared so that a nonzero errno after the flush belongs to it. A stream that had already
    // failed may leave it at 0, and the message then gives no cause.
    errno = 0;
    std::cout.flush();
    // Lost output turns even a successful command into status 1.
    if (!std::cout) {
        if (closed.output) {
            std::cerr << "pnmkit: standard output is closed\n";
            return 1;
        }
        std::string cause = errno != 0 ? "cannot write: " + pnmhost::systemErrorText(errno) : "cannot write";
        std::cerr << pnmkit::errorLine(pnmhost::Error(pnmhost::ErrorCode::Io, "(standard output)", cause,
                                                      ERR_FILE_WRITE, errno))
                  << '\n';
        return 1;
    }
    return status;
}
