// Links anywhere in a target's path or an out-dir: the rule for links in
// sticky world-writable directories holds for every component, another
// user's file in a sticky directory is refused before the save starts, and
// loops and dangling links in an out-dir say what they are.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>

#include "host/lib/error.h"
#include "host/lib/formats.h"
#include "host/lib/image_io.h"
#include "host/os/directory.h"
#include "host/os/os_error.h"
#include "host/os/save_target.h"
#include "host/tests/support/test_support.h"

namespace {

using namespace hosttest;

// Another user, for links and files that belong to neither the test nor
// the directory's owner. Only root can give them away.
constexpr uid_t STRANGER = 4321;

// Sets up a directory shared in the manner of /tmp beside a private one. Strangers' links in the
// first lead to the second, so anything that turns up in the second shows that a link was
// followed.
class PathLinks : public ::testing::Test {
protected:
    TempFolder folder;
    std::string shared = folder.file("shared");  // sticky, world-writable, the test's own
    std::string victim = folder.file("victim");  // where a stranger's link leads

    void SetUp() override {
        // A skip in SetUp keeps the body of the test from running, so the tests below can count on
        // being root.
        if (::geteuid() != 0) GTEST_SKIP() << "links of other users can be made only by root";
        ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
        // The mode is set by chmod because mkdir takes the umask off: under 022 the others would
        // lose the right to write, and the rule would not apply.
        ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
        ASSERT_EQ(::mkdir(victim.c_str(), 0700), 0);
    }

    // The link may dangle; nothing here looks at where it leads. It is given away with lchown,
    // since chown would follow it and change the owner of what it names.
    std::string strangersLink(const std::string& name, const std::string& to) {
        std::string link = shared + "/" + name;
        EXPECT_EQ(::symlink(to.c_str(), link.c_str()), 0);
        EXPECT_EQ(::lchown(link.c_str(), STRANGER, STRANGER), 0);
        return link;
    }

    // Gives the words of the refusal, or "accepted" when nothing was thrown, so that a missing
    // refusal shows up as a plain difference in text. Exceptions of other types pass through and
    // fail the test.
    static std::string refusalOf(const std::function<void()>& attempt) {
        try {
            attempt();
        } catch (const host::OsError& failure) {
            EXPECT_EQ(failure.kind(), host::OsError::Kind::Refused) << failure.what();
            return failure.what();
        }
        return "accepted";
    }
};

TEST_F(PathLinks, AStrangersLinkEarlierInThePathIsNotFollowed) {
    std::string evil = strangersLink("evil", victim);
    // Relative to the shared directory, so it leads through the first link. Both are a stranger's,
    // but this one is met first and must be the one the message names.
    std::string chain = strangersLink("chain", "evil/deeper");
    // The link followed directly by the file, then with a "." between them, then the chain of two
    // links.
    for (const std::string& target : {evil + "/x.ppm", evil + "/./x.ppm", shared + "/chain/x.ppm"}) {
        SCOPED_TRACE(target);
        std::string shown = target.find("chain") != std::string::npos ? shared + "/chain" : evil;
        // The refusal must not depend on the kind of temporary file, so both kinds meet the same
        // words.
        for (auto temporary : {host::SaveTarget::Temporary::Unnamed, host::SaveTarget::Temporary::Named}) {
            std::string refused = refusalOf([&] { host::SaveTarget save(target, temporary); });
            EXPECT_EQ(refused, "not following the symbolic link " + shown +
                                   " of user 4321: it lies in a sticky directory that everyone may write and "
                                   "belongs to neither you nor the directory's owner");
        }
    }
    // The link as the out-dir itself, as the parent of one still to be made, and as the start of a
    // chain.
    for (const std::string& directory : {evil, evil + "/sub", shared + "/chain"}) {
        SCOPED_TRACE(directory);
        std::string refused = refusalOf([&] { host::ensureDirectory(directory); });
        // Compared only up to the shared directory, because the link named after it differs
        // between the cases.
        EXPECT_NE(refused.find("not following the symbolic link " + shared), std::string::npos) << refused;
    }
    // No attempt left a file or a directory behind the link.
    EXPECT_TRUE(fs::is_empty(victim));
    EXPECT_TRUE(fs::exists(fs::path(victim) / "deeper") == false);
}

TEST_F(PathLinks, OwnLinksAndLinksOutsideStickyDirectoriesAreFollowed) {
    // In the sticky directory, but the test's own, so the rule lets it through.
    std::string own = shared + "/own";
    ASSERT_EQ(::symlink(victim.c_str(), own.c_str()), 0);
    std::string plain = folder.file("plain");
    ASSERT_EQ(::symlink(victim.c_str(), plain.c_str()), 0);
    // Here the link is a stranger's but lies outside the sticky directory; ownership alone does
    // not bar it.
    ASSERT_EQ(::lchown(plain.c_str(), STRANGER, STRANGER), 0);
    for (const std::string& target : {own + "/a.ppm", plain + "/b.ppm"}) {
        SCOPED_TRACE(target);
        host::SaveTarget save(target);
        // Committed with nothing written: the file appears at the link's far end all the same,
        // which is enough to show where the path led.
        save.commit();
    }
    host::ensureDirectory(own + "/made");
    EXPECT_EQ(fs::is_directory(fs::path(victim) / "made"), true);
    EXPECT_TRUE(fs::exists(fs::path(victim) / "a.ppm"));
    EXPECT_TRUE(fs::exists(fs::path(victim) / "b.ppm"));
}

// Here the file itself is the stranger's, not a link to it. The constructor alone must refuse,
// before any bytes exist that could be lost.
TEST_F(PathLinks, AStrangersFileInAStickyDirectoryIsRefusedBeforeTheSave) {
    std::string theirs = shared + "/theirs.ppm";
    writeBytes(theirs, "theirs");
    ASSERT_EQ(::chown(theirs.c_str(), STRANGER, STRANGER), 0);
    for (auto temporary : {host::SaveTarget::Temporary::Unnamed, host::SaveTarget::Temporary::Named}) {
        std::string refused = refusalOf([&] { host::SaveTarget save(theirs, temporary); });
        EXPECT_EQ(refused, "not replacing the file of user 4321: it lies in a sticky directory and belongs to "
                           "neither you nor the directory's owner");
    }
    // Reached through a link, the file is named.
    std::string link = folder.file("to-theirs.ppm");
    // The link lies outside the sticky directory and is followed. As the path asked for is then
    // not the file at fault, the message gives the file's own path where it said "the file" above.
    ASSERT_EQ(::symlink(theirs.c_str(), link.c_str()), 0);
    EXPECT_EQ(refusalOf([&] { host::SaveTarget save(link); }),
              "not replacing " + theirs + " of user 4321: it lies in a sticky directory and belongs to neither you "
                                          "nor the directory's owner");
    // Through the command line too, with nothing left behind.
    std::string photo = folder.file("photo.ppm");
    host::saveImage(plugin(), *colourImage(4, 3), host::PNM_FORMATS[5], photo);
    // The command runs as root too, which the system would let replace the file; the refusal comes
    // from the host's own rule.
    RunResult converted = pnmkit({"convert", photo, theirs});
    EXPECT_EQ(converted.exitStatus, 1);
    EXPECT_NE(converted.err.find("not replacing"), std::string::npos) << converted.err;
    RunResult batch = pnmkit({"convert", "--out-dir", shared, folder.file("photo.ppm")});
    EXPECT_EQ(batch.exitStatus, 0) << batch.err;  // its own new file is fine
    EXPECT_EQ(readBytes(theirs), "theirs");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(shared)) names.push_back(entry.path().filename().string());
    // The order of a directory's entries is not defined, so they are sorted before the comparison.
    // A temporary file left behind would be a third name.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"photo.ppm", "theirs.ppm"}));
    // The directory's owner may replace it.
    ASSERT_EQ(::chown(shared.c_str(), STRANGER, STRANGER), 0);
    // The directory is now the stranger's and this new file the test's own, so the user's
    // ownership of the file is what lets the save through.
    std::string mine = shared + "/mine.ppm";
    writeBytes(mine, "mine");
    host::SaveTarget save(mine);
    save.commit();
}

TEST_F(PathLinks, TheOutDirectoryOfACommandIsRefusedThroughAStrangersLink) {
    std::string evil = strangersLink("evil", victim);
    std::string photo = folder.file("photo.ppm");
    host::saveImage(plugin(), *colourImage(4, 3), host::PNM_FORMATS[5], photo);
    // The link is reached as the parent of a target, as the out-dir, and as the parent of an
    // out-dir; the message names the link itself each time.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"convert", photo, evil + "/x.ppm"},
          std::vector<std::string>{"convert", "--out-dir", evil, photo},
          std::vector<std::string>{"convert", "--out-dir", evil + "/sub", photo}}) {
        RunResult result = pnmkit(arguments);
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_NE(result.err.find("not following the symbolic link " + evil + " of user 4321"), std::string::npos)
            << result.err;
    }
    EXPECT_TRUE(fs::is_empty(victim));
}

// Out-dirs that cannot be made say why, the file named once.
TEST(OutDirectories, LoopsAndDanglingLinksSayWhatTheyAre) {
    TempFolder folder;
    // The text of a link is read from the directory the link lies in, so these two name each
    // other. For the same reason the one in "dir" below starts with "..".
    fs::create_symlink("loop-b", folder.file("loop-a"));
    fs::create_symlink("loop-a", folder.file("loop-b"));
    fs::create_symlink(folder.file("nothing"), folder.file("dangling"));
    fs::create_directory(folder.file("dir"));
    fs::create_symlink("../nothing/deeper", folder.file("dir/dangling"));
    struct Case {
        std::string directory, words;
    };
    // The words name a path only when the trouble lies in an earlier component: "loop-a" alone
    // gets the bare cause, while "loop-a/sub" gets the link's path in front of it.
    const Case cases[] = {
        {folder.file("loop-a"), "too many levels of symbolic links"},
        {folder.file("loop-a/sub"), folder.file("loop-a") + ": too many levels of symbolic links"},
        {folder.file("dangling"), "is a symbolic link to nothing"},
        {folder.file("dangling/sub"), folder.file("dangling") + " is a symbolic link to nothing"},
        {folder.file("dir/dangling/sub"), folder.file("dir/dangling") + " is a symbolic link to nothing"},
    };
    auto before = folder.names();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.directory);
        try {
            host::ensureDirectory(c.directory);
            ADD_FAILURE() << "made";
        } catch (const host::OsError& failure) {
            // The error's file is the directory asked for, even when the words name a component
            // before it.
            EXPECT_EQ(failure.file(), c.directory);
            EXPECT_EQ(std::string(failure.what()), c.words);
        }
    }
    EXPECT_EQ(folder.names(), before);
    EXPECT_FALSE(fs::exists(folder.file("nothing")));
    // Missing parents are made, through a link that leads somewhere.
    fs::create_symlink("dir", folder.file("to-dir"));
    // Steps through the link into "dir", then to "a", down to "b", back up and into "c", which
    // ends at dir/a/c.
    host::ensureDirectory(folder.file("to-dir/a/b/../c"));
    EXPECT_TRUE(fs::is_directory(folder.file("dir/a/c")));
}

TEST(OsErrorText, EverySystemErrorIsInLowerCase) {
    for (int error = 1; error < 134; ++error) {
        std::string text = host::osErrorText(error);
        ASSERT_FALSE(text.empty()) << error;
        // A capital is let through only when another follows it, as in an acronym such as "RFS"; a
        // word such as "Bad" must have been lowered. A text of one character is not judged.
        EXPECT_FALSE(text[0] >= 'A' && text[0] <= 'Z' && text.size() > 1 && !(text[1] >= 'A' && text[1] <= 'Z'))
            << error << ": " << text;
    }
    EXPECT_EQ(host::osErrorText(EBADF), "bad file descriptor");
    EXPECT_EQ(host::osErrorText(ETXTBSY), "text file busy");
}

}  // namespace
