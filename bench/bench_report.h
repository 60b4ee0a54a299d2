// What every benchmark reports: the figure of the module and, timed in the
// same iterations, the figure of the limit (memcpy, read() or write() of the
// same bytes), so that their ratio holds however busy the machine is.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Seconds summed over all iterations: the module's call, and the limit's.
struct PairedTiming {
    double module = 0;
    double limit = 0;
};

// Counters: B/s and px/s of the module (file bytes and image pixels per second),
// <limit>_B/s of the limit, and x_<limit>, the module's time over the limit's
// (1.0 means as fast as the limit, 1.2 means 20% slower).
inline void reportFigures(benchmark::State& state, double fileBytes, double pixels,
                          const PairedTiming& timing, const std::string& limitName) {
    if (timing.module <= 0 || timing.limit <= 0) return;
    const double iterations = static_cast<double>(state.iterations());
    state.counters["B/s"] = fileBytes * iterations / timing.module;
    state.counters["px/s"] = pixels * iterations / timing.module;
    state.counters[limitName + "_B/s"] = fileBytes * iterations / timing.limit;
    state.counters["x_" + limitName] = timing.module / timing.limit;
}

}  // namespace bench
