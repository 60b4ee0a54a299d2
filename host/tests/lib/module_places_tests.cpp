// Where a module is looked for when none is named: beside the executable,
// and nowhere at all when the system does not tell where that lies, in
// particular never in the current directory, where anyone may have put a
// library.
#include <gtest/gtest.h>

#include "host/lib/filter_module.h"
#include "host/tests/support/test_support.h"

namespace {

using namespace hosttest;

TEST(ModulePlaces, OnlyBesideTheExecutableAndNowhereWithoutIt) {
    EXPECT_TRUE(host::moduleSearchPlaces({}).empty());
    auto places = host::moduleSearchPlaces("/opt/pnm/bin");
    ASSERT_FALSE(places.empty());
    EXPECT_EQ(places.front(), fs::path("/opt/pnm/bin/pnmfilter.so"));
    for (const auto& place : places) EXPECT_TRUE(place.is_absolute()) << place;
}

// pnmkit in a mount namespace without /proc, started in a directory that
// holds a working pnmfilter.so: it loads nothing and says why.
TEST(ModulePlaces, WithoutProcTheCurrentDirectoryIsNotSearched) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's runtime in pnmkit needs /proc itself";
#endif
    if (shell("unshare -m true 2>/dev/null").exitStatus != 0) GTEST_SKIP() << "no mount namespaces here";
    TempFolder folder;
    fs::copy_file(PNMFILTER_PLUGIN_PATH, folder.file("pnmfilter.so"));
    writeBytes(folder.file("a.pgm"), "P5 1 1 255\nx");
    std::string inFolder = "cd " + quote(folder.path().string()) + " && env -u PNMKIT_FILTER " + quote(PNMKIT_PATH) +
                           " info a.pgm";
    RunResult withProc = shell(inFolder);
    RunResult withoutProc = shell("unshare -m sh -c " + quote("umount -l /proc && " + inFolder));
    EXPECT_EQ(withoutProc.exitStatus, 1) << withoutProc.out;
    EXPECT_NE(withoutProc.err.find("nothing was searched"), std::string::npos) << withoutProc.err;
    EXPECT_EQ(withoutProc.out, "");
    // With /proc the same command finds the module beside pnmkit, not the copy here.
    EXPECT_EQ(withProc.exitStatus, 0) << withProc.err;
}

}  // namespace
