// Handles over a long life: a closed handle's slot is taken again only after
// every other free slot, and an open that finds the table full leaves no
// trace in the watch of its name.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <set>
#include <vector>

#include "host/kernel/file_table.h"
#include "host/tests/support/test_support.h"

namespace {

using namespace hosttest;

// The slot a handle stands for: its low bits (generation << bits | slot).
uint32_t slotOf(int32_t handle) {
    return static_cast<uint32_t>(handle) % host::MAX_OPEN_FILES;
}

// One file opened and closed over and over, as a long-lived process does:
// slot 0 taken every time would wrap its generation after 524,287 opens and
// give a stale handle the file opened since.
TEST(HandleReuse, AClosedSlotComesBackOnlyAfterEveryOther) {
    TempFolder folder;
    writeBytes(folder.file("a"), "a");
    std::set<uint32_t> slots;
    for (size_t i = 0; i < host::MAX_OPEN_FILES; ++i) {
        int32_t handle = host::openFile(folder.file("a").c_str(), KRN_OPEN_READ).handle;
        ASSERT_GT(handle, 0);
        slots.insert(slotOf(handle));
        ASSERT_EQ(host::closeFile(handle), 0);
    }
    EXPECT_EQ(slots.size(), host::MAX_OPEN_FILES) << "slots taken again before every other was used";
}

TEST(HandleReuse, AFullTableLeavesNoTraceInTheWatch) {
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    rlim_t wanted = host::MAX_OPEN_FILES + 64;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted)
        GTEST_SKIP() << "the descriptor limit is below " << wanted;
    rlimit raised = limit;
    raised.rlim_cur = std::max(limit.rlim_cur, wanted);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &raised), 0);

    TempFolder folder;
    writeBytes(folder.file("filler"), "f");
    writeBytes(folder.file("watched"), "w");
    std::vector<int32_t> held;
    while (host::openFileCount() < host::MAX_OPEN_FILES) {
        int32_t handle = host::openFile(folder.file("filler").c_str(), KRN_OPEN_READ).handle;
        ASSERT_GT(handle, 0);
        held.push_back(handle);
    }
    {
        host::FileWatch watch(folder.file("watched"));
        host::OpenResult refused = host::openFile(folder.file("watched").c_str(), KRN_OPEN_READ);
        EXPECT_EQ(refused.handle, KRN_NO_HANDLE);
        EXPECT_EQ(refused.error, EMFILE);
        EXPECT_EQ(watch.opened(), 0);
        EXPECT_EQ(watch.stillOpen(), 0);
        EXPECT_EQ(host::openFileCount(), host::MAX_OPEN_FILES);
        // One slot freed: the next open takes it and is counted once.
        ASSERT_EQ(host::closeFile(held.back()), 0);
        held.pop_back();
        int32_t handle = host::openFile(folder.file("watched").c_str(), KRN_OPEN_READ).handle;
        ASSERT_GT(handle, 0);
        EXPECT_EQ(watch.opened(), 1);
        EXPECT_EQ(watch.stillOpen(), 1);
        host::closeFile(handle);
        EXPECT_EQ(watch.stillOpen(), 0);
    }
    for (int32_t handle : held) host::closeFile(handle);
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace
