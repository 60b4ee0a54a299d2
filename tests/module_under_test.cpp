#include "tests/module_under_test.h"

#ifdef _WIN32
#include <windows.h>

#include <string>

#include "win/imgkernel.h"
#else
#include <dlfcn.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "frame/entry_points.h"

const ModuleUnderTest& staticModule() {
    static const ModuleUnderTest module{"static", DllMain, fltInfo, fltLoad, fltSave};
    return module;
}

namespace {

#ifdef _WIN32

// The plug-in imports the kernel operations by number from the stand-in kernel
// DLL, which forwards them to the operations bound here: this executable's
// test kernel, the same one the static module calls.
constexpr KernelOperations testKernelOperations{krnOpen,  krnClose, krnRead,
                                                krnWrite, krnSeek,  krnAlloc,
                                                krnFree,  krnPutPalette, krnGetPalette};

// Loads a DLL that lies beside this executable. The loader then resolves the
// plug-in's imports of the stand-in kernel to the copy already loaded.
HMODULE loadBesideExecutable(const char* file) {
    std::wstring path(MAX_PATH, L'\0');
    DWORD length = 0;
    while ((length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()))) ==
           path.size())
        path.resize(path.size() * 2);
    path.resize(length);
    path.erase(path.find_last_of(L"\\/") + 1);
    for (const char* c = file; *c != '\0'; ++c) path += static_cast<wchar_t>(*c);
    HMODULE library = length == 0 ? nullptr : LoadLibraryW(path.c_str());
    if (library == nullptr) {
        std::fprintf(stderr, "cannot load %s: error %lu\n", file, GetLastError());
        std::abort();
    }
    return library;  // kept loaded for the rest of the process
}

void* resolve(HMODULE library, const char* file, const char* symbol) {
    void* address = reinterpret_cast<void*>(GetProcAddress(library, symbol));
    if (address == nullptr) {
        std::fprintf(stderr, "%s lacks %s\n", file, symbol);
        std::abort();
    }
    return address;
}

ModuleUnderTest loadPlugin() {
    HMODULE kernel = loadBesideExecutable(PNMFILTER_KERNEL_FILE);
    auto bind = reinterpret_cast<KernelBindFunction>(
        resolve(kernel, PNMFILTER_KERNEL_FILE, KERNEL_BIND_EXPORT));
    bind(&testKernelOperations);
    HMODULE plugin = loadBesideExecutable(PNMFILTER_PLUGIN_FILE);
    auto entry = [plugin](const char* name) { return resolve(plugin, PNMFILTER_PLUGIN_FILE, name); };
    return {"plugin", reinterpret_cast<FilterModuleEntry>(entry("DllMain")),
            reinterpret_cast<FilterInfoFunction>(entry("fltInfo")),
            reinterpret_cast<FilterLoadFunction>(entry("fltLoad")),
            reinterpret_cast<FilterSaveFunction>(entry("fltSave"))};
}

#else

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

#endif

}  // namespace

const ModuleUnderTest& pluginModule() {
    static const ModuleUnderTest module = loadPlugin();
    return module;
}

std::vector<ModuleUnderTest> bothModules() {
    return {staticModule(), pluginModule()};
}
