// pnmkit convert end to end: every form to every form, on real files.
#include <gtest/gtest.h>

#include "host/lib/depth.h"
#include "host/lib/image_io.h"
#include "host/tests/support/test_support.h"

namespace {

using namespace hosttest;

// Integer luma worked out apart from the host's own code. The weights add up to 1000 and the 500
// rounds to nearest: pure red gives (76245 + 500) / 1000 = 76.
int luma(int r, int g, int b) {
    return (299 * r + 587 * g + 114 * b + 500) / 1000;
}

// The samples of `source` as the depth conversion defines them in `kind`:
// grey as luma, black and white by a threshold at half intensity, colour
// through the grey level or black and white.
Samples expectedIn(const Samples& source, char kind) {
    Samples out;
    out.width = source.width;
    out.height = source.height;
    out.kind = kind;
    out.channels = kind == 'c' ? 3 : 1;
    // Widened before multiplying, so the product is not formed in the narrower type of the
    // dimensions.
    size_t pixels = size_t(source.width) * size_t(source.height);
    for (size_t i = 0; i < pixels; ++i) {
        int r, g, b;
        if (source.kind == 'c') {
            // Colour samples lie three to a pixel, red first.
            r = source.values[3 * i], g = source.values[3 * i + 1], b = source.values[3 * i + 2];
        } else {
            // A bilevel sample of 1 is white and becomes 255, which puts black and white on the
            // same scale as grey.
            int v = source.kind == 'b' ? source.values[i] * 255 : source.values[i];
            r = g = b = v;
        }
        if (kind == 'c') {
            out.values.insert(out.values.end(), {r, g, b});
        } else {
            // For grey and bilevel sources r already is the level, as the three are equal.
            int grey = source.kind == 'c' ? luma(r, g, b) : r;
            // Level 127 becomes 0 (black) and 128 becomes 1 (white).
            out.values.push_back(kind == 'g' ? grey : grey >= 128 ? 1 : 0);
        }
    }
    // Bilevel has the fixed maximum 1. For grey and colour it is the largest sample present, not
    // 255: levels 0, 7, 15 and 9 give 15.
    out.maxValue = kind == 'b' ? 1 : 0;
    if (kind != 'b')
        for (int value : out.values) out.maxValue = std::max(out.maxValue, value);
    return out;
}

// Whatever is neither PBM nor PGM counts as colour, so a further kind in the table would need a
// branch here.
char kindOf(const host::PnmFormat& format) {
    return format.kind == "PBM" ? 'b' : format.kind == "PGM" ? 'g' : 'c';
}

// The form's name is part of the file name because the ASCII and binary forms of a type share an
// extension and would otherwise overwrite each other.
std::string fileName(const host::PnmFormat& format, const std::string& stem) {
    return stem + "-" + std::string(format.name) + "." + std::string(format.extension);
}

// The tests share one folder holding a source file in each form, made once for the suite. A test
// must therefore write to names of its own and leave the sources as they are.
class Conversion : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = std::make_unique<TempFolder>();
        // Odd width: bilevel rows end inside a byte.
        auto colour = colourImage(13, 7);
        for (const auto& format : host::PNM_FORMATS) {
            // Null for 24-bit forms, which are saved straight from the colour image.
            auto converted = format.bitsPerPixel == 24 ? nullptr : host::convertDepth(*colour, format.bitsPerPixel);
            host::saveImage(plugin(), converted ? *converted : *colour, format, folder_->file(fileName(format, "source")));
        }
    }
    // Lets go of the folder when the suite ends instead of leaving it to the destruction of
    // statics at exit.
    static void TearDownTestSuite() { folder_.reset(); }

    static std::unique_ptr<TempFolder> folder_;
};

std::unique_ptr<TempFolder> Conversion::folder_;

// For each pair of forms, checks the exit status, the magic, the form code read from the header
// and the pixels against expectedIn.
TEST_F(Conversion, EveryFormToEveryFormGivesThePixelsTheDepthConversionDefines) {
    int conversions = 0;
    for (const auto& from : host::PNM_FORMATS) {
        std::string source = folder_->file(fileName(from, "source"));
        // The expectation starts from the file as loaded, not from the colour image it was made
        // of: a PBM source has already lost its grey levels, so converting it to PPM can give just
        // black and white.
        Samples sourceSamples = samplesOf(*host::loadImage(plugin(), source));
        ASSERT_EQ(sourceSamples.kind, kindOf(from));
        for (const auto& to : host::PNM_FORMATS) {
            std::string target = folder_->file(std::string(from.name) + "-to-" + fileName(to, "out"));
            RunResult result = pnmkit({"convert", "--format", std::string(to.name), source, target});
            ASSERT_EQ(result.exitStatus, 0) << from.magic << " to " << to.magic << ": " << result.err;
            EXPECT_EQ(result.err, "");
            EXPECT_EQ(readBytes(target).substr(0, 2), to.magic);
            host::ImageInfo info = host::readInfo(plugin(), target);
            EXPECT_EQ(info.fileFormat, to.formatCode);
            EXPECT_EQ(samplesOf(*host::loadImage(plugin(), target)), expectedIn(sourceSamples, kindOf(to)))
                << from.magic << " to " << to.magic;
            ++conversions;
        }
    }
    // Six forms to six forms. Without this count, an empty table of forms would let the test pass
    // having converted nothing.
    EXPECT_EQ(conversions, 36);
}

TEST_F(Conversion, WithoutAFormTheTargetHasTheFormOfTheSource) {
    for (const auto& format : host::PNM_FORMATS) {
        std::string source = folder_->file(fileName(format, "source"));
        // Has the same extension as the source, so the choice of type by extension changes nothing
        // here.
        std::string target = folder_->file(fileName(format, "same"));
        ASSERT_EQ(pnmkit({"convert", source, target}).exitStatus, 0);
        // Identical bytes, not just equal pixels: header and layout have to come out the same as
        // well.
        EXPECT_EQ(readBytes(target), readBytes(source)) << format.magic;
    }
}

// Each case is judged by the two magic bytes of the file written.
TEST_F(Conversion, TheTargetsExtensionPicksTheTypeAndTheOptionsWin) {
    struct Case {
        const char* input;  // the source's form
        std::string target;
        std::vector<std::string> options;
        const char* written;
    };
    const Case cases[] = {
        // The extension names the type; the encoding stays the input's.
        {"p6", "out.pgm", {}, "P5"},
        {"p3", "out.pgm", {}, "P2"},
        {"p6", "out.PBM", {}, "P4"},
        {"p1", "out.Ppm", {}, "P3"},
        {"p2", "out.ppm", {}, "P3"},
        {"p4", "out.pgm", {}, "P5"},
        // Other names keep the input's form.
        {"p5", "out.pnm", {}, "P5"},
        {"p2", "out", {}, "P2"},
        {"p6", "out.pgm.bak", {}, "P6"},
        {"p6", "pgm", {}, "P6"},
        // --format wins, in both spellings and any case.
        {"p6", "out.pgm", {"--format", "p6"}, "P6"},
        {"p6", "out.ppm", {"--format", "pgm"}, "P5"},
        {"p3", "out.ppm", {"--format=PBM"}, "P4"},
        {"p4", "out.pgm", {"--format=P2"}, "P2"},
        // --plain: the ASCII form of whatever type was chosen.
        {"p6", "out.pgm", {"--plain"}, "P2"},
        {"p5", "out", {"--plain"}, "P2"},
        {"p2", "out", {"--plain"}, "P2"},
        {"p6", "out.pbm", {"--format", "p5", "--plain"}, "P2"},
        {"p4", "out.ppm", {"--plain"}, "P3"},
    };
    for (const Case& c : cases) {
        const host::PnmFormat* from = host::formatByName(c.input);
        // The prefix leaves the extension alone, and "pgm" becomes "named-pgm", still without a
        // dot, so it keeps the input's form. Several cases share a target; each replaces the file
        // and is checked before the next one runs.
        std::string target = folder_->file("named-" + c.target);
        std::vector<std::string> arguments{"convert"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.insert(arguments.end(), {folder_->file(fileName(*from, "source")), target});
        RunResult result = pnmkit(arguments);
        ASSERT_EQ(result.exitStatus, 0) << c.target << ": " << result.err;
        EXPECT_EQ(readBytes(target).substr(0, 2), c.written) << c.input << " to " << c.target;
    }
}

TEST_F(Conversion, GreySamplesBelowAMaximumOf255StayAsTheyAre) {
    // A PGM with maximum 15 loads as the levels 0 to 15; grey and colour
    // targets keep those levels, and the grey one its maximum.
    std::string source = folder_->file("fifteen.pgm");
    // Four samples in one row, none above the stated maximum of 15.
    writeBytes(source, "P2\n4 1\n15\n0 7 15 9\n");
    std::string grey = folder_->file("fifteen-out.pgm"), colour = folder_->file("fifteen-out.ppm");
    ASSERT_EQ(pnmkit({"convert", "--format", "p2", source, grey}).exitStatus, 0);
    // Both sides go through parsePlain, so the expected text need not break its lines where the
    // written file does.
    EXPECT_EQ(parsePlain(readBytes(grey)), parsePlain("P2 4 1 15 0 7 15 9"));
    ASSERT_EQ(pnmkit({"convert", "--format", "p3", source, colour}).exitStatus, 0);
    // Each grey level appears three times, once per channel, and is not stretched to 255.
    EXPECT_EQ(parsePlain(readBytes(colour)), parsePlain("P3 4 1 15 0 0 0 7 7 7 15 15 15 9 9 9"));
}

TEST_F(Conversion, AFileConvertedOntoItselfIsReplacedWhole) {
    std::string path = folder_->file("self.ppm");
    // Works on a copy, since the conversion overwrites its input and other tests read the shared
    // source. Entry 5 has to be a colour form: a grey or bilevel one would come back from P3 as
    // colour and fail the last comparison.
    fs::copy_file(folder_->file(fileName(host::PNM_FORMATS[5], "source")), path);
    // Has to be read before the conversion, which replaces the file at this path.
    Samples before = samplesOf(*host::loadImage(plugin(), path));
    ASSERT_EQ(pnmkit({"convert", "--format", "p3", path, path}).exitStatus, 0);
    EXPECT_EQ(readBytes(path).substr(0, 2), "P3");
    EXPECT_EQ(samplesOf(*host::loadImage(plugin(), path)), before);
}

}  // namespace
