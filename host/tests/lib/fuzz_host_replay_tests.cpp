// Every seed of the host fuzz target (fuzz/corpus/host/) and every input that
// once found a fault in the host (fuzz/regressions/host/), run through the
// host's whole path as the target runs it, in the ordinary test build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/host_path.h"
#include "host/tests/support/test_support.h"

namespace {

using namespace hosttest;

struct HostInput {
    std::string name;  // directory and file, as a test name
    fs::path path;
};

void PrintTo(const HostInput& input, std::ostream* out) {
    *out << input.path.string();
}

std::vector<HostInput> hostInputs() {
    std::vector<HostInput> out;
    const fs::path fuzz = PNMFILTER_FUZZ_DIR;
    for (const auto& [directory, prefix] : {std::pair{fuzz / "corpus" / "host", "seed"},
                                            std::pair{fuzz / "regressions" / "host", "regression"}}) {
        if (!fs::is_directory(directory)) continue;
        for (const auto& entry : fs::directory_iterator(directory)) {
            std::string file = entry.path().filename().string();
            if (!entry.is_regular_file() || file.starts_with(".")) continue;
            std::string name = std::string(prefix) + "_" + file;
            std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); },
                            '_');
            out.push_back({name, entry.path()});
        }
    }
    std::sort(out.begin(), out.end(), [](const HostInput& a, const HostInput& b) { return a.name < b.name; });
    return out;
}

class HostFuzzReplay : public ::testing::TestWithParam<HostInput> {};

TEST_P(HostFuzzReplay, RunsCleanThroughTheHostsWholePath) {
    std::string bytes = readBytes(GetParam().path.string());
    TempFolder scratch;
    EXPECT_EQ(hostfuzz::checkHostInput(plugin(), scratch.path().string(), reinterpret_cast<const uint8_t*>(bytes.data()),
                                       bytes.size()),
              "");
}

INSTANTIATE_TEST_SUITE_P(Inputs, HostFuzzReplay, ::testing::ValuesIn(hostInputs()),
                         [](const auto& info) { return info.param.name; });

TEST(HostFuzzCorpus, IsFoundBesideTheTests) {
    EXPECT_FALSE(hostInputs().empty());
}

}  // namespace
