// pnmkit started without standard input, output or error (the shell's
// <&-, >&-, 2>&-): no file it opens takes the place of a closed stream, a
// command that needs one fails saying which, and every file converted
// holds the image and nothing else.
#include <gtest/gtest.h>

#include "host/lib/formats.h"
#include "host/lib/image_io.h"
#include "host/tests/support/test_support.h"

namespace {

using namespace hosttest;

// Base for the tests below, with a temporary folder made anew for each one. The members are
// initialised in the order they are declared, so folder has to stay above photo, whose initialiser
// already uses it.
class ClosedStreams : public ::testing::Test {
protected:
    TempFolder folder;
    std::string photo = folder.file("photo.ppm");
    std::string kit = quote(PNMKIT_PATH);

    // Index 5 is the binary PPM form (P6), so the photo is a short header and 7 * 5 * 3 = 105
    // bytes of pixels.
    void SetUp() override { host::saveImage(plugin(), *colourImage(7, 5), host::PNM_FORMATS[5], photo); }
};

TEST_F(ClosedStreams, ACommandThatNeedsAClosedStreamFailsAndSaysWhich) {
    std::string out = folder.file("out.ppm");
    struct Case {
        const char* what;
        std::string line, out, err;
    };
    // Each redirection stands at the end of the line and so applies to pnmkit alone. Both the "-"
    // name and the /dev path of a stream are tried, because their messages differ: "(standard
    // output): the stream is closed" for one, "/dev/stdout: standard output is closed" for the
    // other. In the last case the message itself has nowhere to go, so an empty err is expected
    // and only the exit status tells of the failure.
    const Case cases[] = {
        {"standard output as the target", kit + " convert " + quote(photo) + " - >&-", "",
         "(standard output): the stream is closed (ERR_FILE_OPEN, -10)\n"},
        {"/dev/stdout as the target", kit + " convert " + quote(photo) + " /dev/stdout >&-", "",
         "/dev/stdout: standard output is closed (ERR_FILE_OPEN, -10)\n"},
        {"standard input as the source", kit + " convert - " + quote(out) + " <&-", "",
         "(standard input): the stream is closed (ERR_FILE_READ, -7)\n"},
        {"/dev/stdin as the source", kit + " info /dev/stdin <&-", "",
         "/dev/stdin: standard input is closed (ERR_FILE_READ, -7)\n"},
        {"lines for standard output", kit + " info " + quote(photo) + " >&-", "", "pnmkit: standard output is closed\n"},
        {"a failure to tell", kit + " info " + quote(folder.file("missing.ppm")) + " 2>&-", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunResult result = shell(c.line);
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
    }
    // The refusals must also leave nothing behind: neither the out.ppm named as a target nor any
    // file under another name may have been created.
    EXPECT_EQ(folder.names(), std::vector<std::string>{"photo.ppm"});
}

TEST_F(ClosedStreams, ACommandThatNeedsNoneOfThemIsUntouchedByThem) {
    // Converted with no stream closed, this is the reference for the bytes of every round below.
    std::string expected = folder.file("expected.pgm");
    ASSERT_EQ(pnmkit({"convert", photo, expected}).exitStatus, 0);
    struct Case {
        const char* closing;
        bool outputClosed;  // check's line has nowhere to go
    };
    // The convert line prints nothing when it succeeds, so it must exit with 0 under all four
    // closings. The check line reports on standard output, so it ends with 1 in the two rounds
    // that close that stream and with 0 in the others.
    for (const auto& [closing, outputClosed] : {Case{"<&-", false}, Case{">&-", true}, Case{"2>&-", false},
                                                Case{"<&- >&- 2>&-", true}}) {
        SCOPED_TRACE(closing);
        std::string out = folder.file("out.pgm");
        RunResult result = shell(kit + " convert " + quote(photo) + " " + quote(out) + " " + closing);
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        // A message or other stray text that landed in the target through a reused descriptor
        // would show here as a difference in bytes.
        EXPECT_EQ(readBytes(out), readBytes(expected));
        RunResult checked = shell(kit + " check " + quote(out) + " " + closing);
        EXPECT_EQ(checked.exitStatus, outputClosed ? 1 : 0) << checked.err;
    }
}

// With standard error closed, the files of a batch opened while other jobs
// report failures must not receive those reports.
TEST_F(ClosedStreams, ABatchWithoutStandardErrorWritesOnlyImagesIntoItsFiles) {
    std::string inputs, out = folder.file("out");
    // There are 48 inputs for 15 jobs, half of them failing, so that reports of failures and the
    // opening of targets have many chances to overlap.
    const int good = 24, broken = 24;
    for (int i = 0; i < good; ++i) {
        std::string name = folder.file("good" + std::to_string(i) + ".ppm");
        writeBytes(name, readBytes(photo));
        inputs += " " + quote(name);
    }
    for (int i = 0; i < broken; ++i) {
        std::string name = folder.file("broken" + std::to_string(i) + ".ppm");
        // The header promises 7 x 5 pixels of three samples, 105 bytes, but only the 9 bytes of
        // "cut short" follow, so each of these files fails and causes a report.
        writeBytes(name, "P6 7 5 255\ncut short");
        inputs += " " + quote(name);
    }
    std::string expected = folder.file("expected.ppm");
    ASSERT_EQ(pnmkit({"convert", photo, expected}).exitStatus, 0);
    for (const char* closing : {"2>&-", "<&- 2>&-"}) {
        SCOPED_TRACE(closing);
        // Both rounds share one output folder. Emptying it first keeps files of the first round
        // from being counted in the second; on the first round there is nothing to remove, which
        // remove_all accepts.
        fs::remove_all(out);
        RunResult result = shell(kit + " convert --jobs 15 --out-dir " + quote(out) + inputs + " " + closing);
        // One failed input is enough for exit status 1, although the 24 good files are converted
        // and the summary still goes to standard output.
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_TRUE(result.out.starts_with("converted " + std::to_string(good) + " of " +
                                           std::to_string(good + broken) + " files"))
            << result.out;
        EXPECT_EQ(result.err, "");
        // The count is needed besides the comparisons in the loop, which would all pass on an
        // empty folder.
        int files = 0;
        for (const auto& entry : fs::directory_iterator(out)) {
            ++files;
            EXPECT_TRUE(entry.path().filename().string().starts_with("good")) << entry.path();
            EXPECT_EQ(readBytes(entry.path().string()), readBytes(expected)) << entry.path();
        }
        EXPECT_EQ(files, good);
    }
}

}  // namespace
