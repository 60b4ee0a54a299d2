// fltLoad and fltSave of every form on real files, through the plug-in as
// the stand-in kernel loads it (dlopen, krn* over system calls, its bitmaps
// and row callbacks). The limits are the same bytes by plain system calls:
// read() into a new buffer for a load (the load fills a new bitmap), write()
// into a new file for a save (the save writes a new file).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_images.h"
#include "bench/bench_report.h"
#include "bench/file_limits.h"
#include "kernel/kernel.h"
#include "host/kernel/bitmap.h"
#include "host/lib/depth.h"
#include "host/lib/filter_module.h"
#include "host/kernel/row_callbacks.h"

namespace {

namespace fs = std::filesystem;
using bench::BenchImage;
using bench::TextLayout;

constexpr int FORMS[] = {6, 5, 4, 3, 2, 1};

// The role keeps the files of a form apart: "in" is the input, "out" the module's output and
// "write" the output of the write() limit. The one-line P1 input becomes "in.P1-one-line".
std::string fileOf(int pnmType, const std::string& role, TextLayout layout = TextLayout::ShortLines) {
    const std::string suffix = layout == TextLayout::OneLine ? "-one-line" : "";
    return (bench::benchDirectory() / (role + "." + bench::formName(pnmType) + suffix)).string();
}

// The plug-in is loaded on the first call and kept until the program ends. Both benchmarks make an
// untimed load or save before their loops, so loading the plug-in never falls into a measured
// iteration.
const host::FilterModule& module() {
    static std::unique_ptr<host::FilterModule> loaded = host::FilterModule::load(PNMFILTER_PLUGIN_PATH);
    return *loaded;
}

// The benchmark image of a form in a layout, made and written to its file on first use.
const BenchImage& imageOf(int pnmType, TextLayout layout = TextLayout::ShortLines) {
    static std::map<std::pair<int, TextLayout>, std::unique_ptr<BenchImage>> images;
    auto& slot = images[{pnmType, layout}];
    if (!slot) {
        bench::ImageSize size = bench::benchSize(pnmType);
        slot = std::make_unique<BenchImage>(bench::makeBenchImage(pnmType, size.width, size.height, layout));
        if (!bench::writeWholeFile(fileOf(pnmType, "in", layout), slot->file))
            throw std::runtime_error("cannot write " + fileOf(pnmType, "in", layout));
    }
    return *slot;
}

std::unique_ptr<host::Bitmap> newBitmap(const BenchImage& image) {
    return std::make_unique<host::Bitmap>(image.width, image.height, image.bitsPerPixel);
}

// Joins the stored rows into one block, since samePixels expects rows that follow each other at
// image.stride. Each stored row must therefore be exactly that long, or later rows would be
// compared at the wrong offset.
bool holdsImage(const host::Bitmap& bitmap, const BenchImage& image) {
    std::vector<uint8_t> pixels;
    pixels.reserve(image.bitmap.size());
    for (int32_t row = 0; row < image.height; ++row) {
        auto stored = bitmap.storedRow(row);
        pixels.insert(pixels.end(), stored.begin(), stored.end());
    }
    return bench::samePixels(image, pixels);
}

// fltLoad of `path` into `bitmap` with the stand-in kernel's row callback.
int32_t loadFile(const std::string& path, host::Bitmap& bitmap) {
    // The session wraps the target bitmap and is passed to the row callback through the request,
    // so it has to live until the load returns.
    host::LoadSession session(bitmap);
    LoadOptions options{};
    options.pageNumber = 1;
    // Value initialisation sets the fields not assigned below to zero or null.
    LoadRequest request{};
    request.fileName = path.c_str();
    request.bitmap = bitmap.descriptor();
    request.rowSink = host::storeRows;
    request.userData = session.value();
    request.callbackData = session.value();
    request.loadOptions = &options;
    return module().load(request);
}

// fltSave of `bitmap` as `path` with the stand-in kernel's row callbacks.
int32_t saveFile(const std::string& path, host::Bitmap& bitmap, int pnmType) {
    // The session is built on rows, so rows is declared first and destroyed last.
    host::ConvertedRows rows(bitmap);
    host::SaveSession session(bitmap, rows);
    SaveRequest request{};
    request.fileName = path.c_str();
    request.bitmap = bitmap.descriptor();
    // Depth and format both follow from the form: P5 asks for 8 bits and code 105. Bitmaps here
    // are created at that same depth, so the save asks for no change of depth.
    request.requestedBitsPerPixel = bench::bitsPerPixelOf(pnmType);
    request.requestedFormat = bench::formatCodeOf(pnmType);
    request.callbackData1 = session.value();
    request.prepareRows = host::prepareRows;
    request.fetchRows = host::fetchRows;
    request.finishRows = host::finishRows;
    return module().save(request);
}

std::vector<uint8_t> fileContent(const std::string& path) {
    // The buffer is sized from the file before reading. This overload of file_size throws if the
    // file cannot be examined.
    std::vector<uint8_t> bytes(fs::file_size(path));
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

void loadBenchmark(benchmark::State& state, int pnmType, TextLayout layout) {
    const BenchImage& image = imageOf(pnmType, layout);
    const std::string path = fileOf(pnmType, "in", layout);
    {
        // The block frees the checked bitmap before the timing starts, so its memory is not held
        // next to the bitmaps of the loop.
        auto bitmap = newBitmap(image);
        if (loadFile(path, *bitmap) != STATUS_SUCCESS || !holdsImage(*bitmap, image)) {
            state.SkipWithError("fltLoad failed or delivered other pixels");
            return;
        }
    }
    bench::PairedTiming timing;
    for (auto _ : state) {
        auto start = bench::Clock::now();
        // Creating the bitmap is part of the measured time, as a load needs a new one; the limit
        // likewise maps a new buffer within its own time.
        auto bitmap = newBitmap(image);
        const int32_t status = loadFile(path, *bitmap);
        const double module = bench::secondsSince(start);
        // Released between the two measurements, so freeing the bitmap counts for neither side and
        // its memory is not in use while the limit runs.
        bitmap.reset();
        start = bench::Clock::now();
        // The size must match the file on disk: asking for more bytes than it has makes the read
        // fail and skips the benchmark.
        const bool read = bench::readIntoFreshBuffer(path, image.file.size());
        const double limit = bench::secondsSince(start);
        if (status != STATUS_SUCCESS || !read) {
            state.SkipWithError("fltLoad or read() failed");
            return;
        }
        state.SetIterationTime(module);
        timing.module += module;
        timing.limit += limit;
    }
    bench::reportFigures(state, static_cast<double>(image.file.size()),
                         static_cast<double>(image.width) * image.height, timing, "read");
}

void saveBenchmark(benchmark::State& state, int pnmType) {
    const BenchImage& image = imageOf(pnmType);
    const std::string path = fileOf(pnmType, "out");
    const std::string limitPath = fileOf(pnmType, "write");
    host::Bitmap bitmap(image.width, image.height, image.bitsPerPixel);
    // Rows are copied one by one through storedRow, padding included; each stored row must have
    // room for image.stride bytes.
    for (int32_t row = 0; row < image.height; ++row)
        std::copy_n(image.bitmap.begin() + static_cast<ptrdiff_t>(row) * image.stride, image.stride,
                    bitmap.storedRow(row).begin());
    // Bitmaps of 8 and 1 bits hold palette indexes, so they get the colours that give the random
    // values their meaning as grey levels or as black and white. At 24 bits the pixels are the
    // colours themselves.
    if (image.bitsPerPixel == 8) bitmap.setPalette(host::greyRampPalette());
    if (image.bitsPerPixel == 1) bitmap.setPalette(host::blackWhitePalette());

    fs::remove(path);
    if (saveFile(path, bitmap, pnmType) != STATUS_SUCCESS) {
        state.SkipWithError("fltSave failed");
        return;
    }
    {
        // Reads the saved file back through the module and compares it with the source image, so
        // that the loop times a save known to produce the right pixels.
        auto back = newBitmap(image);
        if (loadFile(path, *back) != STATUS_SUCCESS || !holdsImage(*back, image)) {
            state.SkipWithError("fltSave wrote other pixels");
            return;
        }
    }
    // The limit writes exactly the bytes the module wrote, so both sides handle the same amount of
    // data.
    const std::vector<uint8_t> written = fileContent(path);
    bench::PairedTiming timing;
    for (auto _ : state) {
        // Both files are deleted before the clock starts, so each side creates a new file and
        // neither spends time on truncating an old one. Removing a file that does not exist is not
        // an error.
        fs::remove(path);
        fs::remove(limitPath);
        auto start = bench::Clock::now();
        const int32_t status = saveFile(path, bitmap, pnmType);
        const double module = bench::secondsSince(start);
        start = bench::Clock::now();
        const bool wrote = bench::writeWholeFile(limitPath, written);
        const double limit = bench::secondsSince(start);
        if (status != STATUS_SUCCESS || !wrote) {
            state.SkipWithError("fltSave or write() failed");
            return;
        }
        state.SetIterationTime(module);
        timing.module += module;
        timing.limit += limit;
    }
    // A directory named by the user is not deleted at exit, so the output files are removed here.
    fs::remove(path);
    fs::remove(limitPath);
    bench::reportFigures(state, static_cast<double>(written.size()),
                         static_cast<double>(image.width) * image.height, timing, "write");
}

// Loads come before saves, and the extra P1 load covers the layout with two characters per pixel,
// about twice the bytes of the short-line file for the same image.
void registerBenchmarks() {
    for (int form : FORMS)
        benchmark::RegisterBenchmark(("file/load/" + bench::formName(form)).c_str(), loadBenchmark, form,
                                     TextLayout::ShortLines)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    // P1 as this module writes it: a digit and a space for every pixel.
    benchmark::RegisterBenchmark("file/load/P1/one-line", loadBenchmark, 1, TextLayout::OneLine)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    for (int form : FORMS)
        benchmark::RegisterBenchmark(("file/save/" + bench::formName(form)).c_str(), saveBenchmark, form)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
}

}  // namespace

// The images and the plug-in are made or loaded when a benchmark first needs them, so a run with a
// filter pays only for the forms it selects.
int main(int argc, char** argv) {
    registerBenchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::AddCustomContext("pnm_scale", std::to_string(bench::benchScale()));
    benchmark::AddCustomContext("pnm_directory", bench::benchDirectory().string());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
