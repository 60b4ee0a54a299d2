// Every input that ever found a fault (fuzz/regressions/) and every seed of the
// fuzz corpus (fuzz/corpus/*/), run through the fuzz targets' checks of
// fltInfo, fltLoad and fltSave in the ordinary test build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_harness.h"

namespace {

namespace fs = std::filesystem;

// The macro must be defined when this file is compiled, as something a path can be built from. The
// folders regressions and corpus are looked up beneath it.
fs::path fuzzDirectory() {
    return PNMFILTER_FUZZ_DIR;
}

// The name becomes part of a gtest test name, so it may hold only letters, digits and underscores
// and must be unique in the suite.
struct FuzzInput {
    std::string name;  // folder and file, as a test name
    fs::path path;
};

// gtest finds this by argument lookup and prints the path when a test fails, which leads straight
// to the input file.
void PrintTo(const FuzzInput& input, std::ostream* out) {
    *out << input.path.string();
}

std::vector<FuzzInput> inputsIn(const fs::path& folder, const std::string& prefix) {
    std::vector<FuzzInput> out;
    // A missing folder gives an empty list, where the directory iterator would throw.
    if (!fs::is_directory(folder)) return out;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::string file = entry.path().filename().string();
        if (!entry.is_regular_file() || file.empty() || file[0] == '.') continue;
        std::string name = prefix + "_" + file;
        // With prefix seed_info, a file a-1.bin becomes seed_info_a_1_bin. Files in one folder
        // must therefore differ in more than punctuation. The cast is needed because isalnum is
        // undefined for negative char values.
        std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); },
                        '_');
        out.push_back({name, entry.path()});
    }
    return out;
}

std::vector<FuzzInput> allInputs() {
    std::vector<FuzzInput> out = inputsIn(fuzzDirectory() / "regressions", "regression");
    for (const char* target : {"info", "load", "save"}) {
        std::vector<FuzzInput> seeds = inputsIn(fuzzDirectory() / "corpus" / target, std::string("seed_") + target);
        out.insert(out.end(), seeds.begin(), seeds.end());
    }
    // Directory iteration has no specified order; sorting by name keeps the test order stable
    // between machines.
    std::sort(out.begin(), out.end(), [](const FuzzInput& a, const FuzzInput& b) { return a.name < b.name; });
    return out;
}

// Binary mode keeps line endings as they are. A file that can't be opened yields an empty vector,
// not an error.
std::vector<uint8_t> bytesOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class FuzzRegression : public ::testing::TestWithParam<FuzzInput> {};

// Each input goes through all three checks, whichever folder it came from. A check reports a
// problem as text, which EXPECT_EQ prints, and the remaining checks still run.
TEST_P(FuzzRegression, RunsCleanThroughEveryTarget) {
    std::vector<uint8_t> input = bytesOf(GetParam().path);
    EXPECT_EQ(fuzzcheck::checkInfoInput(input.data(), input.size()), "") << "fltInfo";
    EXPECT_EQ(fuzzcheck::checkLoadInput(input.data(), input.size()), "") << "fltLoad";
    EXPECT_EQ(fuzzcheck::checkSaveInput(input.data(), input.size()), "") << "fltSave";
}

INSTANTIATE_TEST_SUITE_P(Inputs, FuzzRegression, ::testing::ValuesIn(allInputs()),
                         [](const auto& info) { return info.param.name; });

// A wrong directory would merely shorten the list above, since inputsIn accepts missing folders.
// This test turns an absent or empty corpus folder into a failure.
TEST(FuzzCorpus, IsFoundBesideTheTests) {
    for (const char* target : {"info", "load", "save"})
        EXPECT_FALSE(inputsIn(fuzzDirectory() / "corpus" / target, target).empty()) << target;
}

}  // namespace
