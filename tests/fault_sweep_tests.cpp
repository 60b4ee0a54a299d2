// The fault sweep: a successful fltInfo, fltLoad and fltSave of every form and
// shape is run once clean, then once for every kernel call and callback it made,
// with just that one call failing. Each run must end with the code the failure
// rules below give, release every block and file, and run its end stage.
//
// Everything is driven from tables: the forms, the shapes, the ways each
// operation can fail, and the rules that say what a failure at a given place
// does. A call that no rule covers fails the sweep.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "frame/drivers.h"
#include "tests/test_kernel.h"

namespace {

using testkernel::FaultKind;
using testkernel::kernel;
using testkernel::KernelCall;

// ---------------------------------------------------------------------------
// What is swept: the request side, the form and the shape of the image.

enum class Side { Info, Load, Save };

struct Form {
    int32_t pnmType;
    int32_t fileFormat;
    int32_t bitsPerPixel;
    int32_t samplesPerPixel;  // 0 for bilevel
    bool ascii;
};

constexpr Form kForms[] = {
    {1, FMT_PBM_ASCII, 1, 0, true},   {2, FMT_PGM_ASCII, 8, 1, true},
    {3, FMT_PPM_ASCII, 24, 3, true},  {4, FMT_PBM_BINARY, 1, 0, false},
    {5, FMT_PGM_BINARY, 8, 1, false}, {6, FMT_PPM_BINARY, 24, 3, false},
};

struct Shape {
    const char* name;
    int32_t width;
    int32_t height;
};

constexpr Shape kShapes[] = {
    {"Regular", 10, 2},  // P4 rows of two bytes; ASCII save rows that need several writes
    {"Narrow", 1, 3},    // one pixel wide: the smallest buffers
    {"NoRows", 4, 0},    // a header and nothing else
};

struct SweepCase {
    Side side;
    Form form;
    Shape shape;
};

const char* sideName(Side side) {
    switch (side) {
    case Side::Info: return "Info";
    case Side::Load: return "Load";
    default: return "Save";
    }
}

std::string caseText(const SweepCase& c) {
    return std::string(sideName(c.side)) + "_P" + std::to_string(c.form.pnmType) + c.shape.name;
}

void PrintTo(const SweepCase& c, std::ostream* out) {
    *out << caseText(c);
}

// ---------------------------------------------------------------------------
// Images: the file for info and load, the bitmap for save, from one pattern.

uint8_t sampleAt(int32_t x, int32_t y, int32_t s) {
    return static_cast<uint8_t>((x * 53 + y * 29 + s * 101 + 7) % 256);
}

bool bitAt(int32_t x, int32_t y) {
    return (sampleAt(x, y, 0) & 1) != 0;
}

std::string pnmFile(const Form& form, const Shape& shape) {
    std::string out = "P" + std::to_string(form.pnmType) + " " + std::to_string(shape.width) + " " +
                      std::to_string(shape.height) + (form.samplesPerPixel != 0 ? " 255\n" : "\n");
    for (int32_t y = 0; y < shape.height; ++y) {
        if (form.samplesPerPixel == 0) {
            std::string packed((shape.width + 7) / 8, '\0');
            for (int32_t x = 0; x < shape.width; ++x) {
                if (form.ascii) out += bitAt(x, y) ? "1 " : "0 ";
                else if (bitAt(x, y)) packed[x / 8] = static_cast<char>(packed[x / 8] | (0x80 >> (x % 8)));
            }
            out += form.ascii ? "\n" : packed;
            continue;
        }
        for (int32_t x = 0; x < shape.width; ++x)
            for (int32_t s = 0; s < form.samplesPerPixel; ++s) {
                if (form.ascii) out += std::to_string(sampleAt(x, y, s)) + " ";
                else out += static_cast<char>(sampleAt(x, y, s));
            }
        if (form.ascii) out += "\n";
    }
    return out;
}

int32_t strideOf(const Form& form, int32_t width) {
    return ((form.bitsPerPixel * width + 31) / 8) & ~3;
}

// Bitmap rows in the kernel's layout: bit 1 is white, the file's 0.
void fillBitmap(const Form& form, const Shape& shape, testkernel::TestBitmap* bitmap) {
    bitmap->descriptor.width = shape.width;
    bitmap->descriptor.height = shape.height;
    bitmap->descriptor.orientation = ORIENTATION_TOP_FIRST;
    bitmap->rowBytes = strideOf(form, shape.width);
    for (int32_t y = 0; y < shape.height; ++y) {
        std::vector<uint8_t> row(bitmap->rowBytes, 0);
        for (int32_t x = 0; x < shape.width; ++x) {
            if (form.samplesPerPixel == 0) {
                if (!bitAt(x, y)) row[x / 8] = static_cast<uint8_t>(row[x / 8] | (0x80 >> (x % 8)));
                continue;
            }
            for (int32_t s = 0; s < form.samplesPerPixel; ++s)
                row[x * form.samplesPerPixel + s] = sampleAt(x, y, s);
        }
        bitmap->rows.push_back(row);
    }
    int32_t entries = form.samplesPerPixel == 0 ? 2 : form.samplesPerPixel == 1 ? 256 : 0;
    for (int32_t i = 0; i < entries; ++i) {
        uint8_t level = static_cast<uint8_t>(entries == 2 ? i * 255 : i);
        bitmap->palette.push_back(PaletteEntry{level, level, level, 0});
    }
    bitmap->descriptor.colorCount = entries;
}

// ---------------------------------------------------------------------------
// One run of a request, with the faults given, and what the caller can see of it.

struct Outcome {
    StatusCode result = 0;
    std::vector<std::vector<uint8_t>> output;  // info record, delivered rows, or the saved file
    int32_t callerHandle = KRN_NO_HANDLE;      // fltInfo's, opened by the "kernel"
    std::vector<KernelCall> log;
};

const char* const kFileName = "image.pnm";

template <typename Record>
std::vector<uint8_t> bytesOf(const Record& record) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
    return std::vector<uint8_t>(bytes, bytes + sizeof record);
}

Outcome runInfoCase(const SweepCase& c) {
    Outcome run;
    kernel().addFile(kFileName, pnmFile(c.form, c.shape));
    KernelFileInfo info{};
    LoadOptions options{};
    options.pageNumber = 2;
    InfoRequest request{};
    run.callerHandle = kernel().openForCaller(kFileName);
    request.fileHandle = run.callerHandle;
    request.fileInfo = &info;
    request.loadOptions = &options;
    run.result = runInfo(&request, testkernel::recordingLoadStage);
    run.output = {bytesOf(info), bytesOf(options)};
    return run;
}

Outcome runLoadCase(const SweepCase& c) {
    Outcome run;
    kernel().addFile(kFileName, pnmFile(c.form, c.shape));
    testkernel::TestBitmap bitmap;
    bitmap.rowBytes = strideOf(c.form, c.shape.width);
    LoadOptions options{};
    options.pageNumber = 1;
    LoadRequest request{};
    request.fileName = kFileName;
    request.bitmap = &bitmap.descriptor;
    request.rowSink = testkernel::testRowSink;
    request.loadOptions = &options;
    run.result = runLoad(&request, testkernel::recordingLoadStage);
    run.output = bitmap.rows;
    std::vector<uint8_t> palette;
    for (const PaletteEntry& entry : kernel().putPalette) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(&entry);
        palette.insert(palette.end(), bytes, bytes + sizeof entry);
    }
    run.output.push_back(palette);
    return run;
}

Outcome runSaveCase(const SweepCase& c) {
    Outcome run;
    testkernel::TestBitmap bitmap;
    fillBitmap(c.form, c.shape, &bitmap);
    SaveRequest request{};
    request.fileName = kFileName;
    request.bitmap = &bitmap.descriptor;
    request.requestedBitsPerPixel = c.form.bitsPerPixel;
    request.requestedFormat = c.form.fileFormat;
    request.prepareRows = testkernel::testPrepareRows;
    request.fetchRows = testkernel::testFetchRows;
    request.finishRows = testkernel::testFinishRows;
    run.result = runSave(&request, testkernel::recordingSaveStage);
    run.output = {kernel().files[kFileName]};
    return run;
}

Outcome runCase(const SweepCase& c, const std::vector<testkernel::Fault>& faults) {
    kernel().reset();
    kernel().faults = faults;
    Outcome run = c.side == Side::Info ? runInfoCase(c) : c.side == Side::Load ? runLoadCase(c) : runSaveCase(c);
    run.log = kernel().log;
    return run;
}

// ---------------------------------------------------------------------------
// Where a call stands: the stage it follows and its place among that stage's calls.

enum class Place {
    Any,
    First,    // the first call of its operation after the stage began
    Later,    // any later one
    Flush,    // a row write that is not the row's last (ASCII grey and colour)
    RowEnd,   // the last write of a row
    Rewrite,  // the seek and write of the header written again after the last row
};

struct CallSite {
    std::string operation;
    int callNumber;  // among the calls of its operation, as the faults count them
    StageCode stage;  // the stage last begun before the call, 0 before any
    Place place;
    int64_t byteCount;  // what a read or write asked for
};

std::vector<CallSite> callSites(const std::vector<KernelCall>& log) {
    std::vector<CallSite> sites;
    std::vector<std::pair<std::string, int>> counts;
    auto numberOf = [&counts](const std::string& operation) {
        for (auto& [name, count] : counts)
            if (name == operation) return ++count;
        counts.emplace_back(operation, 1);
        return 1;
    };
    size_t segmentStart = 0;
    StageCode stage = 0;
    for (size_t i = 0; i < log.size(); ++i) {
        const KernelCall& call = log[i];
        if (call.operation == "stage") {
            stage = static_cast<StageCode>(call.args[0]);
            segmentStart = i + 1;
            continue;
        }
        size_t segmentEnd = i;
        while (segmentEnd < log.size() && log[segmentEnd].operation != "stage") ++segmentEnd;
        bool seekBefore = false;
        bool sameBefore = false;
        for (size_t j = segmentStart; j < i; ++j) {
            seekBefore = seekBefore || log[j].operation == "krnSeek";
            sameBefore = sameBefore || log[j].operation == call.operation;
        }
        bool writeAfter = false;
        for (size_t j = i + 1; j < segmentEnd && log[j].operation != "krnSeek"; ++j)
            writeAfter = writeAfter || log[j].operation == "krnWrite";

        Place place = sameBefore ? Place::Later : Place::First;
        if (stage == STAGE_WRITE_ROWS && (call.operation == "krnSeek" || seekBefore)) place = Place::Rewrite;
        else if (stage == STAGE_WRITE_ROWS && call.operation == "krnWrite")
            place = writeAfter ? Place::Flush : Place::RowEnd;

        int64_t byteCount = call.args.size() >= 2 ? call.args[1] : 0;
        sites.push_back({call.operation, numberOf(call.operation), stage, place, byteCount});
    }
    return sites;
}

// ---------------------------------------------------------------------------
// How each operation is made to fail.

enum class Failing {
    Plainly,   // the operation fails: -1 or a null block
    Bytes,     // fails, or handles one byte fewer than asked
    Answers,   // returns a result other than 1
};

struct OperationFaults {
    const char* operation;
    Failing failing;
};

constexpr OperationFaults kOperations[] = {
    {"krnOpen", Failing::Plainly},     {"krnClose", Failing::Plainly}, {"krnRead", Failing::Bytes},
    {"krnWrite", Failing::Bytes},      {"krnSeek", Failing::Plainly},  {"krnAlloc", Failing::Plainly},
    {"krnGetPalette", Failing::Answers}, {"rowSink", Failing::Answers}, {"prepare", Failing::Answers},
    {"fetch", Failing::Answers},       {"finish", Failing::Answers},
};

// A result other than 1 is a failure, whatever its sign.
constexpr int32_t kFailingAnswers[] = {0, -3, 2};

std::vector<testkernel::Fault> faultsFor(const CallSite& site) {
    std::vector<testkernel::Fault> out;
    for (const OperationFaults& entry : kOperations) {
        if (site.operation != entry.operation) continue;
        switch (entry.failing) {
        case Failing::Plainly:
            out.push_back({site.operation, site.callNumber, FaultKind::Fail, -1});
            break;
        case Failing::Bytes:
            out.push_back({site.operation, site.callNumber, FaultKind::Fail, -1});
            if (site.byteCount > 0)
                out.push_back({site.operation, site.callNumber, FaultKind::Short,
                               static_cast<int32_t>(site.byteCount - 1)});
            break;
        case Failing::Answers:
            for (int32_t answer : kFailingAnswers)
                out.push_back({site.operation, site.callNumber, FaultKind::Result, answer});
            break;
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// What a failure at a given place does to the request.

enum class Effect {
    Same,      // not seen by the caller: the result is not examined, or the reader reads on
    Succeeds,  // the request succeeds with what it got (a header ended early)
    Code,      // the request ends with a fixed code
    PassedOn,  // the request ends with the failing call's own result
};

enum class Forms { All, Ascii, Binary, AsciiGreyColour };
enum class Kinds { Any, Fail, Short };

struct Rule {
    Side side;
    const char* operation;
    StageCode stage;  // the stage the call follows
    Place place;
    Forms forms;
    Kinds kinds;
    Effect effect;
    StatusCode code;  // for Effect::Code
};

constexpr Rule kRules[] = {
    // fltInfo: its own seek to the start and the header reader's are not examined;
    // a magic that cannot be read is a read error; any later read ends the header.
    {Side::Info, "krnSeek", 0, Place::Any, Forms::All, Kinds::Any, Effect::Same, 0},
    {Side::Info, "krnSeek", STAGE_READ_HEADER, Place::Any, Forms::All, Kinds::Any, Effect::Same, 0},
    {Side::Info, "krnRead", STAGE_READ_HEADER, Place::First, Forms::All, Kinds::Any, Effect::Code, ERR_FILE_READ},
    {Side::Info, "krnRead", STAGE_READ_HEADER, Place::Later, Forms::All, Kinds::Any, Effect::Succeeds, 0},

    // fltLoad: every failure of stages 3, 6 and 8 becomes -9; a header ended early
    // still loads (the pixel data behind it is at least as long as the rows it asks
    // for); ASCII rows take short reads and read on.
    {Side::Load, "krnOpen", STAGE_BEGIN_LOAD, Place::Any, Forms::All, Kinds::Any, Effect::Code, ERR_FILE_OPEN},
    {Side::Load, "krnSeek", STAGE_READ_HEADER, Place::Any, Forms::All, Kinds::Any, Effect::Same, 0},
    {Side::Load, "krnRead", STAGE_READ_HEADER, Place::First, Forms::All, Kinds::Any, Effect::Code, ERR_FILE_FORMAT},
    {Side::Load, "krnRead", STAGE_READ_HEADER, Place::Later, Forms::All, Kinds::Any, Effect::Succeeds, 0},
    {Side::Load, "krnAlloc", STAGE_READ_PALETTE, Place::Any, Forms::All, Kinds::Any, Effect::Code, ERR_NO_MEMORY},
    {Side::Load, "krnSeek", STAGE_BEGIN_READ_ROWS, Place::Any, Forms::All, Kinds::Any, Effect::Same, 0},
    {Side::Load, "krnRead", STAGE_READ_ROWS, Place::Any, Forms::Binary, Kinds::Any, Effect::Code, ERR_FILE_FORMAT},
    {Side::Load, "krnRead", STAGE_READ_ROWS, Place::Any, Forms::Ascii, Kinds::Fail, Effect::Code, ERR_FILE_FORMAT},
    {Side::Load, "krnRead", STAGE_READ_ROWS, Place::Any, Forms::Ascii, Kinds::Short, Effect::Same, 0},
    {Side::Load, "rowSink", STAGE_READ_ROWS, Place::Any, Forms::All, Kinds::Any, Effect::PassedOn, 0},
    {Side::Load, "krnClose", STAGE_END_LOAD, Place::Any, Forms::All, Kinds::Any, Effect::Same, 0},

    // fltSave: a failed header is reported as -1; a short flush inside an ASCII grey
    // or colour row is -9, every other failed write or seek of the rows -5.
    {Side::Save, "krnGetPalette", STAGE_PREPARE_SAVE, Place::Any, Forms::All, Kinds::Any, Effect::PassedOn, 0},
    {Side::Save, "krnAlloc", STAGE_PREPARE_SAVE, Place::Any, Forms::All, Kinds::Any, Effect::Code, ERR_NO_MEMORY},
    {Side::Save, "prepare", STAGE_PREPARE_SAVE, Place::Any, Forms::All, Kinds::Any, Effect::PassedOn, 0},
    {Side::Save, "krnOpen", STAGE_PREPARE_SAVE, Place::Any, Forms::All, Kinds::Any, Effect::Code, ERR_FILE_OPEN},
    {Side::Save, "krnSeek", STAGE_WRITE_HEADER, Place::Any, Forms::All, Kinds::Any, Effect::Code, ERR_NO_MEMORY},
    {Side::Save, "krnWrite", STAGE_WRITE_HEADER, Place::Any, Forms::All, Kinds::Any, Effect::Code, ERR_NO_MEMORY},
    {Side::Save, "fetch", STAGE_BEGIN_WRITE_ROWS, Place::Any, Forms::All, Kinds::Any, Effect::PassedOn, 0},
    {Side::Save, "fetch", STAGE_WRITE_ROWS, Place::Any, Forms::All, Kinds::Any, Effect::PassedOn, 0},
    {Side::Save, "krnWrite", STAGE_WRITE_ROWS, Place::Flush, Forms::AsciiGreyColour, Kinds::Any, Effect::Code,
     ERR_FILE_FORMAT},
    {Side::Save, "krnWrite", STAGE_WRITE_ROWS, Place::RowEnd, Forms::All, Kinds::Any, Effect::Code, ERR_FILE_WRITE},
    {Side::Save, "krnSeek", STAGE_WRITE_ROWS, Place::Rewrite, Forms::All, Kinds::Any, Effect::Code, ERR_FILE_WRITE},
    {Side::Save, "krnWrite", STAGE_WRITE_ROWS, Place::Rewrite, Forms::All, Kinds::Any, Effect::Code, ERR_FILE_WRITE},
    {Side::Save, "krnClose", STAGE_END_SAVE, Place::Any, Forms::All, Kinds::Any, Effect::Same, 0},
    {Side::Save, "finish", STAGE_END_SAVE, Place::Any, Forms::All, Kinds::Any, Effect::Same, 0},
};

bool formsMatch(Forms forms, const Form& form) {
    switch (forms) {
    case Forms::All: return true;
    case Forms::Ascii: return form.ascii;
    case Forms::Binary: return !form.ascii;
    default: return form.ascii && form.samplesPerPixel != 0;
    }
}

// A read that delivers no byte is the end of the file, however it was made.
bool failsOutright(const testkernel::Fault& fault) {
    return fault.kind != FaultKind::Short || fault.value <= 0;
}

const Rule* ruleFor(const SweepCase& c, const CallSite& site, const testkernel::Fault& fault) {
    for (const Rule& rule : kRules) {
        if (rule.side != c.side || site.operation != rule.operation || site.stage != rule.stage) continue;
        if (rule.place != Place::Any && rule.place != site.place) continue;
        if (!formsMatch(rule.forms, c.form)) continue;
        if (rule.kinds == Kinds::Fail && !failsOutright(fault)) continue;
        if (rule.kinds == Kinds::Short && failsOutright(fault)) continue;
        return &rule;
    }
    return nullptr;
}

StatusCode expectedResult(const Rule& rule, const testkernel::Fault& fault) {
    switch (rule.effect) {
    case Effect::Code: return rule.code;
    case Effect::PassedOn: return fault.kind == FaultKind::Result ? fault.value : 0;
    default: return STATUS_SUCCESS;
    }
}

std::string describe(const CallSite& site, const testkernel::Fault& fault) {
    std::ostringstream out;
    out << site.operation << " #" << site.callNumber << " after stage " << site.stage << ": "
        << (fault.kind == FaultKind::Fail ? "fails" : fault.kind == FaultKind::Short ? "short" : "answers")
        << " " << fault.value;
    return out.str();
}

// ---------------------------------------------------------------------------
// What every run must leave behind, failed or not.

int indexOf(const std::vector<KernelCall>& log, const std::string& operation, int nth = 0) {
    for (size_t i = 0; i < log.size(); ++i)
        if (log[i].operation == operation && nth-- == 0) return static_cast<int>(i);
    return -1;
}

std::vector<size_t> stageEntries(const std::vector<KernelCall>& log, StageCode stage) {
    std::vector<size_t> out;
    for (size_t i = 0; i < log.size(); ++i)
        if (log[i].operation == "stage" && log[i].args[0] == stage) out.push_back(i);
    return out;
}

int32_t openedHandle(const std::vector<KernelCall>& log) {
    int at = indexOf(log, "krnOpen");
    return at < 0 ? KRN_NO_HANDLE : static_cast<int32_t>(log[at].result);
}

void expectResourcesReleased(const SweepCase& c, const Outcome& run) {
    EXPECT_EQ(kernel().blocksHeld(), 0) << "a block was not freed";
    EXPECT_EQ(kernel().guardDamage, 0) << "a block was written outside its bounds";
    EXPECT_EQ(kernel().misuse, 0) << "an unknown handle or block, or a bad palette count";
    if (c.side == Side::Info) {
        EXPECT_EQ(kernel().handlesOpen(), 1);
        EXPECT_TRUE(kernel().isOpen(run.callerHandle)) << "fltInfo closed the kernel's handle";
        EXPECT_EQ(indexOf(run.log, "krnClose"), -1);
    } else {
        EXPECT_EQ(kernel().handlesOpen(), 0) << "a file was left open";
    }
}

void expectLoadEnd(const Outcome& run) {
    auto ends = stageEntries(run.log, STAGE_END_LOAD);
    ASSERT_EQ(ends.size(), 1u) << "stage 11 must run exactly once";
    int32_t handle = openedHandle(run.log);
    EXPECT_EQ(run.log[ends[0]].args[1], handle == KRN_NO_HANDLE ? NO_FILE : handle);
    EXPECT_EQ(testkernel::stageSequence().back(), STAGE_END_LOAD);
    EXPECT_EQ(stageEntries(run.log, STAGE_END_READ_ROWS).size(), run.result == STATUS_SUCCESS ? 1u : 0u);
    if (handle != KRN_NO_HANDLE) { EXPECT_GT(indexOf(run.log, "krnClose"), static_cast<int>(ends[0])); }
}

void expectSaveEnd(const Outcome& run) {
    auto ends = stageEntries(run.log, STAGE_END_SAVE);
    ASSERT_EQ(ends.size(), 1u) << "stage 12 must run exactly once";
    int end = static_cast<int>(ends[0]);
    int32_t handle = openedHandle(run.log);
    int close = indexOf(run.log, "krnClose");
    int finish = indexOf(run.log, "finish");
    if (run.result == STATUS_SUCCESS) {
        EXPECT_EQ(run.log[end].args[1], handle) << "stage 12 runs with the file after a success";
        EXPECT_LT(end, close) << "stage 12 runs before the file is closed";
    } else {
        EXPECT_EQ(run.log[end].args[1], NO_FILE) << "stage 12 runs without a file after a failure";
        EXPECT_GT(end, std::max(close, finish)) << "stage 12 runs after everything was released";
    }
    EXPECT_EQ(stageEntries(run.log, STAGE_END_WRITE_ROWS).size(), run.result == STATUS_SUCCESS ? 1u : 0u);
    bool prepared = indexOf(run.log, "prepare") >= 0;
    EXPECT_EQ(kernel().count("finish"), prepared ? 1 : 0) << "finish runs once when prepare was reached";
    if (handle != KRN_NO_HANDLE) { EXPECT_GT(finish, close) << "finish runs after the file is closed"; }
}

void expectEnd(const SweepCase& c, const Outcome& run) {
    switch (c.side) {
    case Side::Info:
        EXPECT_EQ(testkernel::stageSequence(), (std::vector<int32_t>{1, 13, 3, 11}));
        EXPECT_EQ(run.log[stageEntries(run.log, STAGE_END_LOAD).at(0)].args[1], run.callerHandle);
        break;
    case Side::Load: expectLoadEnd(run); break;
    case Side::Save: expectSaveEnd(run); break;
    }
}

std::vector<int32_t> cleanStages(const SweepCase& c) {
    std::vector<int32_t> stages;
    auto rows = [&](int32_t stage) { stages.insert(stages.end(), c.shape.height, stage); };
    switch (c.side) {
    case Side::Info: return {1, 13, 3, 11};
    case Side::Load:
        stages = {1, 13, 3, 8, 15};
        rows(STAGE_READ_ROWS);
        stages.insert(stages.end(), {16, 11});
        return stages;
    default:
        stages = {2, 14, 10, 4, 5, 9, 17};
        rows(STAGE_WRITE_ROWS);
        stages.insert(stages.end(), {18, 12});
        return stages;
    }
}

// ---------------------------------------------------------------------------

class FaultSweep : public ::testing::TestWithParam<SweepCase> {};

TEST_P(FaultSweep, EveryCallFailingInTurn) {
    const SweepCase& c = GetParam();
    Outcome clean = runCase(c, {});
    ASSERT_EQ(clean.result, STATUS_SUCCESS);
    EXPECT_EQ(testkernel::stageSequence(), cleanStages(c));
    expectResourcesReleased(c, clean);
    expectEnd(c, clean);

    std::vector<CallSite> sites = callSites(clean.log);
    int runs = 0;
    for (const CallSite& site : sites) {
        for (const testkernel::Fault& fault : faultsFor(site)) {
            SCOPED_TRACE(describe(site, fault));
            const Rule* rule = ruleFor(c, site, fault);
            ASSERT_NE(rule, nullptr) << "no rule says what this failure does";
            Outcome run = runCase(c, {fault});
            ++runs;
            EXPECT_EQ(run.result, expectedResult(*rule, fault));
            if (rule->effect == Effect::Same) { EXPECT_EQ(run.output, clean.output) << "the caller saw a change"; }
            expectResourcesReleased(c, run);
            expectEnd(c, run);
            if (HasFatalFailure()) return;
        }
    }
    EXPECT_GT(runs, 0);
}

std::vector<SweepCase> allCases() {
    std::vector<SweepCase> out;
    for (Side side : {Side::Info, Side::Load, Side::Save})
        for (const Form& form : kForms)
            for (const Shape& shape : kShapes) out.push_back({side, form, shape});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Requests, FaultSweep, ::testing::ValuesIn(allCases()),
                         [](const auto& info) { return caseText(info.param); });

// The sweep's own bookkeeping, on a log made by hand.
TEST(FaultSweepPlaces, TellFlushesRowEndsAndTheHeaderRewriteApart) {
    std::vector<KernelCall> log = {
        {"stage", {7, 10}, 1},  {"krnWrite", {10, 6}, 6}, {"krnWrite", {10, 4}, 4},
        {"krnSeek", {10, 0, 0}, 0}, {"krnSeek", {10, 0, 0}, 0}, {"krnWrite", {10, 28}, 28},
        {"stage", {18, 10}, 1}, {"krnWrite", {10, 3}, 3},
    };
    std::vector<CallSite> sites = callSites(log);
    ASSERT_EQ(sites.size(), 6u);
    EXPECT_EQ(sites[0].place, Place::Flush);
    EXPECT_EQ(sites[1].place, Place::RowEnd);
    EXPECT_EQ(sites[2].place, Place::Rewrite);
    EXPECT_EQ(sites[4].place, Place::Rewrite);
    EXPECT_EQ(sites[4].callNumber, 3);
    EXPECT_EQ(sites[5].stage, 18);
    EXPECT_EQ(sites[5].place, Place::First);
}

}  // namespace
