// Names of this process's own descriptors (/dev/stdout, /dev/fd/N,
// /proc/self/fd/N, /dev/stdin) as targets and sources: written and read
// through the descriptor, as "-" is, never renamed over the file it has
// open; and a descriptor that is a regular file read from its position.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "host/lib/depth.h"
#include "host/lib/formats.h"
#include "host/lib/image_io.h"
#include "host/os/target_resolution.h"
#include "host/os/unique_fd.h"
#include "host/tests/support/test_support.h"

namespace {

using namespace hosttest;

class DescriptorNames : public ::testing::Test {
protected:
    TempFolder folder;
    std::string photo = folder.file("photo.ppm");
    std::string kit = quote(PNMKIT_PATH);

    void SetUp() override { host::saveImage(plugin(), *colourImage(7, 5), host::PNM_FORMATS[5], photo); }
};

TEST_F(DescriptorNames, AreTheDescriptorsTheyName) {
    host::UniqueFd file(::open(photo.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(file);
    std::string n = std::to_string(file.get());
    ASSERT_EQ(::symlink(("/dev/fd/" + n).c_str(), folder.file("link-to-fd").c_str()), 0);
    for (const std::string& name : {"/dev/fd/" + n, "/proc/self/fd/" + n, "/proc/thread-self/fd/" + n,
                                    "/proc/" + std::to_string(::getpid()) + "/fd/" + n, folder.file("link-to-fd")})
        EXPECT_EQ(host::descriptorNamedBy(name), file.get()) << name;
    EXPECT_EQ(host::descriptorNamedBy("/dev/stdin"), 0);
    EXPECT_EQ(host::descriptorNamedBy("/dev/stderr"), 2);
    // The file the descriptor has open, by its own name, is a file; so is a
    // descriptor's entry that is no longer open.
    for (const std::string& name : {photo, std::string("/proc/self/fd/999"), "/proc/self/fdinfo/" + n, std::string("/proc/1/fd/0"), std::string()})
        EXPECT_EQ(host::descriptorNamedBy(name), -1) << name;
}

TEST_F(DescriptorNames, AsTargetsAreWrittenThroughTheirDescriptor) {
    std::string expected = folder.file("expected.ppm");
    ASSERT_EQ(pnmkit({"convert", photo, expected}).exitStatus, 0);
    std::string bytes = readBytes(expected);
    for (const char* name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
        SCOPED_TRACE(name);
        // Appended where the shell opened it for appending; the log stays.
        std::string log = folder.file("log");
        writeBytes(log, "before\n");
        RunResult appended = shell(kit + " convert " + quote(photo) + " " + name + " >> " + quote(log));
        EXPECT_EQ(appended.exitStatus, 0) << appended.err;
        EXPECT_EQ(readBytes(log), "before\n" + bytes);
        // Through a pipe.
        RunResult piped = shell(kit + " convert " + quote(photo) + " " + name + " | cat");
        EXPECT_EQ(piped.exitStatus, 0) << piped.err;
        EXPECT_EQ(piped.out, bytes);
        // A failed save writes nothing there.
        RunResult failed = shell(kit + " convert " + quote(folder.file("missing.ppm")) + " " + name + " >> " + quote(log));
        EXPECT_EQ(failed.exitStatus, 1);
        EXPECT_EQ(readBytes(log), "before\n" + bytes);
    }
    RunResult toError = shell(kit + " convert " + quote(photo) + " /dev/stderr 2>&1 >/dev/null");
    EXPECT_EQ(toError.out, bytes);
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"expected.ppm", "log", "photo.ppm"}));
}

TEST_F(DescriptorNames, AsSourcesAreReadThroughTheirDescriptor) {
    std::string expected = pnmkit({"info", photo}).out.substr(photo.size());
    // A stream is read no further than its header: its size is not known.
    std::string size = ", file size " + std::to_string(fs::file_size(photo)) + " bytes";
    std::string streamed = expected;
    streamed.erase(streamed.find(size), size.size());
    for (const char* name : {"/dev/stdin", "/dev/fd/0", "/proc/self/fd/0"}) {
        SCOPED_TRACE(name);
        // A regular file, and a pipe.
        std::string fromFile = kit + " info " + name + " < " + quote(photo);
        std::string fromPipe = "cat " + quote(photo) + " | " + kit + " info " + name;
        for (const auto& [line, told] : {std::pair{fromFile, expected}, std::pair{fromPipe, streamed}}) {
            RunResult result = shell(line);
            EXPECT_EQ(result.exitStatus, 0) << line << "\n" << result.err;
            EXPECT_EQ(result.out, name + told) << line;
        }
    }
}

// Two images in one file: standard input left by the shell at the second
// is read from there, by every way of naming it.
TEST_F(DescriptorNames, StandardInputIsReadFromWhereTheShellLeftIt) {
    std::string grey = folder.file("grey.pgm"), two = folder.file("two.pnm");
    host::saveImage(plugin(), *colourImage(3, 2), host::PNM_FORMATS[5], folder.file("first.ppm"));
    host::saveImage(plugin(), *host::convertDepth(*colourImage(9, 4), 8), host::PNM_FORMATS[4], grey);
    std::string first = readBytes(folder.file("first.ppm"));
    writeBytes(two, first + readBytes(grey));
    std::string skip = "dd bs=" + std::to_string(first.size()) + " count=1 of=/dev/null 2>/dev/null; ";
    std::string expected = pnmkit({"info", grey}).out.substr(grey.size());
    // The position the kernel reports is the image's own: its file size too.
    for (const char* name : {"-", "/dev/stdin"}) {
        SCOPED_TRACE(name);
        RunResult info = shell("(" + skip + kit + " info " + name + ") < " + quote(two));
        EXPECT_EQ(info.exitStatus, 0) << info.err;
        std::string shown = std::string(name) == "-" ? "(standard input)" : name;
        EXPECT_EQ(info.out, shown + expected);
        std::string out = folder.file("out.pgm");
        RunResult converted = shell("(" + skip + kit + " convert " + name + " " + quote(out) + ") < " + quote(two));
        EXPECT_EQ(converted.exitStatus, 0) << converted.err;
        EXPECT_EQ(readBytes(out), readBytes(grey));
    }
}

TEST_F(DescriptorNames, ADescriptorOfTheLibraryIsReadFromItsPosition) {
    std::string two = folder.file("two.pnm"), grey = folder.file("grey.pgm");
    host::saveImage(plugin(), *host::convertDepth(*colourImage(9, 4), 8), host::PNM_FORMATS[4], grey);
    std::string first = readBytes(photo);
    writeBytes(two, first + readBytes(grey));
    pnmhost::Host host(PNMFILTER_PLUGIN_PATH);
    host::UniqueFd fd(::open(two.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::lseek(fd.get(), static_cast<off_t>(first.size()), SEEK_SET), static_cast<off_t>(first.size()));
    pnmhost::Info info = host.info(pnmhost::Source::descriptor(fd.get(), "two"));
    EXPECT_EQ(info.form, pnmhost::Form::P5);
    EXPECT_EQ(info.width, 9);
    EXPECT_EQ(info.height, 4);
    EXPECT_EQ(info.fileSize, static_cast<int64_t>(readBytes(grey).size()));
    pnmhost::Converted converted = host.convert(pnmhost::Source::descriptor(fd.get(), "two"), pnmhost::Target::memory());
    EXPECT_EQ(std::string(converted.saved.bytes.begin(), converted.saved.bytes.end()), readBytes(grey));
    // The descriptor's position is where it was.
    EXPECT_EQ(::lseek(fd.get(), 0, SEEK_CUR), static_cast<off_t>(first.size()));
}

}  // namespace
