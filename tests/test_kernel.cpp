/*
 * Answers the krn calls and the bitmap callbacks from memory and logs them with their arguments
 * and results, so a test can check what a module did and in what order. The C functions at the end
 * forward to the one object behind kernel(), which keeps files, handles, blocks, faults and the
 * log. Its operations first ask nextFault, which counts the call and may change the outcome.
 * Callbacks find their TestBitmap through the descriptor's address. Calls that break the rules
 * raise misuse instead of stopping the test. Reset the kernel first, then add files and faults,
 * because a reset drops both.
 */
#include "tests/test_kernel.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace testkernel {

namespace {

// Placed on both sides of a block. As the block starts 16 bytes into the malloc result, it keeps
// any alignment up to 16.
constexpr uint32_t GUARD_BYTES = 16;
constexpr uint8_t GUARD_FILL = 0xAB;
constexpr uint8_t FRESH_FILL = 0xCD;  // a block's content is not to be relied on

// Pointers are logged as 0 or 1 because addresses differ between runs and could not be compared.
int64_t flag(const void* pointer) {
    return pointer == nullptr ? 0 : 1;
}

}  // namespace

// Gives lines such as "krnGetPalette(1, 0, 4) = -4".
std::string KernelCall::text() const {
    std::string out = operation + "(";
    for (size_t i = 0; i < args.size(); ++i) {
        if (i != 0) out += ", ";
        out += std::to_string(args[i]);
    }
    return out + ") = " + std::to_string(result);
}

// The kernel stores this object's address, so a registered bitmap must not move while it lives.
TestBitmap::TestBitmap() {
    kernel().registerBitmap(this);
}

TestBitmap::~TestBitmap() {
    kernel().unregisterBitmap(this);
}

// Built on first use. A bitmap calls this in its constructor, so the kernel is finished before any
// bitmap and outlives even static ones.
TestKernel& kernel() {
    static TestKernel instance;
    return instance;
}

void TestKernel::reset() {
    // The map holds the addresses given to callers, which lie behind the front guard; malloc's own
    // pointer is GUARD_BYTES lower. This releases what an earlier test left held, without checking
    // guards.
    for (auto& [pointer, size] : blocks_) std::free(reinterpret_cast<uint8_t*>(pointer) - GUARD_BYTES);
    auto bitmaps = std::move(bitmaps_);  // bitmaps outlive a reset; they unregister themselves
    *this = TestKernel{};
    // Assigning a fresh kernel cleared files, handles, faults, counters and limits alike, so the
    // saved registrations have to be put back afterwards.
    bitmaps_ = std::move(bitmaps);
}

// Replaces a file of the same name. The string may contain zero bytes.
void TestKernel::addFile(const std::string& name, const std::string& bytes) {
    files[name] = std::vector<uint8_t>(bytes.begin(), bytes.end());
}

void TestKernel::addFile(const std::string& name, std::vector<uint8_t> bytes) {
    files[name] = std::move(bytes);
}

// A missing file and an empty one both give an empty string; look in files to tell them apart.
std::string TestKernel::fileText(const std::string& name) const {
    auto found = files.find(name);
    if (found == files.end()) return {};
    return std::string(found->second.begin(), found->second.end());
}

// Opens a handle on behalf of the test, at position 0. It is not logged, counts no call and does
// not create the file, so the log holds the module's calls alone.
int32_t TestKernel::openForCaller(const std::string& name) {
    int32_t handle = nextHandle_++;
    handles_[handle] = OpenFile{name, 0};
    return handle;
}

// An unknown handle is ignored here, whereas close() counts it as misuse.
void TestKernel::closeForCaller(int32_t handle) {
    handles_.erase(handle);
}

// Returns copies, so the result stays valid while later calls make the log grow.
std::vector<KernelCall> TestKernel::calls(const std::string& operation) const {
    std::vector<KernelCall> out;
    for (const auto& call : log)
        if (call.operation == operation) out.push_back(call);
    return out;
}

int TestKernel::count(const std::string& operation) const {
    return static_cast<int>(calls(operation).size());
}

std::vector<std::string> TestKernel::logText() const {
    std::vector<std::string> out;
    for (const auto& call : log) out.push_back(call.text());
    return out;
}

// The key is the descriptor's address, the one thing that both kernel calls and callbacks receive.
void TestKernel::registerBitmap(TestBitmap* bitmap) {
    bitmaps_[&bitmap->descriptor] = bitmap;
}

void TestKernel::unregisterBitmap(TestBitmap* bitmap) {
    bitmaps_.erase(&bitmap->descriptor);
}

// Null for a descriptor that no living TestBitmap owns.
TestBitmap* TestKernel::bitmapOf(BitmapDescriptor* descriptor) const {
    auto found = bitmaps_.find(descriptor);
    return found == bitmaps_.end() ? nullptr : found->second;
}

const Fault* TestKernel::nextFault(const std::string& operation) {
    // Counting starts at 1 and runs separately for each operation name, so a fault {"fetch", 2}
    // leaves the first fetch alone and hits the second. Ask exactly once per call, or later faults
    // land on the wrong one. The returned pointer leads into faults and is good only until that
    // list changes.
    int number = ++callCounts_[operation];
    for (const auto& fault : faults)
        if (fault.operation == operation && fault.callNumber == number) return &fault;
    return nullptr;
}

void TestKernel::record(const std::string& operation, std::vector<int64_t> args, int64_t result) {
    log.push_back(KernelCall{operation, std::move(args), result});
}

int32_t TestKernel::open(const char* fileName, int32_t flags, int32_t permission) {
    const Fault* fault = nextFault("krnOpen");
    int32_t handle = KRN_NO_HANDLE;
    if (fileName == nullptr) {
        ++misuse;
    } else if (fault == nullptr || fault->kind == FaultKind::Short) {
        // Short has no meaning for an open, so it is treated as no fault.
        std::string name = fileName;
        bool exists = files.count(name) != 0;
        if (flags == KRN_OPEN_READ_WRITE_CREATE) {
            // An existing file keeps its bytes unless truncateOnCreate is set; a missing one is
            // created empty.
            if (!exists || truncateOnCreate) files[name].clear();
            handle = nextHandle_++;
        } else if (flags == KRN_OPEN_READ && exists) {
            handle = nextHandle_++;
        }
        if (handle != KRN_NO_HANDLE) handles_[handle] = OpenFile{name, 0};
    } else if (fault->kind == FaultKind::Result) {
        // The value is returned without registering a handle, so using it later counts as misuse.
        // A Fail fault gives KRN_NO_HANDLE.
        handle = fault->value;
    }
    record("krnOpen", {flags, permission}, handle);
    return handle;
}

int32_t TestKernel::close(int32_t handle) {
    // The call is only counted; a fault on krnClose changes nothing.
    nextFault("krnClose");
    // Closing twice finds nothing to erase, which gives -1 and a misuse.
    int32_t result = handles_.erase(handle) == 1 ? 0 : -1;
    if (result != 0) ++misuse;
    record("krnClose", {handle}, result);
    return result;
}

int32_t TestKernel::read(int32_t handle, void* buffer, uint32_t count) {
    const Fault* fault = nextFault("krnRead");
    auto found = handles_.find(handle);
    int32_t result = -1;
    // A bad handle is counted as misuse even when a fault is due for the same call.
    if (found == handles_.end()) {
        ++misuse;
    } else if (fault != nullptr && fault->kind != FaultKind::Short) {
        // Result and Fail both answer with the fault's value here, and the file position stays
        // put.
        result = fault->value;
    } else {
        const auto& content = files[found->second.name];
        uint64_t position = found->second.position;
        // A position past the end leaves nothing to read and must not wrap around in the unsigned
        // subtraction.
        uint64_t available = position < content.size() ? content.size() - position : 0;
        uint64_t take = std::min<uint64_t>(count, available);
        // The smallest limit wins: a request for 100 bytes with 40 left, a chunk limit of 16 and a
        // Short fault of 3 delivers 3.
        if (readChunkLimit != 0) take = std::min<uint64_t>(take, readChunkLimit);
        if (fault != nullptr) take = std::min<uint64_t>(take, static_cast<uint32_t>(fault->value));
        // With nothing to copy, the buffer or the content pointer may be null, which memcpy does
        // not allow.
        if (take != 0) std::memcpy(buffer, content.data() + position, static_cast<size_t>(take));
        found->second.position += take;
        result = static_cast<int32_t>(take);
    }
    record("krnRead", {handle, count}, result);
    return result;
}

int32_t TestKernel::write(int32_t handle, const void* buffer, uint32_t count) {
    const Fault* fault = nextFault("krnWrite");
    auto found = handles_.find(handle);
    int32_t result = -1;
    if (found == handles_.end()) {
        ++misuse;
    } else if (fault != nullptr && fault->kind != FaultKind::Short) {
        result = fault->value;
    } else {
        uint64_t take = count;
        if (writeChunkLimit != 0) take = std::min<uint64_t>(take, writeChunkLimit);
        if (fault != nullptr) take = std::min<uint64_t>(take, static_cast<uint32_t>(fault->value));
        auto& content = files[found->second.name];
        uint64_t position = found->second.position;
        // Grows the file when needed and never shrinks it, so overwriting the start keeps the old
        // tail. A gap left by seeking past the end is filled with zeros.
        if (content.size() < position + take) content.resize(static_cast<size_t>(position + take));
        if (take != 0) std::memcpy(content.data() + position, buffer, static_cast<size_t>(take));
        found->second.position += take;
        result = static_cast<int32_t>(take);
    }
    record("krnWrite", {handle, count}, result);
    return result;
}

int32_t TestKernel::seek(int32_t handle, int32_t offset, int32_t origin) {
    const Fault* fault = nextFault("krnSeek");
    auto found = handles_.find(handle);
    int32_t result = -1;
    // Just absolute, non-negative offsets are accepted; anything else is misuse. The file's length
    // is not checked, so a position past the end is allowed.
    if (found == handles_.end() || origin != KRN_SEEK_FROM_START || offset < 0) {
        ++misuse;
    } else if (fault != nullptr) {
        // Fail and Short both give -1, unlike read and write, where Fail answers with the fault's
        // value.
        result = fault->kind == FaultKind::Result ? fault->value : -1;
    } else {
        found->second.position = static_cast<uint64_t>(offset);
        result = offset;
    }
    record("krnSeek", {handle, offset, origin}, result);
    return result;
}

void* TestKernel::alloc(uint32_t size) {
    const Fault* fault = nextFault("krnAlloc");
    void* block = nullptr;
    // Any kind of fault refuses the block, and so does a size above allocLimit.
    if (fault == nullptr && size <= allocLimit) {
        // Layout is front guard, block, rear guard: a 64-byte request takes 96 bytes and the
        // caller gets the address 16 bytes in.
        auto* raw = static_cast<uint8_t*>(std::malloc(size + 2 * GUARD_BYTES));
        if (raw != nullptr) {
            std::memset(raw, GUARD_FILL, GUARD_BYTES);
            std::memset(raw + GUARD_BYTES, FRESH_FILL, size);
            std::memset(raw + GUARD_BYTES + size, GUARD_FILL, GUARD_BYTES);
            block = raw + GUARD_BYTES;
            blocks_[reinterpret_cast<uintptr_t>(block)] = size;
            // The running total excludes the guards, so the high-water mark shows the bytes that
            // callers asked for.
            bytesAllocatedNow += size;
            allocationHighWater = std::max(allocationHighWater, bytesAllocatedNow);
        }
    }
    record("krnAlloc", {size}, flag(block));
    return block;
}

void TestKernel::free(void* block) {
    nextFault("krnFree");
    auto found = blocks_.find(reinterpret_cast<uintptr_t>(block));
    // Covers null, an address that never came from alloc, and a second free. It is logged with
    // size -1 and nothing is released.
    if (found == blocks_.end()) {
        ++misuse;
        record("krnFree", {-1}, 0);
        return;
    }
    // Copied now because erasing the entry below invalidates the iterator.
    uint32_t size = found->second;
    auto* raw = static_cast<uint8_t*>(block) - GUARD_BYTES;
    bool intact = true;
    // Checks both guards byte by byte; a block counts once in guardDamage however many guard bytes
    // were overwritten.
    for (uint32_t i = 0; i < GUARD_BYTES; ++i)
        intact = intact && raw[i] == GUARD_FILL && raw[GUARD_BYTES + size + i] == GUARD_FILL;
    if (!intact) ++guardDamage;
    std::free(raw);
    blocks_.erase(found);
    bytesAllocatedNow -= size;
    // Logging the size lets a test tell which block was freed without comparing addresses.
    record("krnFree", {size}, 0);
}

int32_t TestKernel::putPaletteTo(BitmapDescriptor* bitmap, const PaletteEntry* entries,
                                 int32_t count) {
    nextFault("krnPutPalette");
    ++putPaletteCalls;
    // A null table is accepted when the count is 0. On misuse the stored palette is emptied, yet
    // the call still answers 1.
    if (count < 0 || count > PALETTE_CAPACITY || (count > 0 && entries == nullptr)) {
        ++misuse;
        putPalette.clear();
    } else {
        putPalette.assign(entries, entries + count);
    }
    record("krnPutPalette", {flag(bitmap), count}, 1);
    return 1;
}

int32_t TestKernel::getPaletteFrom(BitmapDescriptor* bitmap, int32_t first, int32_t count,
                                   PaletteEntry* entries) {
    const Fault* fault = nextFault("krnGetPalette");
    int32_t result = 1;
    // A bad request leaves the caller's entries untouched and answers 0.
    if (count < 0 || count > PALETTE_CAPACITY || first != 0 || entries == nullptr) {
        ++misuse;
        result = 0;
    } else if (fault != nullptr) {
        // Fail and Short answer 0, and here too the entries are not written.
        result = fault->kind == FaultKind::Result ? fault->value : 0;
    } else {
        TestBitmap* owner = bitmapOf(bitmap);
        for (int32_t i = 0; i < count; ++i) {
            // Entries beyond the bitmap's palette, or all of them for an unknown bitmap, come back
            // black, so the caller's table is filled up to count.
            bool known = owner != nullptr && static_cast<size_t>(i) < owner->palette.size();
            entries[i] = known ? owner->palette[i] : PaletteEntry{0, 0, 0, 0};
        }
    }
    record("krnGetPalette", {flag(bitmap), first, count}, result);
    return result;
}

StatusCode recordingLoadStage(void* context, StageCode stage, int32_t file, void* argument) {
    // Logged before the stage runs, so that kernel calls made inside the stage follow its entry.
    // The real result is filled in afterwards.
    kernel().record("stage", {stage, file}, 0);
    // An index, not a reference, because calls logged during the stage may move the log's storage.
    size_t entry = kernel().log.size() - 1;
    StatusCode result = dispatchLoadStage(context, stage, file, argument);
    kernel().log[entry].result = result;
    return result;
}

// Works like recordingLoadStage, but around the save dispatcher; nested entries follow the stage
// that caused them.
StatusCode recordingSaveStage(void* context, StageCode stage, int32_t file, void* argument) {
    kernel().record("stage", {stage, file}, 0);
    size_t entry = kernel().log.size() - 1;
    StatusCode result = dispatchSaveStage(context, stage, file, argument);
    kernel().log[entry].result = result;
    return result;
}

std::vector<int32_t> stageSequence() {
    std::vector<int32_t> out;
    for (const auto& call : kernel().calls("stage")) out.push_back(static_cast<int32_t>(call.args[0]));
    return out;
}

namespace {

// The result a callback gives for this call: 1 unless a fault says otherwise.
int32_t callbackResult(const std::string& name) {
    const Fault* fault = kernel().nextFault(name);
    if (fault == nullptr) return 1;
    // Fail and Short both become 0, the callbacks' failing answer.
    return fault->kind == FaultKind::Result ? fault->value : 0;
}

}  // namespace

int32_t PNM_CALL testRowSink(uintptr_t userData, BitmapDescriptor* bitmap, uint8_t* rows,
                             uint32_t flags, int32_t firstRow, int32_t rowCount,
                             uintptr_t callbackData) {
    int32_t result = callbackResult("rowSink");
    TestBitmap* owner = kernel().bitmapOf(bitmap);
    if (owner == nullptr || rows == nullptr) {
        ++kernel().misuse;
    } else if (result == 1) {
        // Rows are copied and appended in the order they arrive. The first row number is logged
        // but does not decide where a row is stored, and a failing answer stores nothing.
        for (int32_t r = 0; r < rowCount; ++r) {
            const uint8_t* row = rows + static_cast<size_t>(r) * owner->rowBytes;
            owner->rows.emplace_back(row, row + owner->rowBytes);
        }
    }
    kernel().record("rowSink",
                    {static_cast<int64_t>(userData), flags, firstRow, rowCount,
                     static_cast<int64_t>(callbackData)},
                    result);
    return result;
}

int32_t PNM_CALL testPrepareRows(BitmapDescriptor* bitmap, uintptr_t* saveContext,
                                 int32_t bitsPerPixel, uint32_t* saveFlags,
                                 uint8_t** pixelRowBuffer, int32_t linesPerStrip,
                                 uintptr_t callbackData1, uintptr_t callbackData2,
                                 uintptr_t* saveExtra) {
    int32_t result = callbackResult("prepare");
    TestBitmap* owner = kernel().bitmapOf(bitmap);
    // Kept before the callback adds its own bits, so the log shows what the module passed in.
    uint32_t flagsIn = *saveFlags;
    if (owner == nullptr) {
        ++kernel().misuse;
    } else {
        *saveFlags |= owner->prepareFlagsOut;
        *saveContext = TEST_SAVE_CONTEXT;
        *saveExtra = TEST_SAVE_EXTRA;
        // When unset, the caller's pointer is left as it was, which lets a test see how the driver
        // copes without a buffer. A fault changes just the returned value: flags, context, extra
        // and buffer are still handed out.
        if (owner->prepareSetsBuffer) {
            // The larger of the bitmap's row size and the stride for the requested depth, so that
            // neither a stored row nor a saved one outgrows the buffer.
            size_t rowBytes = static_cast<size_t>(
                std::max(owner->rowBytes, computeStride(bitsPerPixel, bitmap->width)));
            owner->lentBuffer.assign(rowBytes * static_cast<size_t>(std::max(linesPerStrip, 1)), 0);
            *pixelRowBuffer = owner->lentBuffer.data();
        }
    }
    kernel().record("prepare",
                    {bitsPerPixel, flagsIn, linesPerStrip, static_cast<int64_t>(callbackData1),
                     static_cast<int64_t>(callbackData2)},
                    result);
    return result;
}

int32_t PNM_CALL testFetchRows(BitmapDescriptor* bitmap, uintptr_t saveContext,
                               uint8_t* pixelRowBuffer, int32_t rowNumber, int32_t rowCount,
                               uint32_t saveFlags, uintptr_t callbackData1,
                               uintptr_t callbackData2, uintptr_t saveExtra) {
    int32_t result = callbackResult("fetch");
    TestBitmap* owner = kernel().bitmapOf(bitmap);
    // The module must pass back the very buffer that prepare lent; another address is misuse and
    // nothing is copied.
    if (owner == nullptr || pixelRowBuffer == nullptr || owner->lentBuffer.data() != pixelRowBuffer) {
        ++kernel().misuse;
    } else if (result == 1) {
        for (int32_t r = 0; r < rowCount; ++r) {
            size_t index = static_cast<size_t>(rowNumber + r);
            // A row number outside the bitmap is skipped, and the buffer keeps its previous bytes.
            // A negative number turns into a huge index and is caught here too.
            if (index >= owner->rows.size()) continue;
            const auto& row = owner->rows[index];
            size_t bytes = std::min(row.size(), owner->lentBuffer.size());
            std::memcpy(pixelRowBuffer, row.data(), bytes);
        }
    }
    kernel().record("fetch",
                    {static_cast<int64_t>(saveContext), rowNumber, rowCount, saveFlags,
                     static_cast<int64_t>(callbackData1), static_cast<int64_t>(callbackData2),
                     static_cast<int64_t>(saveExtra)},
                    result);
    return result;
}

int32_t PNM_CALL testFinishRows(BitmapDescriptor* bitmap, uintptr_t* saveContext,
                                uint32_t* saveFlags, uint8_t** pixelRowBuffer,
                                uintptr_t* saveExtra) {
    int32_t result = callbackResult("finish");
    TestBitmap* owner = kernel().bitmapOf(bitmap);
    if (owner == nullptr) ++kernel().misuse;
    // The arguments are pointers to the module's own variables, so the log shows the values they
    // hold when the save ends.
    kernel().record("finish",
                    {static_cast<int64_t>(*saveContext), *saveFlags, flag(*pixelRowBuffer),
                     static_cast<int64_t>(*saveExtra)},
                    result);
    // Emptied after logging; the loan ends here even if a fault makes the callback answer with a
    // failure.
    if (owner != nullptr) owner->lentBuffer.clear();
    return result;
}

}  // namespace testkernel

extern "C" {

// These functions have C linkage and the PNM_CALL convention so that modules can bind to them by
// plain name. They hold no logic, so a change in behaviour belongs in TestKernel.
int32_t PNM_CALL krnOpen(const char* fileName, int32_t flags, int32_t permission) {
    return testkernel::kernel().open(fileName, flags, permission);
}
int32_t PNM_CALL krnClose(int32_t handle) {
    return testkernel::kernel().close(handle);
}
int32_t PNM_CALL krnRead(int32_t handle, void* buffer, uint32_t count) {
    return testkernel::kernel().read(handle, buffer, count);
}
int32_t PNM_CALL krnWrite(int32_t handle, const void* buffer, uint32_t count) {
    return testkernel::kernel().write(handle, buffer, count);
}
int32_t PNM_CALL krnSeek(int32_t handle, int32_t offset, int32_t origin) {
    return testkernel::kernel().seek(handle, offset, origin);
}
void* PNM_CALL krnAlloc(uint32_t size) {
    return testkernel::kernel().alloc(size);
}
void PNM_CALL krnFree(void* block) {
    testkernel::kernel().free(block);
}
int32_t PNM_CALL krnPutPalette(BitmapDescriptor* bitmap, const PaletteEntry* entries, int32_t count) {
    return testkernel::kernel().putPaletteTo(bitmap, entries, count);
}
int32_t PNM_CALL krnGetPalette(BitmapDescriptor* bitmap, int32_t first, int32_t count,
                               PaletteEntry* entries) {
    return testkernel::kernel().getPaletteFrom(bitmap, first, count, entries);
}

}  // extern "C"
