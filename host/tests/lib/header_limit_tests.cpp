// Headers the host refuses before, or beside, the filter: one that goes on
// past the header limit (a comment that never ends, a hole of zeros after
// "P5 #"), and one that the end of the file cut short before its last
// number, which the filter takes for an image of no pixels.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "host/lib/header_scan.h"
#include "host/tests/support/test_support.h"

namespace {

using namespace hosttest;

pnmhost::Host hostWith(pnmhost::Limits limits = {}) {
    return pnmhost::Host(PNMFILTER_PLUGIN_PATH, limits);
}

struct Refused {
    pnmhost::ErrorCode code;
    std::string message;
};

template <typename Call>
std::optional<Refused> refusalOf(Call&& call) {
    try {
        call();
        return std::nullopt;
    } catch (const pnmhost::Error& error) {
        return Refused{error.code(), error.message()};
    }
}

TEST(CutHeaders, AHeaderThatEndsBeforeItsLastNumberIsRefused) {
    struct Case {
        std::string bytes;
        const char* missing;  // null: a header that is whole
    };
    const Case cases[] = {
        {"P5", "width"},         {"P5 2", "height"},       {"P5 2 ", "height"},  {"P5 2 0", "maximum value"},
        {"P6 3 #c\n4", "maximum value"}, {"P1 2", "height"}, {"P4\n# only a comment", "width"},
        {"P5 2 0 255", nullptr}, {"P5 2 0 255\n", nullptr}, {"P1 2 0", nullptr},  {"P4 0 0\n", nullptr},
        {"P2 1 1 9 5 ", nullptr},
    };
    TempFolder folder;
    pnmhost::Host host = hostWith();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        std::string path = folder.file("cut.pnm");
        writeBytes(path, c.bytes);
        auto header = host::scanPnmHeader(c.bytes);
        ASSERT_TRUE(header);
        EXPECT_EQ(header->cutShort(), c.missing != nullptr);
        for (bool load : {false, true}) {
            auto refused = refusalOf([&] {
                if (load) (void)host.load(pnmhost::Source::file(path));
                else (void)host.info(pnmhost::Source::file(path));
            });
            if (c.missing == nullptr) {
                EXPECT_FALSE(refused) << refused->message;
                continue;
            }
            ASSERT_TRUE(refused);
            EXPECT_EQ(refused->code, pnmhost::ErrorCode::DamagedHeader);
            EXPECT_EQ(refused->message, std::string("cut short in the header: no ") + c.missing);
        }
    }
}

TEST(HeaderLimit, AHeaderLongerThanTheLimitIsRefusedNamingIt) {
    TempFolder folder;
    std::string path = folder.file("long.pgm");
    // 300 bytes of comment in a header, then its numbers.
    std::string header = "P5 #" + std::string(300, 'c') + "\n1 1 255\n";
    writeBytes(path, header + "x");
    pnmhost::Limits limits;
    limits.headerBytes = 200;
    auto refused = refusalOf([&] { (void)hostWith(limits).info(pnmhost::Source::file(path)); });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code, pnmhost::ErrorCode::TooLarge);
    EXPECT_EQ(refused->message, "a header longer than 200 bytes, the header limit");
    limits.headerBytes = 0;
    EXPECT_EQ(refusalOf([&] { (void)hostWith(limits).info(pnmhost::Source::file(path)); })->code,
              pnmhost::ErrorCode::TooLarge);
    // A header of exactly the limit's length is read.
    limits.headerBytes = static_cast<int64_t>(header.size());
    EXPECT_EQ(hostWith(limits).load(pnmhost::Source::file(path)).width(), 1);
}

TEST(HeaderLimit, ACommentThatNeverEndsStopsAtTheDefaultLimit) {
    TempFolder folder;
    struct Case {
        const char* what;
        std::string path;
    };
    // A comment of 2 MiB, and a 4 GiB hole of zeros after "P5 #".
    std::string longComment = folder.file("comment.pgm");
    writeBytes(longComment, "P5 #" + std::string(size_t{2} << 20, 'c'));
    std::string hole = folder.file("hole.pgm");
    writeBytes(hole, "P5 #");
    ASSERT_EQ(::truncate(hole.c_str(), off_t{1} << 32), 0);
    pnmhost::Host host = hostWith();
    for (const std::string& path : {longComment, hole}) {
        SCOPED_TRACE(path);
        for (bool load : {false, true}) {
            auto refused = refusalOf([&] {
                if (load) (void)host.load(pnmhost::Source::file(path));
                else (void)host.info(pnmhost::Source::file(path));
            });
            ASSERT_TRUE(refused);
            EXPECT_EQ(refused->code, pnmhost::ErrorCode::TooLarge);
            EXPECT_EQ(refused->message, "a header longer than 1048576 bytes, the header limit");
        }
    }
}

}  // namespace
