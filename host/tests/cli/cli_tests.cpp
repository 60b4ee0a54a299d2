// The pnmkit command line: its output, its help and usage errors, and every
// failure as one line on stderr with the status constant, leaving an
// existing target as it was and no temporary file behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <regex>
#include <sstream>

#include "host/lib/formats.h"
#include "host/lib/image_io.h"
#include "host/tests/support/test_support.h"

namespace {

using namespace hosttest;

// Whether the first read of the file fails with an I/O error.
bool readFailsWithEio(const char* path) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    // A file that cannot be opened counts as "no", so a caller that asks first skips its check on
    // systems without such a file.
    if (fd < 0) return false;
    char byte;
    // errno is compared before the file is closed, because close may change it.
    bool fails = ::read(fd, &byte, 1) < 0 && errno == EIO;
    ::close(fd);
    return fails;
}

size_t lineCount(const std::string& text) {
    // Newline characters are counted, so "a\nb" gives 1 and a text without a final newline gives
    // one less than a reader would count.
    return size_t(std::count(text.begin(), text.end(), '\n'));
}

// Gives each test a folder of its own with one valid colour image to read and one existing file
// that failed commands must not touch. The folder is declared first because the paths after it are
// built from it during construction.
class Cli : public ::testing::Test {
protected:
    TempFolder folder;
    std::string good = folder.file("good.ppm");
    std::string target = folder.file("existing.pgm");
    const std::string kept = "an existing target";

    void SetUp() override {
        host::saveImage(plugin(), *colourImage(5, 3), host::PNM_FORMATS[5], good);
        writeBytes(target, kept);
    }

    // One line on stderr: the file, the words, the status constant; exit 1;
    // the target and the folder as they were.
    void expectFailure(const std::vector<std::string>& arguments, const std::string& file, const std::string& words,
                       const std::string& status) {
        // The listing is taken just before the run, so a test may add files of its own first and
        // still have leftovers noticed.
        auto before = folder.names();
        RunResult result = pnmkit(arguments);
        EXPECT_EQ(result.exitStatus, 1) << result.err;
        EXPECT_EQ(lineCount(result.err), 1u) << result.err;
        EXPECT_TRUE(result.err.starts_with(file + ": ")) << result.err;
        EXPECT_NE(result.err.find(words), std::string::npos) << result.err;
        // The closing bracket and the newline are part of the search, so the status has to end the
        // line and not merely occur in it.
        EXPECT_NE(result.err.find("(" + status + ")\n"), std::string::npos) << result.err;
        EXPECT_EQ(readBytes(target), kept);
        EXPECT_EQ(folder.names(), before) << "a temporary file stayed behind";
    }
};

TEST_F(Cli, InfoPrintsOneReadableLinePerFile) {
    std::string grey = folder.file("a.pgm");
    writeBytes(grey, "P5 3 2 15\n......");
    RunResult result = pnmkit({"info", grey, good});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    // Image size counts rows padded to 4 bytes, file size does not. The grey file has 2 rows of 3
    // bytes padded to 4, so 8, and on disk a header of 10 bytes plus 6 samples, so 16. The colour
    // file has 3 rows of 15 bytes padded to 16, so 48, and on disk 45 bytes of samples after a
    // 24-byte header, so 69.
    EXPECT_EQ(result.out, grey + ": P5 (PGM, binary), format 105, 3 x 2, 8 bits per pixel, maximum 15, image size 8 "
                                 "bytes, file size 16 bytes, top row first, page 1 of 1\n" +
                              good + ": P6 (PPM, binary), format 107, 5 x 3, 24 bits per pixel, maximum 255, image size "
                                     "48 bytes, file size 69 bytes, top row first, colour order RGB, page 1 of 1\n");
}

TEST_F(Cli, InfoSaysWhenAHeaderHasNoPixels) {
    // Reported, not refused: information needs the header only.
    struct Case {
        std::string bytes, says;
    };
    // Both products are 0 bytes, but the two are not alike: without width the file is not loaded,
    // while zero rows are accepted, as the check of a P1 file with the same header shows further
    // down.
    const Case cases[] = {
        {"P5 0 2147483647 255\n", "0 x 2147483647, 8 bits per pixel, maximum 255, image size 0 bytes, file size 20 "
                                  "bytes, top row first, page 1 of 1; no pixels: its rows are 0 pixels wide, so it is "
                                  "not loaded\n"},
        {"P1 999999999 0\n", "999999999 x 0, 1 bit per pixel, image size 0 bytes, file size 15 bytes, top row first, "
                             "page 1 of 1; no pixels: 0 rows\n"},
    };
    for (const Case& c : cases) {
        std::string file = folder.file("empty.pnm");
        writeBytes(file, c.bytes);
        RunResult result = pnmkit({"info", file});
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        EXPECT_TRUE(result.out.ends_with(c.says)) << result.out;
        EXPECT_NE(pnmkit({"info", "--json", file}).out.find("\"hasPixels\": false}"), std::string::npos);
    }
}

TEST_F(Cli, InfoJsonGivesOneObjectPerFileAlsoForFailures) {
    // The quotation marks in the name have to come out escaped, or the JSON line would end its
    // string too early.
    std::string bad = folder.file("bad \"name\".ppm");
    writeBytes(bad, "P6 12 x4 255\n");
    RunResult result = pnmkit({"info", "--json", good, bad});
    // One bad file makes the whole command fail, although the good one before it was reported in
    // full.
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.out,
              "{\"file\": \"" + good + "\", \"ok\": true, \"status\": 1, \"magic\": \"P6\", \"fileFormat\": 107, "
              "\"width\": 5, \"height\": 3, \"bitsPerPixel\": 24, \"maxval\": 255, \"imageSize\": 48, \"fileSize\": 69, "
              "\"orientation\": 1, \"colorOrder\": 0, \"pageNumber\": 1, \"pageCount\": 1, \"hasPixels\": true}\n"
              "{\"file\": \"" + folder.file("bad \\\"name\\\".ppm") + "\", \"ok\": false, \"status\": -12, \"error\": "
              "\"ERR_HEADER_SYNTAX\", \"message\": \"damaged PNM header: a byte that is neither a digit, a separator "
              "nor a comment\"}\n");
    // The failure is told twice: as an object on stdout for programs and as a single line on
    // stderr.
    EXPECT_EQ(lineCount(result.err), 1u);
}

TEST_F(Cli, InputFailuresNameTheFileAndWhatWentWrong) {
    // headerIsFine: information needs the header only, and reports it.
    struct Case {
        std::string name, bytes, words, status;
        bool headerIsFine = false;
    };
    // Several numbers are picked to catch overflow. Width 4294967297 is 2^32 + 1 and would wrap to
    // 1 in 32 bits; the 23-digit height does not fit 64 bits either, so it is reported as the
    // largest 64-bit value "or more". 60000 x 60000 x 3 is 10800000000. For text, a sample takes
    // at least a digit and a separator, so 536870908 samples need 1073741816 bytes. The 65535 file
    // holds all its 4 x 4 x 3 x 2 = 96 bytes, so its maximum is what gets it refused.
    const Case cases[] = {
        {"photo.ppm", "GIF89a\x01\x00", "not a PNM file", "ERR_FILE_FORMAT, -9"},
        {"bad.ppm", "P6 12 x4 255\n", "damaged PNM header", "ERR_HEADER_SYNTAX, -12"},
        {"empty.ppm", "", "too short to be a PNM file", "ERR_FILE_READ, -7"},
        {"deep.ppm", "P6 4 4 65535\n" + std::string(96, '\x7f'),
         "maximum sample value 65535: only 8-bit files (up to 255) are read", "ERR_FILE_FORMAT, -9"},
        {"wide.pgm", "P5 4294967297 1 255\n", "width 4294967297 is above the 2147483647 limit", "ERR_FILE_FORMAT, -9"},
        {"tall.pbm", "P4 1 99999999999999999999999\n",
         "height 18446744073709551615 or more is above the 2147483647 limit", "ERR_FILE_FORMAT, -9"},
        // The reproducer of a header that asked for a 10 GB bitmap.
        {"huge.ppm", "P6 60000 60000 255\n" + std::string(17, 'x'),
         "cut short: a 60000 x 60000 P6 needs 10800000000 bytes of pixel data, the file holds 17",
         "ERR_FILE_FORMAT, -9"},
        {"short.ppm", "P6 4 4 255\n0123456789",
         "cut short: a 4 x 4 P6 needs 48 bytes of pixel data, the file holds 10", "ERR_FILE_FORMAT, -9", true},
        {"rows.pgm", "P5 0 2147483647 255\n", "no pixels in its rows: width 0, height 2147483647",
         "ERR_FILE_FORMAT, -9", true},
        {"text.pgm", "P2 536870908 1 255\n",
         "cut short: a 536870908 x 1 P2 needs at least 1073741816 bytes of pixel data, the file holds 0",
         "ERR_FILE_FORMAT, -9", true},
        {"damaged.pgm", "P2 2 2 255\n1 2 x 4 ", "the pixel data is damaged or cut short", "ERR_FILE_FORMAT, -9", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = folder.file(c.name);
        writeBytes(file, c.bytes);
        expectFailure({"convert", file, target}, file, c.words, c.status);
        // The check command reports its findings on stdout, so expectFailure, which reads stderr,
        // does not fit here.
        RunResult check = pnmkit({"check", file});
        EXPECT_EQ(check.exitStatus, 1);
        EXPECT_NE(check.out.find(file + ": " + c.words), std::string::npos) << check.out;
        // Files with a sound header are left out, because info succeeds on them and expectFailure
        // would see exit status 0.
        if (!c.headerIsFine) expectFailure({"info", file}, file, c.words, c.status);
    }
    // The example in pnmkit's own words.
    RunResult photo = pnmkit({"info", folder.file("photo.ppm")});
    EXPECT_EQ(photo.err, folder.file("photo.ppm") + ": not a PNM file (ERR_FILE_FORMAT, -9)\n");
}

TEST_F(Cli, SizesBeyondTheLimitsNameTheLimitAndTheValue) {
    // Files as long as their headers ask (sparse, so they take no space): not
    // cut short, only too large.
    struct Case {
        std::string name, header;
        // The number of bytes the header promises after itself, as stored in the file and so
        // without row padding.
        uintmax_t pixelBytes;
        std::string words;
    };
    // The first width is one above the row limit. The second image has rows of 1 byte that are
    // padded to 4, so 600000000 rows take 2400000000 bytes. In the third case below, rows of 30000
    // x 3 = 90000 bytes need no padding, and 30000 of them make 2700000000.
    std::vector<Case> cases = {
        {"wide.pgm", "P5 536870909 1 255\n", 536870909u,
         "536870909 x 8 bits per row is 536870909 bytes, above the 536870908 limit"},
        // Rows padded to 32 bits: 600 MB of pixels are 2.4 GB of bitmap.
        {"tall.pgm", "P5 1 600000000 255\n", 600000000u,
         "1 x 600000000 x 8 bits is 2400000000 bytes, above the 2147483647 limit"},
    };
    // A host built with 32-bit file offsets opens no file above 2 GB.
    if (sizeof(off_t) >= 8)
        cases.push_back({"large.ppm", "P6 30000 30000 255\n", 2700000000u,
                         "30000 x 30000 x 24 bits is 2700000000 bytes, above the 2147483647 limit"});
    for (const Case& c : cases) {
        std::string file = folder.file(c.name);
        writeBytes(file, c.header);
        // Extends the file to header plus pixel bytes. Without this the file would be refused as
        // cut short before its size in memory mattered.
        fs::resize_file(file, c.header.size() + c.pixelBytes);
        // Even info refuses these files, unlike those whose header is fine and whose pixel data is
        // at fault.
        expectFailure({"info", file}, file, c.words, "ERR_FILE_FORMAT, -9");
        expectFailure({"convert", file, target}, file, c.words, "ERR_FILE_FORMAT, -9");
    }

    // A width that PBM rows hold but grey and colour rows do not: the same
    // words, for the target, before anything is loaded or converted.
    std::string bilevel = folder.file("bilevel.pbm");
    // At 1 bit per pixel a row takes 125000000 bytes, well below the row limit. With no rows at
    // all, the small file is complete.
    writeBytes(bilevel, "P1 999999999 0\n");
    // The failure names the target, since the input is sound and the form asked for is what cannot
    // hold such a row.
    expectFailure({"convert", "--format", "p5", bilevel, target}, target,
                  "999999999 x 8 bits per row is 999999999 bytes, above the 536870908 limit", "ERR_FILE_FORMAT, -9");
    // 999999999 x 3 = 2999999997 is above the largest signed 32-bit number, so the message is
    // right only if the product is formed in a wider type.
    expectFailure({"convert", "--format", "p6", bilevel, target}, target,
                  "999999999 x 24 bits per row is 2999999997 bytes, above the 536870908 limit", "ERR_FILE_FORMAT, -9");
    EXPECT_EQ(pnmkit({"check", bilevel}).out, bilevel + ": ok, P1 999999999 x 0\n");
}

TEST_F(Cli, AnEmptyFileNameIsAnsweredAlikeByEveryCommand) {
    const std::string line = "(no name): no file name given (ERR_NO_FILENAME, -8)\n";
    // The empty name takes the place of an input, an output and the output folder in turn, and the
    // answer must not differ between them.
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"info", ""}, {"convert", good, ""}, {"convert", "", target}, {"convert", "--out-dir", "", good}}) {
        RunResult result = pnmkit(arguments);
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.err, line);
    }
    // Checked apart from the others because this command puts the same line on stdout.
    RunResult check = pnmkit({"check", ""});
    EXPECT_EQ(check.exitStatus, 1);
    EXPECT_EQ(check.out, line);
    EXPECT_EQ(readBytes(target), kept);
}

TEST_F(Cli, CheckLoadsEachFileAndSaysOkOrWhyNot) {
    std::string grey = folder.file("grey.pgm"), cut = folder.file("cut.ppm");
    writeBytes(grey, "P2 2 1 255\n0 255\n");
    // 640 x 480 x 3 = 921600 bytes are asked for and 17 are there.
    writeBytes(cut, "P6 640 480 255\n" + std::string(17, '\0'));
    const std::string failure =
        cut + ": cut short: a 640 x 480 P6 needs 921600 bytes of pixel data, the file holds 17 (ERR_FILE_FORMAT, -9)\n";
    // The damaged file stands between two good ones, so the last line appears only if the command
    // goes on after a failure.
    RunResult all = pnmkit({"check", good, cut, grey});
    EXPECT_EQ(all.exitStatus, 1);
    EXPECT_EQ(all.out, good + ": ok, P6 5 x 3\n" + failure + grey + ": ok, P2 2 x 1\n");
    EXPECT_EQ(all.err, "");
    RunResult quiet = pnmkit({"check", "--quiet", good, cut, grey});
    EXPECT_EQ(quiet.exitStatus, 1);
    // Quiet drops the "ok" lines but neither the failures nor the exit status.
    EXPECT_EQ(quiet.out, failure);
    RunResult fine = pnmkit({"check", "-q", good, grey});
    EXPECT_EQ(fine.exitStatus, 0);
    EXPECT_EQ(fine.out, "");
}

// On Linux a directory can be opened for reading and fails only when read, yet it is expected to
// count as a failed open. The memory file opens too, but its first read is at address 0, which is
// normally not mapped, and that gives the I/O error.
TEST_F(Cli, TheOperatingSystemsRefusalsGetTheirOwnWords) {
    std::string missing = folder.file("missing.ppm"), dir = folder.file("dir.ppm");
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    expectFailure({"convert", missing, target}, missing, "no such file", "ERR_FILE_OPEN, -10");
    expectFailure({"convert", dir, target}, dir, "is a directory", "ERR_FILE_OPEN, -10");
    // A file whose every read fails, whoever runs the test.
    if (readFailsWithEio("/proc/self/mem"))
        expectFailure({"convert", "/proc/self/mem", target}, "/proc/self/mem", "cannot read: input/output error",
                      "ERR_FILE_READ, -7");
}

TEST_F(Cli, AnUnreadableFileIsReportedAsSuch) {
    if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not bind root";
    std::string secret = folder.file("secret.ppm");
    // A copy of a valid image, so the permission bits are the one thing that can make the
    // conversion fail.
    fs::copy_file(good, secret);
    ASSERT_EQ(::chmod(secret.c_str(), 0), 0);
    expectFailure({"convert", secret, target}, secret, "permission denied", "ERR_FILE_OPEN, -10");
}

TEST_F(Cli, TargetsThatCannotBeWrittenLeaveEverythingAsItWas) {
    ASSERT_EQ(::mkdir(folder.file("dir").c_str(), 0700), 0);
    ASSERT_EQ(::mkfifo(folder.file("fifo").c_str(), 0600), 0);
    struct Case {
        std::string target, words;
    };
    const Case cases[] = {
        {folder.file("missing/out.ppm"), "the directory " + folder.file("missing") + " does not exist"},
        {folder.file("good.ppm/out.ppm"), "not a directory"},  // a path through a regular file: not writable even by root
        {folder.file("dir"), "is a directory"},
        {folder.file("fifo"), "is a FIFO, not a regular file"},
    };
    // None of these targets is the file from SetUp, but expectFailure still checks that this file
    // and the folder's listing are unchanged.
    for (const Case& c : cases) expectFailure({"convert", good, c.target}, c.target, c.words, "ERR_FILE_OPEN, -10");
}

TEST_F(Cli, ATargetWithoutWritePermissionIsLeftAsItWas) {
    if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not bind root";
    ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
    expectFailure({"convert", good, target}, target, "permission denied", "ERR_FILE_OPEN, -10");
    // The target is made writable again before the folder is locked, so that the second refusal
    // can come from the folder alone.
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    ASSERT_EQ(::chmod(folder.path().c_str(), 0555), 0);
    expectFailure({"convert", good, target}, target, "permission denied", "ERR_FILE_OPEN, -10");
    // Entries cannot be removed from a folder without write permission, so it is given back before
    // the fixture cleans up.
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
}

TEST_F(Cli, AWriteThatFailsLateStillFailsTheWholeSave) {
    // A file-size limit stands in for a full disk. The small file is written
    // only when it is closed, which the module does not check; the large one
    // fails while its rows are written.
    std::string small = folder.file("small.pgm"), large = folder.file("large.ppm");
    host::saveImage(plugin(), *colourImage(200, 100), host::PNM_FORMATS[4], small);  // 20 kB, within one buffer
    host::saveImage(plugin(), *colourImage(200, 200), host::PNM_FORMATS[5], large);  // 120 kB
    for (const std::string& source : {small, large}) {
        auto before = folder.names();
        // The limit of 8000 bytes is below both outputs. Crossing it also raises SIGXFSZ, which
        // ends a process by default, so exit status 1 with a message shows that the tool outlives
        // the signal and handles the failed write.
        RunResult result = run({"prlimit", "--fsize=8000", PNMKIT_PATH, "convert", source, target});
        EXPECT_EQ(result.exitStatus, 1) << source;
        EXPECT_EQ(result.err, target + ": cannot write: file too large (ERR_FILE_WRITE, -5)\n");
        EXPECT_EQ(readBytes(target), kept);
        EXPECT_EQ(folder.names(), before);
    }
}

// Status 2 is for a command line that makes no sense, status 1 for a sensible one that failed on
// its files. Scripts can tell the two apart, so a new error has to be put on the right side.
TEST_F(Cli, UsageErrorsExitWithStatusTwo) {
    struct Case {
        std::vector<std::string> arguments;
        std::string words;
    };
    const Case cases[] = {
        {{}, "pnmkit: no command given"},
        {{"resize", good}, "pnmkit: unknown command resize"},
        {{"--verbose", "info", good}, "pnmkit: unknown option --verbose"},
        {{"info"}, "pnmkit info: no file given"},
        {{"info", "--deep", good}, "pnmkit info: unknown option --deep"},
        {{"convert", good}, "pnmkit convert: expected IN and OUT"},
        {{"convert", good, target, "third"}, "pnmkit convert: expected IN and OUT"},
        {{"convert", "--format", "p7", good, target}, "pnmkit convert: unknown form p7"},
        {{"convert", "--format=pnm", good, target}, "pnmkit convert: unknown form pnm"},
        {{"convert", good, target, "--format"}, "pnmkit convert: --format needs a value"},
        {{"convert", "--jobs", "2", good, target}, "pnmkit convert: --jobs needs --out-dir"},
        {{"convert", "--out-dir", folder.file("out")}, "pnmkit convert: no input given"},
        {{"check"}, "pnmkit check: no file given"},
        {{"demo", "extra"}, "pnmkit demo: takes no operands"},
        {{"--filter"}, "pnmkit: --filter needs a value"},
    };
    for (const Case& c : cases) {
        RunResult result = pnmkit(c.arguments);
        EXPECT_EQ(result.exitStatus, 2) << c.words;
        // Only the start is compared, because a pointer to the matching help text follows on the
        // same line.
        EXPECT_TRUE(result.err.starts_with(c.words)) << result.err;
        EXPECT_EQ(lineCount(result.err), 1u) << result.err;
    }
    EXPECT_EQ(readBytes(target), kept);
}

TEST_F(Cli, UnknownCommandsAndHelpTopicsAreUsageErrorsWithTheNearestCommand) {
    struct Case {
        std::vector<std::string> arguments;
        std::string err;
    };
    // A suggestion appears for a near miss, such as a dropped letter in "cnvert" or two swapped in
    // "ifno". "resize" is close to no command and gets none. The pointer at the end names the help
    // of the command that was being read when the error was found.
    const Case cases[] = {
        {{"cnvert", good, target}, "pnmkit: unknown command cnvert; did you mean convert? (see pnmkit --help)\n"},
        {{"ifno", good}, "pnmkit: unknown command ifno; did you mean info? (see pnmkit --help)\n"},
        {{"resize", good}, "pnmkit: unknown command resize (see pnmkit --help)\n"},
        {{"help", "nosuch"}, "pnmkit help: unknown command nosuch (see pnmkit help --help)\n"},
        {{"help", "chek"}, "pnmkit help: unknown command chek; did you mean check? (see pnmkit help --help)\n"},
        {{"info", "--filter"}, "pnmkit info: --filter needs a value (see pnmkit info --help)\n"},
        {{"info", "--json=maybe", good}, "pnmkit info: --json takes no value, not maybe (see pnmkit info --help)\n"},
    };
    for (const Case& c : cases) {
        RunResult result = pnmkit(c.arguments);
        EXPECT_EQ(result.exitStatus, 2) << c.err;
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.out, "");
    }
    EXPECT_FALSE(fs::exists(folder.file("out")));
}

TEST_F(Cli, OptionsTakeTheirValuesEitherWayAndMayFollowTheOperands) {
    // Each line converts good.ppm to P2 text, which the reference names.
    std::string reference = folder.file("reference.pgm");
    ASSERT_EQ(pnmkit({"convert", "--format", "p2", good, reference}).exitStatus, 0);
    std::string out = folder.file("out.pgm");
    // The third line reaches P2 by another road: it asks for binary p5 and --plain turns that into
    // the text form. The last two place --filter before the command, once with its value as a
    // separate word and once joined by "=".
    const std::vector<std::string> lines[] = {
        {"convert", "--format=p2", good, out},
        {"convert", good, out, "--format", "p2"},
        {"convert", good, "--format", "p5", "--plain", out},
        {"convert", "--format", "p3", "--format", "p2", good, out},  // the last value counts
        {"--filter", PNMFILTER_PLUGIN_PATH, "convert", good, out, "--format=p2"},
        {"convert", "--filter=" PNMFILTER_PLUGIN_PATH, "--format", "p2", "--", good, out},
    };
    for (const auto& line : lines) {
        // The output of the previous line would satisfy the comparison even if this run wrote
        // nothing, so it is removed first.
        fs::remove(out);
        RunResult result = pnmkit(line);
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        EXPECT_EQ(readBytes(out), readBytes(reference));
    }
    // After "--" a word that looks like an option is a file.
    RunResult dashed = pnmkit({"info", "--", "--json"});
    EXPECT_EQ(dashed.exitStatus, 1);
    EXPECT_EQ(dashed.err, "--json: no such file or directory (ERR_FILE_OPEN, -10)\n");
    // Short flags group.
    RunResult quiet = pnmkit({"check", good, "-q"});
    EXPECT_EQ(quiet.exitStatus, 0);
    EXPECT_EQ(quiet.out, "");
}

TEST_F(Cli, AFullStandardOutputFailsTheCommand) {
    for (const std::string& line : {std::string("--help"), "info " + quote(good)}) {
        // Every write to /dev/full fails for lack of space. A tool that did not check its own
        // output would still exit with 0 here.
        RunResult result = shell(quote(PNMKIT_PATH) + " " + line + " > /dev/full");
        EXPECT_EQ(result.exitStatus, 1) << line;
        EXPECT_EQ(result.err, "(standard output): cannot write: no space left on the device (ERR_FILE_WRITE, -5)\n");
    }
}

TEST_F(Cli, HelpTextsGroupTheOptionsOfEachCommand) {
    std::string convert = pnmkit({"convert", "--help"}).out;
    // The strings that start with a newline tie a heading to the start of a line and to the first
    // option below it, so moving that option to another group fails the test.
    for (const char* heading : {"\nThe form written:\n  --format FORM", "\nA batch:\n  --out-dir DIR", "--scale",
                                "\nCommon options:\n  --filter PATH"})
        EXPECT_NE(convert.find(heading), std::string::npos) << heading;
    // Both ways of asking have to give the same text, which lets the other tests use either.
    EXPECT_EQ(pnmkit({"help", "convert"}).out, convert);
    std::string tool = pnmkit({"--help"}).out;
    EXPECT_NE(tool.find("\nCommands:\n  info [--json] FILE..."), std::string::npos) << tool;
    EXPECT_NE(tool.find("\nOptions:\n  --filter PATH"), std::string::npos) << tool;
}

TEST_F(Cli, ScaleWritesAMaximumOf255WhateverTheInputsMaximum) {
    std::string dark = folder.file("dark.pgm"), out = folder.file("scaled.pgm");
    // The samples are appended one at a time because a zero byte inside the literal would end the
    // string there.
    writeBytes(dark, std::string("P5 3 1 15\n") + '\x00' + '\x05' + '\x0f');
    ASSERT_EQ(pnmkit({"convert", "--scale", "--format", "p2", dark, out}).exitStatus, 0);
    // Scaling multiplies by 255 / 15 = 17, so the samples 0, 5 and 15 become 0, 85 and 255.
    EXPECT_NE(readBytes(out).find("255\n0 85 255"), std::string::npos) << readBytes(out);
    ASSERT_EQ(pnmkit({"convert", "--format", "p2", dark, out}).exitStatus, 0);
    // Without --scale the samples stay as they are and the maximum is kept, written with three
    // digits as 015.
    EXPECT_NE(readBytes(out).find("015\n0 5 15"), std::string::npos) << readBytes(out);
    // The leading zero must not make the number octal: 015 reads back as 15, not 13.
    EXPECT_NE(pnmkit({"info", "--json", out}).out.find("\"maxval\": 15,"), std::string::npos);
    // A batch scales every file alike.
    std::string directory = folder.file("batch");
    ASSERT_EQ(pnmkit({"convert", "--scale", "--format", "p2", "--out-dir", directory, dark}).exitStatus, 0);
    EXPECT_NE(readBytes(directory + "/dark.pgm").find("255\n0 85 255"), std::string::npos)
        << readBytes(directory + "/dark.pgm");
}

TEST_F(Cli, InfoJsonStaysValidForNamesThatAreNotUtf8) {
    std::string odd = folder.file("odd\xff\xfe\x01.ppm");
    fs::copy_file(good, odd);
    RunResult result = pnmkit({"info", "--json", odd});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    // JSON text has to be valid Unicode, so the bytes ff and fe each become the replacement
    // character U+FFFD, which is ef bf bd in UTF-8. The byte 01 is valid but a control character,
    // so it is written as an escape.
    EXPECT_TRUE(result.out.starts_with("{\"file\": \"" + folder.file("odd\xef\xbf\xbd\xef\xbf\xbd\\u0001.ppm") +
                                       "\", \"ok\": true, \"status\": 1, \"magic\": \"P6\""))
        << result.out;
    EXPECT_EQ(lineCount(result.out), 1u);
}

TEST_F(Cli, HelpForTheToolAndEachCommand) {
    const std::vector<std::string> asks[] = {{"--help"},          {"-h"},           {"help"},
                                             {"info", "--help"},  {"check", "--help"}, {"convert", "--help"},
                                             {"demo", "--help"},  {"help", "convert"}};
    for (const auto& ask : asks) {
        RunResult result = pnmkit(ask);
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_TRUE(result.out.starts_with("usage: pnmkit")) << result.out;
        // Help that was asked for is a result and belongs on stdout. Usage errors are the ones
        // that go to stderr.
        EXPECT_EQ(result.err, "");
    }
    EXPECT_NE(pnmkit({"convert", "--help"}).out.find("--format FORM"), std::string::npos);
}

// The words of a manual page without its markup: macro names, font
// changes, escapes, and every run of white space as one space.
std::string manualText(const std::string& roff) {
    std::string text;
    std::istringstream lines(roff);
    for (std::string line; std::getline(lines, line);) {
        // Lines that start with .\" are roff comments and never reach the reader.
        if (line.starts_with(".\\\"")) continue;
        if (line.starts_with(".")) {
            // Keeps the arguments of a macro and drops its name, so .SH "PNMKIT INFO" leaves
            // PNMKIT INFO once the quotes are erased. A macro without arguments leaves an empty
            // line.
            line = line.find(' ') == std::string::npos ? "" : line.substr(line.find(' ') + 1);
            // Quotes are removed from macro lines only, where they group arguments. In running
            // text they are part of the words.
            std::erase(line, '"');
        }
        text += line + "\n";
    }
    text = std::regex_replace(text, std::regex(R"(\\f[BIR]|\\[,/&])"), "");
    // An escaped hyphen becomes a plain one, so \-\-format matches the --format of the help text.
    text = std::regex_replace(text, std::regex(R"(\\-)"), "-");
    // This has to come last, since the steps before it leave empty lines and line breaks that must
    // fold into single spaces.
    return std::regex_replace(text, std::regex(R"(\s+)"), " ");
}

TEST_F(Cli, TheManualPageIsMadeFromEveryHelpText) {
    const std::string page = PNMKIT_MANUAL_PAGE;
    std::string roff = readBytes(page);
    ASSERT_FALSE(roff.empty()) << page;
    EXPECT_NE(roff.find("generated by help2man"), std::string::npos) << "the page is not the generated one";
    std::string text = manualText(roff);
    std::vector<std::string> helps{pnmkit({"--help"}).out};
    for (std::string command : {"info", "check", "convert", "demo", "version"}) {
        // The help is fetched before the next step, which turns the name into capitals in place.
        // The tool would not know the command in that spelling.
        helps.push_back(pnmkit({command, "--help"}).out);
        std::transform(command.begin(), command.end(), command.begin(), [](char c) { return char(std::toupper(c)); });
        EXPECT_NE(roff.find(".SH \"PNMKIT " + command + "\""), std::string::npos) << command;
    }
    // Each paragraph of each help (a usage line, a description, a group
    // heading, an option with its words) as it is, apart from spacing.
    const std::regex breaks("\n\n|\n(?=  -)|:\n");
    for (const std::string& help : helps) {
        // The page does not carry the word "usage: ", so it is taken off. $1 puts back the newline
        // that the pattern consumed, which the cuts below depend on.
        std::string plain = std::regex_replace(help, std::regex("(^|\n)usage: "), "$1");
        // The index -1 asks for the text between the matches, not for the matches.
        std::vector<std::string> paragraphs(std::sregex_token_iterator(plain.begin(), plain.end(), breaks, -1),
                                            std::sregex_token_iterator());
        for (const std::string& paragraph : paragraphs) {
            // White space is folded just as manualText does it. Otherwise a help text wrapped at
            // another column than the page would not be found.
            std::string words = std::regex_replace(paragraph, std::regex(R"(\s+)"), " ");
            words = std::regex_replace(words, std::regex("^ | $"), "");
            // An empty string is found in any text, so testing it would prove nothing.
            if (!words.empty()) {
                EXPECT_NE(text.find(words), std::string::npos) << words;
            }
        }
    }
    // These are looked up in the raw page, where hyphens are still escaped, hence the backslashes.
    for (const char* more : {"PNMKIT_FILTER", "\\-\\-version", "\\-\\-filter", "\\-\\-scale", "maxval"})
        EXPECT_NE(roff.find(more), std::string::npos) << more;
    // Status 77 means that groff is not installed, and the exit status is then not judged. With -z
    // groff formats without printing, and -ww turns on all its warnings.
    RunResult lint = shell("command -v groff >/dev/null || exit 77; groff -man -ww -z " + quote(page));
    if (lint.exitStatus != 77) {
        EXPECT_EQ(lint.exitStatus, 0) << lint.err;
    }
    // A warning does not change groff's exit status, so the check that stderr is empty is what
    // catches it.
    EXPECT_EQ(lint.err, "");
}

TEST_F(Cli, AnotherFilterCanBeNamedAndABrokenOneIsRefused) {
    // The image is valid, so the refusal can only concern the module, and the error line names the
    // module instead of the image.
    RunResult lacking = pnmkit({"--filter", FAKE_FILTER_WITHOUT_SAVE_PATH, "info", good});
    EXPECT_EQ(lacking.exitStatus, 1);
    EXPECT_EQ(lacking.err, std::string(FAKE_FILTER_WITHOUT_SAVE_PATH) +
                               ": not a filter module: it lacks the export fltSave (ERR_FILE_FORMAT, -9)\n");
    RunResult missing = pnmkit({"info", "--filter", folder.file("none.so"), good});
    EXPECT_EQ(missing.exitStatus, 1);
    EXPECT_NE(missing.err.find("cannot load the filter module"), std::string::npos) << missing.err;
    RunResult named = pnmkit({"info", "--filter=" PNMFILTER_PLUGIN_PATH, good});
    EXPECT_EQ(named.exitStatus, 0) << named.err;
}

TEST_F(Cli, DemoWritesAndChecksAllSixForms) {
    std::string out = folder.file("demo");
    RunResult result = pnmkit({"demo", "--out", out});
    ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;
    EXPECT_EQ(result.err, "");
    for (const auto& format : host::PNM_FORMATS) {
        std::string file = "demo-" + std::string(format.name) + "." + std::string(format.extension);
        EXPECT_TRUE(fs::is_regular_file(fs::path(out) / file)) << file;
        auto line = result.out.find(std::string(format.magic) + "    " + file);
        ASSERT_NE(line, std::string::npos) << result.out;
        // The row is cut out up to its newline, so that the words looked for below cannot be found
        // in the row of another form.
        std::string row = result.out.substr(line, result.out.find('\n', line) - line);
        EXPECT_NE(row.find(" ok "), std::string::npos) << row;
        // The demo image is 61 x 41, which makes 2501 pixels, and all of them have to match.
        EXPECT_NE(row.find("2501 of 2501 as saved"), std::string::npos) << row;
    }
    EXPECT_NE(result.out.find("P6 107, 61 x 41, 24 bits"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("All six forms were written"), std::string::npos);
    EXPECT_NE(result.out.find("The files are kept in " + out + ".\n"), std::string::npos) << result.out;
    EXPECT_EQ(fs::path(out).filename(), "demo");
    // Six entries, one for each form, leave no room for a temporary file or a stray output.
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 6);
}

}  // namespace
