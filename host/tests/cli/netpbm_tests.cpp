// Netpbm's own tools as the oracle: they read every file pnmkit writes, and
// pnmkit reads the files they write with the same pixels.
#include <gtest/gtest.h>

#include "host/lib/image_io.h"
#include "host/tests/support/test_support.h"

namespace {

using namespace hosttest;

// Base of the comparisons with Netpbm. A skip in SetUp keeps the test body from running, so the
// tests need not check for the tools themselves.
class Netpbm : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveNetpbm()) GTEST_SKIP() << "Netpbm's tools are not installed";
    }
    TempFolder folder;

    // Netpbm's reading of a file, as plain PNM.
    Samples netpbmReads(const std::string& file, const std::string& tool = "pnmtoplainpnm") {
        RunResult result = shell(tool + " " + quote(file));
        // An EXPECT rather than an ASSERT, because the ASSERT macros return without a value and
        // this function must return Samples. After a failure the output is still parsed, and the
        // message gives the tool's own error.
        EXPECT_EQ(result.exitStatus, 0) << tool << " " << file << ": " << result.err;
        return parsePlain(result.out);
    }
};

TEST_F(Netpbm, ReadsEveryFormPnmkitWritesWithTheSameSizeAndSamples) {
    std::string source = folder.file("source.ppm");
    // One colour image serves as the source of all six forms, so grey and bitmap targets include a
    // reduction by pnmkit. A width of 29 is no multiple of 8: a raw PBM row takes 4 bytes, the
    // last with 3 bits of padding that must not be read as pixels.
    host::saveImage(plugin(), *colourImage(29, 11), host::PNM_FORMATS[5], source);
    // Kept in the order of PNM_FORMATS, the three plain forms before the three raw ones, since the
    // loop pairs them by index. The bitmap entries have no maxval.
    const char* expectedDescription[] = {"PBM plain, 29 by 11", "PGM plain, 29 by 11  maxval 255",
                               "PPM plain, 29 by 11  maxval 255", "PBM raw, 29 by 11",
                               "PGM raw, 29 by 11  maxval 255", "PPM raw, 29 by 11  maxval 255"};
    for (size_t i = 0; i < host::PNM_FORMATS.size(); ++i) {
        const auto& format = host::PNM_FORMATS[i];
        std::string target = folder.file("out-" + std::string(format.name) + "." + std::string(format.extension));
        RunResult converted = pnmkit({"convert", "--format", std::string(format.name), source, target});
        ASSERT_EQ(converted.exitStatus, 0) << converted.err;
        RunResult description = shell("pamfile " + quote(target));
        EXPECT_EQ(description.exitStatus, 0) << description.err;
        EXPECT_NE(description.out.find(expectedDescription[i]), std::string::npos) << description.out;
        // The target is read back twice, by pnmkit's own loader and by Netpbm, and the two
        // readings must agree. A writer and a reader of pnmkit sharing one mistake would not pass.
        Samples ours = samplesOf(*host::loadImage(plugin(), target));
        EXPECT_EQ(netpbmReads(target, "pamtopnm -plain"), ours) << format.magic;
    }
}

TEST_F(Netpbm, FilesNetpbmWritesLoadWithTheirPixels) {
    struct Case {
        std::string name, command;
        // The code pnmkit reports for the raw form. The plain form of the same kind is one lower,
        // so 105 for raw grey becomes 104 for its ASCII copy.
        int32_t formatCode;
    };
    const Case made[] = {
        {"checker.pbm", "pbmmake -g 13 7", 103},
        {"ramp.pgm", "pgmramp -lr 17 5", 105},
        {"ramp15.pgm", "pgmramp -maxval 15 -diagonal 9 4", 105},
        {"gingham.ppm", "ppmpat -g2 19 6", 107},
    };
    // Four made files and their plain copies give eight cases, so the loader is tried on both
    // encodings of the same pixels.
    std::vector<Case> cases;
    for (const Case& c : made) {
        ASSERT_EQ(shell(c.command + " > " + quote(folder.file(c.name))).exitStatus, 0) << c.command;
        cases.push_back(c);
        // And the same image in the ASCII form.
        std::string plain = "plain-" + c.name;
        ASSERT_EQ(shell("pnmtoplainpnm " + quote(folder.file(c.name)) + " > " + quote(folder.file(plain))).exitStatus, 0);
        // The command stays empty because the file has just been written; the loop below uses only
        // the name and the code.
        cases.push_back({plain, "", c.formatCode - 1});
    }
    for (const Case& c : cases) {
        std::string file = folder.file(c.name);
        Samples expected = netpbmReads(file);
        RunResult info = pnmkit({"info", "--json", file});
        ASSERT_EQ(info.exitStatus, 0) << info.err;
        EXPECT_NE(info.out.find("\"fileFormat\": " + std::to_string(c.formatCode)), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("\"width\": " + std::to_string(expected.width)), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("\"height\": " + std::to_string(expected.height)), std::string::npos) << info.out;

        Samples loaded = samplesOf(*host::loadImage(plugin(), file));
        // Only samples and size are compared here; the maximum is checked after the conversion
        // below.
        EXPECT_EQ(loaded.values, expected.values) << c.name;
        EXPECT_EQ(loaded.width, expected.width);
        EXPECT_EQ(loaded.height, expected.height);
        // Converted by pnmkit to the ASCII form: the same samples and the
        // same maximum.
        std::string ascii = folder.file("ascii-" + c.name);
        // Raw and plain codes of a kind lead to the same ASCII form: 102 and 103 give p1, 104 and
        // 105 give p2, 106 and 107 give p3.
        const char* form = c.formatCode <= 103 ? "p1" : c.formatCode <= 105 ? "p2" : "p3";
        ASSERT_EQ(pnmkit({"convert", "--format", form, file, ascii}).exitStatus, 0);
        Samples converted = parsePlain(readBytes(ascii));
        EXPECT_EQ(converted.values, expected.values) << c.name;
        // The ramp made with -maxval 15 matters most here: its maximum must stay 15 and its
        // samples must not be stretched to 255.
        EXPECT_EQ(converted.maxValue, expected.maxValue) << c.name;
    }
}

}  // namespace
