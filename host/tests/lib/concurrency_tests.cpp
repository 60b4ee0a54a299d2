// Sixteen threads at once, each loading and saving files of its own through
// the plug-in and the stand-in kernel: every form to every form, at many
// sizes, with a failing load among them. Each piece of work gives the bytes,
// the pixels and the failure it gives when done alone; nothing stays open,
// allocated or behind in the shared folder.
#include <gtest/gtest.h>

#include <latch>
#include <set>
#include <thread>

#include "host/lib/depth.h"
#include "host/lib/error.h"
#include "host/kernel/file_table.h"
#include "host/lib/image_io.h"
#include "host/kernel/memory.h"
#include "host/tests/support/test_support.h"

namespace {

using namespace hosttest;

constexpr size_t THREADS = 16;
constexpr size_t ITEMS = 48;  // three for each thread; the first 36 are the 36 crossings of the six forms

// Narrow, odd, word-sized and wider rows; an image of no rows.
constexpr int32_t WIDTHS[] = {1, 2, 7, 8, 9, 13, 31, 32, 33, 64, 65};
constexpr int32_t HEIGHTS[] = {1, 3, 16, 0, 5, 40, 2};

struct Outcome {
    std::string source;   // the file saved in the first form
    std::string target;   // converted to the second form
    std::string samples;  // the target loaded again, as text
    std::string failure;  // loading a file whose rows stop halfway
    friend bool operator==(const Outcome&, const Outcome&) = default;
};

std::string samplesText(const Samples& samples) {
    std::string text = std::to_string(samples.width) + "x" + std::to_string(samples.height) + samples.kind;
    for (int value : samples.values) text += " " + std::to_string(value);
    return text;
}

// A file of the form whose header promises twice the rows it holds (at
// least one row missing).
std::string cutShort(const host::PnmFormat& form, int32_t width, int32_t height) {
    bool bilevel = form.bitsPerPixel == 1, ascii = form.encoding == "ASCII";
    std::string file = std::string(form.magic) + " " + std::to_string(width) + " " + std::to_string(2 * height + 1) +
                       (bilevel ? "\n" : " 255\n");
    int32_t units = ascii ? width * height * (form.bitsPerPixel == 24 ? 3 : 1)
                          : height * (bilevel ? (width + 7) / 8 : width * form.bitsPerPixel / 8);
    for (int32_t i = 0; i < units; ++i) file += ascii ? (bilevel ? "1 " : "200 ") : std::string(1, char(i % 251));
    return file;
}

// One piece of work, on files named after it in the folder.
Outcome work(size_t item, const TempFolder& folder) {
    const host::PnmFormat& from = host::PNM_FORMATS[item % 6];
    const host::PnmFormat& to = host::PNM_FORMATS[item / 6 % 6];
    int32_t width = WIDTHS[item % std::size(WIDTHS)], height = HEIGHTS[item % std::size(HEIGHTS)];
    auto colour = colourImage(width, height);
    auto image = from.bitsPerPixel == 24 ? std::move(colour) : host::convertDepth(*colour, from.bitsPerPixel);
    std::string stem = folder.file(std::to_string(item));
    Outcome outcome;
    host::saveImage(plugin(), *image, from, stem + "-source");
    outcome.source = readBytes(stem + "-source");
    host::convertImage(plugin(), stem + "-source", stem + "-target", &to);
    outcome.target = readBytes(stem + "-target");
    outcome.samples = samplesText(samplesOf(*host::loadImage(plugin(), stem + "-target")));
    writeBytes(stem + "-damaged", cutShort(from, width, height));
    try {
        host::loadImage(plugin(), stem + "-damaged");
        outcome.failure = "loaded";
    } catch (const host::Error& error) {
        outcome.failure = error.message() + " " + pnmhost::statusName(error.status());
    }
    return outcome;
}

std::set<std::string> namesOfWork() {
    std::set<std::string> names;
    for (size_t item = 0; item < ITEMS; ++item)
        for (const char* suffix : {"-source", "-target", "-damaged"}) names.insert(std::to_string(item) + suffix);
    return names;
}

TEST(Concurrency, SixteenThreadsLoadingAndSavingGiveWhatEachGivesAlone) {
    TempFolder alone, together;
    std::vector<Outcome> expected;
    for (size_t item = 0; item < ITEMS; ++item) expected.push_back(work(item, alone));
    for (const Outcome& outcome : expected) ASSERT_NE(outcome.failure, "loaded");
    size_t blocks = host::blocksHeld(), files = host::openFileCount();

    std::vector<Outcome> outcomes(ITEMS);
    std::vector<std::string> failures(THREADS);
    std::latch start(THREADS);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            try {
                for (size_t item = t; item < ITEMS; item += THREADS) outcomes[item] = work(item, together);
            } catch (const std::exception& error) {
                failures[t] = error.what();
            }
        });
    }
    for (auto& thread : threads) thread.join();

    for (size_t t = 0; t < THREADS; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
    for (size_t item = 0; item < ITEMS; ++item) {
        SCOPED_TRACE("item " + std::to_string(item));
        EXPECT_EQ(outcomes[item].source, expected[item].source);
        EXPECT_EQ(outcomes[item].target, expected[item].target);
        EXPECT_EQ(outcomes[item].samples, expected[item].samples);
        EXPECT_EQ(outcomes[item].failure, expected[item].failure);
    }
    auto names = together.names();
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), namesOfWork()) << "a temporary file stayed behind";
    EXPECT_EQ(host::blocksHeld(), blocks);
    EXPECT_EQ(host::openFileCount(), files);
}

TEST(Concurrency, SavesRacingForOneTargetLeaveOneOfThemWhole) {
    // Eight threads save images of their own, in forms of their own, over one
    // target again and again: whatever wins, the target is one save's whole
    // file, never a mix, and no temporary file stays.
    constexpr size_t SAVERS = 8, ROUNDS = 4;
    TempFolder folder;
    std::vector<std::unique_ptr<host::Bitmap>> images;
    std::set<std::string> wholeFiles;
    for (size_t s = 0; s < SAVERS; ++s) {
        const host::PnmFormat& form = host::PNM_FORMATS[s % 6];
        auto colour = colourImage(int32_t(20 + 3 * s), int32_t(10 + s));
        images.push_back(form.bitsPerPixel == 24 ? std::move(colour) : host::convertDepth(*colour, form.bitsPerPixel));
        std::string alone = folder.file("alone-" + std::to_string(s));
        host::saveImage(plugin(), *images.back(), form, alone);
        wholeFiles.insert(readBytes(alone));
        fs::remove(alone);
    }
    ASSERT_EQ(wholeFiles.size(), SAVERS);
    std::string target = folder.file("target.pnm");
    std::vector<std::string> failures(SAVERS);
    std::latch start(SAVERS);
    std::vector<std::thread> threads;
    for (size_t s = 0; s < SAVERS; ++s) {
        threads.emplace_back([&, s] {
            start.arrive_and_wait();
            try {
                for (size_t round = 0; round < ROUNDS; ++round)
                    host::saveImage(plugin(), *images[s], host::PNM_FORMATS[s % 6], target);
            } catch (const std::exception& error) {
                failures[s] = error.what();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (size_t s = 0; s < SAVERS; ++s) EXPECT_EQ(failures[s], "") << "saver " << s;
    EXPECT_EQ(wholeFiles.count(readBytes(target)), 1u);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"target.pnm"});
}

}  // namespace
