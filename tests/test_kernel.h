// The test kernel: the nine kernel operations over in-memory files, shared by
// the unit tests, the fault sweep and the fuzz targets.
//
// - every call is logged with its arguments and result (stage calls too, when
//   a test runs a driver through recordingLoadStage / recordingSaveStage, and
//   the row callbacks of TestBitmap);
// - any call of any operation can be made to fail or come short;
// - blocks and handles are counted, blocks carry guard bytes that are checked
//   when they are freed, and misuse (an unknown handle or block, a palette
//   count outside 0 to 256) is counted as well.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "frame/stage_protocol.h"
#include "kernel/kernel.h"

namespace testkernel {

struct KernelCall {
    std::string operation;      // "krnRead", "stage", "rowSink", ...
    std::vector<int64_t> args;  // integers; pointers are logged as 0 (null) or 1
    int64_t result = 0;
    std::string text() const;   // "krnRead(10, 3) = 3"
};

enum class FaultKind {
    Fail,    // the operation fails: -1, a null block, or `value` as its result
    Short,   // a read or write handles at most `value` bytes
    Result,  // the operation (or callback) returns `value`
};

struct Fault {
    std::string operation;  // "krnRead", "krnAlloc", "rowSink", "prepare", ...
    int callNumber;         // 1-based count among the calls of that operation
    FaultKind kind;
    int32_t value = -1;
};

struct OpenFile {
    std::string name;
    uint64_t position = 0;
};

// A bitmap with pixel storage, a palette and the row callbacks of a kernel.
struct TestBitmap {
    BitmapDescriptor descriptor{};
    int32_t rowBytes = 0;                    // bytes of one delivered or fetched row
    std::vector<std::vector<uint8_t>> rows;  // load: rows as delivered; save: rows to fetch
    std::vector<PaletteEntry> palette;       // what krnGetPalette hands out
    std::vector<uint8_t> lentBuffer;         // the pixel-row buffer lent by prepare
    uint32_t prepareFlagsOut = 0;            // ORed into the flags by prepare
    bool prepareSetsBuffer = true;

    TestBitmap();
    ~TestBitmap();
    TestBitmap(const TestBitmap&) = delete;
    TestBitmap& operator=(const TestBitmap&) = delete;
};

class TestKernel {
public:
    std::map<std::string, std::vector<uint8_t>> files;
    std::vector<KernelCall> log;
    std::vector<Fault> faults;
    uint32_t readChunkLimit = 0;   // when not 0, every read delivers at most this many bytes
    uint32_t writeChunkLimit = 0;  // when not 0, every write takes at most this many bytes
    uint32_t allocLimit = 256u << 20;  // larger blocks are refused, like a kernel short of memory
    bool truncateOnCreate = true;      // krnOpen with 0x102 empties an existing file
    int misuse = 0;                    // unknown handles or blocks, bad palette counts, ...
    int guardDamage = 0;               // blocks whose guard bytes were overwritten
    uint64_t bytesAllocatedNow = 0;
    uint64_t allocationHighWater = 0;
    std::vector<PaletteEntry> putPalette;  // what the last krnPutPalette gave
    int putPaletteCalls = 0;

    // Clears everything: files, log, faults, counters.
    void reset();

    void addFile(const std::string& name, const std::string& bytes);
    void addFile(const std::string& name, std::vector<uint8_t> bytes);
    std::string fileText(const std::string& name) const;

    // Opens a file as the kernel does before fltInfo; not logged.
    int32_t openForCaller(const std::string& name);
    void closeForCaller(int32_t handle);

    int blocksHeld() const { return static_cast<int>(blocks_.size()); }
    int handlesOpen() const { return static_cast<int>(handles_.size()); }
    bool isOpen(int32_t handle) const { return handles_.count(handle) != 0; }

    // Calls in the log, optionally only those of one operation.
    std::vector<KernelCall> calls(const std::string& operation) const;
    int count(const std::string& operation) const;
    std::vector<std::string> logText() const;

    void registerBitmap(TestBitmap* bitmap);
    void unregisterBitmap(TestBitmap* bitmap);
    TestBitmap* bitmapOf(BitmapDescriptor* descriptor) const;

    // Looks up the fault for this call of `operation`, counting the call.
    const Fault* nextFault(const std::string& operation);
    void record(const std::string& operation, std::vector<int64_t> args, int64_t result);

    // The operations themselves; the extern "C" krn* functions forward here.
    int32_t open(const char* fileName, int32_t flags, int32_t permission);
    int32_t close(int32_t handle);
    int32_t read(int32_t handle, void* buffer, uint32_t count);
    int32_t write(int32_t handle, const void* buffer, uint32_t count);
    int32_t seek(int32_t handle, int32_t offset, int32_t origin);
    void* alloc(uint32_t size);
    void free(void* block);
    int32_t putPaletteTo(BitmapDescriptor* bitmap, const PaletteEntry* entries, int32_t count);
    int32_t getPaletteFrom(BitmapDescriptor* bitmap, int32_t first, int32_t count,
                           PaletteEntry* entries);

private:
    std::map<int32_t, OpenFile> handles_;
    std::map<uintptr_t, uint32_t> blocks_;  // user pointer -> size
    std::map<std::string, int> callCounts_;
    std::map<BitmapDescriptor*, TestBitmap*> bitmaps_;
    int32_t nextHandle_ = 10;
};

// The one test kernel that the krn* functions of the test executable use.
TestKernel& kernel();

// Dispatchers that log "stage(code, file)" and forward to the real ones.
StatusCode recordingLoadStage(void* context, StageCode stage, int32_t file, void* argument);
StatusCode recordingSaveStage(void* context, StageCode stage, int32_t file, void* argument);

// The stage codes in the log, in order.
std::vector<int32_t> stageSequence();

// The kernel's callbacks over TestBitmap. Each logs its call and honours
// faults on "rowSink", "prepare", "fetch" and "finish".
int32_t PNM_CALL testRowSink(uintptr_t userData, BitmapDescriptor* bitmap, uint8_t* rows,
                             uint32_t flags, int32_t firstRow, int32_t rowCount,
                             uintptr_t callbackData);
int32_t PNM_CALL testPrepareRows(BitmapDescriptor* bitmap, uintptr_t* saveContext,
                                 int32_t bitsPerPixel, uint32_t* saveFlags,
                                 uint8_t** pixelRowBuffer, int32_t linesPerStrip,
                                 uintptr_t callbackData1, uintptr_t callbackData2,
                                 uintptr_t* saveExtra);
int32_t PNM_CALL testFetchRows(BitmapDescriptor* bitmap, uintptr_t saveContext,
                               uint8_t* pixelRowBuffer, int32_t rowNumber, int32_t rowCount,
                               uint32_t saveFlags, uintptr_t callbackData1,
                               uintptr_t callbackData2, uintptr_t saveExtra);
int32_t PNM_CALL testFinishRows(BitmapDescriptor* bitmap, uintptr_t* saveContext,
                                uint32_t* saveFlags, uint8_t** pixelRowBuffer,
                                uintptr_t* saveExtra);

// Values the test prepare callback hands out, so tests can see them come back.
inline constexpr uintptr_t TEST_SAVE_CONTEXT = 0x5C;
inline constexpr uintptr_t TEST_SAVE_EXTRA = 0x5E;

}  // namespace testkernel
