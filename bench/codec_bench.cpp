// fltLoad and fltSave of every form through the in-memory kernel: the codec
// alone, with memcpy of the same bytes into a warm buffer as its limit, and
// for loads also read() of the same file into fresh pages. Also the module's
// own memory (its krnAlloc high-water mark) for images of 1 row and of
// 16384 rows.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "bench/bench_images.h"
#include "bench/bench_report.h"
#include "bench/file_limits.h"
#include "bench/memory_kernel.h"
#include "frame/entry_points.h"
#include "kernel/kernel.h"

namespace {

namespace fs = std::filesystem;
using bench::BenchImage;
using bench::TextLayout;
using benchkernel::MemoryBitmap;

// The order here is the order in which the benchmarks are registered.
constexpr int FORMS[] = {6, 5, 4, 3, 2, 1};
constexpr int32_t TALL_ROWS = 16384;

std::string layoutSuffix(TextLayout layout) {
    return layout == TextLayout::OneLine ? "-one-line" : "";
}

// The same name serves twice: as the key of the file in the memory kernel and, through pathOf, as
// the name of its copy on disk for the read() limit. The layout suffix keeps the two P1 inputs
// apart.
std::string inputName(int pnmType, TextLayout layout) {
    return "in." + bench::formName(pnmType) + layoutSuffix(layout);
}

std::string outputName(int pnmType) {
    return "out." + bench::formName(pnmType);
}

std::string pathOf(const std::string& name) {
    return (bench::benchDirectory() / name).string();
}

// The benchmark image of a form in a layout, made on first use; its file
// lives in the kernel.
const BenchImage& imageOf(int pnmType, TextLayout layout = TextLayout::ShortLines) {
    // The library may call a benchmark function several times while it settles the iteration
    // count, so the images are kept for the whole run and are not made again for each call.
    static std::map<std::pair<int, TextLayout>, std::unique_ptr<BenchImage>> images;
    auto& slot = images[{pnmType, layout}];
    if (!slot) {
        bench::ImageSize size = bench::benchSize(pnmType);
        slot = std::make_unique<BenchImage>(bench::makeBenchImage(pnmType, size.width, size.height, layout));
        benchkernel::setFile(inputName(pnmType, layout), slot->file);
        // From here on the image's own file member is empty. Code that needs the file's bytes or
        // size must ask the kernel through fileBytes; image.file.size() would give 0.
        slot->file = {};
    }
    return *slot;
}

// Loads a file of the memory kernel and checks that it holds the image's pixels.
bool loadsAs(const std::string& name, const BenchImage& image) {
    // A new bitmap for each check, so pixels left by an earlier load cannot make a failed one look
    // right.
    MemoryBitmap bitmap(image.width, image.height, image.bitsPerPixel);
    LoadOptions options{};
    LoadRequest request = benchkernel::loadRequest(name.c_str(), bitmap, options);
    return fltLoad(&request) == STATUS_SUCCESS && bench::samePixels(image, bitmap.pixels);
}

// Times `call` and, in the same iteration, memcpy of `bytes` bytes into a warm buffer.
template <typename Call>
void runPaired(benchmark::State& state, std::span<const uint8_t> bytes, Call call,
               bench::PairedTiming& timing) {
    // Filling the buffer touches its pages before the loop, so the timed memcpy does not pay for
    // page faults on its target.
    std::vector<uint8_t> copy(bytes.size(), 0x5A);
    for (auto _ : state) {
        auto start = bench::Clock::now();
        const int32_t status = call();
        const double module = bench::secondsSince(start);
        start = bench::Clock::now();
        std::memcpy(copy.data(), bytes.data(), bytes.size());
        // Makes the compiler assume the copied bytes are read; without it the memcpy could be
        // dropped, as nothing else uses the buffer.
        benchmark::ClobberMemory();
        const double limit = bench::secondsSince(start);
        // The status is looked at after both measurements, so the check falls into neither. After
        // a failure in the first iteration the sums stay 0 and reportFigures adds no counters.
        if (status != STATUS_SUCCESS) {
            state.SkipWithError("the module's call failed");
            return;
        }
        // Only the module's time is handed to the library. With UseManualTime the reported time
        // thus leaves out the memcpy, which shows up only in the counters.
        state.SetIterationTime(module);
        timing.module += module;
        timing.limit += limit;
    }
}

// Times fltLoad and, in the same iterations, memcpy of the file's bytes into
// a warm buffer and read() of the file into fresh pages.
void loadBenchmark(benchmark::State& state, int pnmType, TextLayout layout) {
    const BenchImage& image = imageOf(pnmType, layout);
    const std::string name = inputName(pnmType, layout);
    // The pixels are verified once ahead of the loop; inside it only the status is checked, since
    // comparing a whole image each time would make the run much longer.
    if (!loadsAs(name, image)) {
        state.SkipWithError("fltLoad failed or delivered other pixels");
        return;
    }
    MemoryBitmap bitmap(image.width, image.height, image.bitsPerPixel);
    LoadOptions options{};
    LoadRequest request = benchkernel::loadRequest(name.c_str(), bitmap, options);
    const std::span<const uint8_t> file = benchkernel::fileBytes(name);
    const std::string path = pathOf(name);
    std::error_code unknown;
    // file_size returns the largest uintmax_t value on an error, so a missing file also counts as
    // a mismatch and gets written. A file of the right size is kept, as the read() limit depends
    // on the number of bytes and not on their values.
    if (fs::file_size(path, unknown) != file.size() && !bench::writeWholeFile(path, file)) {
        state.SkipWithError("cannot write the file for the read() limit");
        return;
    }
    std::vector<uint8_t> copy(file.size(), 0x5A);
    bench::PairedTiming timing;
    // PairedTiming has room for one limit, which is memcpy here, so the time of read() is summed
    // separately and turned into its own counters after the loop.
    double readTime = 0;
    for (auto _ : state) {
        auto start = bench::Clock::now();
        const int32_t status = fltLoad(&request);
        const double module = bench::secondsSince(start);
        start = bench::Clock::now();
        std::memcpy(copy.data(), file.data(), file.size());
        benchmark::ClobberMemory();
        const double limit = bench::secondsSince(start);
        start = bench::Clock::now();
        // This time includes opening the file and mapping and unmapping the buffer, not just the
        // read() calls.
        const bool read = bench::readIntoFreshBuffer(path, file.size());
        readTime += bench::secondsSince(start);
        if (status != STATUS_SUCCESS || !read) {
            state.SkipWithError("fltLoad or read() failed");
            return;
        }
        state.SetIterationTime(module);
        timing.module += module;
        timing.limit += limit;
    }
    bench::reportFigures(state, static_cast<double>(file.size()),
                         static_cast<double>(image.width) * image.height, timing, "memcpy");
    if (timing.module > 0 && readTime > 0) {
        state.counters["read_B/s"] = static_cast<double>(file.size()) * static_cast<double>(state.iterations()) / readTime;
        state.counters["x_read"] = timing.module / readTime;
    }
}

void saveBenchmark(benchmark::State& state, int pnmType) {
    const BenchImage& image = imageOf(pnmType);
    const std::string name = outputName(pnmType);
    MemoryBitmap bitmap(image.width, image.height, image.bitsPerPixel);
    // Copies whole rows with their padding, so the bitmap to save must have the same stride as the
    // image.
    bitmap.pixels = image.bitmap;
    SaveRequest request =
        benchkernel::saveRequest(name.c_str(), bitmap, bench::formatCodeOf(pnmType),
                                 image.bitsPerPixel);
    // Saves once and loads the result back, so the check rests on fltLoad as well: a fault in
    // either function stops the benchmark here.
    if (fltSave(&request) != STATUS_SUCCESS || !loadsAs(name, image)) {
        state.SkipWithError("fltSave failed or wrote other pixels");
        return;
    }
    // Each timed save writes the output file again, so memcpy takes its source from a separate
    // copy that stays the same. Its size also gives the byte count, because the text the module
    // writes can be laid out differently from the input file.
    const std::vector<uint8_t> written(benchkernel::fileBytes(name).begin(),
                                       benchkernel::fileBytes(name).end());
    bench::PairedTiming timing;
    runPaired(state, written, [&] { return fltSave(&request); }, timing);
    bench::reportFigures(state, static_cast<double>(written.size()),
                         static_cast<double>(image.width) * image.height, timing, "memcpy");
}

// The module's krnAlloc high-water mark over one load and one save of an
// image `rows` high, as wide as the form's benchmark image.
void memoryBenchmark(benchmark::State& state, int pnmType, int32_t rows) {
    const int32_t width = bench::benchSize(pnmType).width;
    // Made directly and not through imageOf, whose images have the benchmark height; this one
    // lives only for the call.
    const BenchImage image = bench::makeBenchImage(pnmType, width, rows);
    benchkernel::setFile("tall.in", image.file);
    MemoryBitmap bitmap(width, rows, image.bitsPerPixel);
    LoadOptions options{};
    LoadRequest load = benchkernel::loadRequest("tall.in", bitmap, options);
    SaveRequest save = benchkernel::saveRequest("tall.out", bitmap, bench::formatCodeOf(pnmType),
                                                image.bitsPerPixel);
    benchkernel::AllocationStats loadStats;
    benchkernel::AllocationStats saveStats;
    for (auto _ : state) {
        // The statistics are reset before each of the two calls, so the peak of the load does not
        // hide a smaller peak of the save. The save takes its pixels from the bitmap that the load
        // has just filled.
        benchkernel::resetAllocationStats();
        if (fltLoad(&load) != STATUS_SUCCESS) state.SkipWithError("fltLoad failed");
        loadStats = benchkernel::allocationStats();
        benchkernel::resetAllocationStats();
        if (fltSave(&save) != STATUS_SUCCESS) state.SkipWithError("fltSave failed");
        saveStats = benchkernel::allocationStats();
    }
    benchkernel::removeFile("tall.in");
    benchkernel::removeFile("tall.out");
    state.counters["load_peak_B"] = static_cast<double>(loadStats.highWater);
    state.counters["load_blocks"] = loadStats.allocations;
    state.counters["save_peak_B"] = static_cast<double>(saveStats.highWater);
    state.counters["save_blocks"] = saveStats.allocations;
    state.counters["bitmap_B"] = static_cast<double>(bitmap.pixels.size());
    // Bytes still allocated once the save has returned.
    state.counters["left_B"] = static_cast<double>(saveStats.bytesNow);
}

void registerBenchmarks() {
    for (int form : FORMS) {
        const std::string name = bench::formName(form);
        benchmark::RegisterBenchmark(("codec/load/" + name).c_str(), loadBenchmark, form, TextLayout::ShortLines)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    // P1 as this module writes it: a digit and a space for every pixel.
    benchmark::RegisterBenchmark("codec/load/P1/one-line", loadBenchmark, 1, TextLayout::OneLine)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    for (int form : FORMS) {
        const std::string name = bench::formName(form);
        benchmark::RegisterBenchmark(("codec/save/" + name).c_str(), saveBenchmark, form)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    const int32_t tallRows = TALL_ROWS / bench::benchScale();
    for (int form : FORMS) {
        // One row and many rows at the same width show whether the module's peak grows with the
        // height. With a scale of 4 the tall image has 4096 rows.
        for (int32_t rows : {1, tallRows}) {
            const std::string name = "codec/memory/" + bench::formName(form) + "/rows:" +
                                     std::to_string(rows);
            benchmark::RegisterBenchmark(name.c_str(), memoryBenchmark, form, rows)
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    registerBenchmarks();
    benchmark::Initialize(&argc, argv);
    // A bad command line ends the program before benchDirectory is first called, so no directory
    // is created for it.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // The scale goes into the report because it changes the image sizes, and figures from
    // different scales are not directly comparable.
    benchmark::AddCustomContext("pnm_scale", std::to_string(bench::benchScale()));
    benchmark::AddCustomContext("pnm_directory", bench::benchDirectory().string());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
