// Progress of long work on a terminal, driven by the row callbacks: a bar
// for one conversion, one line for a whole batch. Either shows only when the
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

namespace host {

// What the row callbacks report to: units of work done, a row loaded or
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

}  // namespace host
