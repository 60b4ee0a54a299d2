// The smallest host: the nine kernel operations over one file held in
// memory, the plug-in loaded by its path, and fltInfo asked about the file.
// Exits 0 when the module tells the header's form and size.
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <pnmfilter/kernel.h>

namespace {

// The header takes 11 bytes and the samples 6, so the view is 17 bytes long. Its length is found
// by looking for the terminating zero, so a sample of \0 would cut the file short there.
constexpr std::string_view kFile = "P5 3 2 255\n\1\2\3\4\5\6";
constexpr int32_t kHandle = 7;
// Shared by krnRead and krnSeek, which keep it between 0 and kFile.size(), so the subtraction in
// krnRead can't wrap.
size_t position = 0;

}  // namespace

// No open is needed: main puts kHandle straight into the request.
int32_t PNM_CALL krnOpen(const char*, int32_t, int32_t) {
    return KRN_NO_HANDLE;
}
int32_t PNM_CALL krnClose(int32_t) {
    return 0;
}
// Near the end a read comes back short: from position 11, a request for 64 bytes gets 6, and the
// next one gets 0.
int32_t PNM_CALL krnRead(int32_t handle, void* buffer, uint32_t count) {
    if (handle != kHandle) return -1;
    size_t taken = std::min<size_t>(count, kFile.size() - position);
    std::memcpy(buffer, kFile.data() + position, taken);
    position += taken;
    return static_cast<int32_t>(taken);
}
int32_t PNM_CALL krnWrite(int32_t, const void*, uint32_t) {
    return -1;
}
// An offset equal to the size is accepted; the next read then returns 0.
int32_t PNM_CALL krnSeek(int32_t handle, int32_t offset, int32_t origin) {
    if (handle != kHandle || origin != KRN_SEEK_FROM_START || offset < 0 || size_t(offset) > kFile.size()) return -1;
    position = size_t(offset);
    return offset;
}
// malloc(0) may return null, which would look like exhausted memory, so an empty request gets one
// byte.
void* PNM_CALL krnAlloc(uint32_t size) {
    return std::malloc(size == 0 ? 1 : size);
}
void PNM_CALL krnFree(void* block) {
    std::free(block);
}
int32_t PNM_CALL krnPutPalette(BitmapDescriptor*, const PaletteEntry*, int32_t) {
    return 1;
}
int32_t PNM_CALL krnGetPalette(BitmapDescriptor*, int32_t, int32_t, PaletteEntry*) {
    return 0;
}

int main() {
    // RTLD_NOW binds the module's undefined functions here, so an unresolved one shows up as a
    // dlerror text, not at its first call.
    void* library = dlopen(PNMFILTER_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "consumer: %s\n", dlerror());
        return 1;
    }
    auto entry = reinterpret_cast<FilterModuleEntry>(dlsym(library, "DllMain"));
    auto info = reinterpret_cast<FilterInfoFunction>(dlsym(library, "fltInfo"));
    if (entry == nullptr || info == nullptr || entry(library, MODULE_PROCESS_ATTACH, nullptr) == 0) {
        std::fprintf(stderr, "consumer: %s is not a filter module that starts\n", PNMFILTER_MODULE);
        return 1;
    }
    KernelFileInfo file{};
    LoadOptions options{};
    InfoRequest request{};
    request.fileHandle = kHandle;
    request.fileInfo = &file;
    request.loadOptions = &options;
    int32_t status = info(&request);
    // Detaching has to come before dlclose, because entry points into the library. The results
    // stay readable afterwards, as file and status belong to main.
    entry(library, MODULE_PROCESS_DETACH, nullptr);
    dlclose(library);
    std::printf("consumer: %s: status %d, format %d, %d x %d, %d bits per pixel\n", PNMFILTER_MODULE, status,
                file.fileFormat, file.width, file.height, file.bitsPerPixel);
    bool told = status == STATUS_SUCCESS && file.fileFormat == FMT_PGM_BINARY && file.width == 3 && file.height == 2 &&
                file.bitsPerPixel == 8;
    return told ? 0 : 1;
}
