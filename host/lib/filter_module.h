// A filter module loaded by name as the platform's loader would: the library
// opened, its entry called with the attach reason, the three entry points
// resolved by name; the entry called with the detach reason before the
// library is closed.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "pnmfilter/kernel.h"

namespace host {

struct FilterEntries {
    FilterModuleEntry moduleEntry = nullptr;
    FilterInfoFunction info = nullptr;
    FilterLoadFunction load = nullptr;
    FilterSaveFunction save = nullptr;
};

class FilterModule {
public:
    // Throws host::Error (naming the file) when the library does not load,
    // lacks one of the four exports, or its entry refuses to attach.
    static std::unique_ptr<FilterModule> load(const std::string& path);

    // A module whose entry points are already at hand (linked in, or test
    // doubles); its entry is called like a loaded one's.
    FilterModule(std::string name, FilterEntries entries);
    ~FilterModule();
    FilterModule(const FilterModule&) = delete;
    FilterModule& operator=(const FilterModule&) = delete;

    const std::string& name() const { return name_; }
    int32_t info(InfoRequest& request) const { return entries_.info(&request); }
    int32_t load(LoadRequest& request) const { return entries_.load(&request); }
    int32_t save(SaveRequest& request) const { return entries_.save(&request); }

    struct LibraryCloser {
        void operator()(void* library) const;
    };
    using Library = std::unique_ptr<void, LibraryCloser>;

    // For load() only: the key cannot be made elsewhere.
    class Key {
        friend class FilterModule;
        Key() = default;
    };
    FilterModule(Key, std::string name, Library library, FilterEntries entries);

private:
    void attach();

    std::string name_;
    Library library_;  // closed after the detach call in the destructor
    FilterEntries entries_;
};

// The directory of the running executable's file, links resolved (the
// system gives the real location); empty when the system does not tell.
std::filesystem::path executableDirectory();

// pnmfilter.so beside the running executable; empty when the system does
// not tell where that lies.
std::string defaultModulePath();

// The places a module is looked for, in order, for an executable in
// `executableDirectory`: pnmfilter.so beside it, then the installed
// layout's module relative to it. None for an empty directory (the system
// did not tell): the current directory is never searched.
std::vector<std::filesystem::path> moduleSearchPlaces(const std::filesystem::path& executableDirectory);

}  // namespace host
