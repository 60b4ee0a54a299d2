// The clean-up on a fatal signal: room for every save at once (well beyond
// one batch's worth of jobs), and only the files it registered, by device
// and inode, are removed: a name someone else has taken since stays.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>
#include <memory>
#include <vector>

#include "host/os/os_error.h"
#include "host/os/save_target.h"
#include "host/os/signal_cleanup.h"
#include "host/os/unique_fd.h"
#include "host/tests/support/test_support.h"

namespace {

using namespace hosttest;

struct Made {
    std::string name;
    struct stat status {};
};

Made makeFile(int directory, const std::string& name, const std::string& bytes) {
    host::UniqueFd fd(::openat(directory, name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    EXPECT_TRUE(fd);
    EXPECT_EQ(::write(fd.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    Made made{name, {}};
    EXPECT_EQ(::fstat(fd.get(), &made.status), 0);
    return made;
}

using SignalCleanupDeathTest = ::testing::Test;

TEST_F(SignalCleanupDeathTest, EveryRegisteredFileGoesAndNoOtherOne) {
    TempFolder folder;
    const int files = 300;  // far beyond any fixed table
    EXPECT_EXIT(
        {
            host::removeTemporariesOnSignal();
            host::UniqueFd directory(::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            std::vector<std::unique_ptr<host::RemovalOnSignal>> removals;
            for (int i = 0; i < files; ++i) {
                Made made = makeFile(directory.get(), "temporary" + std::to_string(i), "partial");
                removals.push_back(std::make_unique<host::RemovalOnSignal>(directory.get(), made.name,
                                                                           made.status.st_dev, made.status.st_ino));
            }
            // Unregistered ones stay; so does another file put under a registered name.
            removals.erase(removals.begin());
            Made replaced = makeFile(directory.get(), "taken", "ours");
            removals.push_back(std::make_unique<host::RemovalOnSignal>(directory.get(), "taken", replaced.status.st_dev,
                                                                       replaced.status.st_ino));
            // Moved aside (not removed) so that its inode is not given to the new file.
            ::renameat(directory.get(), "taken", directory.get(), "aside");
            makeFile(directory.get(), "taken", "someone else's");
            ::raise(SIGTERM);
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGTERM), "");
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"aside", "taken", "temporary0"}));
    EXPECT_EQ(readBytes(folder.file("taken")), "someone else's");
}

TEST_F(SignalCleanupDeathTest, ManyNamedTemporaryFilesAtOnceAllGo) {
    TempFolder folder;
    EXPECT_EXIT(
        {
            host::removeTemporariesOnSignal();
            host::reserveRemovalsOnSignal(100);
            std::vector<std::unique_ptr<host::SaveTarget>> saves;
            for (int i = 0; i < 100; ++i)
                saves.push_back(std::make_unique<host::SaveTarget>(folder.file("out" + std::to_string(i) + ".pgm"),
                                                                   host::SaveTarget::Temporary::Named));
            ::raise(SIGTERM);
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGTERM), "");
    EXPECT_EQ(folder.names(), std::vector<std::string>{});
}

// Threads that keep making named temporary files while the signal comes:
// none of them is left, also one made while the handler ran.
TEST_F(SignalCleanupDeathTest, FilesMadeWhileTheHandlerRunsAreRemovedToo) {
    for (int round = 0; round < 5; ++round) {
        TempFolder folder;
        EXPECT_EXIT(
            {
                host::removeTemporariesOnSignal();
                std::atomic<int> made{0};
                std::vector<std::thread> makers;
                for (int t = 0; t < 8; ++t)
                    makers.emplace_back([&, t] {
                        for (int i = 0;; ++i) {
                            try {
                                host::SaveTarget save(folder.file("out" + std::to_string(t) + ".pgm"),
                                                      host::SaveTarget::Temporary::Named);
                                made.fetch_add(1);
                            } catch (const host::OsError&) {
                                // The process is ending.
                            }
                        }
                    });
                while (made.load() < 400) std::this_thread::yield();
                ::kill(::getpid(), SIGTERM);
                for (;;) std::this_thread::yield();
            },
            ::testing::KilledBySignal(SIGTERM), "");
        EXPECT_EQ(folder.names(), std::vector<std::string>{}) << "round " << round;
    }
}

TEST(SignalCleanup, ARegistrationThatCannotBeKeptSaysSo) {
    std::string tooLong(300, 'x');
    try {
        host::RemovalOnSignal removal(AT_FDCWD, tooLong, 0, 0);
        ADD_FAILURE() << "registered";
    } catch (const host::OsError& failure) {
        // A name too long is refused for what it is, not as a shortage of memory.
        EXPECT_EQ(failure.kind(), host::OsError::Kind::Refused);
        EXPECT_EQ(failure.error(), ENAMETOOLONG);
        EXPECT_NE(std::string(failure.what()).find("cannot keep the temporary file's name for clean-up"),
                  std::string::npos);
    }
}

}  // namespace
