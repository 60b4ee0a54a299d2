// SPDX-License-Identifier: MIT
#include "api_support.h"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

namespace apitest {

const fs::path& modulePath() {
    static const fs::path path = PNMFILTER_PLUGIN_PATH;
    return path;
}

const pnmhost::Host& sharedHost() {
    // Built on the first call; C++ runs the initialisation of a static local once even when
    // threads race to it, and tries again on the next call if the constructor throws.
    static const pnmhost::Host host(modulePath());
    return host;
}

std::vector<uint8_t> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

std::vector<uint8_t> greyFile(int width, int height, int first) {
    std::vector<uint8_t> bytes = bytesOf("P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n");
    // Samples wrap at 256: with first = 250, the seventh sample is 0.
    for (int i = 0; i < width * height; ++i) bytes.push_back(static_cast<uint8_t>(first + i));
    return bytes;
}

std::vector<uint8_t> colourFile(int width, int height) {
    std::vector<uint8_t> bytes = bytesOf("P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n");
    // 37 is odd, so the samples run through all 256 values before they repeat; they begin 11, 48,
    // 85.
    for (int i = 0; i < width * height * 3; ++i) bytes.push_back(static_cast<uint8_t>((i * 37 + 11) % 256));
    return bytes;
}

std::vector<uint8_t> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    // istreambuf_iterator takes the raw characters, where istream_iterator would skip bytes that
    // look like whitespace.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "pnmhost-api.XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real name only after this call.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary directory");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the program.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::vector<std::string> TempDir::entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path_)) names.push_back(entry.path().filename().string());
    // directory_iterator promises no order; sorting lets tests compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace apitest
