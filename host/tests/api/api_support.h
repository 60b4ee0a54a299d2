// SPDX-License-Identifier: MIT
// What the public API's tests share: the module under test, a temporary
// directory, PNM files written byte by byte, and reading files back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "pnmhost/pnmhost.h"

namespace apitest {

// The module this build made.
const std::filesystem::path& modulePath();
// One Host over it, shared by the tests (as programs share one).
const pnmhost::Host& sharedHost();

std::vector<uint8_t> bytesOf(const std::string& text);
// A P5 of width x height whose samples count up from `first`.
std::vector<uint8_t> greyFile(int width, int height, int first = 0);
// A P6 of width x height with varied colours.
std::vector<uint8_t> colourFile(int width, int height);

std::vector<uint8_t> readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// A directory of its own under the system's temporary directory, removed
// with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    // The names of the entries in it, sorted.
    std::vector<std::string> entries() const;

private:
    std::filesystem::path path_;
};

}  // namespace apitest
