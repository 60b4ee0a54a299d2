/*
 * Draws a text progress bar by rewriting one terminal line in place. Callers report work through
 * advance, which adds up the units and decides by the steady clock whether the bar is due; draw
 * then formats the line and marks it as shown, and the destructor erases the line only if that
 * mark is set. Nothing here locks, so calls on one bar must not overlap.
 */
#include "host/progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace host {

namespace {

constexpr auto MOMENT = std::chrono::milliseconds(400);
constexpr auto REDRAW = std::chrono::milliseconds(100);
constexpr int BAR_WIDTH = 30;

void writeAll(int fd, const char* text, size_t length) {
    while (length > 0) {
        ssize_t put = ::write(fd, text, length);
        if (put <= 0) return;
        text += put;
        length -= static_cast<size_t>(put);
    }
}

}  // namespace

std::unique_ptr<Progress> Progress::onTerminal(std::string label, int64_t total) {
    if (::isatty(STDERR_FILENO) != 1) return nullptr;
    return std::make_unique<Progress>(STDERR_FILENO, std::move(label), total, MOMENT);
}

// A total of at least 1 keeps the divisions in draw from dividing by zero.
Progress::Progress(int fd, std::string label, int64_t total, std::chrono::milliseconds delay)
    : fd_(fd), label_(std::move(label)), total_(std::max<int64_t>(total, 1)),
      start_(std::chrono::steady_clock::now()), lastDraw_(start_), delay_(delay) {}

Progress::~Progress() {
    if (shown_) writeAll(fd_, "\r\033[K", 4);
}

void Progress::advance(int64_t units) noexcept {
    done_ = std::min(done_ + units, total_);
    auto now = std::chrono::steady_clock::now();
    // The last unit skips the redraw interval, so a shown bar reaches 100%, but not the initial
    // delay.
    if (now - start_ < delay_ || (shown_ && now - lastDraw_ < REDRAW && done_ < total_)) return;
    lastDraw_ = now;
    draw();
}

void Progress::draw() noexcept {
    int filled = static_cast<int>(done_ * BAR_WIDTH / total_);
    char bar[BAR_WIDTH + 1];
    for (int i = 0; i < BAR_WIDTH; ++i) bar[i] = i < filled ? '#' : '.';
    bar[BAR_WIDTH] = '\0';
    char line[512];
    int length = std::snprintf(line, sizeof line, "\r[%s] %3d%% %s\033[K", bar,
                               static_cast<int>(done_ * 100 / total_), label_.c_str());
    if (length <= 0) return;
    // snprintf returns the length it wanted, which a long label can push past the 511 characters
    // the buffer holds.
    writeAll(fd_, line, std::min(static_cast<size_t>(length), sizeof line - 1));
    shown_ = true;
}

}  // namespace host
