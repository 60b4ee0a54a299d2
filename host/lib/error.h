// The library's errors: pnmhost::Error, made from the host's failures with
// the code that says what went wrong and the status constant that the
// failure is reported under.
#pragma once

#include <string>

#include "host/os/os_error.h"
#include "pnmfilter/kernel.h"
#include "pnmhost/pnmhost.h"

namespace host {

using pnmhost::Error;
using pnmhost::ErrorCode;

// What a status means in words, as a failure of the request it ended.
std::string statusMeaning(StatusCode status);

// The library's error for a failure of the system plumbing.
Error errorOf(const OsError& failure);

}  // namespace host
