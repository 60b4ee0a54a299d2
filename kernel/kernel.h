// The imaging kernel as the filter sees it: its records, its nine operations
// and the callback types it puts into request records. Declarations only;
// the kernel (or whatever stands in for it) provides the definitions.
//
// Layout: every record is byte-packed. On x86-32 each named field stands at
// the byte offset asserted below. On a 64-bit platform the agreed layout is the
// same field order with every pointer and opaque value 8 bytes wide and every
// reserved gap the same number of bytes as on x86-32.
#pragma once
// Also guarded by name: the build and the installed tree reach this file as
// <pnmfilter/kernel.h>, the module as "kernel/kernel.h", and one translation
// unit may see both.
#ifndef PNMFILTER_KERNEL_H
#define PNMFILTER_KERNEL_H

#include <cstddef>
#include <cstdint>

// The one calling convention of every function that crosses the boundary:
// entry points (DllMain included), kernel operations and callbacks. It is the
// platform's standard convention for plug-in interfaces: __stdcall on 32-bit
// Windows (what the system's own DLL entry and interfaces use), the default C
// convention everywhere else, 64-bit Windows included, which has only one.
#if defined(_WIN32) && (defined(__i386__) || defined(_M_IX86))
#define PNM_CALL __stdcall
#else
#define PNM_CALL
#endif

extern "C" {

#pragma pack(push, 1)

// One palette entry as the kernel stores it.
struct PaletteEntry {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
    uint8_t reserved;
};

// The kernel's bitmap record. The filter touches only the named fields.
struct BitmapDescriptor {
    uint8_t reserved0[0x0C];
    int32_t width;        // +0x0C
    int32_t height;       // +0x10
    uint8_t reserved1[0x14];
    int32_t colorCount;   // +0x28 palette entries
    uint8_t reserved2[0x04];
    int32_t orientation;  // +0x30 1 = top row first, 4 = bottom row first
    int32_t colorOrder;   // +0x34 0 = red, green, blue
    uint8_t reserved3[0x08];
};

// The kernel's load options, reached from info and load requests.
struct LoadOptions {
    uint8_t reserved0[0x14];
    int32_t pageNumber;   // +0x14 page asked for (and, after info, page read)
    uint8_t reserved1[0x08];
};

// The kernel's file-information record, filled by fltInfo.
struct KernelFileInfo {
    uint8_t reserved0[0x04];
    int32_t fileFormat;        // +0x04
    uint8_t reserved1[0x20];
    int32_t width;             // +0x28
    int32_t height;            // +0x2C
    int32_t bitsPerPixel;      // +0x30
    uint8_t reserved2[0x04];
    int32_t imageSize;         // +0x38
    char16_t description[20];  // +0x3C zero-terminated UTF-16
    int32_t orientation;       // +0x64
    int32_t colorOrder;        // +0x68
    int32_t pageNumber;        // +0x6C
    int32_t pageCount;         // +0x70
    uint8_t reserved3[0x0C];
};

struct InfoRequest {
    uint8_t reserved0[0x04];
    int32_t fileHandle;         // +0x04 opened by the kernel, never closed by the filter
    KernelFileInfo* fileInfo;   // +0x08
    uint8_t reserved1[0x370];
    LoadOptions* loadOptions;   // +0x37C
};

typedef int32_t(PNM_CALL* RowSinkCallback)(uintptr_t userData, BitmapDescriptor* bitmap,
                                           uint8_t* rows, uint32_t flags, int32_t firstRow,
                                           int32_t rowCount, uintptr_t callbackData);

struct LoadRequest {
    const char* fileName;            // +0x00
    BitmapDescriptor* bitmap;        // +0x04
    uint8_t reserved0[0x04];
    RowSinkCallback rowSink;         // +0x0C
    uintptr_t callbackData;          // +0x10
    uint8_t reserved1[0x44];
    uintptr_t userData;              // +0x58
    uint8_t reserved2[0x7C0];
    LoadOptions* loadOptions;        // +0x81C
};

typedef int32_t(PNM_CALL* SavePrepareCallback)(BitmapDescriptor* bitmap, uintptr_t* saveContext,
                                               int32_t bitsPerPixel, uint32_t* saveFlags,
                                               uint8_t** pixelRowBuffer, int32_t linesPerStrip,
                                               uintptr_t callbackData1, uintptr_t callbackData2,
                                               uintptr_t* saveExtra);

typedef int32_t(PNM_CALL* SaveFetchRowsCallback)(BitmapDescriptor* bitmap, uintptr_t saveContext,
                                                 uint8_t* pixelRowBuffer, int32_t rowNumber,
                                                 int32_t rowCount, uint32_t saveFlags,
                                                 uintptr_t callbackData1, uintptr_t callbackData2,
                                                 uintptr_t saveExtra);

typedef int32_t(PNM_CALL* SaveFinishCallback)(BitmapDescriptor* bitmap, uintptr_t* saveContext,
                                              uint32_t* saveFlags, uint8_t** pixelRowBuffer,
                                              uintptr_t* saveExtra);

struct SaveRequest {
    const char* fileName;                 // +0x00
    BitmapDescriptor* bitmap;             // +0x04
    int32_t requestedBitsPerPixel;        // +0x08
    int32_t requestedFormat;              // +0x0C
    uint32_t saveFlags;                   // +0x10
    uintptr_t callbackData1;              // +0x14
    uintptr_t callbackData2;              // +0x18
    uint8_t reserved0[0x781];
    SavePrepareCallback prepareRows;      // +0x79D
    SaveFinishCallback finishRows;        // +0x7A1
    SaveFetchRowsCallback fetchRows;      // +0x7A5
};

#pragma pack(pop)

// The nine kernel operations. Handles are signed 32-bit, -1 is no handle.
int32_t PNM_CALL krnOpen(const char* fileName, int32_t flags, int32_t permission);
int32_t PNM_CALL krnClose(int32_t handle);
int32_t PNM_CALL krnRead(int32_t handle, void* buffer, uint32_t count);
int32_t PNM_CALL krnWrite(int32_t handle, const void* buffer, uint32_t count);
int32_t PNM_CALL krnSeek(int32_t handle, int32_t offset, int32_t origin);
void* PNM_CALL krnAlloc(uint32_t size);
void PNM_CALL krnFree(void* block);
int32_t PNM_CALL krnPutPalette(BitmapDescriptor* bitmap, const PaletteEntry* entries, int32_t count);
int32_t PNM_CALL krnGetPalette(BitmapDescriptor* bitmap, int32_t first, int32_t count,
                               PaletteEntry* entries);

// The filter's exports as a kernel resolves them by name.
typedef int32_t(PNM_CALL* FilterInfoFunction)(InfoRequest* request);
typedef int32_t(PNM_CALL* FilterLoadFunction)(LoadRequest* request);
typedef int32_t(PNM_CALL* FilterSaveFunction)(SaveRequest* request);
typedef int32_t(PNM_CALL* FilterModuleEntry)(void* module, uint32_t reason, void* reserved);

}  // extern "C"

// Results of every entry point, stage and kernel callback: 1 is success,
// 0 and the negative values are failures.
using StatusCode = int32_t;

inline constexpr StatusCode STATUS_SUCCESS = 1;
inline constexpr StatusCode STATUS_UNKNOWN_STAGE = 0;
inline constexpr StatusCode ERR_NO_MEMORY = -1;
inline constexpr StatusCode ERR_FILE_WRITE = -5;
inline constexpr StatusCode ERR_FILE_READ = -7;
inline constexpr StatusCode ERR_NO_FILENAME = -8;
inline constexpr StatusCode ERR_FILE_FORMAT = -9;
inline constexpr StatusCode ERR_FILE_OPEN = -10;
inline constexpr StatusCode ERR_HEADER_SYNTAX = -12;
inline constexpr StatusCode ERR_BITS_PER_PIXEL = -27;

// The kernel's file format codes of the six PNM forms.
inline constexpr int32_t FMT_PBM_ASCII = 102;
inline constexpr int32_t FMT_PBM_BINARY = 103;
inline constexpr int32_t FMT_PGM_ASCII = 104;
inline constexpr int32_t FMT_PGM_BINARY = 105;
inline constexpr int32_t FMT_PPM_ASCII = 106;
inline constexpr int32_t FMT_PPM_BINARY = 107;

// Values the kernel and the filter agree on.
inline constexpr int32_t KRN_NO_HANDLE = -1;
inline constexpr int32_t KRN_OPEN_READ = 0x000;
inline constexpr int32_t KRN_OPEN_READ_WRITE_CREATE = 0x102;
inline constexpr int32_t KRN_PERMISSION_READ = 0x100;
inline constexpr int32_t KRN_PERMISSION_WRITE = 0x080;
inline constexpr int32_t KRN_SEEK_FROM_START = 0;

inline constexpr uint32_t ROWS_FLAG_ALWAYS = 0x03;
inline constexpr uint32_t ROWS_FLAG_FIRST = 0x04;
inline constexpr uint32_t ROWS_FLAG_LAST = 0x08;

inline constexpr int32_t ORIENTATION_TOP_FIRST = 1;
inline constexpr int32_t ORIENTATION_BOTTOM_FIRST = 4;

// Reasons the platform's loader gives the module entry.
inline constexpr uint32_t MODULE_PROCESS_DETACH = 0;
inline constexpr uint32_t MODULE_PROCESS_ATTACH = 1;
inline constexpr uint32_t MODULE_THREAD_ATTACH = 2;
inline constexpr uint32_t MODULE_THREAD_DETACH = 3;

// Field offsets. On x86-32 they are the kernel's own; on 64-bit they follow
// from the agreed layout (pointers 8 bytes, gaps unchanged).
#if UINTPTR_MAX == 0xFFFFFFFFu
#define PNM_ASSERT_OFFSET(record, field, x86_32, wide) \
    static_assert(offsetof(record, field) == (x86_32), #record "." #field " offset")
#else
#define PNM_ASSERT_OFFSET(record, field, x86_32, wide) \
    static_assert(offsetof(record, field) == (wide), #record "." #field " offset")
#endif

static_assert(sizeof(PaletteEntry) == 4);
PNM_ASSERT_OFFSET(BitmapDescriptor, width, 0x0C, 0x0C);
PNM_ASSERT_OFFSET(BitmapDescriptor, height, 0x10, 0x10);
PNM_ASSERT_OFFSET(BitmapDescriptor, colorCount, 0x28, 0x28);
PNM_ASSERT_OFFSET(BitmapDescriptor, orientation, 0x30, 0x30);
PNM_ASSERT_OFFSET(BitmapDescriptor, colorOrder, 0x34, 0x34);
PNM_ASSERT_OFFSET(LoadOptions, pageNumber, 0x14, 0x14);
PNM_ASSERT_OFFSET(KernelFileInfo, fileFormat, 0x04, 0x04);
PNM_ASSERT_OFFSET(KernelFileInfo, width, 0x28, 0x28);
PNM_ASSERT_OFFSET(KernelFileInfo, height, 0x2C, 0x2C);
PNM_ASSERT_OFFSET(KernelFileInfo, bitsPerPixel, 0x30, 0x30);
PNM_ASSERT_OFFSET(KernelFileInfo, imageSize, 0x38, 0x38);
PNM_ASSERT_OFFSET(KernelFileInfo, description, 0x3C, 0x3C);
PNM_ASSERT_OFFSET(KernelFileInfo, orientation, 0x64, 0x64);
PNM_ASSERT_OFFSET(KernelFileInfo, colorOrder, 0x68, 0x68);
PNM_ASSERT_OFFSET(KernelFileInfo, pageNumber, 0x6C, 0x6C);
PNM_ASSERT_OFFSET(KernelFileInfo, pageCount, 0x70, 0x70);
PNM_ASSERT_OFFSET(InfoRequest, fileHandle, 0x04, 0x04);
PNM_ASSERT_OFFSET(InfoRequest, fileInfo, 0x08, 0x08);
PNM_ASSERT_OFFSET(InfoRequest, loadOptions, 0x37C, 0x380);
PNM_ASSERT_OFFSET(LoadRequest, fileName, 0x00, 0x00);
PNM_ASSERT_OFFSET(LoadRequest, bitmap, 0x04, 0x08);
PNM_ASSERT_OFFSET(LoadRequest, rowSink, 0x0C, 0x14);
PNM_ASSERT_OFFSET(LoadRequest, callbackData, 0x10, 0x1C);
PNM_ASSERT_OFFSET(LoadRequest, userData, 0x58, 0x68);
PNM_ASSERT_OFFSET(LoadRequest, loadOptions, 0x81C, 0x830);
PNM_ASSERT_OFFSET(SaveRequest, fileName, 0x00, 0x00);
PNM_ASSERT_OFFSET(SaveRequest, bitmap, 0x04, 0x08);
PNM_ASSERT_OFFSET(SaveRequest, requestedBitsPerPixel, 0x08, 0x10);
PNM_ASSERT_OFFSET(SaveRequest, requestedFormat, 0x0C, 0x14);
PNM_ASSERT_OFFSET(SaveRequest, saveFlags, 0x10, 0x18);
PNM_ASSERT_OFFSET(SaveRequest, callbackData1, 0x14, 0x1C);
PNM_ASSERT_OFFSET(SaveRequest, callbackData2, 0x18, 0x24);
PNM_ASSERT_OFFSET(SaveRequest, prepareRows, 0x79D, 0x7AD);
PNM_ASSERT_OFFSET(SaveRequest, finishRows, 0x7A1, 0x7B5);
PNM_ASSERT_OFFSET(SaveRequest, fetchRows, 0x7A5, 0x7BD);

#endif  // PNMFILTER_KERNEL_H
