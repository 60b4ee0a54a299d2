// The maximum sample value travels with the image: a file keeps its meaning
// through a load and a save, as Netpbm reads both. A passthrough gives the
// same samples and maximum; a depth change gives what Netpbm's own
// conversion of the input gives, to within the rounding of one level.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "host/lib/depth.h"
#include "host/lib/error.h"
#include "host/lib/image_io.h"
#include "host/tests/support/test_support.h"

namespace {

using namespace hosttest;
using pnmhost::Form;

// Generates small images, writes them as PNM, sends them through the host library by several
// routes and compares the results with Netpbm's reading or conversion of the same input. The
// samples come from spread, fileOf encodes them, and pamtopam with parsePamStream turns output
// files back into Samples for sameImage. The Levels fixture shares one loaded plug-in among its
// tests and skips them where Netpbm is missing; the ImageLevels and ColourHeader tests do without
// Netpbm and compare with literal values. The replacement bytes for saveThenRewrite travel through
// the variable writtenInstead, which has to be set before the save and reset afterwards.
const int MAXIMA[] = {1, 2, 15, 100, 254, 255};
const Form ALL_FORMS[] = {Form::P1, Form::P2, Form::P3, Form::P4, Form::P5, Form::P6};

// Asks the library for the grey, so that expected values follow its weights and rounding instead
// of repeating them as numbers. The arguments must lie in 0 to 255, as the casts wrap anything
// else.
int greyLevelOf(int red, int green, int blue) {
    return host::greyLevel({uint8_t(red), uint8_t(green), uint8_t(blue)});
}

// Gives the letters that Samples::kind uses. The ASCII and binary forms of a depth share a letter:
// P2 and P5 are both 'g'.
char kindOf(Form form) {
    int bits = pnmhost::bitsPerPixel(form);
    return bits == 1 ? 'b' : bits == 8 ? 'g' : 'c';
}

// The maxima an image of the form can have.
std::vector<int> maximaOf(Form form, std::span<const int> maxima) {
    // A PBM header has no maximum, so one run with 1 stands for the whole list.
    if (kindOf(form) == 'b') return {1};
    return {maxima.begin(), maxima.end()};
}

// An image of 7 x 3 whose samples spread from 0 to its largest sample (PBM
// samples: 1 white): the maximum for an odd maximum, half of it for an even
// one, as a dark photo has a largest sample below its maximum.
Samples spread(char kind, int maxValue) {
    Samples image;
    image.width = 7;
    image.height = 3;
    image.kind = kind;
    image.channels = kind == 'c' ? 3 : 1;
    image.maxValue = kind == 'b' ? 1 : maxValue;
    size_t count = size_t(image.width) * size_t(image.height) * size_t(image.channels);
    // For a maximum of 100 the samples stop at 50, so code that took the largest sample for the
    // maximum would be noticed.
    int largest = image.maxValue % 2 == 1 ? image.maxValue : image.maxValue / 2;
    // The remainder keeps the samples within 0 to largest, and the step of 37 scatters them. With
    // largest 50, sample 1 comes out as 37 % 51 = 37.
    for (size_t i = 0; i < count; ++i) image.values.push_back(int((i * 37 + i / 5) % size_t(largest + 1)));
    // The sequence need not reach the largest level by itself, so one sample is set to it.
    image.values[1] = largest;
    return image;
}

// The bytes of a PNM file of the form holding the samples.
std::string fileOf(const Samples& image, Form form) {
    std::string bytes = std::string(pnmhost::magic(form)) + "\n" + std::to_string(image.width) + " " +
                        std::to_string(image.height) + "\n";
    if (image.kind != 'b') bytes += std::to_string(image.maxValue) + "\n";
    if (form == Form::P4) {
        // P4 starts each row on a new byte: a width of 7 takes (7 + 7) / 8 = 1 byte, whose last
        // bit is padding and stays 0.
        size_t rowBytes = (size_t(image.width) + 7) / 8;
        for (int32_t y = 0; y < image.height; ++y) {
            std::string row(rowBytes, '\0');
            // A set bit is black in PBM, while black is 0 in Samples, so the bits are set for the
            // zeros. The leftmost pixel takes the highest bit: x = 2 sets 0x80 >> 2 = 0x20.
            for (int32_t x = 0; x < image.width; ++x)
                if (image.values[size_t(y * image.width + x)] == 0) row[size_t(x) / 8] |= char(0x80u >> (x % 8));
            bytes += row;
        }
    } else if (pnmhost::isAscii(form)) {
        // P1 also writes black as 1, hence 1 - value for the bilevel kind.
        for (int value : image.values) bytes += std::to_string(image.kind == 'b' ? 1 - value : value) + " ";
        bytes += "\n";
    } else {
        // One byte per sample, which needs a maximum of at most 255.
        for (int value : image.values) bytes += char(value);
    }
    return bytes;
}

// Netpbm's PAM output of a stream of images, as the images: PAM keeps
// what Netpbm read, where its plain PNM output would write a PGM of
// maximum 1 as PBM.
std::vector<Samples> parsePamStream(const std::string& bytes) {
    std::vector<Samples> images;
    size_t at = 0;
    // PAM images follow each other without a separator, so each pass has to leave `at` exactly
    // behind the samples of its image, where the next magic must begin.
    while (at < bytes.size()) {
        Samples image;
        std::string tupleType;
        int depth = 0;
        if (bytes.compare(at, 3, "P7\n") != 0) throw std::runtime_error("not PAM at byte " + std::to_string(at));
        at += 3;
        for (;;) {
            size_t end = bytes.find('\n', at);
            if (end == std::string::npos) throw std::runtime_error("a PAM header cut short");
            std::string line = bytes.substr(at, end - at);
            at = end + 1;
            if (line == "ENDHDR") break;
            // For a line without a space find gives npos, and npos + 1 is 0, so key and value are
            // then both the whole line.
            std::string key = line.substr(0, line.find(' ')), value = line.substr(line.find(' ') + 1);
            if (key == "WIDTH") image.width = std::stoi(value);
            if (key == "HEIGHT") image.height = std::stoi(value);
            if (key == "DEPTH") depth = std::stoi(value);
            if (key == "MAXVAL") image.maxValue = std::stoi(value);
            if (key == "TUPLTYPE") tupleType = value;
        }
        // Bilevel is what remains after the two named tuple types. Its PAM samples have 1 for
        // white, as in Samples, so they need no inversion.
        image.kind = tupleType == "RGB" ? 'c' : tupleType == "GRAYSCALE" ? 'g' : 'b';
        image.channels = depth;
        size_t count = size_t(image.width) * size_t(image.height) * size_t(depth);
        // Checked before the loop below indexes the bytes, so that truncated output ends as an
        // exception and not as a read past the end.
        if (at + count > bytes.size()) throw std::runtime_error("PAM samples cut short");
        // The cast keeps levels above 127 from turning negative where char is signed.
        for (size_t i = 0; i < count; ++i) image.values.push_back(uint8_t(bytes[at + i]));
        at += count;
        images.push_back(std::move(image));
    }
    return images;
}

// Netpbm's reading of `files` put into one stream.
std::vector<Samples> netpbmReadsAll(const TempFolder& folder, const std::vector<std::string>& files) {
    // A single pamtopam run serves all the files, and the images come back in the order of
    // `files`, which lets callers match them by index.
    std::string stream = folder.file("stream");
    std::string bytes;
    for (const auto& file : files) bytes += readBytes(file);
    writeBytes(stream, bytes);
    RunResult result = shell("pamtopam < " + quote(stream));
    // A failing exit status is recorded but does not stop the function; what was written is still
    // parsed, and the parser throws if it is incomplete.
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    return parsePamStream(result.out);
}

// A file as a Netpbm pipeline makes it of another.
Samples netpbmMakes(const std::string& pipeline, const std::string& file) {
    // The pipeline may itself hold several commands joined by pipes, as netpbmConversion returns
    // for colour to bilevel.
    RunResult result = shell("cat " + quote(file) + " | " + pipeline + " | pamtopam");
    EXPECT_EQ(result.exitStatus, 0) << pipeline << " " << file << ": " << result.err;
    auto images = parsePamStream(result.out);
    // The input holds one image, so another count means that the pipeline failed or split it, and
    // images[0] could not stand for it.
    if (images.size() != 1) throw std::runtime_error(pipeline + " made " + std::to_string(images.size()) + " images");
    return images[0];
}

// Netpbm's own conversion between the kinds.
std::string netpbmConversion(char from, char to) {
    // Equal kinds also cover a change between ASCII and binary, such as P2 to P5, where the
    // samples must stay as they are.
    if (from == to) return "cat";
    if (to == 'c') return "ppmtoppm";
    if (to == 'g') return from == 'b' ? "pgmtopgm" : "ppmtopgm";
    // Without -threshold pgmtopbm would dither, and single pixels could not be compared. Colour
    // goes through grey first, so the rounding of that grey can decide a pixel near the threshold.
    return from == 'c' ? "ppmtopgm | pgmtopbm -threshold" : "pgmtopbm -threshold";
}

// Whether two images are the same but for `tolerance` levels in any
// sample; PBM pixels may differ only where `greys` (Netpbm's grey of the
// input, for a colour input) lie within a level of the threshold.
::testing::AssertionResult sameImage(const Samples& ours, const Samples& expected, int tolerance = 0,
                                     const Samples* greys = nullptr) {
    // Sizes are compared first, since the loop indexes both value lists by the same i.
    if (ours.kind != expected.kind || ours.width != expected.width || ours.height != expected.height ||
        ours.maxValue != expected.maxValue || ours.values.size() != expected.values.size())
        return ::testing::AssertionFailure() << "kind, size or maximum differ: ours " << ours.kind << " "
                                             << ours.width << "x" << ours.height << " max " << ours.maxValue
                                             << ", expected " << expected.kind << " " << expected.width << "x"
                                             << expected.height << " max " << expected.maxValue;
    for (size_t i = 0; i < ours.values.size(); ++i) {
        int difference = std::abs(ours.values[i] - expected.values[i]);
        // Doubling avoids halving an odd maximum: the test means that the grey is at most one
        // level from half the maximum. For 255 the greys 127 and 128 pass, with differences of 1,
        // and 126 does not, with 3. A bilevel image has one sample per pixel, as the greys have,
        // so the index fits both.
        bool nearThreshold = greys != nullptr && std::abs(2 * greys->values[i] - greys->maxValue) <= 2;
        // The tolerance has no effect on bilevel images, where one level is the whole range.
        bool allowed = ours.kind == 'b' ? difference == 0 || nearThreshold : difference <= tolerance;
        if (!allowed)
            return ::testing::AssertionFailure()
                   << "sample " << i << ": ours " << ours.values[i] << ", expected " << expected.values[i];
    }
    return ::testing::AssertionSuccess();
}

class Levels : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running at all, so the bodies may call the
        // Netpbm tools without asking again.
        if (!haveNetpbm()) GTEST_SKIP() << "Netpbm's tools are not installed";
    }
    // The plug-in is loaded at the first call and shared by the tests of the fixture in this
    // process. Inside them a plain host() means this function, while host:: still finds the
    // namespace, because a lookup before :: ignores functions.
    static const pnmhost::Host& host() {
        static const pnmhost::Host instance{PNMFILTER_PLUGIN_PATH};
        return instance;
    }
    // The spread image of the kind in the form, as a file.
    std::string source(Form form, int maxValue) {
        // The name carries both the maximum and the magic, so inputs of different forms and maxima
        // can lie side by side in the folder.
        std::string file = folder.file("in-" + std::to_string(maxValue) + "." + std::string(pnmhost::magic(form)));
        writeBytes(file, fileOf(spread(kindOf(form), maxValue), form));
        return file;
    }
    // GoogleTest builds a new fixture object for each test, so file names need to be distinct only
    // within one test.
    TempFolder folder;
};

TEST_F(Levels, APassthroughOfEveryFormAndEveryMaximumKeepsTheSamplesAndTheMaximum) {
    std::vector<int> everyMaximum(255);
    for (int m = 1; m <= 255; ++m) everyMaximum[size_t(m - 1)] = m;
    for (Form form : ALL_FORMS) {
        SCOPED_TRACE(pnmhost::magic(form));
        std::vector<std::string> outputs;
        std::vector<Samples> expected;
        // The four grey and colour forms run through 255 maxima, the two bilevel ones through a
        // single one.
        for (int maxValue : maximaOf(form, everyMaximum)) {
            std::string input = source(form, maxValue);
            // Through a conversion, and through an image loaded and saved.
            std::string converted = folder.file("converted-" + std::to_string(maxValue));
            std::string saved = folder.file("saved-" + std::to_string(maxValue));
            // No options are given, so the output form has to follow from the input; the next line
            // checks that.
            auto done = host().convert(pnmhost::Source::file(input), pnmhost::Target::file(converted));
            ASSERT_EQ(done.saved.form, form);
            pnmhost::Image image = host().load(pnmhost::Source::file(input));
            ASSERT_EQ(image.maxValue(), kindOf(form) == 'b' ? 1 : maxValue);
            host().save(image, form, pnmhost::Target::file(saved));
            EXPECT_EQ(host().info(pnmhost::Source::file(saved)).maxValue, image.maxValue());
            // Two outputs per maximum, matched by the same expected samples twice below. The two
            // lists must grow in step, because they are compared by index.
            outputs.insert(outputs.end(), {converted, saved});
            Samples samples = spread(kindOf(form), maxValue);
            expected.insert(expected.end(), {samples, samples});
        }
        auto read = netpbmReadsAll(folder, outputs);
        // An ASSERT, as the loop below indexes expected and outputs by the position in read.
        ASSERT_EQ(read.size(), expected.size());
        for (size_t i = 0; i < read.size(); ++i) EXPECT_TRUE(sameImage(read[i], expected[i])) << outputs[i];
    }
}

TEST_F(Levels, EveryCrossingReadsAsNetpbmsConversionOfTheInput) {
    int crossings = 0;
    for (Form from : ALL_FORMS) {
        for (int maxValue : maximaOf(from, MAXIMA)) {
            std::string input = source(from, maxValue);
            for (Form to : ALL_FORMS) {
                // The same form is a passthrough, which the test before covers.
                if (to == from) continue;
                SCOPED_TRACE(std::string(pnmhost::magic(from)) + " of maximum " + std::to_string(maxValue) + " to " +
                             std::string(pnmhost::magic(to)));
                // The running count makes the stem unique, so no crossing reads the output of an
                // earlier one.
                std::string stem = folder.file("out-" + std::to_string(crossings));
                // The three ways an image changes its depth: a conversion, a
                // save of the loaded image, a save of the image converted.
                host().convert(pnmhost::Source::file(input), pnmhost::Target::file(stem + "-c"), {{to}});
                pnmhost::Image image = host().load(pnmhost::Source::file(input));
                host().save(image, to, pnmhost::Target::file(stem + "-s"));
                host().save(image.converted(pnmhost::bitsPerPixel(to)), to, pnmhost::Target::file(stem + "-i"));

                Samples expected = netpbmMakes(netpbmConversion(kindOf(from), kindOf(to)), input);
                std::optional<Samples> greys;
                // Only colour to bilevel passes through a rounded grey. From grey to bilevel there
                // is no such step, greys stays empty and the pixels must match exactly.
                if (kindOf(from) == 'c' && kindOf(to) == 'b') greys = netpbmMakes("ppmtopgm", input);
                for (const Samples& ours : netpbmReadsAll(folder, {stem + "-c", stem + "-s", stem + "-i"}))
                    EXPECT_TRUE(sameImage(ours, expected, 1, greys ? &*greys : nullptr));
                ++crossings;
            }
        }
    }
    // Two bilevel forms with one maximum and four others with six, each to five other forms: 10 +
    // 120 = 130. The count shows that the loops skipped nothing.
    EXPECT_EQ(crossings, 2 * 5 + 4 * 6 * 5);
}

TEST_F(Levels, ScaledLevelsAreNetpbmsDepthChangeTo255) {
    for (Form form : ALL_FORMS) {
        for (int maxValue : maximaOf(form, MAXIMA)) {
            SCOPED_TRACE(std::string(pnmhost::magic(form)) + " of maximum " + std::to_string(maxValue));
            std::string input = source(form, maxValue);
            // PBM has no levels to scale: Netpbm's reading stays.
            Samples expected = kindOf(form) == 'b' ? netpbmMakes("cat", input) : netpbmMakes("pamdepth 255", input);
            std::string converted = folder.file("scaled-c"), saved = folder.file("scaled-s"),
                        rescaled = folder.file("scaled-i");
            pnmhost::ConvertOptions scaled;
            scaled.levels = pnmhost::Levels::Scaled;
            // Scaling is asked for in three places: as an option of the conversion, as an option
            // of the load, and on an image loaded with its stored levels.
            host().convert(pnmhost::Source::file(input), pnmhost::Target::file(converted), scaled);
            pnmhost::Image loaded = host().load(pnmhost::Source::file(input), {pnmhost::Levels::Scaled});
            EXPECT_EQ(loaded.maxValue(), kindOf(form) == 'b' ? 1 : 255);
            host().save(loaded, form, pnmhost::Target::file(saved));
            host().save(host().load(pnmhost::Source::file(input)).scaled(), form, pnmhost::Target::file(rescaled));
            // The file names are the same in each round, so the outputs are read here before the
            // next round writes over them.
            for (const Samples& ours : netpbmReadsAll(folder, {converted, saved, rescaled}))
                EXPECT_TRUE(sameImage(ours, expected));
        }
    }
}

TEST_F(Levels, AnImageMadeInMemoryIsSavedWithItsMaximumHoweverDarkItIs) {
    struct Case {
        int bitsPerPixel;
        int maxValue;
        Form form;
    };
    const Case cases[] = {
        {24, 255, Form::P6}, {24, 255, Form::P3}, {8, 255, Form::P5}, {8, 255, Form::P2},
        {24, 100, Form::P6}, {8, 15, Form::P5},   {24, 15, Form::P2}, {8, 100, Form::P3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bitsPerPixel) + " bits, maximum " + std::to_string(c.maxValue) + ", as " +
                     std::string(pnmhost::magic(c.form)));
        pnmhost::Image dark(3, 2, c.bitsPerPixel, c.maxValue);
        for (int32_t y = 0; y < dark.height(); ++y) {
            auto row = dark.row(y);
            // In a 24-bit image i counts bytes, not pixels: row 0 starts with the pixels (0,1,2),
            // (3,0,1), (2,3,0).
            for (size_t i = 0; i < row.size(); ++i) row[i] = uint8_t((i + size_t(y)) % 4);  // levels 0 to 3
        }
        std::string file = folder.file("dark");
        host().save(dark, c.form, pnmhost::Target::file(file));
        Samples read = netpbmReadsAll(folder, {file}).at(0);
        // A maximum taken from the samples would be at most 3 here, far below the one given to the
        // image.
        EXPECT_EQ(read.maxValue, c.maxValue);
        // Into memory the same: the header rewritten on the save's own file.
        auto inMemory = host().save(dark, c.form, pnmhost::Target::memory());
        EXPECT_EQ(std::string(inMemory.bytes.begin(), inMemory.bytes.end()), readBytes(file));
        // Levels 0 to 3, whose luma for grey from colour.
        EXPECT_EQ(*std::max_element(read.values.begin(), read.values.end()), c.bitsPerPixel == 24 && kindOf(c.form) == 'g' ? 2 : 3);
    }
    // An all-black bitmap whose maximum nobody gave: 255.
    host::Bitmap black(4, 2, 24);
    std::string file = folder.file("black.ppm");
    host::saveImage(plugin(), black, host::formatOf(Form::P6), file);
    EXPECT_EQ(netpbmReadsAll(folder, {file}).at(0).maxValue, 255);
}

TEST_F(Levels, LevelsAboveTheMaximumAreSavedAsTheMaximum) {
    struct Case {
        int bitsPerPixel;
        Form form;
        std::vector<int> expected;  // as Netpbm reads the file
    };
    // Levels 0, 9, 15, 16 and 200 of an image of maximum 15.
    const Case cases[] = {
        {8, Form::P5, {0, 9, 15, 15, 15}},
        {8, Form::P3, {0, 0, 0, 9, 9, 9, 15, 15, 15, 15, 15, 15, 15, 15, 15}},
        {24, Form::P6, {0, 9, 15, 15, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {24, Form::P5, {greyLevelOf(0, 9, 15), greyLevelOf(15, 15, 0), 0, 0, 0}},
        {8, Form::P4, {0, 1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bitsPerPixel) + " bits as " + std::string(pnmhost::magic(c.form)));
        pnmhost::Image image(5, 1, c.bitsPerPixel, 15);
        const uint8_t levels[] = {0, 9, 15, 16, 200};
        // Writes five bytes whatever the depth; the rest of a 24-bit row keeps the zeros of a new
        // image.
        std::copy(std::begin(levels), std::end(levels), image.row(0).begin());
        std::string file = folder.file("above");
        host().save(image, c.form, pnmhost::Target::file(file));
        Samples read = netpbmReadsAll(folder, {file}).at(0);
        EXPECT_EQ(read.values, c.expected);
        EXPECT_EQ(read.maxValue, kindOf(c.form) == 'b' ? 1 : 15);
    }
}

TEST(ImageLevels, DepthConversionsWorkInTheImagesScale) {
    struct Case {
        int fromBits;
        int maxValue;
        std::vector<uint8_t> row;  // the first row's bytes
        int toBits;
        int convertedMaxValue;
        std::vector<uint8_t> converted;
    };
    // A pixel turns white when twice its level reaches the maximum: of 15, level 7 gives 14 and
    // stays black, 8 gives 16 and is white. Bilevel rows are packed from the highest bit with 1
    // for white, so 0, 7, 8, 15 become 0b0011 and four unused zero bits.
    const Case cases[] = {
        // To bilevel: white from half the maximum on (Netpbm's threshold).
        {8, 15, {0, 7, 8, 15}, 1, 1, {0b00110000}},
        {8, 2, {0, 1, 2, 0}, 1, 1, {0b01100000}},
        {8, 1, {0, 1, 1, 0}, 1, 1, {0b01100000}},
        {8, 255, {127, 128, 255, 0}, 1, 1, {0b01100000}},
        {24, 100, {50, 50, 50, 49, 49, 49}, 1, 1, {0b10000000}},
        // To grey and colour: the maximum stays, the luma weights too.
        {8, 15, {0, 7, 15, 9}, 24, 15, {0, 0, 0, 7, 7, 7, 15, 15, 15, 9, 9, 9}},
        {24, 100, {100, 0, 0, 10, 50, 90}, 8, 100, {uint8_t(greyLevelOf(100, 0, 0)), uint8_t(greyLevelOf(10, 50, 90))}},
        // Levels above the maximum count as the maximum.
        {8, 15, {200, 16, 15, 14}, 24, 15, {15, 15, 15, 15, 15, 15, 15, 15, 15, 14, 14, 14}},
        {24, 15, {200, 200, 200, 16, 0, 0}, 8, 15, {15, uint8_t(greyLevelOf(15, 0, 0))}},
        // From bilevel: black 0, white 255, maximum 255.
        {1, 1, {0b10100000}, 8, 255, {255, 0, 255, 0}},
        {1, 1, {0b01000000}, 24, 255, {0, 0, 0, 255, 255, 255, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.fromBits) + " bits of maximum " + std::to_string(c.maxValue) + " to " +
                     std::to_string(c.toBits));
        // Grey and colour widths follow from the number of bytes. A bilevel byte does not tell how
        // many of its bits count, so those cases are fixed at 4 pixels.
        int32_t width = c.fromBits == 24 ? int32_t(c.row.size() / 3) : c.fromBits == 8 ? int32_t(c.row.size()) : 4;
        pnmhost::Image image(width, 1, c.fromBits, c.fromBits == 1 ? 1 : c.maxValue);
        std::copy(c.row.begin(), c.row.end(), image.row(0).begin());
        pnmhost::Image converted = image.converted(c.toBits);
        EXPECT_EQ(converted.maxValue(), c.convertedMaxValue);
        auto row = converted.row(0);
        // The whole row is compared, so its length counts as well: one byte per pixel for grey,
        // three for colour, with no padding.
        EXPECT_EQ(std::vector<uint8_t>(row.begin(), row.end()), c.converted);
    }
}

TEST(ImageLevels, ScaledLevelsRoundToTheNearest) {
    struct Case {
        int maxValue;
        std::vector<uint8_t> levels, scaled;
    };
    // The result is level * 255 / maximum with halves rounded up: 1 of 2 is 127.5 and gives 128, 1
    // of 100 is 2.55 and gives 3, 99 of 100 is 252.45 and gives 252. Levels above the maximum
    // count as the maximum, so 200 of 15 gives 255.
    const Case cases[] = {
        {255, {0, 1, 128, 255}, {0, 1, 128, 255}},
        {15, {0, 1, 7, 8, 15, 200}, {0, 17, 119, 136, 255, 255}},
        {2, {0, 1, 2, 3}, {0, 128, 255, 255}},
        {1, {0, 1, 0, 1}, {0, 255, 0, 255}},
        {100, {0, 1, 2, 50, 99, 100}, {0, 3, 5, 128, 252, 255}},
        {254, {0, 1, 127, 253, 254, 255}, {0, 1, 128, 254, 255, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxValue);
        pnmhost::Image grey(int32_t(c.levels.size()), 1, 8, c.maxValue);
        std::copy(c.levels.begin(), c.levels.end(), grey.row(0).begin());
        pnmhost::Image scaled = grey.scaled();
        EXPECT_EQ(scaled.maxValue(), 255);
        auto row = scaled.row(0);
        EXPECT_EQ(std::vector<uint8_t>(row.begin(), row.end()), c.scaled);
    }
    // A bilevel image has no levels to stretch: scaling must leave both its maximum of 1 and its
    // packed bits alone.
    pnmhost::Image bilevel(3, 1, 1);
    bilevel.row(0)[0] = 0b10100000;
    EXPECT_EQ(bilevel.scaled().maxValue(), 1);
    EXPECT_EQ(bilevel.scaled().row(0)[0], 0b10100000);
}

// A module whose save runs the plug-in's and then, when the test gives
// bytes, writes the file anew with them: a filter that wrote another header.
std::optional<std::string> writtenInstead;

int32_t PNM_CALL saveThenRewrite(SaveRequest* request) {
    // The plug-in's status is returned whatever is written afterwards, so the host hears of a
    // normal save and has to find a bad header by reading the file.
    int32_t status = plugin().save(*request);
    if (!writtenInstead) return status;
    int32_t file = krnOpen(request->fileName, KRN_OPEN_READ_WRITE_CREATE, KRN_PERMISSION_WRITE);
    krnWrite(file, writtenInstead->data(), uint32_t(writtenInstead->size()));
    krnClose(file);
    return status;
}

TEST(ColourHeader, AHeaderThatCannotTakeTheMaximumFailsTheSaveAndNoTargetAppears) {
    TempFolder folder;
    std::string target = folder.file("out.ppm");
    const std::string original = "the original target";
    host::FilterModule rewriting = saveOnlyModule("rewriting", saveThenRewrite);
    host::Bitmap image(2, 1, 24);
    image.imageRow(0)[0] = 40;
    // The length is given because the text holds zero bytes, at the first of which it would
    // otherwise end. 0x28 is 40, the one sample set above.
    const std::string pixels("\x28\0\0\0\0\0", 6);
    struct Case {
        const char* what;
        std::optional<std::string> bytes;  // nothing: the filter's own file
        const char* words;                 // null: the save succeeds
    };
    // The accepted header has a maximum of three digits, so 040 can become 100 without moving the
    // samples. Two or four digits would not fit that, and a maximum of 200 is refused as it admits
    // samples above the 100 asked for.
    const Case cases[] = {
        {"the filter's own header", std::nullopt, nullptr},
        {"a header of the same form", "P6\n# another\n2 1\n040\n" + pixels, nullptr},
        {"cut inside the maximum", "P6\n# x\n2 1\n04", "cut short"},
        {"cut before the maximum", "P6\n# x\n2 1\n", "cut short"},
        {"a maximum that ends the file without its line feed", "P6\n# x\n2 1\n040", "cut short"},
        {"cut inside the magic", "P", "another header"},
        {"an empty file", "", "an empty file"},
        {"a maximum of two digits", "P6\n# x\n2 1\n40\n" + pixels, "not three digits"},
        {"a maximum of four digits", "P6\n# x\n2 1\n0040\n" + pixels, "not three digits"},
        {"another form", "P5\n# x\n2 1\n040\n" + pixels, "another header"},
        {"another size", "P6\n# x\n2 2\n040\n" + pixels + pixels, "another size"},
        {"samples above the maximum", "P6\n# x\n2 1\n200\n" + pixels, "above the maximum 100"},
        {"not PNM", "GIF89a, not a PNM file at all", "another header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Put back for each case, since a save that succeeds replaces the target.
        writeBytes(target, original);
        writtenInstead = c.bytes;
        try {
            host::saveImage(rewriting, image, host::formatOf(Form::P6), target, nullptr, 100);
            ASSERT_EQ(c.words, nullptr) << "saved";
            std::string saved = readBytes(target);
            ASSERT_GE(saved.size(), 11u);
            // The tail is five characters of maximum and line feeds plus six pixel bytes, 11 in
            // all; the text before it may differ between headers.
            EXPECT_EQ(saved.substr(saved.size() - 11), "\n100\n" + pixels);
        } catch (const host::Error& error) {
            ASSERT_NE(c.words, nullptr) << errorLine(error);
            EXPECT_NE(error.message().find(c.words), std::string::npos) << errorLine(error);
            EXPECT_EQ(error.status(), ERR_FILE_WRITE);
            // A refused save must leave the earlier target byte for byte as it was.
            EXPECT_EQ(readBytes(target), original);
        }
        // Checked after success and failure alike: no temporary file may stay beside the target.
        EXPECT_EQ(folder.names(), std::vector<std::string>{"out.ppm"});
    }
    writtenInstead.reset();
}

TEST(ColourHeader, AFileOfMaximum0LoadsAsMaximum1AndSavesSo) {
    TempFolder folder;
    std::string input = folder.file("zero.pgm"), output = folder.file("out.pgm");
    writeBytes(input, "P2\n2 1\n0\n0 0\n");
    pnmhost::Host host{PNMFILTER_PLUGIN_PATH};
    // info reports what the header says, while a load raises 0 to 1, so the two differ for this
    // file and a save writes the 1.
    EXPECT_EQ(host.info(pnmhost::Source::file(input)).maxValue, 0) << "the file's own";
    pnmhost::Image image = host.load(pnmhost::Source::file(input));
    EXPECT_EQ(image.maxValue(), 1);
    host.save(image, Form::P2, pnmhost::Target::file(output));
    EXPECT_EQ(parsePlain(readBytes(output)), parsePlain("P2 2 1 1 0 0"));
}

}  // namespace
