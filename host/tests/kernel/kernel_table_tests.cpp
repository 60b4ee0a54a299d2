// The kernel as one table: the module's krn* imports reach the active
// table, and a table that fails one operation at one call shows what every
// such failure does to pnmkit's paths (information, load, save): the
// conversion fails, also where the module took a failed read for the end of
// the file or ignores a failed seek; nothing stays open or allocated; the
// target is as it was.
#include <gtest/gtest.h>

#include <map>

#include "host/lib/depth.h"
#include "host/lib/error.h"
#include "host/kernel/file_table.h"
#include "host/lib/formats.h"
#include "host/lib/image_io.h"
#include "host/kernel/kernel_table.h"
#include "host/kernel/memory.h"
#include "host/tests/support/test_support.h"

namespace {

using namespace hosttest;

// Counts the calls of each operation and fails the one chosen: it does
// nothing and returns the operation's failure.
struct FaultPlan {
    std::string operation;
    int failingCall = 0;  // 0: none fails
    std::map<std::string, int> calls;

    bool fails(const std::string& name) { return ++calls[name] == failingCall && name == operation; }
};

FaultPlan plan;

const host::KernelTable& real() {
    return host::standardKernel();
}

const host::KernelTable FAILING_KERNEL{
    [](const char* name, int32_t flags, int32_t permission) {
        return plan.fails("krnOpen") ? KRN_NO_HANDLE : real().open(name, flags, permission);
    },
    [](int32_t handle) {
        plan.fails("krnClose");
        return real().close(handle);
    },
    [](int32_t handle, void* buffer, uint32_t count) {
        return plan.fails("krnRead") ? -1 : real().read(handle, buffer, count);
    },
    [](int32_t handle, const void* buffer, uint32_t count) {
        return plan.fails("krnWrite") ? -1 : real().write(handle, buffer, count);
    },
    [](int32_t handle, int32_t offset, int32_t origin) {
        return plan.fails("krnSeek") ? -1 : real().seek(handle, offset, origin);
    },
    [](uint32_t size) { return plan.fails("krnAlloc") ? nullptr : real().alloc(size); },
    [](void* block) {
        plan.fails("krnFree");
        real().free(block);
    },
    [](BitmapDescriptor* bitmap, const PaletteEntry* entries, int32_t count) {
        plan.fails("krnPutPalette");
        return real().putPalette(bitmap, entries, count);
    },
    [](BitmapDescriptor* bitmap, int32_t first, int32_t count, PaletteEntry* entries) {
        return plan.fails("krnGetPalette") ? int32_t{ERR_FILE_FORMAT} : real().getPalette(bitmap, first, count, entries);
    },
};

TEST(KernelTable, TheModulesImportsCallTheActiveTable) {
    EXPECT_EQ(&host::activeKernel(), &host::standardKernel());
    EXPECT_EQ(host::kernelOperationsNotExported(), std::vector<std::string>{}) << "this program exports all nine";
    plan = FaultPlan{};
    {
        host::KernelOverride counting(FAILING_KERNEL);
        EXPECT_EQ(&host::activeKernel(), &FAILING_KERNEL);
        {
            host::KernelOverride inner(host::standardKernel());
            krnFree(krnAlloc(4));
        }
        void* block = krnAlloc(4);
        krnFree(block);
        EXPECT_EQ(krnRead(KRN_NO_HANDLE, nullptr, 0), -1);
        EXPECT_EQ(krnGetPalette(nullptr, 0, 0, nullptr), ERR_FILE_FORMAT);
    }
    EXPECT_EQ(&host::activeKernel(), &host::standardKernel());
    EXPECT_EQ(plan.calls, (std::map<std::string, int>{{"krnAlloc", 1}, {"krnFree", 1}, {"krnRead", 1},
                                                      {"krnGetPalette", 1}}));
}

// One conversion: information and load of the source, save of the target.
struct Conversion {
    const host::PnmFormat& from;
    const host::PnmFormat& to;
};

TEST(KernelTable, EveryFailedCallOfAnOperationFailsTheConversionCleanly) {
    TempFolder folder;
    std::vector<Conversion> conversions;
    // Every form loaded once and saved once, ASCII and binary crossed.
    for (size_t i = 0; i < host::PNM_FORMATS.size(); ++i)
        conversions.push_back({host::PNM_FORMATS[i], host::PNM_FORMATS[(i + 1) % host::PNM_FORMATS.size()]});
    const std::string original = "the original target";
    for (const Conversion& c : conversions) {
        SCOPED_TRACE(std::string(c.from.magic) + " to " + std::string(c.to.magic));
        std::string source = folder.file("source." + std::string(c.from.extension));
        std::string target = folder.file("target." + std::string(c.to.extension));
        auto image = colourImage(9, 3);
        auto converted = c.from.bitsPerPixel == 24 ? nullptr : host::convertDepth(*image, c.from.bitsPerPixel);
        host::saveImage(plugin(), converted ? *converted : *image, c.from, source);

        plan = FaultPlan{};
        {
            host::KernelOverride counting(FAILING_KERNEL);
            host::convertImage(plugin(), source, target, &c.to);
        }
        const auto cleanCalls = plan.calls;
        ASSERT_GT(cleanCalls.at("krnRead"), 0);
        ASSERT_GT(cleanCalls.at("krnWrite"), 0);
        size_t blocks = host::blocksHeld(), files = host::openFileCount();
        auto names = folder.names();

        for (const std::string operation : {"krnOpen", "krnRead", "krnWrite", "krnSeek", "krnAlloc", "krnGetPalette"}) {
            auto counted = cleanCalls.find(operation);
            int calls = counted == cleanCalls.end() ? 0 : counted->second;
            for (int call = 1; call <= calls; ++call) {
                SCOPED_TRACE(operation + " call " + std::to_string(call));
                writeBytes(target, original);
                plan = FaultPlan{operation, call, {}};
                try {
                    host::KernelOverride failing(FAILING_KERNEL);
                    host::convertImage(plugin(), source, target, &c.to);
                    ADD_FAILURE() << "converted";
                } catch (const host::Error& error) {
                    EXPECT_TRUE(error.file() == source || error.file() == target) << errorLine(error);
                    EXPECT_EQ(readBytes(target), original) << errorLine(error);
                }
                EXPECT_EQ(host::blocksHeld(), blocks);
                EXPECT_EQ(host::openFileCount(), files);
                EXPECT_EQ(folder.names(), names);
            }
        }
    }
}

// An ordinary program linked against the host library, which only loads the
// module: the nine operations are there for it to import.
TEST(KernelTable, AProgramThatOnlyLoadsTheModuleHasAllNineOperations) {
    RunResult loaded = run({PLAIN_HOST_PATH, PNMFILTER_PLUGIN_PATH});
    EXPECT_EQ(loaded.exitStatus, 0) << loaded.err;
    EXPECT_EQ(loaded.out, "loaded\n");
}

}  // namespace
