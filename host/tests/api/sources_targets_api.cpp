// SPDX-License-Identifier: MIT
// Every kind of Source and Target, through the public API only.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "api_support.h"

namespace {

using namespace apitest;
using pnmhost::Form;
using pnmhost::Source;
using pnmhost::Target;

// A header of 11 bytes, then the 15 samples 10 to 24: 26 bytes in all.
const std::vector<uint8_t> kGrey = greyFile(5, 3, 10);

// The samples of a loaded 8-bit image, rows from the top.
std::vector<uint8_t> samplesOf(const pnmhost::Image& image) {
    std::vector<uint8_t> samples;
    for (int32_t y = 0; y < image.height(); ++y) {
        auto row = image.row(y);
        samples.insert(samples.end(), row.begin(), row.end());
    }
    return samples;
}

// The samples are the last 5 x 3 bytes of the file. kGrey must stay above this line, because
// globals of one source file are initialised in the order they are written.
const std::vector<uint8_t> kGreySamples(kGrey.end() - 15, kGrey.end());

struct SourceCase {
    const char* kind;
    // Makes the source in `dir`; what it needs open stays in `keep`.
    std::function<Source(const TempDir& dir, std::vector<int>& keep, std::thread& writer)> make;
};

const SourceCase kSources[] = {
    {"path",
     [](const TempDir& dir, std::vector<int>&, std::thread&) {
         writeFile(dir / "in.pgm", kGrey);
         return Source::file(dir / "in.pgm");
     }},
    {"descriptor of a regular file at an offset",
     [](const TempDir& dir, std::vector<int>& keep, std::thread&) {
         // Seven bytes that are no PNM come first and the offset is then set to 7, so the source
         // works only if reading begins at the descriptor's current offset and not at the start of
         // the file.
         std::vector<uint8_t> bytes = bytesOf("seven b");
         bytes.insert(bytes.end(), kGrey.begin(), kGrey.end());
         writeFile(dir / "padded", bytes);
         int fd = ::open((dir / "padded").c_str(), O_RDONLY | O_CLOEXEC);
         keep.push_back(fd);
         EXPECT_EQ(::lseek(fd, 7, SEEK_SET), 7);
         return Source::descriptor(fd, "padded");
     }},
    {"descriptor of a pipe",
     [](const TempDir&, std::vector<int>& keep, std::thread& writer) {
         int ends[2];
         EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
         keep.push_back(ends[0]);
         // The thread gets its own copy of the write end, since ends is gone once this lambda
         // returns.
         writer = std::thread([fd = ends[1]] {
             // A write may take only part of the data, so each round goes on from done. Closing
             // the descriptor afterwards gives the reader its end of file.
             for (size_t done = 0; done < kGrey.size();) {
                 ssize_t wrote = ::write(fd, kGrey.data() + done, kGrey.size() - done);
                 if (wrote <= 0) break;
                 done += static_cast<size_t>(wrote);
             }
             ::close(fd);
         });
         return Source::descriptor(ends[0], "pipe");
     }},
    {"memory",
     [](const TempDir&, std::vector<int>&, std::thread&) { return Source::memory(kGrey, "bytes"); }},
};

TEST(Sources, EveryKindGivesTheHeaderAndThePixels) {
    for (const auto& source : kSources) {
        SCOPED_TRACE(source.kind);
        // The source is made anew for info and for load, because reading a pipe uses it up.
        for (bool loadIt : {false, true}) {
            TempDir dir;
            std::vector<int> keep;
            std::thread writer;
            Source made = source.make(dir, keep, writer);
            if (loadIt) {
                pnmhost::Image image = sharedHost().load(made);
                EXPECT_EQ(image.width(), 5);
                EXPECT_EQ(image.height(), 3);
                EXPECT_EQ(image.bitsPerPixel(), 8);
                EXPECT_EQ(image.form(), Form::P5);
                EXPECT_EQ(samplesOf(image), kGreySamples);
            } else {
                pnmhost::Info info = sharedHost().info(made);
                EXPECT_EQ(info.form, Form::P5);
                EXPECT_EQ(info.width, 5);
                EXPECT_EQ(info.height, 3);
                EXPECT_EQ(info.bitsPerPixel, 8);
                EXPECT_EQ(info.maxValue, 255);
                // The name that info reports is the one the source carries, whichever kind it is.
                EXPECT_EQ(info.name, made.name());
            }
            // The writer is joined before the read end is closed, or a late write would raise
            // SIGPIPE. The 26 bytes fit in the pipe, so the writer finishes even if info reads no
            // further than the header.
            if (writer.joinable()) writer.join();
            for (int fd : keep) ::close(fd);
        }
    }
}

TEST(Sources, ADescriptorIsLeftOpen) {
    TempDir dir;
    writeFile(dir / "in.pgm", kGrey);
    int fd = ::open((dir / "in.pgm").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    sharedHost().load(Source::descriptor(fd));
    // F_GETFD returns -1 on a closed descriptor, so any other result shows that load left the
    // caller's descriptor open.
    EXPECT_NE(::fcntl(fd, F_GETFD), -1);
    ::close(fd);
}

// What each target kind holds after a save: the same bytes for all that keep them.
TEST(Targets, EveryKindGetsTheSameBytes) {
    pnmhost::Image image = sharedHost().load(Source::memory(kGrey));
    // One 8-bit grey image is saved in all six forms, so the bilevel and colour forms also need a
    // change of depth.
    for (Form form : {Form::P1, Form::P2, Form::P3, Form::P4, Form::P5, Form::P6}) {
        SCOPED_TRACE(std::string(pnmhost::magic(form)));
        TempDir dir;
        // The save to memory is the reference: the size or the bytes of the other targets are
        // compared with it.
        pnmhost::Saved inMemory = sharedHost().save(image, form, Target::memory());
        ASSERT_FALSE(inMemory.bytes.empty());
        EXPECT_EQ(inMemory.form, form);
        EXPECT_EQ(inMemory.size, static_cast<int64_t>(inMemory.bytes.size()));
        EXPECT_EQ(std::string(inMemory.bytes.begin(), inMemory.bytes.begin() + 2), pnmhost::magic(form));

        pnmhost::Saved toPath = sharedHost().save(image, form, Target::file(dir / "out.pnm"));
        EXPECT_EQ(toPath.size, inMemory.size);
        // Only the memory target hands the bytes back; the others report just the size.
        EXPECT_TRUE(toPath.bytes.empty());
        EXPECT_EQ(readFile(dir / "out.pnm"), inMemory.bytes);

        // The caller opens this descriptor and also closes it, before the file is read back.
        int fd = ::open((dir / "by-descriptor").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        pnmhost::Saved toDescriptor = sharedHost().save(image, form, Target::descriptor(fd, "by-descriptor"));
        ::close(fd);
        EXPECT_EQ(toDescriptor.size, inMemory.size);
        EXPECT_EQ(readFile(dir / "by-descriptor"), inMemory.bytes);

        pnmhost::Saved discarded = sharedHost().save(image, form, Target::discard());
        // A discarded save keeps nothing but still reports the size the file would have had.
        EXPECT_EQ(discarded.size, inMemory.size);
        EXPECT_TRUE(discarded.bytes.empty());
        // Just the two files asked for: the saves to memory and to nowhere made none, and no
        // temporary file remains.
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"by-descriptor", "out.pnm"}));
    }
}

TEST(Targets, ConvertWritesTheFormTheRequestOrTheExtensionNames) {
    struct Case {
        const char* target;
        pnmhost::FormRequest request;
        Form written;
    };
    // A requested form wins over the extension, so out.pbm with P2 is written as P2. Otherwise the
    // extension decides, and the flag set to true turns the P6 of .ppm into the text form P3. The
    // unknown extension gives P5, which is also the form of the source.
    const Case cases[] = {
        {"out.pgm", {}, Form::P5},
        {"out.ppm", {}, Form::P6},
        {"out.ppm", {std::nullopt, true}, Form::P3},
        {"out.pbm", {Form::P2, false}, Form::P2},
        {"out.anything", {}, Form::P5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        TempDir dir;
        pnmhost::ConvertOptions options;
        options.form = c.request;
        pnmhost::Converted done = sharedHost().convert(Source::memory(kGrey), Target::file(dir / c.target), options);
        EXPECT_EQ(done.from, Form::P5);
        EXPECT_EQ(done.saved.form, c.written);
        // Reads the header back from disk, so the form is checked in the file itself and not only
        // in what convert reports.
        pnmhost::Info info = sharedHost().info(Source::file(dir / c.target));
        EXPECT_EQ(info.form, c.written);
        EXPECT_EQ(info.width, 5);
    }
}

}  // namespace
