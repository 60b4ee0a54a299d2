// The fixture of the tests that run one block path of the module's scanners
// or row passes against its plain loop: a test for each path, skipped where
// the CPU does not run it, named after the path.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "pnm/ascii_scan.h"

inline std::string pathName(ScanPath path) {
    switch (path) {
    case ScanPath::Portable: return "Portable";
    case ScanPath::Sse41: return "Sse41";
    case ScanPath::Avx2: return "Avx2";
    }
    return "Unknown";
}

class ScanPathTest : public ::testing::TestWithParam<ScanPath> {
protected:
    void SetUp() override {
        if (!scanPathRuns(GetParam())) GTEST_SKIP() << "this CPU does not run the " << pathName(GetParam()) << " path";
    }
};
