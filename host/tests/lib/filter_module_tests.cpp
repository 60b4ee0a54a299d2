// Loading a filter module as the platform's loader would.
#include <gtest/gtest.h>

#include <cstdlib>

#include "pnmfilter/kernel.h"
#include "host/lib/error.h"
#include "host/lib/filter_module.h"
#include "host/tests/support/test_support.h"

namespace {

using namespace hosttest;

// Gives each test its own log file, whose path reaches the fake module through the environment, so
// the variable has to be set before a test loads anything. TearDown also clears the refusal
// switch, which would otherwise stay set for later tests in the same process.
class ModuleLog : public ::testing::Test {
protected:
    TempFolder folder;
    // Initialised from folder, so it must stay declared after it.
    std::string log = folder.file("reasons");
    void SetUp() override { ::setenv("FAKE_FILTER_LOG", log.c_str(), 1); }
    void TearDown() override {
        ::unsetenv("FAKE_FILTER_LOG");
        ::unsetenv("FAKE_FILTER_REFUSE");
    }
    // The log grows by one digit for each call of the entry, 1 for attach and 0 for detach, so
    // "10" is one attach followed by one detach.
    std::string reasons() { return readBytes(log); }
};

TEST_F(ModuleLog, TheEntryIsToldOfAttachAfterLoadingAndOfDetachBeforeUnloading) {
    {
        // The inner scope destroys the module before the log is read again, which is what adds the
        // 0.
        auto module = host::FilterModule::load(FAKE_FILTER_PATH);
        EXPECT_EQ(reasons(), "1");
        InfoRequest request{};
        EXPECT_EQ(module->info(request), ERR_FILE_FORMAT);
    }
    EXPECT_EQ(reasons(), "10");
}

TEST_F(ModuleLog, AModuleLoadedTwiceIsAttachedOnceAndDetachedWhenTheLastLoadGoes) {
    auto first = host::FilterModule::load(FAKE_FILTER_PATH);
    auto second = host::FilterModule::load(FAKE_FILTER_PATH);
    EXPECT_EQ(reasons(), "1");
    first.reset();
    EXPECT_EQ(reasons(), "1");
    second.reset();
    EXPECT_EQ(reasons(), "10");
}

TEST_F(ModuleLog, AModuleThatRefusesToAttachIsDetachedAndRefused) {
    ::setenv("FAKE_FILTER_REFUSE", "1", 1);
    try {
        host::FilterModule::load(FAKE_FILTER_PATH);
        FAIL() << "loaded";
    } catch (const host::Error& error) {
        EXPECT_EQ(error.file(), FAKE_FILTER_PATH);
        EXPECT_NE(error.message().find("refused"), std::string::npos) << error.message();
    }
    // The throw hands no module to the test, so the 0 must come from load itself cleaning up after
    // the refusal.
    EXPECT_EQ(reasons(), "10");
}

TEST_F(ModuleLog, AModuleLackingAnExportIsRefusedByItsName) {
    try {
        host::FilterModule::load(FAKE_FILTER_WITHOUT_SAVE_PATH);
        FAIL() << "loaded";
    } catch (const host::Error& error) {
        EXPECT_NE(error.message().find("fltSave"), std::string::npos) << error.message();
        EXPECT_EQ(error.status(), ERR_FILE_FORMAT);
    }
    // An empty log shows that the exports are checked before the entry is called with attach.
    EXPECT_EQ(reasons(), "") << "its entry is never called";
}

TEST(Module, ALibraryThatDoesNotLoadIsReportedWithTheLoadersReason) {
    TempFolder folder;
    writeBytes(folder.file("junk.so"), "not a library");
    // One path has no file and the other has a file that is no library; both give the open status,
    // unlike a missing export, which gives the format status.
    for (const std::string& path : {folder.file("missing.so"), folder.file("junk.so")}) {
        try {
            host::FilterModule::load(path);
            FAIL() << path;
        } catch (const host::Error& error) {
            EXPECT_EQ(error.status(), ERR_FILE_OPEN);
            EXPECT_NE(error.message().find("cannot load"), std::string::npos) << error.message();
        }
    }
}

TEST(Module, TheBuiltPluginAnswersThroughTheStandInKernel) {
    TempFolder folder;
    writeBytes(folder.file("a.pgm"), "P5 3 2 15\n......");
    int32_t handle = krnOpen(folder.file("a.pgm").c_str(), KRN_OPEN_READ, KRN_PERMISSION_READ);
    KernelFileInfo info{};
    LoadOptions options{};
    InfoRequest request{};
    request.fileHandle = handle;
    request.fileInfo = &info;
    request.loadOptions = &options;
    EXPECT_EQ(plugin().info(request), STATUS_SUCCESS);
    EXPECT_EQ(info.fileFormat, FMT_PGM_BINARY);
    // Rows of 3 one-byte pixels are padded to 4 bytes, and 2 rows make 8.
    EXPECT_EQ(info.imageSize, 8);
    // The test opened the handle itself and closes it after the request that uses it.
    krnClose(handle);
}

TEST(Module, TheDefaultModuleLiesBesideTheExecutable) {
    std::string path = host::defaultModulePath();
    EXPECT_TRUE(path.ends_with("/pnmfilter.so")) << path;
    // Compared with the link to the running executable, so the working directory does not matter.
    EXPECT_EQ(fs::path(path).parent_path(), fs::read_symlink("/proc/self/exe").parent_path());
}

}  // namespace
