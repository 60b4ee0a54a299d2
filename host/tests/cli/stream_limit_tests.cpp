// pnmkit on inputs without a bound and names that mislead: endless streams
// and headers end at once with a clear message, a header cut short is not
// an empty image, data after the image is noted, and a target named for
// another image format is refused.
#include <gtest/gtest.h>

#include "host/tests/support/test_support.h"

namespace {

using namespace hosttest;

// Gives each test a folder with one small grey image: 11 bytes of header and 3 of pixels, 14 in
// all.
class StreamLimits : public ::testing::Test {
protected:
    TempFolder folder;
    std::string kit = quote(PNMKIT_PATH);
    std::string grey = folder.file("grey.pgm");

    void SetUp() override { writeBytes(grey, "P5 3 1 255\nabc"); }
};

TEST_F(StreamLimits, EndlessStreamsEndWithAClearMessage) {
    struct Case {
        const char* what;
        std::string line;
        int exitStatus;
        std::string out, err;
    };
    // The endless writers stop when pnmkit exits and their pipe breaks, and the status of a
    // pipeline is that of its last command, so only pnmkit's counts. In the first two cases the
    // first line is a whole header and the "P" of the next line is the single pixel, so the image
    // is complete and the rest need not be read. Neither endless comment reaches the end of a
    // header: one is followed by comment after comment, the other lacks its closing newline. Both
    // stop at the limit of 1024 * 1024 bytes.
    const Case cases[] = {
        {"headers without end", "yes 'P5 1 1 255' | " + kit + " info -", 0,
         "(standard input): P5 (PGM, binary), format 105, 1 x 1, 8 bits per pixel, maximum 255, image size 4 bytes, top row "
         "first, page 1 of 1\n",
         ""},
        {"headers without end, checked", "yes 'P5 1 1 255' | " + kit + " check -", 0,
         "(standard input): ok, P5 1 x 1\n", ""},
        {"zeros", kit + " info /dev/zero", 1, "", "/dev/zero: not a PNM file (ERR_FILE_FORMAT, -9)\n"},
        {"a comment without end", "(printf 'P5\\n'; yes '# more') | " + kit + " info -", 1, "",
         "(standard input): a header longer than 1048576 bytes, the header limit (ERR_FILE_FORMAT, -9)\n"},
        {"a hole after a comment",
         "(printf 'P5 #'; cat /dev/zero) | " + kit + " convert - " + quote(folder.file("out.pgm")), 1, "",
         "(standard input): a header longer than 1048576 bytes, the header limit (ERR_FILE_FORMAT, -9)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunResult result = shell(c.line);
        EXPECT_EQ(result.exitStatus, c.exitStatus) << result.err;
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
    }
    // The conversion that was refused must not have left an out.pgm.
    EXPECT_EQ(folder.names(), std::vector<std::string>{"grey.pgm"});
}

TEST_F(StreamLimits, HeadersCutShortAreRefusedAndAnEmptyImageIsNot) {
    struct Case {
        std::string bytes, line;
    };
    // Each case adds one field, and the message names the first that is absent. The last header is
    // complete: a height of 0 needs no pixel bytes, so the file is a whole image although it ends
    // right after 255.
    const Case cases[] = {
        {"P5", "cut.pgm: cut short in the header: no width (ERR_FILE_FORMAT, -9)\n"},
        {"P5 2", "cut.pgm: cut short in the header: no height (ERR_FILE_FORMAT, -9)\n"},
        {"P5 2 0", "cut.pgm: cut short in the header: no maximum value (ERR_FILE_FORMAT, -9)\n"},
        {"P5 2 0 255", "cut.pgm: ok, P5 2 x 0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        writeBytes(folder.file("cut.pgm"), c.bytes);
        // Run from inside the folder so that the output starts with the bare file name and the
        // expected lines need no temporary path.
        RunResult checked = shell("cd " + quote(folder.path().string()) + " && " + kit + " check cut.pgm");
        EXPECT_EQ(checked.out, c.line);
        // Read from the expected line, this one value decides the exit status of both commands and
        // whether the conversion may create its target.
        bool whole = c.line.find(": ok") != std::string::npos;
        EXPECT_EQ(checked.exitStatus, whole ? 0 : 1);
        RunResult converted = pnmkit({"convert", folder.file("cut.pgm"), folder.file("out.pgm")});
        EXPECT_EQ(converted.exitStatus, whole ? 0 : 1) << converted.err;
        EXPECT_EQ(fs::exists(folder.file("out.pgm")), whole);
        // Without this a target left by one case could make the next look as if it had written
        // one. Removing a file that is absent is no error.
        fs::remove(folder.file("out.pgm"));
    }
}

TEST_F(StreamLimits, CheckNotesTheDataAfterTheImage) {
    std::string two = folder.file("two.pgm");
    // Two copies make 28 bytes; the first image ends after 14, which leaves the 14 of the note.
    // The untouched file is checked in the same call to show that its line carries no note and
    // that a note does not change the exit status.
    writeBytes(two, readBytes(grey) + readBytes(grey));
    RunResult result = pnmkit({"check", two, grey});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, two + ": ok, P5 3 x 1; note: 14 bytes after the image\n" + grey + ": ok, P5 3 x 1\n");
}

TEST_F(StreamLimits, OtherFormatsAreNamedAndNotWritten) {
    std::string pam = folder.file("a.pam");
    writeBytes(pam, "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\nx");
    RunResult checked = pnmkit({"check", pam});
    EXPECT_EQ(checked.exitStatus, 1);
    EXPECT_EQ(checked.out, pam + ": PAM (P7) is not read, only PBM, PGM and PPM (P1 to P6) (ERR_FILE_FORMAT, -9)\n");

    std::string png = folder.file("x.png");
    // With no --format given, the extension alone causes the refusal, and no file may appear.
    // Asking for p5 outright in the next call makes the same name acceptable.
    RunResult refused = pnmkit({"convert", grey, png});
    EXPECT_EQ(refused.exitStatus, 1);
    EXPECT_NE(refused.err.find(png + ": the name is of a PNG file, but only PNM is written"), std::string::npos)
        << refused.err;
    EXPECT_FALSE(fs::exists(png));
    RunResult asked = pnmkit({"convert", "--format", "p5", grey, png});
    EXPECT_EQ(asked.exitStatus, 0) << asked.err;
    EXPECT_TRUE(fs::exists(png));
}

}  // namespace
