// SPDX-License-Identifier: MIT
// The smallest host of the module itself, without libpnmhost: the nine
// kernel operations over one file held in memory, the plug-in loaded by its
// path, fltInfo asked about the file through a handle this host opened,
// and fltLoad given a bitmap whose rows arrive through the row callback.
// Exits 0 when the module tells the header and delivers the pixels.
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include <pnmfilter/kernel.h>

namespace {

constexpr std::string_view kFileName = "memory.pgm";
constexpr std::string_view kFile = "P5 3 2 255\n\1\2\3\4\5\6";
constexpr int32_t kHandle = 7;
size_t position = 0;

// What a load delivers: the palette, and the rows at the bitmap's stride.
struct Loaded {
    int32_t colours = -1;
    int32_t stride = 0;
    std::vector<uint8_t> rows;
    int32_t rowsTaken = 0;
};
Loaded loaded;

// Each strip arrives as `rowCount` rows of the stride that the bitmap's
// width and depth give, whole 32-bit words each; 1 takes them and goes on.
int32_t PNM_CALL takeRows(uintptr_t, BitmapDescriptor*, uint8_t* rows, uint32_t, int32_t firstRow, int32_t rowCount,
                          uintptr_t callbackData) {
    auto* into = reinterpret_cast<Loaded*>(callbackData);
    std::memcpy(into->rows.data() + size_t(firstRow) * size_t(into->stride), rows,
                size_t(rowCount) * size_t(into->stride));
    into->rowsTaken += rowCount;
    return STATUS_SUCCESS;
}

}  // namespace

// fltLoad opens the file by its name; fltInfo reads through a handle that
// this host opened, and does not close it.
int32_t PNM_CALL krnOpen(const char* name, int32_t, int32_t) {
    if (name == nullptr || name != kFileName) return KRN_NO_HANDLE;
    position = 0;
    return kHandle;
}
int32_t PNM_CALL krnClose(int32_t) {
    return 0;
}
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
int32_t PNM_CALL krnSeek(int32_t handle, int32_t offset, int32_t origin) {
    if (handle != kHandle || origin != KRN_SEEK_FROM_START || offset < 0 || size_t(offset) > kFile.size()) return -1;
    position = size_t(offset);
    return offset;
}
void* PNM_CALL krnAlloc(uint32_t size) {
    return std::malloc(size == 0 ? 1 : size);
}
void PNM_CALL krnFree(void* block) {
    std::free(block);
}
// Once per load, before the rows: 256 entries for a PGM of maximum 255.
int32_t PNM_CALL krnPutPalette(BitmapDescriptor*, const PaletteEntry*, int32_t count) {
    loaded.colours = count;
    return 1;
}
int32_t PNM_CALL krnGetPalette(BitmapDescriptor*, int32_t, int32_t, PaletteEntry*) {
    return 0;
}

int main() {
    void* library = dlopen(PNMFILTER_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "kernel_host: %s\n", dlerror());
        return 1;
    }
    auto entry = reinterpret_cast<FilterModuleEntry>(dlsym(library, "DllMain"));
    auto info = reinterpret_cast<FilterInfoFunction>(dlsym(library, "fltInfo"));
    auto load = reinterpret_cast<FilterLoadFunction>(dlsym(library, "fltLoad"));
    if (entry == nullptr || info == nullptr || load == nullptr || entry(library, MODULE_PROCESS_ATTACH, nullptr) == 0) {
        std::fprintf(stderr, "kernel_host: %s is not a filter module that starts\n", PNMFILTER_MODULE);
        return 1;
    }

    KernelFileInfo file{};
    LoadOptions options{};
    options.pageNumber = 1;
    InfoRequest infoRequest{};
    infoRequest.fileHandle = krnOpen(kFileName.data(), KRN_OPEN_READ, KRN_PERMISSION_READ);
    infoRequest.fileInfo = &file;
    infoRequest.loadOptions = &options;
    int32_t infoStatus = info(&infoRequest);
    krnClose(infoRequest.fileHandle);

    // The host makes the bitmap from what fltInfo told; fltLoad writes its
    // orientation and colour order and hands the rows to the callback.
    BitmapDescriptor bitmap{};
    bitmap.width = file.width;
    bitmap.height = file.height;
    loaded.stride = file.height > 0 ? file.imageSize / file.height : 0;
    loaded.rows.assign(size_t(std::max(file.imageSize, 0)), 0);
    LoadRequest loadRequest{};
    loadRequest.fileName = kFileName.data();
    loadRequest.bitmap = &bitmap;
    loadRequest.rowSink = takeRows;
    loadRequest.callbackData = reinterpret_cast<uintptr_t>(&loaded);
    loadRequest.loadOptions = &options;
    int32_t loadStatus = infoStatus == STATUS_SUCCESS ? load(&loadRequest) : infoStatus;

    entry(library, MODULE_PROCESS_DETACH, nullptr);
    dlclose(library);
    std::printf("kernel_host: %s: info %d (format %d, %d x %d, %d bits per pixel), load %d (%d rows, %d colours)\n",
                PNMFILTER_MODULE, infoStatus, file.fileFormat, file.width, file.height, file.bitsPerPixel, loadStatus,
                loaded.rowsTaken, loaded.colours);
    bool told = infoStatus == STATUS_SUCCESS && file.fileFormat == FMT_PGM_BINARY && file.width == 3 &&
                file.height == 2 && file.bitsPerPixel == 8 && file.imageSize == 8;
    const uint8_t expected[] = {1, 2, 3, 0, 4, 5, 6, 0};
    bool delivered = loadStatus == STATUS_SUCCESS && loaded.rowsTaken == 2 && loaded.colours == 256 &&
                     bitmap.orientation == ORIENTATION_TOP_FIRST &&
                     std::equal(expected, expected + 3, loaded.rows.begin()) &&
                     std::equal(expected + 4, expected + 7, loaded.rows.begin() + 4);
    return told && delivered ? 0 : 1;
}
