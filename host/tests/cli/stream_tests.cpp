// pnmkit in pipelines, through the real binary and real pipes: "-" as
// standard input and output, FIFOs and character devices as inputs, the
// null device as a target, and a failed save that writes nothing to
// standard output.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "host/lib/formats.h"
#include "host/lib/image_io.h"
#include "host/tests/support/test_support.h"

namespace {

using namespace hosttest;

// Each test gets its own folder and a 7 x 5 binary PPM in it. As photo is initialised from folder,
// folder must be declared first.
class Streams : public ::testing::Test {
protected:
    TempFolder folder;
    std::string photo = folder.file("photo.ppm");
    std::string kit = quote(PNMKIT_PATH);

    void SetUp() override { host::saveImage(plugin(), *colourImage(7, 5), host::PNM_FORMATS[5], photo); }

    // What pnmkit writes for the same conversion between files.
    std::string convertedFile(const std::string& form) {
        // The name has no extension, so --format alone chooses the form. A failure is noted with
        // EXPECT, since a function that returns a string cannot use the ASSERT macros.
        std::string out = folder.file("expected-" + form);
        EXPECT_EQ(pnmkit({"convert", "--format", form, photo, out}).exitStatus, 0);
        return readBytes(out);
    }
};

TEST_F(Streams, ConvertReadsAPipeAndWritesOneInEveryForm) {
    for (const auto& form : host::PNM_FORMATS) {
        std::string option(form.name);
        SCOPED_TRACE(option);
        RunResult piped = shell("cat " + quote(photo) + " | " + kit + " convert --format " + option + " - -");
        EXPECT_EQ(piped.exitStatus, 0) << piped.err;
        EXPECT_EQ(piped.err, "");
        // The piped bytes must equal those of a conversion between files, so neither the source
        // nor the target being a stream may change the result.
        EXPECT_EQ(piped.out, convertedFile(option));
    }
}

TEST_F(Streams, AConversionPipelineFeedsNetpbm) {
    if (!haveNetpbm()) GTEST_SKIP() << "Netpbm is not installed";
    // Netpbm stands between two runs of pnmkit: it reads the P5 from the first and passes a plain
    // P2 to the second. Seeing P2 at the end shows that the data went through it.
    RunResult piped =
        shell("cat " + quote(photo) + " | " + kit + " convert --format p5 - - | pamtopnm -plain | " + kit + " info -");
    EXPECT_EQ(piped.exitStatus, 0) << piped.err;
    EXPECT_TRUE(piped.out.starts_with("(standard input): P2 ")) << piped.out;
}

TEST_F(Streams, InfoNamesStandardInputWhateverItIs) {
    std::string fifo = folder.file("fifo.ppm");
    // The FIFO is only a name until both ends are opened, and opening one end waits for the other.
    // That is why the last case starts its writer in the background before pnmkit opens the FIFO
    // to read.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* what;
        std::string line, name;
        bool stream;  // read to the end of its header only: its size is not known
    };
    const Case cases[] = {
        {"a regular file", kit + " info - < " + quote(photo), "(standard input)", false},
        {"a pipe", "cat " + quote(photo) + " | " + kit + " info -", "(standard input)", true},
        {"/dev/stdin on a pipe", "cat " + quote(photo) + " | " + kit + " info /dev/stdin", "/dev/stdin", true},
        {"a FIFO with a writer", "cat " + quote(photo) + " > " + quote(fifo) + " & " + kit + " info " + quote(fifo),
         fifo, true},
    };
    // The line of info begins with the name it was given. Cutting that off leaves the part all
    // cases share, and each puts its own name in front again.
    std::string expected = pnmkit({"info", photo}).out.substr(photo.size());
    std::string size = ", file size " + std::to_string(fs::file_size(photo)) + " bytes";
    // Checked before the erase below, which would throw if the size were not in the line.
    ASSERT_NE(expected.find(size), std::string::npos) << expected;
    std::string expectedOfStream = expected;
    expectedOfStream.erase(expected.find(size), size.size());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunResult result = shell(c.line);
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        // Standard input redirected from a regular file still has a known size, so only the three
        // cases on pipes and FIFOs expect the line without it.
        EXPECT_EQ(result.out, c.name + (c.stream ? expectedOfStream : expected));
    }
}

TEST_F(Streams, FailuresOnStandardInputAndOutputNameThem) {
    struct Case {
        const char* what;
        std::string line, err;
    };
    // The first 40 bytes of the photo hold its header and 16 bytes of pixels, of the 7 * 5 * 3 =
    // 105 needed. In the last case the same 105 samples are written as text, each with at least
    // one digit and nearly all with a separator, so the output passes the limit of 200 bytes and
    // the save fails midway.
    const Case cases[] = {
        {"not a PNM file", "printf 'GIF89a' | " + kit + " convert - -",
         "(standard input): not a PNM file (ERR_FILE_FORMAT, -9)\n"},
        {"empty", kit + " info - < /dev/null", "(standard input): too short to be a PNM file (ERR_FILE_READ, -7)\n"},
        {"cut short", "head -c 40 " + quote(photo) + " | " + kit + " convert - -",
         "(standard input): cut short: a 7 x 5 P6 needs 105 bytes of pixel data, the file holds 16 "
         "(ERR_FILE_FORMAT, -9)\n"},
        // The anonymous file of the save is bound by the file-size limit too
        // (which leaves room for the message on stderr, a file here).
        {"a save that fails", "prlimit --fsize=200 " + kit + " convert --format p3 - - < " + quote(photo),
         "(standard output): cannot write: file too large (ERR_FILE_WRITE, -5)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunResult result = shell(c.line);
        EXPECT_EQ(result.exitStatus, 1);
        // Even the save that fails after it has begun must leave standard output empty, so a
        // reader further down a pipeline gets no partial image.
        EXPECT_EQ(result.out, "") << "nothing reaches standard output";
        EXPECT_EQ(result.err, c.err);
    }
}

TEST_F(Streams, AFileNamedDashIsReachedAsDotSlashDash) {
    // A bare "-" would mean standard output, while "./-" is an ordinary path. The commands are
    // joined by &&, so info runs only if the conversion succeeded, and an image sent to standard
    // output by mistake would come before the expected text.
    std::string line = "cd " + quote(folder.path().string()) + " && " + kit + " convert --format p5 photo.ppm ./- && " +
                       kit + " info ./-";
    RunResult result = shell(line);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_TRUE(result.out.starts_with("./-: P5 ")) << result.out;
    EXPECT_EQ(readBytes(folder.file("-")), convertedFile("p5"));
}

TEST_F(Streams, TheNullDeviceTakesAConversionAsATestOfTheInput) {
    RunResult good = pnmkit({"convert", "--format", "p3", photo, "/dev/null"});
    EXPECT_EQ(good.exitStatus, 0) << good.err;
    EXPECT_EQ(good.out, "");
    struct stat status {};
    // A save that put a new file in place of its target would have turned the device into a
    // regular file, so its type is checked after the conversion.
    ASSERT_EQ(::stat("/dev/null", &status), 0);
    EXPECT_TRUE(S_ISCHR(status.st_mode));
    std::string cut = folder.file("cut.ppm");
    writeBytes(cut, readBytes(photo).substr(0, 40));
    // The target discards everything, yet the input is still read in full: a file cut to 40 bytes
    // fails with the same message as it would for a real target.
    RunResult bad = pnmkit({"convert", cut, "/dev/null"});
    EXPECT_EQ(bad.exitStatus, 1);
    EXPECT_EQ(bad.err, cut + ": cut short: a 7 x 5 P6 needs 105 bytes of pixel data, the file holds 16 "
                             "(ERR_FILE_FORMAT, -9)\n");
}

}  // namespace
