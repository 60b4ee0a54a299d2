#include "tests/module_under_test.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "frame/entry_points.h"

const ModuleUnderTest& staticModule() {
    static const ModuleUnderTest module{"static", DllMain, fltInfo, fltLoad, fltSave};
    return module;
}

namespace {

void* resolve(void* library, const char* symbol) {
    void* address = dlsym(library, symbol);
    if (address == nullptr) {
        std::fprintf(stderr, "plug-in lacks %s\n", symbol);
        std::abort();
    }
    return address;
}

ModuleUnderTest loadPlugin() {
    void* library = dlopen(PNMFILTER_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", PNMFILTER_PLUGIN_PATH, dlerror());
        std::abort();
    }
    // Kept loaded for the rest of the process.
    return {"plugin", reinterpret_cast<FilterModuleEntry>(resolve(library, "DllMain")),
            reinterpret_cast<FilterInfoFunction>(resolve(library, "fltInfo")),
            reinterpret_cast<FilterLoadFunction>(resolve(library, "fltLoad")),
            reinterpret_cast<FilterSaveFunction>(resolve(library, "fltSave"))};
}

}  // namespace

const ModuleUnderTest& pluginModule() {
    static const ModuleUnderTest module = loadPlugin();
    return module;
}

std::vector<ModuleUnderTest> bothModules() {
    return {staticModule(), pluginModule()};
}
