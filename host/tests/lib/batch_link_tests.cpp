// Batch targets that meet although their names differ: through a link in
// the output directory (to a file there, to nothing yet, to an input), and
// by case in a directory that ignores it. Refused before anything starts.
#include <gtest/gtest.h>

#include <unistd.h>

#include "host/lib/batch.h"
#include "host/tests/support/test_support.h"

namespace {

using namespace hosttest;
using Reason = pnmhost::BatchRefusal::Reason;

class BatchLinks : public ::testing::Test {
protected:
    TempFolder folder;
    std::string in = folder.file("in"), out = folder.file("out");
    std::vector<std::string> inputs;
    pnmhost::Host kit{PNMFILTER_PLUGIN_PATH};

    void SetUp() override {
        fs::create_directory(in);
        fs::create_directory(out);
        for (const char* name : {"x.pgm", "y.pgm"}) {
            inputs.push_back((fs::path(in) / name).string());
            writeBytes(inputs.back(), "P5 1 1 255\nx");
        }
    }

    std::optional<pnmhost::BatchError> refusal() {
        try {
            kit.planBatch(inputs, out, {});
            return std::nullopt;
        } catch (const pnmhost::BatchError& error) {
            return error;
        }
    }
};

TEST_F(BatchLinks, TargetsThatMeetThroughALinkAreRefused) {
    struct Case {
        const char* what;
        std::string link;            // made at out/x.pgm
        bool makeY;                  // out/y.pgm exists
        std::optional<Reason> reason;
    };
    const Case cases[] = {
        {"a link to a target not made yet", "y.pgm", false, Reason::SameTarget},
        {"a link to a target that exists", "y.pgm", true, Reason::SameTarget},
        {"an absolute link to a target not made yet", out + "/y.pgm", false, Reason::SameTarget},
        {"a link through another link", "z.pgm", false, Reason::SameTarget},  // out/z.pgm -> y.pgm
        {"a link to an input", "../in/y.pgm", false, Reason::ReplacesInput},
        {"a link elsewhere", "../elsewhere.pgm", false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& entry : fs::directory_iterator(out)) fs::remove(entry.path());
        fs::create_symlink(c.link, out + "/x.pgm");
        fs::create_symlink("y.pgm", out + "/z.pgm");
        if (c.makeY) writeBytes(out + "/y.pgm", "old");
        auto refused = refusal();
        if (!c.reason) {
            EXPECT_FALSE(refused) << refused->what();
            continue;
        }
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->refusal().reason, *c.reason) << refused->what();
        if (*c.reason == Reason::SameTarget) {
            EXPECT_EQ(refused->message(), inputs[0] + " and " + inputs[1] + " would both be converted into " + out +
                                              "/y.pgm, which is " + out + "/x.pgm");
            EXPECT_EQ(refused->refusal().other, inputs[0]);
        }
        if (c.makeY) {
            EXPECT_EQ(readBytes(out + "/y.pgm"), "old");
        }
    }
}

TEST_F(BatchLinks, NamesMeetByCaseOnlyWhereTheDirectoryIgnoresIt) {
    std::map<std::string, bool> ignoring{{out, true}}, keeping{{out, false}};
    EXPECT_EQ(host::targetKey(out + "/X.pgm", ignoring), host::targetKey(out + "/x.pgm", ignoring));
    EXPECT_NE(host::targetKey(out + "/X.pgm", keeping), host::targetKey(out + "/x.pgm", keeping));
    // An existing file is itself under every name; a directory by what it is.
    writeBytes(out + "/a.pgm", "a");
    fs::create_symlink(out, folder.file("link-to-out"));
    EXPECT_EQ(host::targetKey(out + "/a.pgm", keeping),
              host::targetKey(folder.file("link-to-out") + "/a.pgm", keeping));
    EXPECT_EQ(host::targetKey(out + "/new.pgm", keeping),
              host::targetKey(folder.file("link-to-out") + "/new.pgm", keeping));
    EXPECT_NE(host::targetKey(out + "/new.pgm", keeping), host::targetKey(in + "/new.pgm", keeping));
    // A directory not made yet: by its path.
    EXPECT_EQ(host::targetKey(out + "/later/n.pgm", keeping), host::targetKey(out + "/./later/n.pgm", keeping));
}

TEST_F(BatchLinks, AnOrdinaryDirectoryKeepsCase) {
    // This machine's temporary directory tells case apart: a name looked up
    // in the other case is not found.
    writeBytes(out + "/Mixed.pgm", "m");
    if (fs::exists(out + "/mIXED.PGM")) GTEST_SKIP() << "the temporary directory ignores case";
    EXPECT_FALSE(host::directoryIgnoresCase(out));
    EXPECT_FALSE(host::directoryIgnoresCase(in + "/../in"));
}

}  // namespace
