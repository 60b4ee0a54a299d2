// The checks of fuzz_harness.h: each input run through one entry point with
// the test kernel, and every rule that the result and the kernel must keep.
#include "fuzz/fuzz_harness.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "frame/entry_points.h"
#include "tests/test_kernel.h"

namespace fuzzcheck {

namespace {

using testkernel::Fault;
using testkernel::FaultKind;
using testkernel::kernel;

// Limits that keep one run small: the kernel refuses larger blocks, the row
// sink stops a load and the fetch callback a save after so many rows, and rows
// are kept for the round trip only up to so many bytes.
constexpr uint32_t kAllocLimit = 1u << 20;
// The sink answers 0 on the 2048th row itself, so a load of exactly 2048 rows is stopped at its
// last row too.
constexpr int32_t kRowLimit = 2048;
constexpr int32_t kFetchLimit = 256;
constexpr uint64_t kKeptBytesLimit = 4u << 20;

// The input name is the file that startKernel puts into the kernel; the output name is where a
// finished save is picked up for the round trip.
constexpr const char* kInputName = "input.pnm";
constexpr const char* kOutputName = "output.pnm";
// The six marker values all differ, so a callback that gets one of them in place of another is
// reported.
constexpr uintptr_t kUserData = 0x11;
constexpr uintptr_t kCallbackData = 0x22;
constexpr uintptr_t kCallbackData1 = 0x33;
constexpr uintptr_t kCallbackData2 = 0x44;
constexpr uintptr_t kSaveContext = 0x55;
constexpr uintptr_t kSaveExtra = 0x66;

// Takes bytes from the front of an input; bytes past its end read as 0.
struct Input {
    // The bytes are borrowed, so they must outlive the Input. The position stays at or below the
    // size: byte() steps only below it and take() clamps to it.
    const uint8_t* data;
    size_t size;
    size_t at = 0;

    uint8_t byte() { return at < size ? data[at++] : 0; }
    uint16_t word() {
        // The low byte is read in its own statement because the operands of | have no fixed order
        // of evaluation. The bytes 0x34 0x12 give 0x1234.
        uint16_t low = byte();
        return static_cast<uint16_t>(low | byte() << 8);
    }
    // Returns fewer bytes than asked for near the end: with 10 bytes and the position at 7,
    // take(8) gives 3 and leaves the position at 10. A caller that needs the full count must pad.
    std::vector<uint8_t> take(size_t count) {
        size_t from = std::min(at, size);
        size_t to = std::min(size, from + count);
        at = to;
        return std::vector<uint8_t>(data + from, data + to);
    }
    std::vector<uint8_t> rest() { return take(size); }
};

// Gathers one line for each broken rule. Most checks go on after adding one, so a single run can
// report several; empty text means that every rule held.
struct Problems {
    std::string text;
    void add(const std::string& problem) { text += problem + "\n"; }
};

// Reads the kernel's counters as the run left them, so it has to be called before the next run
// resets the kernel. An info run expects one open handle, the one the harness opened; loads and
// saves expect none.
std::string kernelLeftovers(int handlesExpected) {
    Problems out;
    if (kernel().blocksHeld() != 0) out.add(std::to_string(kernel().blocksHeld()) + " block(s) not freed");
    if (kernel().handlesOpen() != handlesExpected)
        out.add(std::to_string(kernel().handlesOpen()) + " handle(s) open, expected " +
                std::to_string(handlesExpected));
    if (kernel().misuse != 0) out.add("kernel misuse: " + std::to_string(kernel().misuse));
    if (kernel().guardDamage != 0) out.add("guard bytes damaged: " + std::to_string(kernel().guardDamage));
    return out.text;
}

// Bytes of a row rounded up to a multiple of four. At 24 bits and width 5, 120 bits plus 31 is
// 151, shifted to 18 and masked to 16. The 64-bit arithmetic keeps huge widths from overflowing.
int64_t strideOf(int64_t bitsPerPixel, int64_t width) {
    return ((bitsPerPixel * width + 31) >> 3) & ~int64_t{3};
}

bool contains(std::initializer_list<StatusCode> codes, StatusCode code) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// ---------------------------------------------------------------------------
// Info and load inputs.

struct ReadPlan {
    // The limit and the fault are independent: a plan can have either, both or neither.
    uint32_t chunkLimit = 0;  // 0: reads deliver all they can
    bool faulted = false;
    Fault fault{};
};

// Half of the entries are null, so half of the selector values run without a fault. "rowSink" is
// no kernel call: sinkRow asks the kernel for that fault itself.
constexpr const char* kLoadFaultOperations[16] = {
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    "krnRead", "krnRead", "krnRead", "krnSeek", "krnAlloc", "krnOpen", "rowSink", "krnClose",
};

// Four bytes are consumed even when no fault is chosen, so the file starts at offset 4. The bytes
// 0x85 0x08 0x02 0x07 mean a chunk limit of 6 and a fault with number 3 on krnRead, of kind Short
// with value 3. Changing the order or the tables gives stored inputs another meaning.
ReadPlan readPlanOf(Input& in) {
    ReadPlan plan;
    uint8_t chunk = in.byte();
    uint8_t which = in.byte();
    int number = 1 + in.byte();
    uint8_t detail = in.byte();
    // Values below 128 leave reads unlimited; the others give limits of 1 to 16.
    plan.chunkLimit = chunk < 128 ? 0 : 1u + (chunk & 15u);
    const char* operation = kLoadFaultOperations[which % 16];
    if (operation == nullptr) return plan;
    plan.faulted = true;
    plan.fault = Fault{operation, number, FaultKind::Fail, -1};
    if (std::strcmp(operation, "krnRead") == 0 && (detail & 1) != 0)
        plan.fault = Fault{operation, number, FaultKind::Short, detail >> 1};
    // The sink's fault is an answer from -128 to 127 instead of a plain failure, so that runLoadOn
    // can check that fltLoad passes it on.
    if (std::strcmp(operation, "rowSink") == 0)
        plan.fault = Fault{operation, number, FaultKind::Result, static_cast<int8_t>(detail)};
    return plan;
}

bool faults(const ReadPlan& plan, const char* operation) {
    return plan.faulted && plan.fault.operation == operation;
}

// Begins each info and load run. Whatever is still needed from the previous run, such as its
// counters or a saved file, must be read before this resets the kernel.
void startKernel(const ReadPlan& plan, const std::vector<uint8_t>& file) {
    kernel().reset();
    kernel().allocLimit = kAllocLimit;
    kernel().readChunkLimit = plan.chunkLimit;
    if (plan.faulted) kernel().faults.push_back(plan.fault);
    kernel().addFile(kInputName, file);
}

// What a clean fltInfo reports of a file.
struct HeaderFacts {
    // The other fields stay 0 unless this is STATUS_SUCCESS, so look at the result before using
    // them.
    StatusCode result = 0;
    int32_t fileFormat = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerPixel = 0;
    int32_t imageSize = 0;
};

constexpr uint8_t UNTOUCHED = 0xEE;

// Calls fltInfo on a handle opened here and checks the answer, the handle and the record. That
// handle is left open, as fltInfo must not close it.
HeaderFacts runInfoOn(const ReadPlan& plan, const std::vector<uint8_t>& file, Problems* problems) {
    startKernel(plan, file);
    KernelFileInfo info;
    // The whole record is filled, padding included, so that after a failure a memcmp against an
    // equally filled record shows a write to any field.
    std::memset(&info, UNTOUCHED, sizeof info);
    LoadOptions options{};
    // 3 differs from the 1 that a success must store, so both a write on failure and a missing
    // write on success are noticed.
    options.pageNumber = 3;
    InfoRequest request{};
    request.fileHandle = kernel().openForCaller(kInputName);
    request.fileInfo = &info;
    request.loadOptions = &options;
    HeaderFacts facts;
    facts.result = fltInfo(&request);

    if (!contains({STATUS_SUCCESS, ERR_FILE_READ, ERR_FILE_FORMAT, ERR_HEADER_SYNTAX}, facts.result))
        problems->add("fltInfo returned " + std::to_string(facts.result));
    if (!kernel().isOpen(request.fileHandle) || kernel().count("krnClose") != 0)
        problems->add("fltInfo closed a handle");
    problems->text += kernelLeftovers(1);
    // A failure has to leave the record and the page number as they were, and the facts then carry
    // the result alone.
    if (facts.result != STATUS_SUCCESS) {
        KernelFileInfo untouched;
        std::memset(&untouched, UNTOUCHED, sizeof untouched);
        if (std::memcmp(&info, &untouched, sizeof info) != 0) problems->add("a failed fltInfo wrote the record");
        if (options.pageNumber != 3) problems->add("a failed fltInfo wrote the page number");
        return facts;
    }
    facts.fileFormat = info.fileFormat;
    facts.width = info.width;
    facts.height = info.height;
    facts.bitsPerPixel = info.bitsPerPixel;
    facts.imageSize = info.imageSize;
    // Indexed by the distance from FMT_PBM_ASCII, so it relies on the six formats being
    // consecutive and in pairs of equal depth. The range test comes first and keeps the index
    // inside the array.
    int32_t depths[] = {1, 1, 8, 8, 24, 24};
    bool known = info.fileFormat >= FMT_PBM_ASCII && info.fileFormat <= FMT_PPM_BINARY;
    if (!known || depths[info.fileFormat - FMT_PBM_ASCII] != info.bitsPerPixel)
        problems->add("fltInfo reported format " + std::to_string(info.fileFormat) + " at " +
                      std::to_string(info.bitsPerPixel) + " bits");
    if (info.width < 0 || info.height < 0) problems->add("fltInfo reported a negative size");
    // Computed in 64 bits, so a size that does not fit the record's 32-bit field shows up as a
    // difference. At 24 bits, 5 by 2 pixels must give 16 x 2 = 32.
    int64_t imageSize = strideOf(info.bitsPerPixel, info.width) * info.height;
    if (imageSize != info.imageSize)
        problems->add("fltInfo reported the image size " + std::to_string(info.imageSize) + ", not stride x height " +
                      std::to_string(imageSize));
    if (info.orientation != 1 || info.colorOrder != 0 || info.pageNumber != 1 || info.pageCount != 1 ||
        options.pageNumber != 1)
        problems->add("fltInfo reported wrong row order, colour order or pages");
    return facts;
}

// A bitmap whose row sink checks every call against what the header promised.
struct LoadSink : testkernel::TestBitmap {
    // The two -1 values mean that no header facts were given; sinkRow then skips the checks of
    // height and row content.
    int32_t height = -1;  // rows promised, when known
    int64_t stride = -1;  // bytes of each row, when known
    bool keepRows = false;
    int32_t rowsSeen = 0;
    // The sink's latest answer other than 1. fltLoad may return exactly this value even when it is
    // none of its usual results.
    StatusCode stoppedWith = STATUS_SUCCESS;
    std::vector<uint64_t> rowHashes;
    std::vector<std::vector<uint8_t>> kept;
    Problems problems;
};

// An FNV-1a style hash: each byte is mixed in before the multiplication, so the order of bytes
// counts. It lets two loads be compared row by row without keeping their pixels.
uint64_t hashOf(const uint8_t* bytes, size_t count) {
    uint64_t hash = 1469598103934665603ull;
    for (size_t i = 0; i < count; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
    return hash;
}

// Records broken rules in the sink and does not stop for them, since its return value is what
// fltLoad acts on: 1 goes on, anything else ends the load.
int32_t PNM_CALL sinkRow(uintptr_t userData, BitmapDescriptor* bitmap, uint8_t* rows,
                         uint32_t flags, int32_t firstRow, int32_t rowCount,
                         uintptr_t callbackData) {
    testkernel::TestBitmap* owner = kernel().bitmapOf(bitmap);
    // With an unknown bitmap there is no sink to record in, so the kernel's misuse count carries
    // the problem to kernelLeftovers.
    if (owner == nullptr) {
        ++kernel().misuse;
        return 0;
    }
    auto* sink = static_cast<LoadSink*>(owner);
    if (userData != kUserData || callbackData != kCallbackData)
        sink->problems.add("row sink got the wrong user or callback data");
    if (rows == nullptr) sink->problems.add("row sink got no rows");
    // Rows must come singly and in order from 0, so the first row number always equals the count
    // of rows seen before.
    if (firstRow != sink->rowsSeen || rowCount != 1)
        sink->problems.add("row sink got rows " + std::to_string(firstRow) + "+" + std::to_string(rowCount) +
                           " after " + std::to_string(sink->rowsSeen));
    // With a height of 3, row 0 needs the always and first flags, row 1 only the always flag and
    // row 2 the always and last flags. A single row needs all three.
    uint32_t expected = ROWS_FLAG_ALWAYS | (firstRow == 0 ? ROWS_FLAG_FIRST : 0);
    if (sink->height >= 0) {
        if (firstRow >= sink->height) sink->problems.add("row sink got a row beyond the height");
        if (firstRow + 1 >= sink->height) expected |= ROWS_FLAG_LAST;
    } else {
        // Without a known height nobody can say which row is last, so that one flag is accepted as
        // it comes.
        expected |= flags & ROWS_FLAG_LAST;
    }
    if (flags != expected) sink->problems.add("row sink got flags " + std::to_string(flags));
    if (sink->stride >= 0 && rows != nullptr) {
        // Reading the whole row lets the sanitizer see a strip buffer that is too small.
        sink->rowHashes.push_back(hashOf(rows, static_cast<size_t>(sink->stride)));
        if (sink->keepRows) sink->kept.emplace_back(rows, rows + sink->stride);
    }
    ++sink->rowsSeen;
    const Fault* fault = kernel().nextFault("rowSink");
    int32_t result = fault == nullptr ? 1 : fault->kind == FaultKind::Result ? fault->value : 0;
    // The row limit replaces only an answer of 1, so a planned failing answer on the same row is
    // kept.
    if (result == 1 && sink->rowsSeen >= kRowLimit) result = 0;
    if (result != 1) sink->stoppedWith = result;
    return result;
}

struct LoadResult {
    StatusCode result = 0;
    std::vector<uint64_t> rowHashes;
    std::vector<std::vector<uint8_t>> rows;
};

// Loads a file with the plan's faults; the facts, when given, tell what rows to expect.
LoadResult runLoadOn(const ReadPlan& plan, const std::vector<uint8_t>& file, const HeaderFacts* facts,
                     bool keepRows, Problems* problems) {
    startKernel(plan, file);
    LoadSink sink;
    // After a refused header the sizes in the facts are just zeros, so the sink keeps its -1
    // values and no rows are kept, whatever keepRows says.
    if (facts != nullptr && facts->result == STATUS_SUCCESS) {
        sink.height = facts->height;
        sink.stride = strideOf(facts->bitsPerPixel, facts->width);
        sink.keepRows = keepRows;
    }
    LoadOptions options{};
    // fltLoad must leave the page number alone, unlike a successful fltInfo, which sets it to 1.
    options.pageNumber = 2;
    LoadRequest request{};
    request.fileName = kInputName;
    request.bitmap = &sink.descriptor;
    request.rowSink = sinkRow;
    request.userData = kUserData;
    request.callbackData = kCallbackData;
    request.loadOptions = &options;
    LoadResult out;
    out.result = fltLoad(&request);

    problems->text += sink.problems.text;
    // No handle may stay open here: fltLoad gets a file name, opens the file itself and has to
    // close it on every way out.
    problems->text += kernelLeftovers(0);
    if (options.pageNumber != 2) problems->add("fltLoad wrote the page number");
    if (kernel().putPaletteCalls > 1) problems->add("fltLoad gave the palette more than once");
    // ERR_FILE_READ is not listed, unlike for fltInfo. ERR_FILE_OPEN is accepted only when the
    // plan makes opening fail, and a sink's answer only when the sink gave it.
    bool allowed = contains({STATUS_SUCCESS, ERR_NO_MEMORY, ERR_FILE_FORMAT}, out.result) ||
                   (faults(plan, "krnOpen") && out.result == ERR_FILE_OPEN) ||
                   (sink.stoppedWith != STATUS_SUCCESS && out.result == sink.stoppedWith);
    if (!allowed) problems->add("fltLoad returned " + std::to_string(out.result));
    if (facts != nullptr) {
        // A load that cannot open its file does not get to the header, so its result is not held
        // against what fltInfo said. With other faults planned, a header that fltInfo refused must
        // still give ERR_FILE_FORMAT.
        bool opened = !faults(plan, "krnOpen");
        if (facts->result != STATUS_SUCCESS && opened && out.result != ERR_FILE_FORMAT)
            problems->add("fltInfo refused the header but fltLoad returned " + std::to_string(out.result));
        if (facts->result == STATUS_SUCCESS && out.result == STATUS_SUCCESS && sink.rowsSeen != facts->height)
            problems->add("fltLoad succeeded with " + std::to_string(sink.rowsSeen) + " of " +
                          std::to_string(facts->height) + " rows");
        // Together with the earlier limit of one call this means exactly one palette on success; a
        // failed load may have given none.
        if (out.result == STATUS_SUCCESS && kernel().putPaletteCalls != 1)
            problems->add("a successful fltLoad gave no palette");
    }
    out.rowHashes = sink.rowHashes;
    out.rows = std::move(sink.kept);
    return out;
}

// ---------------------------------------------------------------------------
// Save inputs.

struct SavePlan {
    int32_t format = 0;
    int32_t depth = 0;
    int32_t orientation = 0;
    int32_t width = 0;
    int32_t height = 0;
    // Independent of the palette's length: it can be negative or larger than the number of entries
    // supplied.
    int32_t colorCount = 0;
    bool nullName = false;
    uint32_t writeChunkLimit = 0;
    bool faulted = false;
    Fault fault{};
    std::vector<PaletteEntry> palette;
    std::vector<uint8_t> pixels;
};

// Only 1, 8 and 24 occur in a valid pair; the other five depths must be refused with any format.
constexpr int32_t kDepths[8] = {1, 8, 24, 0, 4, 16, 32, -8};
constexpr int32_t kOrientations[4] = {1, 4, 0, 2};
// Widths the save must refuse, or that need more than the kernel lends; heights
// that only the fetch limit ends.
constexpr int32_t kHugeWidths[8] = {-1, INT32_MIN, INT32_MAX, 1 << 30, 1 << 29, 715827883, 178956971, 536870912};
constexpr int32_t kHugeHeights[8] = {-1, INT32_MIN, INT32_MAX, 1 << 30, 32768, 65536, 100000, 2049};
// The doubled 0 makes unlimited writes as likely as the two limits together.
constexpr uint32_t kWriteChunks[4] = {0, 0, 1, 7};
constexpr const char* kSaveFaultOperations[16] = {
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "krnWrite",
    "krnWrite", "krnWrite", "krnSeek", "krnOpen", "krnAlloc", "krnGetPalette", "prepare", "fetch",
};

// Values below 0xF800 wrap into 0 to bound; the top 2048 values, one in 32, pick a huge size. With
// a bound of 512, 1000 gives 1000 % 513 = 487, and 0xF802 gives entry 2.
int32_t sizeOf(uint16_t raw, int32_t bound, const int32_t (&huge)[8]) {
    return raw < 0xF800 ? raw % (bound + 1) : huge[raw & 7];
}

// Reads thirteen bytes in a fixed order, then four for each palette entry, and takes what is left
// as pixels. An input that ends early still gives a full plan, since missing bytes read as 0.
SavePlan savePlanOf(Input& in) {
    SavePlan plan;
    plan.format = 100 + in.byte() % 10;
    plan.depth = kDepths[in.byte() % 8];
    // Bits 0 and 1 choose the orientation, bits 2 to 4 drop the file name when all are set, bits 5
    // and 6 choose the write chunk and bit 7 puts the fault on finish. 0xDD gives orientation 4,
    // no name, chunks of 1 byte and a finish fault.
    uint8_t options = in.byte();
    plan.orientation = kOrientations[options & 3];
    plan.nullName = (options & 0x1C) == 0x1C;
    plan.writeChunkLimit = kWriteChunks[(options >> 5) & 3];
    plan.width = sizeOf(in.word(), 512, kHugeWidths);
    plan.height = sizeOf(in.word(), 64, kHugeHeights);
    // Read as signed, so 0xFFFF becomes a colour count of -1.
    plan.colorCount = static_cast<int16_t>(in.word());
    uint8_t which = in.byte();
    int number = 1 + in.byte();
    uint8_t detail = in.byte();
    const char* operation = (options & 0x80) != 0 ? "finish" : kSaveFaultOperations[which % 16];
    if (operation != nullptr) {
        plan.faulted = true;
        plan.fault = Fault{operation, number, FaultKind::Fail, -1};
        if (std::strcmp(operation, "krnWrite") == 0 && (detail & 1) != 0)
            plan.fault = Fault{operation, number, FaultKind::Short, detail >> 1};
        // These four operations give an answer of their own, so their fault is a value from -128
        // to 127, and the save may return it unchanged. A detail byte of 0xFF makes the answer -1.
        bool answers = std::strcmp(operation, "krnGetPalette") == 0 || std::strcmp(operation, "prepare") == 0 ||
                       std::strcmp(operation, "fetch") == 0 || std::strcmp(operation, "finish") == 0;
        if (answers) plan.fault = Fault{operation, number, FaultKind::Result, static_cast<int8_t>(detail)};
    }
    size_t entries = in.byte();
    std::vector<uint8_t> palette = in.take(entries * 4);
    // take() returns less when the input ends inside the palette; the zeros keep the indexing
    // below within the vector.
    palette.resize(entries * 4, 0);
    for (size_t i = 0; i < entries; ++i)
        plan.palette.push_back({palette[4 * i], palette[4 * i + 1], palette[4 * i + 2], palette[4 * i + 3]});
    plan.pixels = in.rest();
    return plan;
}

// A bitmap whose callbacks lend an exactly sized row buffer and check what
// the driver hands back.
struct SaveSource : testkernel::TestBitmap {
    // Points at the caller's plan, which must live until the save and its checks are over.
    const SavePlan* plan = nullptr;
    int prepares = 0;
    int fetches = 0;
    int finishes = 0;
    int64_t stride = 0;
    // Made by prepareSource and released by finishSource; in between it is the only buffer that
    // fetchSource accepts.
    std::unique_ptr<uint8_t[]> lent;
    bool keepRows = false;
    std::vector<std::vector<uint8_t>> fetched;
    StatusCode stoppedWith = STATUS_SUCCESS;
    Problems problems;
};

// Counts an unknown bitmap as kernel misuse and returns null; the callbacks then answer 0 without
// touching a source.
SaveSource* sourceOf(BitmapDescriptor* bitmap) {
    testkernel::TestBitmap* owner = kernel().bitmapOf(bitmap);
    if (owner == nullptr) ++kernel().misuse;
    return static_cast<SaveSource*>(owner);
}

// The answer is 1 without a fault, the planned value for a Result fault and 0 for other kinds.
int32_t answerOf(const char* operation) {
    const Fault* fault = kernel().nextFault(operation);
    return fault == nullptr ? 1 : fault->kind == FaultKind::Result ? fault->value : 0;
}

// Sets both context values before it can refuse, because finishSource also runs after a refused
// prepare and compares them.
int32_t PNM_CALL prepareSource(BitmapDescriptor* bitmap, uintptr_t* saveContext, int32_t bitsPerPixel,
                               uint32_t* /*saveFlags*/, uint8_t** pixelRowBuffer, int32_t linesPerStrip,
                               uintptr_t callbackData1, uintptr_t callbackData2, uintptr_t* saveExtra) {
    SaveSource* source = sourceOf(bitmap);
    if (source == nullptr) return 0;
    ++source->prepares;
    if (bitsPerPixel != source->plan->depth) source->problems.add("prepare asked for another depth");
    if (linesPerStrip != 1) source->problems.add("prepare asked for strips of " + std::to_string(linesPerStrip));
    if (callbackData1 != kCallbackData1 || callbackData2 != kCallbackData2)
        source->problems.add("prepare got the wrong callback data");
    *saveContext = kSaveContext;
    *saveExtra = kSaveExtra;
    int64_t stride = strideOf(bitsPerPixel, bitmap->width);
    if (bitmap->width < 0 || stride > (int64_t{1} << 24)) return 0;  // more than this kernel lends
    source->stride = stride;
    // Exactly one stride long, so that the sanitizer sees a driver that goes past the row. A width
    // of 0 still gives a non-null pointer, which fetchSource needs.
    source->lent = std::make_unique<uint8_t[]>(static_cast<size_t>(stride));
    *pixelRowBuffer = source->lent.get();
    // Rows are kept only if the complete bitmap fits the limits, since the round trip compares
    // whole files. The test for a negative height comes before the cast, which would turn it into
    // a huge number.
    source->keepRows = bitmap->height >= 0 && bitmap->height <= kFetchLimit &&
                       static_cast<uint64_t>(stride) * static_cast<uint64_t>(bitmap->height) <= kKeptBytesLimit;
    return answerOf("prepare");
}

int32_t PNM_CALL fetchSource(BitmapDescriptor* bitmap, uintptr_t saveContext, uint8_t* pixelRowBuffer,
                             int32_t rowNumber, int32_t rowCount, uint32_t /*saveFlags*/,
                             uintptr_t callbackData1, uintptr_t callbackData2, uintptr_t saveExtra) {
    SaveSource* source = sourceOf(bitmap);
    if (source == nullptr) return 0;
    // The number of fetches before this one; it gives both the row expected now and the place in
    // the pixel bytes.
    int32_t done = source->fetches++;
    if (saveContext != kSaveContext || saveExtra != kSaveExtra || callbackData1 != kCallbackData1 ||
        callbackData2 != kCallbackData2)
        source->problems.add("fetch got values other than prepare handed out");
    // Answers 0 before the fill below, which would otherwise write a whole stride through a
    // pointer that was not lent.
    if (pixelRowBuffer == nullptr || pixelRowBuffer != source->lent.get()) {
        source->problems.add("fetch got another row buffer");
        return 0;
    }
    int32_t height = bitmap->height;
    // Only the bottom-first orientation counts down: with a height of 3 it expects rows 2, 1, 0.
    // The others, including values outside the usual ones, expect 0, 1, 2.
    int32_t expected = source->plan->orientation == ORIENTATION_BOTTOM_FIRST ? height - done - 1 : done;
    if (rowNumber != expected || rowCount != 1)
        source->problems.add("fetch " + std::to_string(done) + " asked for row " + std::to_string(rowNumber));
    if (done >= height) source->problems.add("fetch beyond the bitmap's height");
    const std::vector<uint8_t>& pixels = source->plan->pixels;
    for (int64_t i = 0; i < source->stride; ++i) {
        // The pixel bytes repeat across the whole image in fetch order. With a stride of 4 and 6
        // pixel bytes, the second row gets bytes 4, 5, 0 and 1.
        uint64_t at = static_cast<uint64_t>(done) * static_cast<uint64_t>(source->stride) + static_cast<uint64_t>(i);
        pixelRowBuffer[i] = pixels.empty() ? 0 : pixels[static_cast<size_t>(at % pixels.size())];
    }
    // Copied before returning, because the driver gets the buffer back and the next fetch fills it
    // again.
    if (source->keepRows) source->fetched.emplace_back(pixelRowBuffer, pixelRowBuffer + source->stride);
    int32_t result = answerOf("fetch");
    if (result == 1 && source->fetches >= kFetchLimit) result = 0;
    if (result != 1) source->stoppedWith = result;
    return result;
}

int32_t PNM_CALL finishSource(BitmapDescriptor* bitmap, uintptr_t* saveContext, uint32_t* /*saveFlags*/,
                              uint8_t** /*pixelRowBuffer*/, uintptr_t* saveExtra) {
    SaveSource* source = sourceOf(bitmap);
    if (source == nullptr) return 0;
    ++source->finishes;
    if (*saveContext != kSaveContext || *saveExtra != kSaveExtra)
        source->problems.add("finish got values other than prepare handed out");
    // Freed here, so that the sanitizer reports a driver that still uses the row buffer after
    // finish.
    source->lent.reset();
    return answerOf("finish");
}

bool pairIsValid(int32_t format, int32_t depth) {
    switch (format) {
    case FMT_PBM_ASCII:
    case FMT_PBM_BINARY: return depth == 1;
    case FMT_PGM_ASCII:
    case FMT_PGM_BINARY: return depth == 8;
    case FMT_PPM_ASCII:
    case FMT_PPM_BINARY: return depth == 24;
    default: return false;
    }
}

// Turns a format into the digit after the P. The formats pair the ASCII and binary forms of one
// kind, while the digits run 1 to 3 for ASCII and 4 to 6 for binary: a distance of 2 from
// FMT_PBM_ASCII gives 2, a distance of 3 gives 5.
int32_t pnmTypeOf(int32_t format) {
    constexpr int32_t types[] = {1, 4, 2, 5, 3, 6};
    return types[format - FMT_PBM_ASCII];
}

// The maximum value in a written header: the number on the line after the size.
int32_t writtenMaximum(const std::vector<uint8_t>& file) {
    // Skips three line ends and reads the fourth line, so it depends on the saved header having
    // one line between the magic and the size. Adding or removing a header line means changing
    // this count.
    int lines = 0;
    size_t at = 0;
    while (at < file.size() && lines < 3)
        if (file[at++] == '\n') ++lines;
    // Stays 0 when no digit is there. The loop stops once the value reaches 100000, so it cannot
    // exceed 999999 or overflow.
    int32_t value = 0;
    while (at < file.size() && file[at] >= '0' && file[at] <= '9' && value < 100000)
        value = value * 10 + (file[at++] - '0');
    return value;
}

// Loads what a save wrote and compares it with the rows the save fetched.
void checkRoundTrip(const SavePlan& plan, const SaveSource& source, const std::vector<uint8_t>& file,
                    Problems* problems) {
    int32_t pnmType = pnmTypeOf(plan.format);
    if (file.size() < 2 || file[0] != 'P' || file[1] != '0' + pnmType) {
        problems->add("the saved file does not start with the magic of its form");
        return;
    }
    Problems loadProblems;
    // Both runs use a plan without faults or chunk limit, so any failure here comes from the saved
    // bytes. They reset the kernel, which is why the file is passed in as a copy.
    HeaderFacts facts = runInfoOn(ReadPlan{}, file, &loadProblems);
    LoadResult loaded = runLoadOn(ReadPlan{}, file, &facts, true, &loadProblems);
    problems->text += loadProblems.text;
    // Returns on a mismatch, because the loops below index the loaded rows by the count of fetched
    // ones.
    if (facts.width != plan.width || facts.height != plan.height || loaded.result != STATUS_SUCCESS ||
        loaded.rows.size() != source.fetched.size()) {
        problems->add("the saved file does not load back: " + std::to_string(loaded.result));
        return;
    }
    int32_t maximum = writtenMaximum(file);
    int32_t expectedMaximum = 0;
    // At 8 bits the expected maximum is the largest colour component in the palette entries in
    // use, whether a pixel refers to them or not. With a colour count of 2 and entries peaking at
    // 90, 200 and 255, it is 200.
    if (plan.depth == 8) {
        int32_t entries = std::clamp(plan.colorCount, 0, 256);
        for (int32_t i = 0; i < entries && static_cast<size_t>(i) < plan.palette.size(); ++i) {
            const PaletteEntry& e = plan.palette[i];
            expectedMaximum = std::max<int32_t>(expectedMaximum, std::max({e.red, e.green, e.blue}));
        }
    }
    for (size_t r = 0; r < source.fetched.size(); ++r) {
        const std::vector<uint8_t>& in = source.fetched[r];
        const std::vector<uint8_t>& out = loaded.rows[r];
        // Covers the samples of the row and leaves out its padding, which the file does not carry.
        // The max() turns the 0 of 1 / 8 into 1 for bilevel rows.
        for (int32_t x = 0; x < plan.width * std::max(1, plan.depth / 8); ++x) {
            if (plan.depth == 1) {
                // The leftmost pixel is the top bit: pixel 10 is bit 0x20 of byte 1.
                int bit = 0x80 >> (x % 8);
                if ((in[x / 8] & bit) != (out[x / 8] & bit)) {
                    problems->add("bilevel row " + std::to_string(r) + " differs at pixel " + std::to_string(x));
                    return;
                }
                continue;
            }
            // At 24 bits the maximum comes from the fetched samples themselves, so the header can
            // be judged only after the loops have seen every row.
            if (plan.depth == 24) expectedMaximum = std::max<int32_t>(expectedMaximum, in[x]);
            // An 8-bit sample above the written maximum must come back as that maximum: 250 under
            // a maximum of 200 loads as 200. 24-bit samples must come back unchanged.
            uint8_t expected = static_cast<uint8_t>(plan.depth == 8 ? std::min<int32_t>(in[x], maximum) : in[x]);
            if (out[x] != expected) {
                problems->add("row " + std::to_string(r) + " differs at sample " + std::to_string(x));
                return;
            }
        }
    }
    // A finished file never carries the maximum 0, which PNM does not allow.
    int32_t expectedField = expectedMaximum == 0 ? 1 : expectedMaximum;
    // Bilevel files are left out because PBM headers have no maximum.
    if (plan.depth != 1 && maximum != expectedField)
        problems->add("the header carries the maximum " + std::to_string(maximum) + ", expected " +
                      std::to_string(expectedField));
}

}  // namespace

// Abort with the problems when there are any: the fuzzer keeps the input.
void abortOnProblems(const std::string& problems) {
    if (problems.empty()) return;
    std::fprintf(stderr, "fuzz check failed:\n%s", problems.c_str());
    std::abort();
}

// The plan must be read before rest() is called, since both take from the same position in the
// input.
std::string checkInfoInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    ReadPlan plan = readPlanOf(in);
    Problems problems;
    runInfoOn(plan, in.rest(), &problems);
    return problems.text;
}

std::string checkLoadInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    ReadPlan plan = readPlanOf(in);
    std::vector<uint8_t> file = in.rest();
    Problems problems;
    // This first run has no faults, so its facts describe the file itself and can be held against
    // the load that follows with the plan's faults.
    HeaderFacts facts = runInfoOn(ReadPlan{}, file, &problems);
    // A failing read in the header ends it early, so the facts then say nothing.
    bool headerAsInfoSawIt = !faults(plan, "krnRead");
    LoadResult loaded = runLoadOn(plan, file, headerAsInfoSawIt ? &facts : nullptr, false, &problems);

    // ASCII rows read the same in any chunks the kernel delivers (the two bytes
    // of the magic must come in one read, so chunks of one byte fail earlier).
    bool ascii = facts.fileFormat == FMT_PBM_ASCII || facts.fileFormat == FMT_PGM_ASCII ||
                 facts.fileFormat == FMT_PPM_ASCII;
    // Also needs a plan without a fault, since a fault tied to a call number would strike at
    // another place once the number of reads changes. The row limit acts on both loads alike.
    if (plan.chunkLimit >= 2 && !plan.faulted && facts.result == STATUS_SUCCESS && ascii) {
        LoadResult whole = runLoadOn(ReadPlan{}, file, &facts, false, &problems);
        if (whole.result != loaded.result || whole.rowHashes != loaded.rowHashes)
            problems.add("ASCII rows read in chunks of " + std::to_string(plan.chunkLimit) +
                         " differ from whole reads");
    }
    return problems.text;
}

std::string checkSaveInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    SavePlan plan = savePlanOf(in);
    kernel().reset();
    kernel().allocLimit = kAllocLimit;
    kernel().writeChunkLimit = plan.writeChunkLimit;
    if (plan.faulted) kernel().faults.push_back(plan.fault);

    SaveSource source;
    source.plan = &plan;
    source.palette = plan.palette;
    source.descriptor.width = plan.width;
    source.descriptor.height = plan.height;
    source.descriptor.colorCount = plan.colorCount;
    source.descriptor.orientation = plan.orientation;
    SaveRequest request{};
    request.fileName = plan.nullName ? nullptr : kOutputName;
    request.bitmap = &source.descriptor;
    request.requestedBitsPerPixel = plan.depth;
    request.requestedFormat = plan.format;
    request.callbackData1 = kCallbackData1;
    request.callbackData2 = kCallbackData2;
    request.prepareRows = prepareSource;
    request.fetchRows = fetchSource;
    request.finishRows = finishSource;
    StatusCode result = fltSave(&request);

    Problems problems;
    // The counters are read before the round trip, whose own runs reset the kernel.
    problems.text += source.problems.text;
    problems.text += kernelLeftovers(0);
    // finish must run once for each prepare, even one that refused, and neither more than once.
    // Both counts may be 0 when the request is turned down earlier.
    if (source.finishes != source.prepares || source.prepares > 1)
        problems.add("prepare ran " + std::to_string(source.prepares) + " time(s), finish " +
                     std::to_string(source.finishes));
    // A callback's or krnGetPalette's failing answer comes back as it was.
    bool passedOn = (plan.faulted && plan.fault.kind == FaultKind::Result && result == plan.fault.value) ||
                    (source.stoppedWith != STATUS_SUCCESS && result == source.stoppedWith);
    // ERR_NO_FILENAME and ERR_FILE_OPEN are accepted only when the plan gives a cause for them.
    bool allowed = contains({STATUS_SUCCESS, ERR_NO_MEMORY, ERR_FILE_WRITE, ERR_FILE_FORMAT, ERR_BITS_PER_PIXEL},
                            result) ||
                   (plan.nullName && result == ERR_NO_FILENAME) ||
                   (plan.faulted && plan.fault.operation == "krnOpen" && result == ERR_FILE_OPEN) || passedOn;
    if (!allowed) problems.add("fltSave returned " + std::to_string(result));
    // Comparing the two truths with == catches both mistakes: a valid pair refused for its depth,
    // and an invalid pair answered with anything else. A missing name or a passed-on answer may
    // take precedence, so those cases are left out.
    if (!plan.nullName && !passedOn && pairIsValid(plan.format, plan.depth) == (result == ERR_BITS_PER_PIXEL))
        problems.add("fltSave answered " + std::to_string(result) + " to format " + std::to_string(plan.format) +
                     " at " + std::to_string(plan.depth) + " bits");
    // keepRows is set only in prepareSource, so this also requires that prepare ran and that the
    // bitmap was small enough to keep.
    if (result == STATUS_SUCCESS && plan.width >= 0 && plan.height >= 0 && source.keepRows) {
        std::vector<uint8_t> file = kernel().files[kOutputName];
        checkRoundTrip(plan, source, file, &problems);
    }
    return problems.text;
}

}  // namespace fuzzcheck
