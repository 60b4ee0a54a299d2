// SPDX-License-Identifier: MIT
// Images, threads sharing one Host, and batches, through the public API only.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "api_support.h"

namespace {

using namespace apitest;
using pnmhost::Form;
using pnmhost::Rgb;
using pnmhost::Source;
using pnmhost::Target;

TEST(Images, RowsAndPixelsOfEachDepth) {
    struct Case {
        const char* what;
        std::string file;
        int bitsPerPixel;
        int maxValue;
        std::vector<uint8_t> firstRow;
        Rgb lastPixel;  // of the last row
    };
    // In the bilevel cases the first row is 0 1 0, which P4 packs as 0x40; inverted it is 1 0 1,
    // or 0xA0 from the top bit down. Grey levels are not stretched to 255: the 3 of the file with
    // maximum 15 comes back as 3.
    const Case cases[] = {
        // 1 is black in the file; in the image 1 is white, the leftmost pixel in the top bit.
        {"P1", "P1 3 2\n0 1 0\n1 1 1\n", 1, 1, {0xA0}, {0, 0, 0}},
        {"P4", std::string("P4 3 2\n\x40\xE0", 9), 1, 1, {0xA0}, {0, 0, 0}},
        {"P2, maximum 15", "P2 3 2 15\n0 7 15\n1 2 3\n", 8, 15, {0, 7, 15}, {3, 3, 3}},
        {"P5", "P5 3 2 255\n\x01\x02\x03\x04\x05\x06", 8, 255, {1, 2, 3}, {6, 6, 6}},
        {"P6", "P6 2 2 255\n\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C", 24, 255, {1, 2, 3, 4, 5, 6},
         {10, 11, 12}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = bytesOf(c.file);
        pnmhost::Image image = sharedHost().load(Source::memory(bytes));
        EXPECT_EQ(image.bitsPerPixel(), c.bitsPerPixel);
        EXPECT_EQ(image.maxValue(), c.maxValue);
        // Rows are expected without padding: three bilevel pixels take 1 byte, three grey ones 3,
        // two colour ones 6.
        EXPECT_EQ(image.rowBytes(), c.firstRow.size());
        std::vector<uint8_t> row(image.row(0).begin(), image.row(0).end());
        // A bilevel row's bits past its last pixel are not the image's.
        if (c.bitsPerPixel == 1) row[0] &= 0xE0;
        EXPECT_EQ(row, c.firstRow);
        EXPECT_EQ(image.pixel(image.width() - 1, image.height() - 1), c.lastPixel);
    }
}

TEST(Images, ConvertedAndScaled) {
    std::vector<uint8_t> bytes = bytesOf("P2 2 1 15\n0 15\n");
    pnmhost::Image grey = sharedHost().load(Source::memory(bytes));

    // Scaling takes the file's maximum to 255, so the 15 of 15 becomes 255. It returns a new
    // image.
    pnmhost::Image scaled = grey.scaled();
    EXPECT_EQ(scaled.maxValue(), 255);
    EXPECT_EQ(scaled.pixel(1, 0), (Rgb{255, 255, 255}));
    EXPECT_EQ(grey.pixel(1, 0), (Rgb{15, 15, 15}));  // the original stays

    // Going to 24 bits repeats the grey level in each channel without scaling it: 15 stays 15, and
    // two pixels take 6 bytes.
    pnmhost::Image colour = grey.converted(24);
    EXPECT_EQ(colour.bitsPerPixel(), 24);
    EXPECT_EQ(colour.rowBytes(), 6u);
    EXPECT_EQ(colour.pixel(1, 0), (Rgb{15, 15, 15}));

    // Starts from the scaled copy, whose two levels are 0 and 255, the ends of the range.
    pnmhost::Image bilevel = scaled.converted(1);
    EXPECT_EQ(bilevel.bitsPerPixel(), 1);
    EXPECT_EQ(bilevel.maxValue(), 1);
    // The two pixels are the top two bits of the byte, which 0xC0 keeps; 0x40 is 0 then 1.
    EXPECT_EQ(bilevel.row(0)[0] & 0xC0, 0x40);  // black, white

    pnmhost::Image made(3, 2, 8, 100);
    EXPECT_EQ(made.maxValue(), 100);
    // This image was made in memory and read from no file, so it has no form to report.
    EXPECT_FALSE(made.form());
    // Written through row and read through pixel, which shows that row gives access to the image's
    // own samples and counts rows as pixel does.
    made.row(1)[2] = 99;
    EXPECT_EQ(made.pixel(2, 1), (Rgb{99, 99, 99}));
    pnmhost::Image moved = std::move(made);
    EXPECT_EQ(moved.pixel(2, 1), (Rgb{99, 99, 99}));
}

TEST(Images, AnEditedImageSavesAndLoadsBack) {
    pnmhost::Image image = sharedHost().load(Source::memory(colourFile(7, 5)));
    // Inverts every channel in place, so what is saved differs from what was loaded: the first
    // sample goes from 11 to 244.
    for (int32_t y = 0; y < image.height(); ++y)
        for (uint8_t& level : image.row(y)) level = static_cast<uint8_t>(image.maxValue() - level);
    // The text form and the binary form of the same pixels must both load back equal to the edited
    // image.
    for (Form form : {Form::P3, Form::P6}) {
        pnmhost::Saved saved = sharedHost().save(image, form, Target::memory());
        pnmhost::Image back = sharedHost().load(Source::memory(saved.bytes));
        for (int32_t y = 0; y < image.height(); ++y)
            for (int32_t x = 0; x < image.width(); ++x) ASSERT_EQ(back.pixel(x, y), image.pixel(x, y));
    }
}

// Threads convert at once through one Host, each its own image to its own
// target, and each gets its own pixels.
TEST(Threads, ShareOneHost) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 20;
    const pnmhost::Host& host = sharedHost();
    TempDir dir;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the thread runs. The rest is
        // captured by reference and must live until the joins below.
        threads.emplace_back([&, t] {
            // Width and first sample differ in each thread, from 31 and 0 to 38 and 119, so an
            // image that crossed over from another thread shows up as a wrong size or wrong
            // pixels.
            std::vector<uint8_t> input = greyFile(31 + t, 9, t * 17);
            for (int round = 0; round < kRounds; ++round) {
                Form form = round % 2 == 0 ? Form::P2 : Form::P6;
                // Every third round goes to a file, every second one to P2, so both forms meet
                // both targets: round 0 is P2 to a file, 1 P6 to memory, 2 P2 to memory, 3 P6 to a
                // file. Later rounds write over the thread's own file.
                Target target = round % 3 == 0 ? Target::file(dir / ("t" + std::to_string(t) + ".pnm"))
                                               : Target::memory();
                pnmhost::ConvertOptions options;
                options.form.form = form;
                pnmhost::Converted done = host.convert(Source::memory(input), target, options);
                // Only a memory target fills saved.bytes; when it is empty the result is read back
                // from the file.
                std::vector<uint8_t> bytes = done.saved.bytes.empty() ? readFile(target.path()) : done.saved.bytes;
                pnmhost::Image back = host.load(Source::memory(bytes));
                pnmhost::Image original = host.load(Source::memory(input));
                // The sizes are compared first, since the loops below ask both images for the same
                // coordinates; they stop at the first difference.
                bool same = back.width() == original.width() && back.height() == original.height();
                for (int32_t y = 0; same && y < back.height(); ++y)
                    for (int32_t x = 0; same && x < back.width(); ++x) same = back.pixel(x, y) == original.pixel(x, y);
                if (!same) ++wrong;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

// Each callback takes the mutex, so callbacks from several threads do not disturb the counts. The
// test reads the fields without it, which is sound only once convertMany has returned.
class Recorder final : public pnmhost::BatchObserver {
public:
    void started(const pnmhost::BatchPlan& plan) noexcept override {
        std::lock_guard lock(mutex_);
        ++starts;
        planned = plan.files.size();
    }
    bool rows(const pnmhost::BatchFile&, int64_t, int64_t) noexcept override {
        std::lock_guard lock(mutex_);
        ++rowCalls;
        return true;
    }
    // A null failure means that the file was converted. It is recorded under its target, or under
    // its input when it has no target.
    void finished(const pnmhost::BatchFile& file, const pnmhost::Error* failure) noexcept override {
        std::lock_guard lock(mutex_);
        (failure == nullptr ? converted : failed).insert(file.target.empty() ? file.input : file.target);
    }
    int starts = 0;
    size_t planned = 0;
    int rowCalls = 0;
    std::set<std::string> converted;
    std::set<std::string> failed;

private:
    std::mutex mutex_;
};

TEST(Batches, ConvertManyReportsEachFileToTheObserver) {
    TempDir dir;
    std::vector<std::string> inputs;
    // The widths run from 4 to 9, which lets the last loop match each result to its input.
    for (int i = 0; i < 6; ++i) {
        std::string name = "in" + std::to_string(i) + ".pgm";
        writeFile(dir / name, greyFile(4 + i, 3));
        inputs.push_back((dir / name).string());
    }
    // The header asks for 16 samples and only one follows. This file and the missing one must fail
    // on their own, while the other six still convert.
    writeFile(dir / "broken.pgm", bytesOf("P5 4 4 255\n\1"));
    inputs.push_back((dir / "broken.pgm").string());
    inputs.push_back((dir / "missing.pgm").string());

    Recorder recorder;
    pnmhost::FormRequest request{Form::P2, false};
    pnmhost::BatchResult result = sharedHost().convertMany(inputs, (dir / "out").string(), request, 3, &recorder);
    EXPECT_EQ(result.converted, 6);
    EXPECT_EQ(result.failed, 2);
    EXPECT_EQ(recorder.starts, 1);
    // The plan counts all 8 inputs, including the two that fail later.
    EXPECT_EQ(recorder.planned, inputs.size());
    EXPECT_EQ(recorder.converted.size(), 6u);
    EXPECT_EQ(recorder.failed.size(), 2u);
    EXPECT_GT(recorder.rowCalls, 0);
    for (int i = 0; i < 6; ++i) {
        // The target keeps the input's name, with its .pgm, inside the out directory; the
        // requested form P2 does not change the extension.
        std::string target = (dir / "out" / ("in" + std::to_string(i) + ".pgm")).string();
        EXPECT_TRUE(recorder.converted.count(target)) << target;
        pnmhost::Info info = sharedHost().info(Source::file(target));
        EXPECT_EQ(info.form, Form::P2);
        EXPECT_EQ(info.width, 4 + i);
    }
}

}  // namespace
