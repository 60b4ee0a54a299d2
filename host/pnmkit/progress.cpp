/*
 * Turns counts of finished rows into a terminal line that is rewritten in place. For one
 * conversion, ObservedProgress feeds row differences to a Progress such as ProgressBar. For a
 * batch, BatchReport gives a file a FilePart, which converts rows to bytes and credits them to the
 * shared BatchProgress; started has to run before rows and finished. The counters there are
 * atomic, while mutex_ guards the terminal.
 */
#include "progress.h"

#include "messages.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace pnmkit {

namespace {

constexpr auto MOMENT = std::chrono::milliseconds(400);
constexpr auto REDRAW = std::chrono::milliseconds(100);
constexpr int64_t REDRAW_NANOSECONDS = std::chrono::nanoseconds(REDRAW).count();
constexpr int BAR_WIDTH = 30;
constexpr char CLEAR_LINE[] = "\r\033[K";

// A short write goes on with the remainder; an error or a count of 0 gives up without telling the
// caller.
void writeAll(int fd, const char* text, size_t length) noexcept {
    while (length > 0) {
        ssize_t put = ::write(fd, text, length);
        if (put <= 0) return;
        text += put;
        length -= static_cast<size_t>(put);
    }
}

int64_t nanosecondsOf(std::chrono::steady_clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

std::string timeLeftText(double seconds) {
    // Rounded before the choice of form, so 59.6 seconds become 60 and read "1 min 00 s left".
    auto whole = static_cast<long long>(seconds + 0.5);
    char text[64];
    if (whole < 60)
        std::snprintf(text, sizeof text, "%lld s left", whole);
    else
        std::snprintf(text, sizeof text, "%lld min %02lld s left", whole / 60, whole % 60);
    return text;
}

}  // namespace

std::unique_ptr<ProgressBar> ProgressBar::onTerminal(std::string label) {
    if (::isatty(STDERR_FILENO) != 1) return nullptr;
    return std::make_unique<ProgressBar>(STDERR_FILENO, std::move(label), MOMENT);
}

ProgressBar::ProgressBar(int fd, std::string label, std::chrono::milliseconds delay)
    : fd_(fd), label_(std::move(label)), start_(std::chrono::steady_clock::now()), lastDraw_(start_), delay_(delay) {}

ProgressBar::~ProgressBar() {
    if (shown_) writeAll(fd_, CLEAR_LINE, sizeof CLEAR_LINE - 1);
}

void ProgressBar::begin(int64_t totalUnits) noexcept {
    // At least 1, because draw divides by it.
    total_ = std::max<int64_t>(totalUnits, 1);
    done_ = 0;
}

void ProgressBar::advance(int64_t units) noexcept {
    done_ = std::min(done_ + units, total_);
    auto now = std::chrono::steady_clock::now();
    // The first drawing waits only for the delay; later ones also keep the redraw interval, except
    // at the last unit, which is drawn at once so the bar can reach 100%.
    if (now - start_ < delay_ || (shown_ && now - lastDraw_ < REDRAW && done_ < total_)) return;
    lastDraw_ = now;
    draw();
}

void ProgressBar::draw() noexcept {
    int filled = static_cast<int>(done_ * BAR_WIDTH / total_);
    char bar[BAR_WIDTH + 1];
    for (int i = 0; i < BAR_WIDTH; ++i) bar[i] = i < filled ? '#' : '.';
    bar[BAR_WIDTH] = '\0';
    char line[512];
    int length = std::snprintf(line, sizeof line, "\r[%s] %3d%% %s\033[K", bar,
                               static_cast<int>(done_ * 100 / total_), label_.c_str());
    if (length <= 0) return;
    // snprintf returns the length it wanted, which a long label can push past the buffer, so the
    // write is cut to what was stored.
    writeAll(fd_, line, std::min(static_cast<size_t>(length), sizeof line - 1));
    shown_ = true;
}

BatchProgress::BatchProgress(int fd, bool showLine, int64_t files, int64_t bytes, std::chrono::milliseconds delay)
    : fd_(fd), showLine_(showLine), files_(files), bytes_(bytes), start_(std::chrono::steady_clock::now()),
      nextDraw_(nanosecondsOf(start_ + delay)) {}

std::unique_ptr<BatchProgress> BatchProgress::onStderr(int64_t files, int64_t bytes) {
    return std::make_unique<BatchProgress>(STDERR_FILENO, ::isatty(STDERR_FILENO) == 1, files, bytes, MOMENT);
}

BatchProgress::~BatchProgress() {
    std::lock_guard lock(mutex_);
    if (shown_) writeAll(fd_, CLEAR_LINE, sizeof CLEAR_LINE - 1);
}

BatchProgress::FilePart::~FilePart() {
    // Whatever advance has not credited is added here, so the file ends at exactly its planned
    // bytes. The batch must outlive the part.
    batch_.credit(bytes_ - credited_, 1);
}

void BatchProgress::FilePart::begin(int64_t totalUnits) noexcept {
    total_ = std::max<int64_t>(totalUnits, 1);
}

void BatchProgress::FilePart::advance(int64_t units) noexcept {
    if (total_ == 0) return;
    done_ = std::min(done_ + units, total_);
    auto credited = static_cast<int64_t>(static_cast<double>(bytes_) * static_cast<double>(done_) /
                                         static_cast<double>(total_));
    // The batch's counters are shared by every thread: told in steps of a
    // 64th of the file, not at every row.
    if (credited - credited_ < bytes_ / 64 && done_ < total_) return;
    // A file of 6400 bytes gets here in steps of at least 100, and its last row gets here whatever
    // the step.
    batch_.credit(credited - credited_, 0);
    credited_ = credited;
}

void BatchProgress::credit(int64_t bytes, int64_t files) noexcept {
    bytesDone_ += bytes;
    filesDone_ += files;
    if (!showLine_) return;
    int64_t now = nanosecondsOf(std::chrono::steady_clock::now());
    // Threads that find a drawing due compete to move nextDraw_ on by the interval; a thread whose
    // due value is out of date loses and returns.
    int64_t due = nextDraw_.load(std::memory_order_relaxed);
    // One thread draws; the others go on with their rows.
    if (now < due || !nextDraw_.compare_exchange_strong(due, now + REDRAW_NANOSECONDS))
        return;
    // Skips this drawing rather than hold up a conversion while another thread has the terminal.
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (lock.owns_lock()) draw();
}

void BatchProgress::report(std::string_view line) {
    std::lock_guard lock(mutex_);
    std::string text = shown_ ? CLEAR_LINE : "";
    text.append(line).push_back('\n');
    writeAll(fd_, text.data(), text.size());
    if (shown_) draw();
}

void BatchProgress::draw() noexcept {
    try {
        std::string text = CLEAR_LINE + lineText(filesDone_.load(), files_, bytesDone_.load(), bytes_,
                                                 std::chrono::steady_clock::now() - start_) + "\033[K";
        writeAll(fd_, text.data(), text.size());
        shown_ = true;
    } catch (...) {
        // Out of memory for a progress line: the work goes on without it.
    }
}

std::string BatchProgress::lineText(int64_t filesDone, int64_t files, int64_t bytesDone, int64_t bytes,
                                    std::chrono::duration<double> elapsed) {
    constexpr double MB = 1e6;
    // The floor of 1 ms avoids dividing by 0. With 50 of 200 MB done in 10 s, the rate is 5 MB/s
    // and 30 s are left.
    double seconds = std::max(elapsed.count(), 1e-3);
    double rate = static_cast<double>(bytesDone) / seconds;
    char text[256];
    std::snprintf(text, sizeof text, "%lld of %lld files, %.1f of %.1f MB, %.1f MB/s", static_cast<long long>(filesDone),
                  static_cast<long long>(files), static_cast<double>(bytesDone) / MB, static_cast<double>(bytes) / MB,
                  rate / MB);
    std::string line = text;
    if (rate > 0 && bytesDone < bytes) line += ", " + timeLeftText(static_cast<double>(bytes - bytesDone) / rate);
    return line;
}

}  // namespace pnmkit

namespace pnmkit {

bool ObservedProgress::rows(int64_t done, int64_t total) noexcept {
    // done is a running count but advance takes increments: calls with 10 and then 25 pass on 10
    // and 15.
    if (told_ < 0) {
        progress_->begin(total);
        told_ = 0;
    }
    progress_->advance(done - told_);
    told_ = done;
    return true;
}

void BatchReport::started(const pnmhost::BatchPlan& plan) noexcept {
    try {
        plan_ = &plan;
        // Sized once before the rows come, so threads can use their own elements without a lock.
        // plan_ is only a pointer, so the plan has to outlive its use in partOf.
        parts_.resize(plan.files.size());
        progress_ = BatchProgress::onStderr(static_cast<int64_t>(plan.files.size()), plan.bytes);
    } catch (...) {
        progress_.reset();
    }
}

bool BatchReport::rows(const pnmhost::BatchFile& file, int64_t done, int64_t total) noexcept {
    if (!progress_) return true;
    Part& part = partOf(file);
    try {
        if (!part.part) {
            part.part = std::make_unique<BatchProgress::FilePart>(*progress_, file.bytes);
            part.part->begin(total);
        }
        part.part->advance(done - part.told);
        part.told = done;
    } catch (...) {
    }
    return true;
}

void BatchReport::finished(const pnmhost::BatchFile& file, const pnmhost::Error* failure) noexcept {
    if (!progress_) return;
    try {
        // The file's part ends: all its bytes count as done.
        Part& part = partOf(file);
        // A file that ends without reporting a row has no part yet, so a temporary one is made and
        // destroyed at once to credit its bytes. This comes before report, whose redrawn line then
        // includes the file.
        if (part.part) part.part.reset();
        else BatchProgress::FilePart(*progress_, file.bytes);
        if (failure != nullptr) progress_->report(errorLine(*failure));
    } catch (...) {
    }
}

}  // namespace pnmkit
