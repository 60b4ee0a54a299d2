// Several conversions at once on different threads through the stand-in
// kernel and the plug-in: each gives the bytes it gives alone, and nothing
// is left open or allocated.
#include <gtest/gtest.h>

#include <thread>

#include "host/lib/depth.h"
#include "host/kernel/file_table.h"
#include "host/lib/image_io.h"
#include "host/kernel/memory.h"
#include "host/tests/support/test_support.h"

namespace {

using namespace hosttest;

// The order is what makes the comparison sound: the sources are saved first, each conversion then
// runs alone to give the expected bytes, and only then do the threads repeat a part of them.
TEST(Threads, ConcurrentConversionsGiveWhatEachGivesAlone) {
    TempFolder folder;
    const auto& forms = host::PNM_FORMATS;
    auto colour = colourImage(24, 16);
    std::vector<std::string> sources;
    for (const auto& form : forms) {
        sources.push_back(folder.file("source-" + std::string(form.name)));
        // A form of 24 bits takes the picture as it is; the null result makes the save below fall
        // back to the picture itself.
        auto converted = form.bitsPerPixel == 24 ? nullptr : host::convertDepth(*colour, form.bitsPerPixel);
        host::saveImage(plugin(), converted ? *converted : *colour, form, sources.back());
    }
    // Every conversion once, alone.
    std::vector<std::string> alone;
    // Results are stored source by source, so the pair (from, to) lies at from * forms.size() +
    // to, the index the threads write down later.
    for (size_t from = 0; from < forms.size(); ++from) {
        for (size_t to = 0; to < forms.size(); ++to) {
            std::string out = folder.file("alone-" + std::to_string(from) + std::to_string(to));
            host::convertImage(plugin(), sources[from], out, &forms[to]);
            alone.push_back(readBytes(out));
        }
    }
    // Counted after the lone runs, so that whatever a first use keeps is already in the numbers
    // compared at the end.
    size_t blocks = host::blocksHeld(), files = host::openFileCount();

    // Four threads, each converting every source (shared by all) to a form of its own and back.
    constexpr size_t THREADS = 4;
    // Sized before the first thread starts: each thread writes only its own element, so no lock is
    // needed.
    std::vector<std::vector<std::string>> results(THREADS);
    std::vector<std::string> failures(THREADS);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < THREADS; ++t) {
        // The number is captured by value, since the loop changes it while the threads run.
        threads.emplace_back([&, t] {
            // An exception that left the thread's function would end the whole process.
            try {
                for (size_t from = 0; from < forms.size(); ++from) {
                    // Shifted by the thread's number: thread 1 turns source 0 into form 1, and the
                    // last source into form 0.
                    size_t to = (from + t) % forms.size();
                    std::string out = folder.file("thread-" + std::to_string(t) + "-" + std::to_string(from));
                    host::convertImage(plugin(), sources[from], out, &forms[to]);
                    results[t].push_back(readBytes(out));
                    // The index of the expected bytes follows them as text, hence two entries for
                    // each conversion.
                    results[t].push_back(std::to_string(from * forms.size() + to));
                }
            } catch (const std::exception& error) {
                failures[t] = error.what();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (size_t t = 0; t < THREADS; ++t) {
        EXPECT_EQ(failures[t], "") << "thread " << t;
        ASSERT_EQ(results[t].size(), 2 * forms.size());
        for (size_t i = 0; i < results[t].size(); i += 2)
            EXPECT_EQ(results[t][i], alone[std::stoul(results[t][i + 1])]) << "thread " << t << ", conversion " << i / 2;
    }
    EXPECT_EQ(host::blocksHeld(), blocks);
    EXPECT_EQ(host::openFileCount(), files);
}

}  // namespace
