// A progress bar on a terminal, driven by the row callbacks. It shows only
// when the work has lasted longer than a moment, and redraws a few times a
// second at most.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace host {

class Progress {
public:
    // A bar on stderr when stderr is a terminal; null otherwise.
    static std::unique_ptr<Progress> onTerminal(std::string label, int64_t total);

    Progress(int fd, std::string label, int64_t total, std::chrono::milliseconds delay);
    ~Progress();  // clears the bar
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void advance(int64_t units) noexcept;

private:
    void draw() noexcept;

    int fd_;
    std::string label_;
    int64_t total_;
    int64_t done_ = 0;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDraw_;
    std::chrono::milliseconds delay_;
    bool shown_ = false;
};

}  // namespace host
