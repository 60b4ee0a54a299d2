// Writes the benchmark images as files into a directory, for bench/compare.sh:
//   pN.<ext>        every form at its benchmark size (P5, P6 8192 x 8192,
//                   P4 16384 x 16384, P1 to P3 4096 x 4096)
//   pN-cross.<ext>  the binary forms at the ASCII size, for the crossings
// PNMFILTER_BENCH_SCALE divides every side, as in the benchmarks.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "bench/bench_images.h"

namespace {

const char* extensionOf(int pnmType) {
    switch (pnmType) {
    case 1:
    case 4: return "pbm";
    case 2:
    case 5: return "pgm";
    default: return "ppm";
    }
}

bool writeImage(const std::string& path, int pnmType, bench::ImageSize size) {
    bench::BenchImage image = bench::makeBenchImage(pnmType, size.width, size.height);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.file.data()),
              static_cast<std::streamsize>(image.file.size()));
    out.close();
    if (!out) {
        std::cerr << path << ": cannot write\n";
        return false;
    }
    std::cout << path << "  " << size.width << " x " << size.height << "  " << image.file.size()
              << " bytes\n";
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || std::string(argv[1]) == "--help") {
        std::cerr << "usage: pnmfilter_bench_generate DIR\n";
        return 2;
    }
    const std::string directory = argv[1];
    bool written = true;
    for (int form = 1; form <= 6; ++form) {
        const std::string name = directory + "/p" + std::to_string(form);
        written = writeImage(name + "." + extensionOf(form), form, bench::benchSize(form)) && written;
        if (form >= 4)
            written = writeImage(name + "-cross." + extensionOf(form), form,
                                 bench::benchSize(form - 3)) && written;
    }
    return written ? 0 : 1;
}
