// pnmkit convert --out-dir: many files at once into one directory, each as
// the single conversion would write it; failures and refusals.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "host/lib/batch.h"
#include "host/lib/depth.h"
#include "host/lib/formats.h"
#include "host/lib/image_io.h"
#include "host/tests/support/test_support.h"

namespace {

using namespace hosttest;

// Names in a directory, sorted; none when it does not exist.
std::vector<std::string> namesIn(const std::string& directory) {
    // A directory that cannot be opened sets the error code instead of throwing, and the iterator
    // then starts at its end, so the result is empty.
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(directory, error)) names.push_back(entry.path().filename().string());
    // Directory order is unspecified; sorting lets the tests compare the result with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// Counts newline characters, so a last line without one is not counted: a count of 1 means one
// finished line.
size_t lineCount(const std::string& text) {
    return size_t(std::count(text.begin(), text.end(), '\n'));
}

class Batch : public ::testing::Test {
protected:
    // Must stay declared before in and out, whose initialisers call folder.file.
    TempFolder folder;
    std::string in = folder.file("in"), out = folder.file("out");

    // Makes the input directory but not the output one: the tests take the presence of out as the
    // sign that a batch has started.
    void SetUp() override { fs::create_directory(in); }

    // A 9 x 5 image in the form (PBM rows end inside a byte).
    std::string source(const std::string& name, const char* form) {
        // The result of formatByName is dereferenced unchecked, so form must be a name it knows.
        const host::PnmFormat& format = *host::formatByName(form);
        auto image = colourImage(9, 5);
        // A 24-bit form needs no conversion; null then stands for the colour image itself, which
        // is what gets saved below.
        auto converted = format.bitsPerPixel == 24 ? nullptr : host::convertDepth(*image, format.bitsPerPixel);
        std::string path = (fs::path(in) / name).string();
        host::saveImage(plugin(), converted ? *converted : *image, format, path);
        return path;
    }
};

// Runs the six inputs as one batch, then converts each of them alone with the same options and
// compares the two files byte for byte.
TEST_F(Batch, ConvertsEveryInputIntoTheDirectoryAsTheSingleConversionWould) {
    // The names differ in kind on purpose: matching extensions, none at all (d), one in capitals
    // (e.PGM) and the general .pnm.
    std::vector<std::string> inputs{source("a.ppm", "p6"), source("b.pgm", "p5"), source("c.pbm", "p4"),
                                    source("d", "p3"), source("e.PGM", "p2"), source("f.pnm", "p1")};
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> names;  // of the targets, in the order of the inputs
    };
    // The form written decides the extension, whatever the input was called: d holds P3 and
    // becomes d.ppm, e.PGM holds P2 and becomes e.pgm, f.pnm holds P1 and becomes f.pbm. With
    // --plain the encoding changes but the extension does not.
    const Case cases[] = {
        {{}, {"a.ppm", "b.pgm", "c.pbm", "d.ppm", "e.pgm", "f.pbm"}},
        {{"--format", "p5"}, {"a.pgm", "b.pgm", "c.pgm", "d.pgm", "e.pgm", "f.pgm"}},
        {{"--plain"}, {"a.ppm", "b.pgm", "c.pbm", "d.ppm", "e.pgm", "f.pbm"}},
        {{"--format=ppm", "--plain", "--jobs", "1"}, {"a.ppm", "b.ppm", "c.ppm", "d.ppm", "e.ppm", "f.ppm"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.options));
        // Targets left by the case before would show up in the list of names compared below.
        fs::remove_all(out);
        std::vector<std::string> arguments{"convert", "--jobs", "3"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.insert(arguments.end(), {"--out-dir", out});
        arguments.insert(arguments.end(), inputs.begin(), inputs.end());
        RunResult result = pnmkit(arguments);
        ASSERT_EQ(result.exitStatus, 0) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(result.out.starts_with("converted 6 of 6 files into " + out + " (")) << result.out;
        EXPECT_EQ(lineCount(result.out), 1u);
        // The names stand in the order of the inputs, which the loop below relies on, so a copy is
        // sorted to match namesIn.
        std::vector<std::string> expected = c.names;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(namesIn(out), expected);
        for (size_t i = 0; i < inputs.size(); ++i) {
            // Keeps the extension of the batch target, because a single conversion without
            // --format picks its type from the extension of the target.
            std::string single = folder.file("single-" + c.names[i]);
            std::vector<std::string> alone{"convert"};
            // Leaves out --jobs and its value for the single conversion. Matching the bare text
            // "1" works while no other option in the table has that value.
            for (const auto& option : c.options)
                if (option != "--jobs" && option != "1") alone.push_back(option);
            alone.insert(alone.end(), {inputs[i], single});
            ASSERT_EQ(pnmkit(alone).exitStatus, 0);
            EXPECT_EQ(readBytes((fs::path(out) / c.names[i]).string()), readBytes(single)) << c.names[i];
        }
    }
}

// The damaged input comes first and the missing one last, so the good file has a failure on both
// sides of it.
TEST_F(Batch, EachFailureIsOneLineAndTheOtherFilesStayConverted) {
    std::string good = source("good.ppm", "p6"), cut = folder.file("in/cut.ppm"), missing = folder.file("in/none.ppm");
    // The header promises 4 x 4 pixels of 3 bytes, 48 in all, and ten digits follow: the two
    // numbers in the message expected below.
    writeBytes(cut, "P6 4 4 255\n0123456789");
    // Once in the input's own form and once with a change of depth; the failures must read the
    // same either way.
    for (const auto& form : std::vector<std::vector<std::string>>{{}, {"--format", "p5"}}) {
        fs::remove_all(out);
        std::vector<std::string> arguments{"convert"};
        arguments.insert(arguments.end(), form.begin(), form.end());
        arguments.insert(arguments.end(), {"--out-dir", out, cut, good, missing});
        RunResult result = pnmkit(arguments);
        EXPECT_EQ(result.exitStatus, 1);
        // One line for each of the two failures. The searches below look anywhere in the text, so
        // the order of the lines is left open.
        EXPECT_EQ(lineCount(result.err), 2u) << result.err;
        EXPECT_NE(result.err.find(cut + ": cut short: a 4 x 4 P6 needs 48 bytes of pixel data, the file holds 10 "
                                        "(ERR_FILE_FORMAT, -9)\n"),
                  std::string::npos)
            << result.err;
        EXPECT_NE(result.err.find(missing + ": no such file or directory (ERR_FILE_OPEN, -10)\n"), std::string::npos)
            << result.err;
        // The summary goes to standard output even though the exit status is 1.
        EXPECT_TRUE(result.out.starts_with("converted 1 of 3 files into " + out)) << result.out;
        EXPECT_TRUE(result.out.ends_with("; 2 failed\n")) << result.out;
        // The exact list also shows that neither failed input left a partial or temporary file in
        // the directory.
        EXPECT_EQ(namesIn(out), std::vector<std::string>{form.empty() ? "good.ppm" : "good.pgm"});
    }
}

// Exit status 2 marks a batch refused as a whole, against 1 for one in which files or the
// directory failed. Each case also checks that nothing was created.
TEST_F(Batch, ABatchThatCannotRunAsAskedStopsBeforeItStarts) {
    std::string a = source("a.ppm", "p6"), aGrey = source("a.pgm", "p5"), other = source("other.pgm", "p5");
    fs::create_directory(folder.file("in/sub"));
    // Same file name as a in another directory, so both would get the same target.
    std::string subA = folder.file("in/sub/a.ppm");
    fs::copy_file(a, subA);
    std::string fifo = folder.file("in/fifo.ppm");
    // Nothing writes to this FIFO, so an ordinary open for reading would block: the refusal has to
    // come before the input is opened.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A target that is already a link to another input.
    std::string linked = folder.file("linked");
    fs::create_directory(linked);
    // With --format p5 the target of a.ppm is linked/a.pgm, and writing through that link would
    // reach other.pgm, which is an input too.
    fs::create_symlink(other, folder.file("linked/a.pgm"));

    struct Case {
        std::vector<std::string> arguments;
        std::string words;
    };
    const Case cases[] = {
        {{"--format", "p5", "--out-dir", out, a, subA}, a + " and " + subA + " would both be converted into " + out + "/a.pgm"},
        {{"--format", "p5", "--out-dir", out, a, aGrey}, "would both be converted into " + out + "/a.pgm"},
        {{"--out-dir", out, a, a}, "would both be converted into " + out + "/a.ppm"},
        {{"--out-dir", in, a}, a + " would be converted onto itself"},
        {{"--format", "p5", "--out-dir", linked, other, a}, "converting " + a + " would replace the input " + other},
        {{"--out-dir", out, a, "-"}, "standard input (-) has no file name to name its target after"},
        {{"--out-dir", out, fifo}, fifo + ": is a FIFO, which can be read only once"},
        {{"--jobs", "0", "--out-dir", out, a}, "--jobs takes a number from 1 to 4096, not 0"},
        {{"--jobs", "2x", "--out-dir", out, a}, "--jobs takes a number from 1 to 4096, not 2x"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments{"convert"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        // Taken anew for each case, since one of them names the input directory itself as the
        // output.
        auto before = namesIn(in);
        RunResult result = pnmkit(arguments);
        EXPECT_EQ(result.exitStatus, 2) << c.words;
        EXPECT_TRUE(result.err.starts_with("pnmkit convert: ")) << result.err;
        EXPECT_NE(result.err.find(c.words), std::string::npos) << result.err;
        EXPECT_EQ(lineCount(result.err), 1u) << result.err;
        // Holds as long as no earlier run has made out, so the successful batch has to stay after
        // this loop.
        EXPECT_FALSE(fs::exists(out)) << "the batch started: " << c.words;
        EXPECT_EQ(namesIn(in), before);
        EXPECT_EQ(namesIn(linked), std::vector<std::string>{"a.pgm"});
    }
    // Inputs of one name in different forms keep their own extensions apart.
    RunResult apart = pnmkit({"convert", "--out-dir", out, a, aGrey});
    EXPECT_EQ(apart.exitStatus, 0) << apart.err;
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(namesIn(out), (std::vector<std::string>{"a.pgm", "a.ppm"}));
}

// The directory fails the batch with status 1, not the 2 of a refused request.
TEST_F(Batch, ADirectoryThatCannotBeMadeFailsItWithNothingConverted) {
    std::string a = source("a.ppm", "p6"), file = folder.file("file");
    writeBytes(file, "x");
    // The folder never holds "nothing", so the link leads nowhere.
    fs::create_symlink(folder.file("nothing"), folder.file("dangling"));
    struct Case {
        std::string directory, words;
    };
    const Case cases[] = {
        {file, "is not a directory"},
        {folder.file("file/sub"), "cannot make the directory: a part of the path is not a directory"},
        {folder.file("dangling"), "is a symbolic link to nothing"},
    };
    for (const Case& c : cases) {
        RunResult result = pnmkit({"convert", "--out-dir", c.directory, a});
        EXPECT_EQ(result.exitStatus, 1);
        // Compares the whole of standard error: the directory is reported once, and no line about
        // the input follows.
        EXPECT_EQ(result.err, c.directory + ": " + c.words + " (ERR_FILE_OPEN, -10)\n");
        EXPECT_EQ(result.out, "");
    }
    EXPECT_EQ(readBytes(file), "x");
}

TEST(BatchTargetName, TakesTheInputsNameWithTheExtensionOfTheForm) {
    struct Case {
        const char* input;
        const char* form;
        const char* name;
    };
    // A known extension is replaced in any case of letters, and just the last one: a.b.pnm gives
    // a.b.ppm. An unknown one is kept and added to, as in picture.jpg.ppm. A name that is nothing
    // but .pgm counts as a stem and gives .pgm.pgm.
    const Case cases[] = {
        {"photo.ppm", "p5", "photo.pgm"},    {"dir/scan.PBM", "p1", "scan.pbm"}, {"a.b.pnm", "p6", "a.b.ppm"},
        {"noext", "p4", "noext.pbm"},        {"picture.jpg", "p3", "picture.jpg.ppm"},
        {".pgm", "p5", ".pgm.pgm"},          {"/dev/fd/63", "p2", "63.pgm"},
    };
    for (const Case& c : cases) EXPECT_EQ(pnmhost::batchTargetName(c.input, host::formatByName(c.form)->form()), c.name);
}

}  // namespace
