// Where the bytes of a save wait when they are not to stay in memory: a
// discard target and the null device keep nothing at all, and a save to a
// descriptor spills into an unnamed file in the temporary directory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "host/os/save_target.h"
#include "host/tests/support/test_support.h"

namespace {

using namespace hosttest;

TEST(DiscardTargets, KeepNoFileAndTellTheSizeSaved) {
    EXPECT_EQ(host::SaveTarget(host::SaveTarget::Kind::Discard, "(discard)").descriptor(), -1);
    host::SaveTarget null("/dev/null");
    EXPECT_EQ(null.kind(), host::SaveTarget::Kind::Discard);
    EXPECT_EQ(null.descriptor(), -1);

    pnmhost::Host kit(PNMFILTER_PLUGIN_PATH);
    pnmhost::Image image(300, 200, 24);
    int64_t p6 = int64_t(std::string("P6\n300 200\n255\n").size()) + 300 * 200 * 3;
    pnmhost::Saved discarded = kit.save(image, pnmhost::Form::P6, pnmhost::Target::discard());
    pnmhost::Saved kept = kit.save(image, pnmhost::Form::P6, pnmhost::Target::memory());
    EXPECT_EQ(discarded.size, int64_t(kept.bytes.size()));
    EXPECT_GE(discarded.size, p6);
    EXPECT_TRUE(discarded.bytes.empty());
    pnmhost::Saved devNull = kit.save(image, pnmhost::Form::P3, pnmhost::Target::file("/dev/null"));
    EXPECT_EQ(devNull.size, int64_t(kit.save(image, pnmhost::Form::P3, pnmhost::Target::memory()).bytes.size()));

    TempFolder folder;
    std::string input = folder.file("in.pgm");
    writeBytes(input, "P5 3 1 255\nabc");
    pnmhost::Converted converted = kit.convert(pnmhost::Source::file(input), pnmhost::Target::file("/dev/null"));
    pnmhost::Converted inMemory = kit.convert(pnmhost::Source::file(input), pnmhost::Target::memory());
    EXPECT_EQ(converted.saved.size, int64_t(inMemory.saved.bytes.size()));
}

// TMPDIR as set for one test, and as it was after.
class TemporaryDirectory {
public:
    explicit TemporaryDirectory(const std::string& directory) {
        if (const char* old = std::getenv("TMPDIR")) old_ = old;
        ::setenv("TMPDIR", directory.c_str(), 1);
    }
    ~TemporaryDirectory() {
        if (old_) ::setenv("TMPDIR", old_->c_str(), 1);
        else ::unsetenv("TMPDIR");
    }

private:
    std::optional<std::string> old_;
};

std::string linkOf(int fd) {
    std::error_code error;
    return fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error).string();
}

TEST(DescriptorTargets, SpillIntoAnUnnamedFileInTheTemporaryDirectory) {
    TempFolder folder;
    {
        host::UniqueFd probe(::open(folder.path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
        if (!probe) GTEST_SKIP() << "no unnamed files in " << folder.path();
        TemporaryDirectory tmp(folder.path().string());
        host::SaveTarget target(host::SaveTarget::Kind::Descriptor, "(out)", STDOUT_FILENO);
        std::string where = linkOf(target.descriptor());
        EXPECT_TRUE(where.starts_with(folder.path().string() + "/")) << where;
        EXPECT_TRUE(folder.names().empty()) << "the file has no name";
    }
    {
        // A temporary directory that cannot take the file: /tmp, or memory, instead.
        TemporaryDirectory tmp(folder.file("missing"));
        host::SaveTarget target(host::SaveTarget::Kind::Descriptor, "(out)", STDOUT_FILENO);
        EXPECT_GE(target.descriptor(), 0);
    }
}

}  // namespace
