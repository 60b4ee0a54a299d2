// The limits of the real-file benchmarks: the same bytes moved by plain
// system calls, with nothing decoded or encoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace bench {

// The directory of the benchmarks' files: PNMFILTER_BENCH_DIR, or a new
// directory in the temporary directory, removed at exit.
const std::filesystem::path& benchDirectory();

// open(), read() of the whole file into a buffer allocated for this call (its
// pages are fresh, as a new bitmap's are), close(). True when all `size` bytes came.
bool readIntoFreshBuffer(const std::string& path, size_t size);

// open() creating or emptying the file, write() of all bytes, close().
bool writeWholeFile(const std::string& path, std::span<const uint8_t> bytes);

}  // namespace bench
