// The batch's progress line: counts from the rows of each file, and lines
// reported above it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "host/pnmkit/progress.h"

namespace {

using namespace std::chrono_literals;

// Stands in for the descriptor that the progress line is written to, so that a test can read back
// exactly what was drawn.
class Pipe {
public:
    Pipe() {
        // Both ends stay open in this process, so a blocking read of an empty pipe would wait for
        // ever. With O_NONBLOCK it returns -1 instead, which ends the loop in drain.
        if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe");
    }
    ~Pipe() {
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    int writeEnd() const { return fds_[1]; }
    // Takes everything written since the last call, so each call shows only the output of the
    // steps between.
    std::string drain() const {
        std::string text;
        char chunk[4096];
        for (ssize_t got; (got = ::read(fds_[0], chunk, sizeof chunk)) > 0;) text.append(chunk, size_t(got));
        return text;
    }

private:
    int fds_[2];
};

TEST(BatchProgress, CountsBytesInStepWithRowsAndAllOfAFileWhenItEnds) {
    Pipe pipe;
    pnmkit::BatchProgress batch(pipe.writeEnd(), false, 2, 3000, 0ms);
    {
        // Rows are turned into a share of the file's bytes, and the calls of advance add up: 1 of
        // 4 rows is 250 of 1000 bytes, and 2 more make 750. The end of the scope adds the last 250
        // and counts the file.
        pnmkit::BatchProgress::FilePart part(batch, 1000);
        part.begin(4);
        part.advance(1);
        EXPECT_EQ(batch.bytesDone(), 250);
        part.advance(2);
        EXPECT_EQ(batch.bytesDone(), 750);
        EXPECT_EQ(batch.filesDone(), 0);
    }
    EXPECT_EQ(batch.bytesDone(), 1000);
    EXPECT_EQ(batch.filesDone(), 1);
    {
        // A file that fails before its first row still counts as done.
        pnmkit::BatchProgress::FilePart failed(batch, 2000);
    }
    EXPECT_EQ(batch.bytesDone(), 3000);
    EXPECT_EQ(batch.filesDone(), 2);
    batch.report("b.ppm: cut short");
    EXPECT_EQ(pipe.drain(), "b.ppm: cut short\n") << "no progress line off a terminal";
}

TEST(BatchProgress, OnATerminalReportedLinesGoAboveTheProgressLine) {
    Pipe pipe;
    {
        // Batch and part live in an inner scope, and the pipe outside it. The part ends first,
        // then the batch, whose last output can still be drained afterwards.
        pnmkit::BatchProgress batch(pipe.writeEnd(), true, 4, 4000000, 0ms);
        pnmkit::BatchProgress::FilePart part(batch, 1000000);
        part.begin(2);
        part.advance(1);
        std::string drawn = pipe.drain();
        // One of two rows of a 1000000 byte file is 500000 bytes, shown as 0.5 MB. The sequence
        // before it returns to the start of the line and clears it.
        EXPECT_TRUE(drawn.starts_with("\r\033[K0 of 4 files, 0.5 of 4.0 MB, ")) << drawn;
        EXPECT_NE(drawn.find(" MB/s, "), std::string::npos) << drawn;
        EXPECT_NE(drawn.find(" left"), std::string::npos) << drawn;
        batch.report("a.ppm: not a PNM file");
        std::string reported = pipe.drain();
        // The order is clear, report, newline, then the progress line again, so no rest of the old
        // line is left beside the report.
        EXPECT_TRUE(reported.starts_with("\r\033[Ka.ppm: not a PNM file\n\r\033[K0 of 4 files")) << reported;
    }
    EXPECT_TRUE(pipe.drain().ends_with("\r\033[K")) << "the line is cleared at the end";
}

TEST(BatchProgress, TheLineTellsFilesBytesRateAndTimeLeft) {
    // 210.5 MB in 2 s is a rate of 105.25, and the remaining 813.5 MB take about 7.7 s, shown as 8
    // s. In the next case 90 MB at 1.0 MB/s are 90 s, split into minutes and seconds. With nothing
    // left, the last case drops the time altogether.
    EXPECT_EQ(pnmkit::BatchProgress::lineText(12, 64, 210500000, 1024000000, 2s),
              "12 of 64 files, 210.5 of 1024.0 MB, 105.2 MB/s, 8 s left");
    EXPECT_EQ(pnmkit::BatchProgress::lineText(3, 30, 10000000, 100000000, 10s),
              "3 of 30 files, 10.0 of 100.0 MB, 1.0 MB/s, 1 min 30 s left");
    EXPECT_EQ(pnmkit::BatchProgress::lineText(2, 2, 100000000, 100000000, 1s), "2 of 2 files, 100.0 of 100.0 MB, 100.0 MB/s");
}

}  // namespace
