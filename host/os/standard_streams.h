// Standard input, output and error that the process was started without.
// A file the host opens must never become descriptor 0, 1 or 2: a message
// or a copy meant for the stream would land in it. Each closed one is
// taken by the null device, opened for reading only, so that a read gives
// the end at once and a write fails; the host remembers which they were
// and refuses to read or write them as streams.
#pragma once

#include <string>

namespace host {

struct ClosedStandardStreams {
    bool input = false;
    bool output = false;
    bool error = false;
};

// For a program's start: gives each closed standard descriptor to the
// null device. Tells which were closed.
ClosedStandardStreams guardStandardDescriptors();

// Puts the null device at `fd` (0, 1 or 2), in place of whatever is there
// (the descriptor is closed, or a file the host just opened was given it
// and has moved on), and remembers it as closed.
void standInForClosed(int fd);

// Whether `fd` is a standard descriptor that was closed: one that the host
// stood in for, or one that is not open now.
bool isClosedStandardStream(int fd);

// "standard input", "standard output", "standard error"; empty for others.
std::string standardStreamName(int fd);

}  // namespace host
