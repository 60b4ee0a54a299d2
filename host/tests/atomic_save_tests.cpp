// Saves replace their target whole or not at all.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "frame/stage_protocol.h"
#include "host/atomic_save.h"
#include "host/error.h"
#include "host/image_io.h"
#include "host/tests/test_support.h"

namespace {

using namespace hosttest;

// The table is indexed from zero, so entry 4 is its fifth form. The tests below check that a file
// saved with it starts with "P5".
const host::PnmFormat& P5 = host::PNM_FORMATS[4];

// Writes half a file, then fails as a full disk would make the module fail.
int32_t PNM_CALL halfSave(SaveRequest* request) {
    int32_t file = krnOpen(request->fileName, KRN_OPEN_READ_WRITE_CREATE, KRN_PERMISSION_WRITE);
    krnWrite(file, "P5\n# half", 9);
    // The handle is closed before the failure is returned, so the status is the one sign of
    // trouble and not an open file as well.
    krnClose(file);
    return ERR_FILE_WRITE;
}

// A module function gets nothing but the request, so the handle goes through this variable to the
// test, which closes it once it has looked at the result.
int32_t leakedHandle = KRN_NO_HANDLE;
// Writes all 12 bytes of a whole 1 x 1 image and reports success, so the handle still open is the
// one thing left to object to.
int32_t PNM_CALL saveLeavingTheFileOpen(SaveRequest* request) {
    leakedHandle = krnOpen(request->fileName, KRN_OPEN_READ_WRITE_CREATE, KRN_PERMISSION_WRITE);
    krnWrite(leakedHandle, "P5 1 1 255\n.", 12);
    return STATUS_SUCCESS;
}

int32_t PNM_CALL saveWritingNothing(SaveRequest*) {
    return STATUS_SUCCESS;
}

host::FilterModule fakeModule(FilterSaveFunction save) {
    return saveOnlyModule("fake", save);
}

class AtomicSave : public ::testing::Test {
protected:
    TempFolder folder;
    std::string target = folder.file("out.pgm");
    // Eight bits per pixel give 2^8 = 256 possible values, which is why SetUp hands over a palette
    // of 256 entries.
    std::unique_ptr<host::Bitmap> bitmap = std::make_unique<host::Bitmap>(3, 2, 8);
    const std::string original = "the original target";

    void SetUp() override {
        bitmap->setPalette(std::vector<PaletteEntry>(256));
        writeBytes(target, original);
    }

    // Runs the save; expects it to fail with `status` and to leave the folder as it was.
    void expectFailure(const host::FilterModule& module, StatusCode status, const std::string& words) {
        try {
            host::saveImage(module, *bitmap, P5, target);
            // This failure does not end the function, so the checks of the folder below run
            // whether the save threw or not.
            ADD_FAILURE() << "the save succeeded";
        } catch (const host::Error& error) {
            EXPECT_EQ(error.status(), status) << error.line();
            EXPECT_NE(error.message().find(words), std::string::npos) << error.line();
            EXPECT_EQ(error.file(), target);
        }
        EXPECT_EQ(readBytes(target), original);
        EXPECT_EQ(folder.names(), std::vector<std::string>{"out.pgm"}) << "no temporary file stays";
    }
};

TEST_F(AtomicSave, ASuccessfulSaveReplacesTheTargetAndKeepsItsMode) {
    // Mode 0640 differs from the 0644 that a new file gets under the common umask 022, so a
    // replacement that did not take over the old mode would show.
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    host::saveImage(plugin(), *bitmap, P5, target);
    EXPECT_EQ(readBytes(target).substr(0, 2), "P5");
    EXPECT_EQ(folder.names(), std::vector<std::string>{"out.pgm"});
    struct stat status {};
    ASSERT_EQ(::stat(target.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u);
}

TEST_F(AtomicSave, ASymbolicLinkStaysAndTheFileItNamesIsReplaced) {
    std::string link = folder.file("link.pgm");
    // The link's text is relative and is resolved from the folder that holds the link, not from
    // the working directory.
    ASSERT_EQ(::symlink("out.pgm", link.c_str()), 0);
    host::saveImage(plugin(), *bitmap, P5, link);
    // A rename onto the link's own path would have put a regular file in its place and left
    // out.pgm unchanged.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(readBytes(target).substr(0, 2), "P5");
}

TEST_F(AtomicSave, AFailedSaveLeavesTheTargetAsItWas) {
    expectFailure(fakeModule(halfSave), ERR_FILE_WRITE, "could not be written");
}

TEST_F(AtomicSave, SuccessIsNotTakenOnTrustWhenTheFileWasNotClosedOrNotWritten) {
    expectFailure(fakeModule(saveLeavingTheFileOpen), ERR_FILE_WRITE, "left the file open");
    // The handle must stay open until the save has been judged. Closing it earlier would remove
    // the very condition under test.
    krnClose(leakedHandle);
    expectFailure(fakeModule(saveWritingNothing), ERR_FILE_WRITE, "wrote no file");
}

TEST_F(AtomicSave, TargetsThatCannotBeReplacedAreRefusedBeforeAnythingIsWritten) {
    ASSERT_EQ(::mkdir(folder.file("folder").c_str(), 0700), 0);
    ASSERT_EQ(::mkfifo(folder.file("fifo").c_str(), 0600), 0);
    struct Case {
        std::string target, words;
    };
    const Case cases[] = {
        {folder.file("folder"), "is a folder"},
        {folder.file("fifo"), "is a FIFO, not a regular file"},
        {folder.file("missing/out.pgm"), "does not exist"},
        {folder.file("out.pgm/inside.pgm"), "not a directory"},
        {"", "no file name"},
    };
    for (const Case& c : cases) {
        try {
            // Nothing is written or committed here, so the refusal has to come from the
            // constructor.
            host::AtomicTarget refused(c.target);
            ADD_FAILURE() << c.target << " accepted";
        } catch (const host::Error& error) {
            EXPECT_NE(error.message().find(c.words), std::string::npos) << error.line();
        }
    }
    // These are the two entries made above and the file from SetUp. The folder "missing" must not
    // have been created on the way.
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"fifo", "folder", "out.pgm"}));
}

TEST_F(AtomicSave, WithoutWritePermissionNothingIsReplaced) {
    if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not bind root";
    // A rename needs write permission on the folder, not on the file it replaces. A read-only
    // target in a writable folder is therefore refused only if the target's own mode is looked at.
    ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
    expectFailure(plugin(), ERR_FILE_OPEN, "permission denied");
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    // The target is writable again, so this refusal comes from the folder. Mode 0555 still allows
    // the listing and reading that expectFailure does.
    ASSERT_EQ(::chmod(folder.path().c_str(), 0555), 0);
    expectFailure(plugin(), ERR_FILE_OPEN, "permission denied");
}

TEST_F(AtomicSave, ACommittedTargetIsKeptAndAnAbandonedOneLeavesNothing) {
    {
        host::AtomicTarget abandoned(target);
        writeBytes(abandoned.temporaryPath(), "partial");
        // The temporary file has to lie beside its target, because a rename is atomic only within
        // one file system.
        EXPECT_EQ(fs::path(abandoned.temporaryPath()).parent_path(), folder.path());
    }
    EXPECT_EQ(folder.names(), std::vector<std::string>{"out.pgm"});
    // This target does not exist yet, so the commit has to create a file where the other tests
    // replace one.
    std::string fresh = folder.file("fresh.pgm");
    {
        host::AtomicTarget kept(fresh);
        writeBytes(kept.temporaryPath(), "whole");
        kept.commit();
    }
    EXPECT_EQ(readBytes(fresh), "whole");
    EXPECT_EQ(readBytes(target), original);
}

}  // namespace
