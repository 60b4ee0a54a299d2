// What huge pages do for a bitmap that a load fills in order: a block of
// the bitmap's size from calloc, with and without MADV_HUGEPAGE, written
// row by row from its start as the row sink writes it, then freed, in
// alternating rounds. Prints the median time of each and their ratio, and
// the machine's transparent huge page settings, which decide whether the
// advice finds huge pages ready or stalls to compact memory for them.
//
//   pnmfilter_bench_pages [MiB] [rounds]     (default 48 MiB, a 4096² P6; 15 rounds)
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr size_t PAGE_BYTES = 4096;
constexpr size_t ROW_BYTES = 12288;  // a 4096-pixel P6 row

double fillOnce(size_t bytes, bool advise, const std::vector<uint8_t>& row) {
    auto start = std::chrono::steady_clock::now();
    auto* block = static_cast<uint8_t*>(std::calloc(bytes, 1));
    if (block == nullptr) return -1;
    if (advise) {
        auto at = reinterpret_cast<uintptr_t>(block);
        uintptr_t page = (at + PAGE_BYTES - 1) & ~(PAGE_BYTES - 1);
        (void)::madvise(reinterpret_cast<void*>(page), bytes - (page - at), MADV_HUGEPAGE);
    }
    for (size_t done = 0; done < bytes; done += ROW_BYTES)
        std::memcpy(block + done, row.data(), std::min(ROW_BYTES, bytes - done));
    volatile uint8_t sink = block[bytes / 2];
    (void)sink;
    std::free(block);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string setting(const char* path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line.empty() ? "(unknown)" : line;
}

}  // namespace

int main(int argc, char** argv) {
    size_t mebibytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 48;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 15;
    size_t bytes = mebibytes << 20;
    std::vector<uint8_t> row(ROW_BYTES, 0x5a);
    std::vector<double> plain, advised;
    for (int round = 0; round < rounds; ++round) {
        plain.push_back(fillOnce(bytes, false, row));
        advised.push_back(fillOnce(bytes, true, row));
    }
    std::printf("transparent huge pages: enabled %s, defrag %s\n",
                setting("/sys/kernel/mm/transparent_hugepage/enabled").c_str(),
                setting("/sys/kernel/mm/transparent_hugepage/defrag").c_str());
    std::printf("%zu MiB filled in order, median of %d rounds: 4 KiB pages %.2f ms, MADV_HUGEPAGE %.2f ms "
                "(min %.2f, max %.2f), ratio %.2f\n",
                mebibytes, rounds, median(plain), median(advised),
                *std::min_element(advised.begin(), advised.end()), *std::max_element(advised.begin(), advised.end()),
                median(advised) / median(plain));
    return 0;
}
