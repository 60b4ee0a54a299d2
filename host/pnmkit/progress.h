// Progress of long work on a terminal, driven by the library's observers: a
// bar for one conversion, one line for a whole batch. Either shows only when the
// work has lasted longer than a moment, and redraws a few times a second at
// most.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "pnmhost/pnmhost.h"

namespace pnmkit {

// What a piece of work reports to: units of work done, a row loaded or
// saved each.
class Progress {
public:
    virtual ~Progress() = default;
    // The units the whole work takes; called once, before any advance.
    virtual void begin(int64_t totalUnits) noexcept = 0;
    virtual void advance(int64_t units) noexcept = 0;
};

// A bar for one piece of work.
class ProgressBar final : public Progress {
public:
    // A bar on stderr when stderr is a terminal; null otherwise.
    static std::unique_ptr<ProgressBar> onTerminal(std::string label);

    ProgressBar(int fd, std::string label, std::chrono::milliseconds delay);
    ~ProgressBar() override;  // clears the bar
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    void begin(int64_t totalUnits) noexcept override;
    void advance(int64_t units) noexcept override;

private:
    void draw() noexcept;

    int fd_;
    std::string label_;
    int64_t total_ = 1;
    int64_t done_ = 0;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDraw_;
    std::chrono::milliseconds delay_;
    bool shown_ = false;
};

// Everything a batch writes to the terminal: one progress line for all its
// files (files and bytes done, rate, time left) and the lines it reports
// (failures), written above the progress line. Safe for many threads.
class BatchProgress {
public:
    // Lines go to `fd`; the progress line too when `showLine`.
    BatchProgress(int fd, bool showLine, int64_t files, int64_t bytes, std::chrono::milliseconds delay);
    // On stderr, with the progress line when stderr is a terminal.
    static std::unique_ptr<BatchProgress> onStderr(int64_t files, int64_t bytes);
    ~BatchProgress();  // clears the progress line
    BatchProgress(const BatchProgress&) = delete;
    BatchProgress& operator=(const BatchProgress&) = delete;

    // One file's part: its bytes count as done in step with its rows, and
    // all of them, with the file, once the part ends (also after a failure).
    class FilePart final : public Progress {
    public:
        FilePart(BatchProgress& batch, int64_t bytes) : batch_(batch), bytes_(bytes) {}
        ~FilePart() override;
        FilePart(const FilePart&) = delete;
        FilePart& operator=(const FilePart&) = delete;
        void begin(int64_t totalUnits) noexcept override;
        void advance(int64_t units) noexcept override;

    private:
        BatchProgress& batch_;
        int64_t bytes_;
        int64_t total_ = 0;
        int64_t done_ = 0;
        int64_t credited_ = 0;  // bytes of this file counted as done so far
    };

    // Writes one line (a newline is added) above the progress line.
    void report(std::string_view line);

    int64_t filesDone() const { return filesDone_.load(); }
    int64_t bytesDone() const { return bytesDone_.load(); }

    // "12 of 64 files, 210.5 of 1024.0 MB, 95.3 MB/s, 9 s left"
    static std::string lineText(int64_t filesDone, int64_t files, int64_t bytesDone, int64_t bytes,
                                std::chrono::duration<double> elapsed);

private:
    void credit(int64_t bytes, int64_t files) noexcept;
    void draw() noexcept;  // with mutex_ held

    int fd_;
    bool showLine_;
    int64_t files_;
    int64_t bytes_;
    std::chrono::steady_clock::time_point start_;
    std::atomic<int64_t> filesDone_{0};
    std::atomic<int64_t> bytesDone_{0};
    std::atomic<int64_t> nextDraw_;  // steady clock nanoseconds
    std::mutex mutex_;                // the terminal
    bool shown_ = false;
};

}  // namespace pnmkit

namespace pnmkit {

// A bar (or any Progress) as the library's observer of one conversion.
class ObservedProgress final : public pnmhost::Observer {
public:
    explicit ObservedProgress(Progress* progress) : progress_(progress) {}
    pnmhost::Observer* get() { return progress_ != nullptr ? this : nullptr; }
    bool rows(int64_t done, int64_t total) noexcept override;

private:
    Progress* progress_;
    int64_t told_ = -1;  // rows told so far; -1 before the first call
};

// The batch's terminal output as the library's observer of a batch: the
// progress line, and one line for each file that failed.
class BatchReport final : public pnmhost::BatchObserver {
public:
    void started(const pnmhost::BatchPlan& plan) noexcept override;
    bool rows(const pnmhost::BatchFile& file, int64_t done, int64_t total) noexcept override;
    void finished(const pnmhost::BatchFile& file, const pnmhost::Error* failure) noexcept override;
    // Clears the progress line.
    void end() { progress_.reset(); }

private:
    // One file's share of the progress line, made as the file starts.
    struct Part {
        std::unique_ptr<BatchProgress::FilePart> part;
        int64_t told = 0;  // rows told so far
    };
    Part& partOf(const pnmhost::BatchFile& file) { return parts_[static_cast<size_t>(&file - plan_->files.data())]; }

    const pnmhost::BatchPlan* plan_ = nullptr;
    std::unique_ptr<BatchProgress> progress_;
    std::vector<Part> parts_;  // one per planned file; each touched only by the thread converting that file
};

}  // namespace pnmkit
