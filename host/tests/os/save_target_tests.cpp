// Saves replace their target whole or not at all, through a file the host
// made and handed to the module under the target's name: unnamed until the
// commit, or a named temporary file where the file system takes no unnamed
// files (forced here with Temporary::Named). Links at the target are
// followed only as the system's rule for sticky directories allows.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include "pnmfilter/kernel.h"
#include "host/lib/error.h"
#include "host/kernel/file_table.h"
#include "host/lib/image_io.h"
#include "host/os/save_target.h"
#include "host/os/signal_cleanup.h"
#include "host/os/target_resolution.h"
#include "host/tests/support/test_support.h"

namespace {

using namespace hosttest;
using Temporary = host::SaveTarget::Temporary;

const host::PnmFormat& P5 = host::PNM_FORMATS[4];

// Writes half a file, then fails as a full disk would make the module fail.
int32_t PNM_CALL halfSave(SaveRequest* request) {
    int32_t file = krnOpen(request->fileName, KRN_OPEN_READ_WRITE_CREATE, KRN_PERMISSION_WRITE);
    // Nine bytes, cut off inside a comment of the header. The file is closed before the failure is
    // returned, so the status is the only sign of trouble.
    krnWrite(file, "P5\n# half", 9);
    krnClose(file);
    return ERR_FILE_WRITE;
}

// Kept outside the function so that the test can close the handle after the save has failed.
int32_t leakedHandle = KRN_NO_HANDLE;
int32_t PNM_CALL saveLeavingTheFileOpen(SaveRequest* request) {
    leakedHandle = krnOpen(request->fileName, KRN_OPEN_READ_WRITE_CREATE, KRN_PERMISSION_WRITE);
    // A complete image of twelve bytes, and success is returned: the open handle is the only thing
    // wrong.
    krnWrite(leakedHandle, "P5 1 1 255\n.", 12);
    return STATUS_SUCCESS;
}

// Reports success without ever opening the name, so the host has to find out for itself that no
// file came.
int32_t PNM_CALL saveWritingNothing(SaveRequest*) {
    return STATUS_SUCCESS;
}

host::FilterModule fakeModule(FilterSaveFunction save) {
    return saveOnlyModule("fake", save);
}

// Writes `bytes` as the module would: krnOpen of the target's name.
void writeAsTheModule(const host::SaveTarget& target, const std::string& bytes) {
    // As a save does: the file made here is the kernel's file under the name.
    host::FileEntry entry(target.name(), host::UniqueFd(::fcntl(target.descriptor(), F_DUPFD_CLOEXEC, 0)),
                          host::FileEntry::Access::ReadWrite);
    // The entry above must be alive here: it is what leads the target's name to the file of the
    // save. It goes only when this function returns, after the handle is closed.
    int32_t handle = krnOpen(target.name().c_str(), KRN_OPEN_READ_WRITE_CREATE, KRN_PERMISSION_WRITE);
    ASSERT_NE(handle, KRN_NO_HANDLE);
    ASSERT_EQ(krnWrite(handle, bytes.data(), uint32_t(bytes.size())), int32_t(bytes.size()));
    ASSERT_EQ(krnClose(handle), 0);
}

// Becomes the last part of each test's name, where GoogleTest takes only letters, digits and
// underscores.
std::string temporaryKindName(const ::testing::TestParamInfo<Temporary>& info) {
    return info.param == Temporary::Unnamed ? "Unnamed" : "Named";
}

}  // namespace

namespace host {
// GoogleTest finds this by the namespace of its argument, so it must stand in host, and the
// unnamed namespace is closed and opened again around it.
void PrintTo(SaveTarget::Temporary temporary, std::ostream* out) {
    *out << (temporary == SaveTarget::Temporary::Unnamed ? "unnamed" : "named");
}
}  // namespace host

namespace {

// Gives each test an existing target with known bytes, so that "unchanged" can be checked by
// reading it, and a small bitmap to save.
class TargetDirectory : public ::testing::Test {
protected:
    TempFolder folder;
    std::string target = folder.file("out.pgm");
    std::unique_ptr<host::Bitmap> bitmap = std::make_unique<host::Bitmap>(3, 2, 8);
    const std::string original = "the original target";

    void SetUp() override {
        // An entry for each value that a pixel of 8 bits can have; the colours do not matter to
        // these tests.
        bitmap->setPalette(std::vector<PaletteEntry>(256));
        writeBytes(target, original);
    }
};

// Tests on this class run once for each kind of temporary file; those on the base class run once.
class SaveTargets : public TargetDirectory, public ::testing::WithParamInterface<Temporary> {};

TEST_P(SaveTargets, TheModuleWritesTheFileMadeHereAndTheTargetChangesOnlyAtTheCommit) {
    const std::string bytes = "P5 1 1 255\n.";
    {
        host::SaveTarget kept(target, GetParam());
        EXPECT_EQ(kept.name(), target);
        // Only the named kind has a second name in the folder; the unnamed kind must report none.
        EXPECT_EQ(kept.temporaryName().empty(), GetParam() == Temporary::Unnamed);
        writeAsTheModule(kept, bytes);
        // Read between the write and the commit: the bytes are complete by now, but the name still
        // leads to the old file.
        EXPECT_EQ(readBytes(target), original) << "the module's open of the name did not reach the target";
        kept.commit();
    }
    EXPECT_EQ(readBytes(target), bytes);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"out.pgm"});
    std::string fresh = folder.file("fresh.pgm");
    {
        // Goes out of scope without a commit and must take its bytes with it, so that the save
        // after it starts from a name that is still free.
        host::SaveTarget abandoned(fresh, GetParam());
        writeAsTheModule(abandoned, bytes);
    }
    {
        host::SaveTarget created(fresh, GetParam());
        writeAsTheModule(created, "whole");
        created.commit();
    }
    EXPECT_EQ(readBytes(fresh), "whole");
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"fresh.pgm", "out.pgm"}));
}

TEST_P(SaveTargets, AReplacedTargetKeepsItsModeOwnerAndGroupAndItsHardLinksTheOldBytes) {
    bool root = ::geteuid() == 0;
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    // Only root can give a file away. The two numbers differ, so an owner and a group put in each
    // other's place would be noticed; without root the test's own ids are compared.
    if (root) {
        ASSERT_EQ(::chown(target.c_str(), 4321, 4322), 0);
    }
    std::string hardLink = folder.file("hard.pgm");
    // A second name for the old file. Writing into the target in place would change the bytes seen
    // here too, while replacing it leaves them alone.
    ASSERT_EQ(::link(target.c_str(), hardLink.c_str()), 0);
    struct stat before {};
    ASSERT_EQ(::stat(target.c_str(), &before), 0);
    {
        host::SaveTarget replacing(target, GetParam());
        writeAsTheModule(replacing, "P5 1 1 255\n.");
        replacing.commit();
    }
    struct stat after {};
    ASSERT_EQ(::stat(target.c_str(), &after), 0);
    // The mask drops the bits for the file's type and keeps the permissions with the set-id and
    // sticky bits.
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    // Shows that the file was replaced and not overwritten. The hard link keeps the old file
    // alive, so its number cannot have been given to the new one.
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(readBytes(hardLink), original);
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"hard.pgm", "out.pgm"}));
}

TEST_F(TargetDirectory, AFailedSaveLeavesTheTargetAsItWas) {
    struct Case {
        const char* what;
        FilterSaveFunction save;
        StatusCode status;
        const char* words;
    };
    // Each module goes wrong in one way only: an error returned, a handle kept, or no file at all.
    // The last two report success, so the host must detect them.
    const Case cases[] = {
        {"half written", halfSave, ERR_FILE_WRITE, "could not be written"},
        {"left open", saveLeavingTheFileOpen, ERR_FILE_WRITE, "left the file open"},
        {"nothing written", saveWritingNothing, ERR_FILE_WRITE, "wrote no file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            host::saveImage(fakeModule(c.save), *bitmap, P5, target);
            ADD_FAILURE() << "the save succeeded";
        } catch (const host::Error& error) {
            EXPECT_EQ(error.status(), c.status) << errorLine(error);
            EXPECT_NE(error.message().find(c.words), std::string::npos) << errorLine(error);
            // The error names the target the caller asked for, not a temporary file.
            EXPECT_EQ(error.file(), target);
        }
        // Only the case left open sets the handle. The exchange resets it, so a later case does
        // not close it a second time.
        if (leakedHandle != KRN_NO_HANDLE) krnClose(std::exchange(leakedHandle, KRN_NO_HANDLE));
        EXPECT_EQ(readBytes(target), original);
        EXPECT_EQ(folder.names(), std::vector<std::string>{"out.pgm"}) << "nothing else stays";
    }
}

// Only a named temporary file can be meddled with by name.
TEST_F(TargetDirectory, ANamedTemporaryFileThatWasReplacedOrRemovedIsNeitherRenamedNorRemoved) {
    for (bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "replaced" : "removed");
        // Made inside the loop, so its destructor runs before the next pass and before the last
        // check of the folder.
        host::SaveTarget meddled(target, Temporary::Named);
        writeAsTheModule(meddled, "P5 1 1 255\n.");
        // The temporary name comes without its directory; the file lies beside the target.
        std::string temporary = folder.file(meddled.temporaryName());
        ASSERT_TRUE(fs::exists(temporary));
        // The save still holds its own file open, but the name now leads nowhere or, when
        // rewritten, to another file. Renaming by name alone would put a stranger's bytes in the
        // target's place.
        fs::remove(temporary);
        if (replace) writeBytes(temporary, "someone else's");
        try {
            meddled.commit();
            ADD_FAILURE() << "committed";
        } catch (const host::OsError& failure) {
            const host::Error error = host::errorOf(failure);
            EXPECT_EQ(error.status(), ERR_FILE_WRITE);
            EXPECT_NE(error.message().find("cannot replace the file"), std::string::npos) << errorLine(error);
        }
        EXPECT_EQ(readBytes(target), original);
        if (replace) {
            EXPECT_EQ(readBytes(temporary), "someone else's");
            // The host left this file alone, so the test removes it to keep the folder's final
            // list clean.
            fs::remove(temporary);
        }
    }
    EXPECT_EQ(folder.names(), std::vector<std::string>{"out.pgm"});
}

TEST_P(SaveTargets, TargetsThatCannotBeReplacedAreRefusedBeforeAnythingIsWritten) {
    // One obstacle of each sort is made first; the list of names is taken after that, so the later
    // comparison shows only what the refused saves added.
    ASSERT_EQ(::mkdir(folder.file("dir").c_str(), 0700), 0);
    ASSERT_EQ(::mkfifo(folder.file("fifo").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("missing.pgm", folder.file("dangling").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere/missing.pgm", folder.file("dangling-directory").c_str()), 0);
    ASSERT_EQ(::symlink("loop-b", folder.file("loop-a").c_str()), 0);
    ASSERT_EQ(::symlink("loop-a", folder.file("loop-b").c_str()), 0);
    ASSERT_EQ(::symlink("dir", folder.file("to-dir").c_str()), 0);
    struct Case {
        std::string target, words;
        // The usual status; only the empty name has one of its own.
        StatusCode status = ERR_FILE_OPEN;
    };
    // A directory is refused with or without a slash at the end and through a link. The path
    // inside "out.pgm" uses a file as a directory, and the words then name that file, not the
    // whole path.
    const Case cases[] = {
        {folder.file("dir"), "is a directory, not a file"},
        {folder.file("dir") + "/", "is a directory, not a file"},
        {folder.file("to-dir"), "is a directory, not a file"},
        {folder.file("fifo"), "is a FIFO, not a regular file"},
        {folder.file("missing/out.pgm"), "the directory " + folder.file("missing") + " does not exist"},
        {folder.file("out.pgm/inside.pgm"), folder.file("out.pgm") + " is not a directory"},
        {folder.file("dangling"), "not writing through dangling symbolic link"},
        {folder.file("dangling-directory"), "not writing through dangling symbolic link"},
        {folder.file("loop-a"), host::osErrorText(ELOOP)},
        {"", "no file name given", ERR_NO_FILENAME},
    };
    auto before = folder.names();
    for (const Case& c : cases) {
        try {
            // The constructor alone must throw: there is no write or commit for a refusal to come
            // from.
            host::SaveTarget refused(c.target, GetParam());
            ADD_FAILURE() << c.target << " accepted";
        } catch (const host::OsError& failure) {
            const host::Error error = host::errorOf(failure);
            EXPECT_NE(error.message().find(c.words), std::string::npos) << errorLine(error);
            EXPECT_EQ(error.status(), c.status) << errorLine(error);
        }
    }
    EXPECT_EQ(folder.names(), before);
    EXPECT_TRUE(fs::is_symlink(folder.file("dangling")));
}

TEST_P(SaveTargets, ASymbolicLinkStaysAndTheFileItNamesIsReplaced) {
    ASSERT_EQ(::mkdir(folder.file("sub").c_str(), 0700), 0);
    ASSERT_EQ(::symlink("out.pgm", folder.file("link.pgm").c_str()), 0);
    // Two steps: from "sub" up to link.pgm, and from there to out.pgm. Both links must survive the
    // save.
    ASSERT_EQ(::symlink("../link.pgm", folder.file("sub/chain.pgm").c_str()), 0);
    for (const char* link : {"link.pgm", "sub/chain.pgm"}) {
        SCOPED_TRACE(link);
        {
            host::SaveTarget through(folder.file(link), GetParam());
            // The bytes are the link's own name, so the second pass cannot succeed on what the
            // first one left in the target.
            writeAsTheModule(through, link);
            through.commit();
        }
        EXPECT_TRUE(fs::is_symlink(folder.file(link)));
        EXPECT_EQ(readBytes(target), link);
    }
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"link.pgm", "out.pgm", "sub"}));
}

// The rule of the system's protected_symlinks, whatever the system enforces:
// in a sticky directory that everyone may write, a link is followed only
// when it belongs to the user or to the directory's owner.
TEST(SaveTargetLinks, TheRuleForStickyWorldWritableDirectories) {
    // The rule is asked about made-up owners and modes, with no files involved, so every
    // combination can be tried without being root.
    struct Case {
        mode_t directoryMode;
        uid_t directoryOwner, linkOwner, user;
        bool follows;
    };
    const Case cases[] = {
        {01777, 0, 1000, 0, false},     // /tmp: another user's link, even for root
        {01777, 0, 0, 1000, true},      // the directory owner's link
        {01777, 1000, 1000, 0, true},   // the link of the directory's owner, who is not the user
        {01777, 1000, 2000, 2000, true},  // the user's own link
        {01777, 1000, 2000, 3000, false},
        {01770, 0, 1000, 0, true},      // sticky, but not world-writable
        {00777, 0, 1000, 0, true},      // world-writable, not sticky
    };
    for (const Case& c : cases) {
        // Starts as zeros, with just the mode and the owner filled in for the rule to judge.
        struct stat directory {};
        directory.st_mode = S_IFDIR | c.directoryMode;
        directory.st_uid = c.directoryOwner;
        EXPECT_EQ(host::mayFollowLink(directory, c.linkOwner, c.user), c.follows)
            << std::oct << c.directoryMode << std::dec << " owned by " << c.directoryOwner << ", link of "
            << c.linkOwner << ", user " << c.user;
    }
}

// The same rule on real links; creating links that belong to others needs root.
TEST_P(SaveTargets, AForeignLinkInAStickyWorldWritableDirectoryIsNotFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "links of other users can be made only by root";
    std::string shared = folder.file("shared");
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    // Set apart from mkdir, whose mode the umask would cut down.
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    struct Case {
        uid_t directoryOwner, linkOwner;
        bool follows;
    };
    // The user is root, number 0, throughout. The second link is followed because it belongs to
    // the directory's owner, the third because it is the user's own; the first and the last match
    // neither.
    const Case cases[] = {{0, 4321, false}, {4321, 4321, true}, {4321, 0, true}, {4321, 5432, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE("directory of " + std::to_string(c.directoryOwner) + ", link of " + std::to_string(c.linkOwner));
        writeBytes(target, original);
        ASSERT_EQ(::chown(shared.c_str(), c.directoryOwner, 0), 0);
        std::string link = shared + "/out.pgm";
        // Removes the link of the pass before, not the file it names; on the first pass there is
        // none, which is no error.
        fs::remove(link);
        ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
        ASSERT_EQ(::lchown(link.c_str(), c.linkOwner, 0), 0);
        try {
            host::SaveTarget through(link, GetParam());
            writeAsTheModule(through, "followed");
            through.commit();
            // Reached only when nothing threw, so a link that should have been refused is caught
            // here.
            EXPECT_TRUE(c.follows) << "followed";
        } catch (const host::OsError& failure) {
            const host::Error error = host::errorOf(failure);
            EXPECT_FALSE(c.follows) << errorLine(error);
            EXPECT_NE(error.message().find("not following the symbolic link " + link), std::string::npos)
                << errorLine(error);
        }
        EXPECT_EQ(readBytes(target), c.follows ? "followed" : original);
        EXPECT_TRUE(fs::is_symlink(link));
        // The link is the only entry: even a save that went through it left no temporary file in
        // the shared directory.
        EXPECT_EQ(std::distance(fs::directory_iterator(shared), fs::directory_iterator()), 1);
    }
}

TEST_P(SaveTargets, WithoutWritePermissionNothingIsReplaced) {
    if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not bind root";
    auto expectRefused = [&] {
        try {
            host::SaveTarget refused(target, GetParam());
            ADD_FAILURE() << "accepted";
        } catch (const host::OsError& failure) {
            const host::Error error = host::errorOf(failure);
            EXPECT_EQ(error.status(), ERR_FILE_OPEN);
            EXPECT_NE(error.message().find("permission denied"), std::string::npos) << errorLine(error);
        }
        EXPECT_EQ(readBytes(target), original);
        EXPECT_EQ(folder.names(), std::vector<std::string>{"out.pgm"});
    };
    // Renaming over a file asks for rights on the directory alone, so the system would allow this
    // replacement. The host must refuse it because the file itself may not be written.
    ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
    expectRefused();
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    // The opposite case: the file may be written, but no new entry can be made beside it.
    ASSERT_EQ(::chmod(folder.path().c_str(), 0555), 0);
    expectRefused();
}

TEST_F(TargetDirectory, TheNullDeviceTakesTheWholeSaveAndKeepsNothing) {
    std::string link = folder.file("null");
    ASSERT_EQ(::symlink("/dev/null", link.c_str()), 0);
    for (const std::string& name : {std::string("/dev/null"), link}) {
        host::saveImage(plugin(), *bitmap, P5, name);
        // A save that renamed its file over the name would have turned the device into a regular
        // file. The second name reaches the same device through a link.
        struct stat status {};
        ASSERT_EQ(::stat("/dev/null", &status), 0);
        EXPECT_TRUE(S_ISCHR(status.st_mode));
    }
    // The save runs through the module all the same: its failures are reported.
    try {
        host::saveImage(fakeModule(halfSave), *bitmap, P5, "/dev/null");
        ADD_FAILURE() << "saved";
    } catch (const host::Error& error) {
        EXPECT_EQ(error.file(), "/dev/null");
        EXPECT_EQ(error.status(), ERR_FILE_WRITE);
    }
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"null", "out.pgm"}));
}

using TargetDirectoryDeathTest = TargetDirectory;

// In a child process: the handlers in place, a signal in the middle of a
// save into a named temporary file. The child dies of the signal and the
// file goes with it; a signal the process ignores stays ignored.
TEST_F(TargetDirectoryDeathTest, ASignalThatEndsTheProcessRemovesTheNamedTemporaryFile) {
    // Signals whose default action ends the process, so each must both kill the child and leave no
    // file.
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGUSR1, SIGALRM}) {
        SCOPED_TRACE(signalNumber);
        // The child gets past the raise only if the signal did not end it; it then exits with 0,
        // which does not count as killed by the signal. That exit runs no destructors, so they
        // cannot stand in for the handler.
        EXPECT_EXIT(
            {
                host::removeTemporariesOnSignal();
                host::SaveTarget interrupted(target, Temporary::Named);
                writeAsTheModule(interrupted, "partial");
                ::raise(signalNumber);
                std::_Exit(0);
            },
            ::testing::KilledBySignal(signalNumber), "");
        // Checked in the parent, after the child is gone.
        EXPECT_EQ(readBytes(target), original);
        EXPECT_EQ(folder.names(), std::vector<std::string>{"out.pgm"});
    }
    // The signal is ignored before the handlers are installed. They must respect that, so the
    // child lives through the raise and exits with 0.
    EXPECT_EXIT(
        {
            std::signal(SIGUSR1, SIG_IGN);
            host::removeTemporariesOnSignal();
            ::raise(SIGUSR1);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// Supplies the two values; the tests written with TEST_P run only through this.
INSTANTIATE_TEST_SUITE_P(Temporaries, SaveTargets, ::testing::Values(Temporary::Unnamed, Temporary::Named),
                         temporaryKindName);

}  // namespace
