// A filter module for the loader's tests. Its entry appends each reason it
// gets to the file that FAKE_FILTER_LOG names, and refuses to attach when
// FAKE_FILTER_REFUSE is set. Built once with all four exports and once
// without fltSave.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

FAKE_EXPORT int32_t DllMain(void* /*module*/, uint32_t reason, void* /*reserved*/) {
    if (const char* log = std::getenv("FAKE_FILTER_LOG")) {
        if (FILE* file = std::fopen(log, "a")) {
            std::fprintf(file, "%u", reason);
            std::fclose(file);
        }
    }
    return reason == 1 && std::getenv("FAKE_FILTER_REFUSE") != nullptr ? 0 : 1;
}

FAKE_EXPORT int32_t fltInfo(void* /*request*/) {
    return -9;
}

FAKE_EXPORT int32_t fltLoad(void* /*request*/) {
    return -9;
}

#ifndef WITHOUT_SAVE
FAKE_EXPORT int32_t fltSave(void* /*request*/) {
    return -9;
}
#endif
