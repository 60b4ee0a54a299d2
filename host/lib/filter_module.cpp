#include "host/lib/filter_module.h"

#include <dlfcn.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <mutex>

#include "host/lib/error.h"
#include "pnmfilter/kernel.h"
#include "host/kernel/kernel_table.h"

namespace host {

namespace {

void* resolve(void* library, const std::string& path, const char* name) {
    void* symbol = dlsym(library, name);
    if (symbol == nullptr)
        throw Error(ErrorCode::Module, path, std::string("not a filter module: it lacks the export ") + name,
                    ERR_FILE_FORMAT);
    return symbol;
}

// The loader's reason in this host's words: the file is named once, by the
// error, and the text is lower case ("libx.so: cannot open shared object
// file: No such file or directory" -> "cannot open shared object file: no
// such file or directory").
std::string loaderReason(const char* reason, const std::string& name) {
    if (reason == nullptr) return "unknown error";
    std::string text = reason;
    if (text.starts_with(name + ": ")) text.erase(0, name.size() + 2);
    // The first word of each part in lower case, unless it is an acronym.
    for (size_t at = 0;;) {
        if (at + 1 < text.size() && std::isupper(static_cast<unsigned char>(text[at])) &&
            std::islower(static_cast<unsigned char>(text[at + 1])))
            text[at] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[at])));
        size_t next = text.find(": ", at);
        if (next == std::string::npos) return text;
        at = next + 2;
    }
}

// The module resolves the nine krn* operations from the process's global
// scope. Where they are this library's own and it was loaded with
// RTLD_LOCAL (as a language runtime loads its extensions), they are not
// there: the library takes itself into the global scope first. Nothing
// changes where they are the program's own or already global.
void makeKernelGlobal() {
    Dl_info self{};
    if (dladdr(reinterpret_cast<void*>(&krnOpen), &self) == 0 || self.dli_fname == nullptr) return;
    if (void* library = dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_GLOBAL)) dlclose(library);
}

}  // namespace

void FilterModule::LibraryCloser::operator()(void* library) const {
    dlclose(library);
}

std::unique_ptr<FilterModule> FilterModule::load(const std::string& path) {
    // A name without a slash would be looked up on the library search path.
    std::string name = path.find('/') == std::string::npos ? "./" + path : path;
    // The module imports the kernel's operations from this program.
    makeKernelGlobal();
    if (auto missing = kernelOperationsNotExported(); !missing.empty())
        throw Error(ErrorCode::Module, path,
                    "cannot load the filter module: this program does not export " + missing.front() +
                        " (link it with -Wl,--export-dynamic-symbol=krn*)",
                    ERR_FILE_OPEN);
    Library library(dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (!library) {
        throw Error(ErrorCode::Module, path, "cannot load the filter module: " + loaderReason(dlerror(), name),
                    ERR_FILE_OPEN);
    }
    FilterEntries entries;
    entries.moduleEntry = reinterpret_cast<FilterModuleEntry>(resolve(library.get(), path, "DllMain"));
    entries.info = reinterpret_cast<FilterInfoFunction>(resolve(library.get(), path, "fltInfo"));
    entries.load = reinterpret_cast<FilterLoadFunction>(resolve(library.get(), path, "fltLoad"));
    entries.save = reinterpret_cast<FilterSaveFunction>(resolve(library.get(), path, "fltSave"));
    auto module = std::make_unique<FilterModule>(Key{}, path, std::move(library), entries);
    module->attach();
    return module;
}

FilterModule::FilterModule(std::string name, FilterEntries entries) : name_(std::move(name)), entries_(entries) {
    attach();
}

FilterModule::FilterModule(Key, std::string name, Library library, FilterEntries entries)
    : name_(std::move(name)), library_(std::move(library)), entries_(entries) {}

namespace {

// A library loaded more than once (several Hosts on one module) is one
// library to the loader, and its entry hears of the process once: of the
// attach when the first load made it, of the detach when the last goes.
struct AttachedLibraries {
    std::mutex mutex;  // held around the entry's calls, as a loader's lock is
    std::map<void*, int> loads;
};

AttachedLibraries& attachedLibraries() {
    static AttachedLibraries libraries;
    return libraries;
}

}  // namespace

void FilterModule::attach() {
    std::unique_lock<std::mutex> lock;
    if (library_) {
        AttachedLibraries& libraries = attachedLibraries();
        lock = std::unique_lock(libraries.mutex);
        if (libraries.loads[library_.get()]++ > 0) return;
    }
    if (entries_.moduleEntry(library_.get(), MODULE_PROCESS_ATTACH, nullptr) == 0) {
        // As the platform's loader does: a refused attach is followed by the detach.
        entries_.moduleEntry(library_.get(), MODULE_PROCESS_DETACH, nullptr);
        entries_.moduleEntry = nullptr;
        if (library_) attachedLibraries().loads.erase(library_.get());
        throw Error(ErrorCode::Module, name_, "the filter module refused to start", ERR_FILE_OPEN);
    }
}

FilterModule::~FilterModule() {
    if (entries_.moduleEntry == nullptr) return;
    if (library_) {
        AttachedLibraries& libraries = attachedLibraries();
        std::lock_guard lock(libraries.mutex);
        if (--libraries.loads[library_.get()] > 0) return;
        libraries.loads.erase(library_.get());
        entries_.moduleEntry(library_.get(), MODULE_PROCESS_DETACH, nullptr);
        return;
    }
    entries_.moduleEntry(library_.get(), MODULE_PROCESS_DETACH, nullptr);
}

std::filesystem::path executableDirectory() {
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    return executable.parent_path();
}

std::string defaultModulePath() {
    auto places = moduleSearchPlaces(executableDirectory());
    return places.empty() ? std::string() : places.front().string();
}

std::vector<std::filesystem::path> moduleSearchPlaces(const std::filesystem::path& executableDirectory) {
    if (executableDirectory.empty()) return {};
    return {executableDirectory / "pnmfilter.so", (executableDirectory / PNMHOST_INSTALLED_MODULE).lexically_normal()};
}

}  // namespace host
