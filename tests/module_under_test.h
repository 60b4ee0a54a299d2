// The module's entry points as a test reaches them: linked in statically, or
// resolved by name from the built plug-in loaded with dlopen, whose kernel
// imports resolve to the test kernel of this executable.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/kernel.h"

struct ModuleUnderTest {
    std::string name;  // "static" or "plugin", for test names
    FilterModuleEntry moduleEntry;
    FilterInfoFunction info;
    FilterLoadFunction load;
    FilterSaveFunction save;
};

const ModuleUnderTest& staticModule();
const ModuleUnderTest& pluginModule();  // fails the test run if the plug-in cannot be loaded

// Both, for INSTANTIATE_TEST_SUITE_P(..., ::testing::ValuesIn(bothModules()), moduleName).
std::vector<ModuleUnderTest> bothModules();

inline void PrintTo(const ModuleUnderTest& module, std::ostream* out) {
    *out << module.name;
}

inline std::string moduleName(const ::testing::TestParamInfo<ModuleUnderTest>& info) {
    return info.param.name;
}
