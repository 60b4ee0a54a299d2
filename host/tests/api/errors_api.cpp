// SPDX-License-Identifier: MIT
// Failures through the public API: each error code, each limit, and
// cancellation by the observer, which leaves no target.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <thread>

#include "api_support.h"

namespace {

using namespace apitest;
using pnmhost::ErrorCode;
using pnmhost::Form;
using pnmhost::Source;
using pnmhost::Target;

// Runs `call` and returns the Error it throws; fails the test when none.
pnmhost::Error failureOf(const std::function<void()>& call) {
    // Only pnmhost::Error is caught: an exception of another type leaves this function and fails
    // the test in GoogleTest's own handler.
    try {
        call();
    } catch (const pnmhost::Error& error) {
        return error;
    }
    ADD_FAILURE() << "no Error thrown";
    // ADD_FAILURE records the failure but goes on, so something still has to be returned; the
    // caller's checks then run on this Module error as well.
    return pnmhost::Error(ErrorCode::Module, "", "none", 0);
}

struct FileCase {
    const char* what;
    // A std::string made from a bare literal ends at the first zero byte, so a row that must keep
    // its zeros passes the length too: the 65535 row gives 15, for 13 header bytes and 2 zero
    // bytes.
    std::string bytes;
    ErrorCode code;
};

// Files that load refuses, each with the code that says why.
const FileCase kFiles[] = {
    {"not PNM", "GIF89a\1\0\1\0", ErrorCode::NotPnm},
    {"not PNM: too short for a magic", "P", ErrorCode::NotPnm},
    {"damaged header", "P5 3 2 2x5\n\1\2\3\4\5\6", ErrorCode::DamagedHeader},
    {"damaged pixels", "P2 3 1 255\n1 x 3\n", ErrorCode::DamagedPixels},
    {"cut short", std::string("P5 3 2 255\n\1\2\3", 13), ErrorCode::CutShort},
    {"too large", "P5 99999999999 1 255\n\1", ErrorCode::TooLarge},
    {"no pixels", "P5 0 3 255\n", ErrorCode::NoPixels},
    {"unsupported maximum", std::string("P5 1 1 65535\n\0\0", 15), ErrorCode::Unsupported},
};

TEST(Errors, EachDamageHasItsCode) {
    for (const auto& c : kFiles) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = bytesOf(c.bytes);
        pnmhost::Error error = failureOf([&] { sharedHost().load(Source::memory(bytes, "case")); });
        EXPECT_EQ(error.code(), c.code) << error.what();
        // The name given to Source::memory comes back from file(), and what() puts it before the
        // message with a colon between.
        EXPECT_EQ(error.file(), "case");
        EXPECT_NE(error.status(), STATUS_SUCCESS);
        EXPECT_FALSE(error.message().empty());
        EXPECT_EQ(std::string(error.what()), "case: " + error.message());
    }
}

TEST(Errors, FilesTargetsModulesAndBatches) {
    TempDir dir;
    writeFile(dir / "a.pgm", greyFile(2, 2));
    std::filesystem::create_directory(dir / "sub");
    // The second input has the same file name in another directory, so both would be written to
    // out/a.pgm; the batch case below needs that collision.
    writeFile(dir / "sub" / "a.pgm", greyFile(2, 2));
    pnmhost::Image image(2, 2, 8);
    struct Case {
        const char* what;
        // The calls are stored here and run later inside failureOf, which catches what each
        // throws. They capture dir and image by reference, so both must outlive the loop.
        std::function<void()> call;
        ErrorCode code;
        // The expected errno, or -1 where the case leaves it unchecked. A 0 is checked like any
        // other value: the case with no name must report 0.
        int osError;
    };
    const Case cases[] = {
        {"a missing file", [&] { sharedHost().load(Source::file(dir / "missing.pgm")); }, ErrorCode::Io, ENOENT},
        {"no name", [&] { sharedHost().info(Source::file("")); }, ErrorCode::NoName, 0},
        {"a directory as the target", [&] { sharedHost().save(image, Form::P5, Target::file(dir / "sub")); },
         ErrorCode::TargetRefused, -1},
        {"a missing module", [&] { pnmhost::Host(dir / "missing.so"); }, ErrorCode::Module, -1},
        {"a file that is no module", [&] { pnmhost::Host(dir / "a.pgm"); }, ErrorCode::Module, -1},
        {"two inputs, one target",
         [&] {
             std::vector<std::string> inputs{(dir / "a.pgm").string(), (dir / "sub" / "a.pgm").string()};
             sharedHost().convertMany(inputs, (dir / "out").string(), {}, 1);
         },
         ErrorCode::BatchRefused, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pnmhost::Error error = failureOf(c.call);
        EXPECT_EQ(error.code(), c.code) << error.what();
        if (c.osError >= 0) {
            EXPECT_EQ(error.osError(), c.osError);
        }
        // This holds even for the source with an empty path: its error still has something to show
        // as the file.
        EXPECT_FALSE(error.file().empty());
    }
    // The refused batch must not have created its target directory either.
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
}

TEST(Errors, ABatchRefusalSaysWhich) {
    TempDir dir;
    writeFile(dir / "a.pgm", greyFile(2, 2));
    std::vector<std::string> inputs{(dir / "a.pgm").string()};
    // failureOf returns a plain Error by value, which has no refusal(), so this test catches
    // BatchError itself.
    try {
        // The target is the directory that already holds the input, so a.pgm would be converted
        // onto itself.
        sharedHost().convertMany(inputs, dir.path().string(), {}, 1);
        FAIL() << "a batch onto its own input started";
    } catch (const pnmhost::BatchError& error) {
        EXPECT_EQ(error.code(), ErrorCode::BatchRefused);
        EXPECT_EQ(error.refusal().reason, pnmhost::BatchRefusal::Reason::OntoItself);
    }
}

// Each limit, set just below what a file needs, refuses it as too large;
// the same file loads under the default limits.
TEST(Limits, EachSettingRefusesWhatExceedsIt) {
    // 40 x 2 samples of one byte make 80 bytes of pixels, so the limits of 39 columns, 1 row and
    // 79 image bytes below are each short by one. The header adds 12 bytes, and the 92 in all
    // exceed the stream limit of 60.
    std::vector<uint8_t> wide = greyFile(40, 2);
    // The comment line makes the header 214 bytes long, above the limit of 100, while the image is
    // only 2 x 2 and stays within the other limits.
    std::vector<uint8_t> commented = bytesOf("P5\n# " + std::string(200, 'c') + "\n2 2\n255\n\1\2\3\4");
    struct Case {
        const char* setting;
        pnmhost::Limits limits;
        const std::vector<uint8_t>* file;
        // Only the streamBytes case sends its file through a pipe; the others load from memory.
        bool throughPipe;
    };
    pnmhost::Limits width, height, imageBytes, streamBytes, headerBytes;
    width.width = 39;
    height.height = 1;
    imageBytes.imageBytes = 79;
    streamBytes.streamBytes = 60;
    headerBytes.headerBytes = 100;
    const Case cases[] = {
        {"width", width, &wide, false},
        {"height", height, &wide, false},
        {"imageBytes", imageBytes, &wide, false},
        {"streamBytes", streamBytes, &wide, true},
        {"headerBytes", headerBytes, &commented, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        // The first pass uses the default limits and must load, which shows that the refusal in
        // the second pass comes from the limit and not from the file.
        for (bool limited : {false, true}) {
            pnmhost::Host host(modulePath(), limited ? c.limits : pnmhost::Limits{});
            int ends[2] = {-1, -1};
            std::thread writer;
            if (c.throughPipe) {
                ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
                // The writer has its own thread so that load can read while it writes, and closing
                // its end is what gives the reader the end of the file. The 92 bytes fit in an
                // empty pipe, so one write takes them all even when the limited load stops reading
                // early.
                writer = std::thread([&] {
                    ssize_t wrote = ::write(ends[1], c.file->data(), c.file->size());
                    EXPECT_EQ(wrote, static_cast<ssize_t>(c.file->size()));
                    ::close(ends[1]);
                });
            }
            Source source = c.throughPipe ? Source::descriptor(ends[0], "pipe") : Source::memory(*c.file);
            if (limited) {
                pnmhost::Error error = failureOf([&] { host.load(source); });
                EXPECT_EQ(error.code(), ErrorCode::TooLarge) << error.what();
            } else {
                EXPECT_NO_THROW(host.load(source));
            }
            // The join comes before the read end is closed: a write to a pipe without a reader
            // raises SIGPIPE, which would end the test program. It also has to come before writer
            // is destroyed, since destroying a joinable thread calls std::terminate.
            if (writer.joinable()) writer.join();
            if (ends[0] >= 0) ::close(ends[0]);
        }
    }
}

TEST(Limits, ASaveAboveTheLimitsIsRefusedBeforeTheTarget) {
    pnmhost::Limits limits;
    limits.width = 3;
    pnmhost::Host host(modulePath(), limits);
    TempDir dir;
    // Four columns against a limit of three; the image itself is made without the host, so only
    // the save meets the limit.
    pnmhost::Image image(4, 1, 8);
    pnmhost::Error error = failureOf([&] { host.save(image, Form::P5, Target::file(dir / "out.pgm")); });
    EXPECT_EQ(error.code(), ErrorCode::TooLarge);
    // An empty directory shows that neither the target nor a temporary file beside it was left.
    EXPECT_TRUE(dir.entries().empty());
}

// Stops after `allowed` calls, and counts them.
class StopAfter final : public pnmhost::Observer {
public:
    explicit StopAfter(int allowed) : allowed_(allowed) {}
    bool rows(int64_t done, int64_t total) noexcept override {
        lastDone = done;
        lastTotal = total;
        // The call being made is counted before the comparison: with allowed 0 the first call
        // already returns false, with allowed 2 the third does.
        return ++calls <= allowed_;
    }
    int calls = 0;
    int64_t lastDone = 0;
    int64_t lastTotal = 0;

private:
    int allowed_;
};

TEST(Cancellation, AnObserverThatSaysStopLeavesNoTarget) {
    std::vector<uint8_t> tall = greyFile(3, 64);
    const std::vector<uint8_t> before = bytesOf("what was there");
    struct Case {
        const char* what;
        bool targetExists;
        int allowed;  // rows calls that return true before the first false
    };
    const Case cases[] = {
        {"new target, stopped at once", false, 0},
        {"new target, stopped in the save", false, 1 << 20},
        {"existing target, stopped at once", true, 0},
        {"existing target, stopped in the save", true, 1 << 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        if (c.targetExists) writeFile(dir / "out.pgm", before);
        // Count the calls of a whole conversion, then stop at the last.
        int allowed = c.allowed;
        // The 1 << 20 in the table only marks a late stop. Any positive value starts this counting
        // run, which replaces it with the real number.
        if (allowed > 0) {
            StopAfter counter(1 << 30);
            // Converts the same input with an observer that in practice never stops, so calls ends
            // up as the number of calls in a whole conversion.
            sharedHost().convert(Source::memory(tall), Target::discard(), {{}, pnmhost::Levels::Stored, &counter});
            EXPECT_EQ(counter.lastDone, counter.lastTotal);
            // One less than the full count makes the observer refuse the last call, the one that
            // reports all rows done. This relies on the file target below getting as many calls as
            // the discarded one.
            allowed = counter.calls - 1;
        }
        StopAfter observer(allowed);
        pnmhost::ConvertOptions options;
        options.observer = &observer;
        pnmhost::Error error =
            failureOf([&] { sharedHost().convert(Source::memory(tall), Target::file(dir / "out.pgm"), options); });
        EXPECT_EQ(error.code(), ErrorCode::Cancelled) << error.what();
        if (c.targetExists) {
            // The old file must be alone in the directory and unchanged: no temporary file
            // remains, and the target was not touched before the stop.
            EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.pgm"});
            EXPECT_EQ(readFile(dir / "out.pgm"), before);
        } else {
            EXPECT_TRUE(dir.entries().empty());
        }
    }
}

TEST(Cancellation, ALoadOrSaveStopsToo) {
    std::vector<uint8_t> tall = greyFile(3, 64);
    // With 0 allowed, the first rows call is refused, so this also needs load to call the observer
    // at least once.
    StopAfter stopLoad(0);
    EXPECT_EQ(failureOf([&] { sharedHost().load(Source::memory(tall), {pnmhost::Levels::Stored, &stopLoad}); }).code(),
              ErrorCode::Cancelled);
    // Loaded without an observer, so that the save is the only step that can be cancelled.
    pnmhost::Image image = sharedHost().load(Source::memory(tall));
    StopAfter stopSave(0);
    EXPECT_EQ(failureOf([&] { sharedHost().save(image, Form::P2, Target::memory(), {&stopSave}); }).code(),
              ErrorCode::Cancelled);
}

}  // namespace
