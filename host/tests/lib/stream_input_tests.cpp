// Streams as inputs: read only as far as the filter's reads reach (the
// header for info, what the header announces for a load), never to an end
// that may not come, and never past the stream limit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "host/tests/support/test_support.h"

namespace {

using namespace hosttest;

// A pipe holding `bytes`; its write end stays open unless closed.
class Pipe {
public:
    explicit Pipe(const std::string& bytes) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        read_ = ends[0];
        write_ = ends[1];
        // Room for every byte, so that writing them here does not wait for a reader.
        if (::fcntl(write_, F_SETPIPE_SZ, 1 << 20) < static_cast<int>(bytes.size()))
            throw std::runtime_error("a pipe too small for the test's bytes");
        for (size_t done = 0; done < bytes.size();) {
            ssize_t put = ::write(write_, bytes.data() + done, bytes.size() - done);
            if (put <= 0) throw std::runtime_error("write");
            done += static_cast<size_t>(put);
        }
    }
    ~Pipe() {
        ::close(read_);
        closeWriteEnd();
    }
    void closeWriteEnd() {
        if (write_ >= 0) ::close(write_);
        write_ = -1;
    }
    int readEnd() const { return read_; }
    // The bytes still in the pipe, read with its write end closed.
    size_t left() {
        closeWriteEnd();
        size_t count = 0;
        char chunk[65536];
        for (ssize_t got; (got = ::read(read_, chunk, sizeof chunk)) > 0;) count += static_cast<size_t>(got);
        return count;
    }

private:
    int read_ = -1;
    int write_ = -1;
};

pnmhost::Host hostWith(pnmhost::Limits limits = {}) {
    return pnmhost::Host(PNMFILTER_PLUGIN_PATH, limits);
}

const std::string HEADER = "P5 1024 512 255\n";
const size_t PIXELS = 1024 * 512;

// What a slack of read-ahead may take beyond what was asked for.
constexpr size_t SLACK = 64 * 1024;

TEST(StreamInput, InfoReadsTheHeaderOnlyAndWaitsForNoEnd) {
    Pipe pipe(HEADER + std::string(PIXELS, 'x') + HEADER);
    // The write end stays open: reading to the end would wait for ever.
    pnmhost::Info info = hostWith().info(pnmhost::Source::descriptor(pipe.readEnd(), "(pipe)"));
    EXPECT_EQ(info.width, 1024);
    EXPECT_EQ(info.height, 512);
    EXPECT_EQ(info.fileSize, -1) << "a stream's length is not known from its header";
    EXPECT_GE(pipe.left(), PIXELS + HEADER.size() - SLACK);
}

TEST(StreamInput, ALoadReadsWhatTheHeaderAnnouncesAndNoMore) {
    std::string after(4 * SLACK, 'y');
    Pipe pipe(HEADER + std::string(PIXELS, 'x') + after);
    pnmhost::Image image = hostWith().load(pnmhost::Source::descriptor(pipe.readEnd(), "(pipe)"));
    EXPECT_EQ(image.height(), 512);
    EXPECT_EQ(image.row(511)[1023], 'x');
    EXPECT_GE(pipe.left(), after.size() - SLACK);
}

struct Refused {
    pnmhost::ErrorCode code;
    std::string message;
};

template <typename Call>
Refused refusalOf(Call&& call) {
    try {
        call();
    } catch (const pnmhost::Error& error) {
        return {error.code(), error.message()};
    }
    ADD_FAILURE() << "not refused";
    return {};
}

TEST(StreamInput, TheStreamLimitIsNamedWhenAStreamWouldGoPastIt) {
    pnmhost::Limits limits;
    limits.streamBytes = 4096;
    {
        // A binary image whose pixels alone exceed the limit: refused before any of them is read.
        Pipe pipe(HEADER + std::string(PIXELS, 'x'));
        auto source = pnmhost::Source::descriptor(pipe.readEnd(), "(pipe)");
        EXPECT_EQ(hostWith(limits).info(source).width, 1024) << "the header alone fits";
        Pipe again(HEADER + std::string(PIXELS, 'x'));
        Refused refused = refusalOf([&] { hostWith(limits).load(pnmhost::Source::descriptor(again.readEnd())); });
        EXPECT_EQ(refused.code, pnmhost::ErrorCode::TooLarge);
        EXPECT_EQ(refused.message,
                  "a 1024 x 512 P5 needs a stream of 524304 bytes, above the stream limit of 4096");
        EXPECT_GE(again.left(), PIXELS - SLACK);
    }
    {
        // An ASCII image padded with spaces past the limit: refused where the stream passes it.
        Pipe pipe("P2 2 1 255\n" + std::string(8000, ' ') + "1 2\n");
        pipe.closeWriteEnd();
        Refused refused = refusalOf([&] { hostWith(limits).load(pnmhost::Source::descriptor(pipe.readEnd())); });
        EXPECT_EQ(refused.code, pnmhost::ErrorCode::TooLarge);
        EXPECT_EQ(refused.message, "a stream of more than 4096 bytes, the stream limit");
    }
    {
        // The same within the limit loads.
        Pipe pipe("P2 2 1 255\n" + std::string(1000, ' ') + "1 2\n");
        pipe.closeWriteEnd();
        pnmhost::Image image = hostWith(limits).load(pnmhost::Source::descriptor(pipe.readEnd()));
        EXPECT_EQ(image.row(0)[1], 2);
    }
}

TEST(StreamInput, AStreamCutShortIsToldItsLength) {
    Pipe pipe("P5 4 4 255\n" + std::string(10, 'x'));
    pipe.closeWriteEnd();
    Refused refused = refusalOf([&] { hostWith().load(pnmhost::Source::descriptor(pipe.readEnd())); });
    EXPECT_EQ(refused.code, pnmhost::ErrorCode::CutShort);
    EXPECT_EQ(refused.message, "cut short: a 4 x 4 P5 needs 16 bytes of pixel data, the file holds 10");
}

}  // namespace
