// Names and files that are not what they seem: a target named for another
// image format, a PAM file, and data after the image.
#include <gtest/gtest.h>

#include "host/lib/formats.h"
#include "host/tests/support/test_support.h"

namespace {

using namespace hosttest;

// Feeds the host library names and contents that could mislead it, and checks the error code, the
// message or the trailing byte count it gives. Each test writes its inputs into its own TempFolder
// and opens the plug-in anew through host(). Refusals are tested by a call inside try, followed by
// ADD_FAILURE, so a call that returns normally fails the test.
pnmhost::Host host() {
    return pnmhost::Host(PNMFILTER_PLUGIN_PATH);
}

// An 11-byte header and three pixels, 14 bytes in all.
const std::string GREY = "P5 3 1 255\nabc";

TEST(OtherNames, ATargetNamedForAnotherImageFormatIsRefusedUnlessAFormIsAsked) {
    TempFolder folder;
    std::string input = folder.file("in.pgm");
    writeBytes(input, GREY);
    pnmhost::Host kit = host();
    const char* names[] = {"x.png", "x.PNG", "x.jpg", "x.jpeg", "x.Jpeg",
                           "x.tif", "x.tiff", "x.gif", "x.bmp", "x.webp"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        std::string target = folder.file(name);
        for (pnmhost::Levels levels : {pnmhost::Levels::Stored, pnmhost::Levels::Scaled}) {
            pnmhost::ConvertOptions options;
            options.levels = levels;
            options.form.plain = levels == pnmhost::Levels::Scaled;  // plain alone asks for no form
            try {
                kit.convert(pnmhost::Source::file(input), pnmhost::Target::file(target), options);
                ADD_FAILURE() << "converted";
            } catch (const pnmhost::Error& error) {
                EXPECT_EQ(error.code(), pnmhost::ErrorCode::TargetRefused);
                EXPECT_EQ(error.file(), target);
                EXPECT_NE(error.message().find("only PNM is written"), std::string::npos) << error.message();
            }
            // A refusal must come before the target is created. This also keeps the rounds
            // independent, as the conversion that succeeds comes last.
            EXPECT_FALSE(fs::exists(target));
        }
        pnmhost::ConvertOptions asked;
        // Naming a form settles what is written, so the extension no longer matters and PNM goes
        // into a file called x.png.
        asked.form.form = pnmhost::Form::P5;
        kit.convert(pnmhost::Source::file(input), pnmhost::Target::file(target), asked);
        // Only the end is compared, leaving room for a comment after the magic.
        EXPECT_TRUE(readBytes(target).ends_with("3 1\n255\nabc")) << readBytes(target);
    }
    // Only the last extension counts and it must match whole, so x.png.pgm and x.pngx pass. A bare
    // png and the dot file .png have no extension.
    for (const char* pnm : {"x.pgm", "x.pnm", "x.png.pgm", "png", ".png", "x.pngx"})
        EXPECT_EQ(host::otherImageFormatOf(pnm), "") << pnm;
    // The directory's extension is ignored, and the result keeps the case in which the name was
    // written.
    EXPECT_EQ(host::otherImageFormatOf("dir.png/x.JPEG"), "JPEG");
}

TEST(OtherNames, PamIsNamedAsSuch) {
    TempFolder folder;
    std::string pam = folder.file("a.pam");
    writeBytes(pam, "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\nx");
    std::string other = folder.file("b.pnm");
    writeBytes(other, "P8 1 1 255\nx");
    pnmhost::Host kit = host();
    // Both entry points must recognise P7, whether they read only the header or the pixels too. P8
    // below gets the general NotPnm instead.
    for (bool load : {false, true}) {
        try {
            if (load) (void)kit.load(pnmhost::Source::file(pam));
            else (void)kit.info(pnmhost::Source::file(pam));
            ADD_FAILURE() << "read";
        } catch (const pnmhost::Error& error) {
            EXPECT_EQ(error.code(), pnmhost::ErrorCode::Unsupported);
            EXPECT_TRUE(error.message().starts_with("PAM (P7) is not read")) << error.message();
        }
    }
    try {
        (void)kit.info(pnmhost::Source::file(other));
        ADD_FAILURE() << "read";
    } catch (const pnmhost::Error& error) {
        EXPECT_EQ(error.code(), pnmhost::ErrorCode::NotPnm);
    }
}

TEST(OtherNames, TheBytesAfterTheImageAreTold) {
    TempFolder folder;
    struct Case {
        std::string bytes;
        int64_t trailing;
    };
    // Nine P4 pixels take two bytes, so the 7-byte header and two bytes leave nothing over; the
    // length is explicit because the last byte is zero. A second image counts whole, as 14 bytes,
    // and -1 means that the count is not known.
    const Case cases[] = {
        {GREY, 0},
        {GREY + GREY, int64_t(GREY.size())},
        {GREY + "\n", 1},
        {std::string("P4 9 1\n\x80\x00", 9), 0},
        {"P6 1 1 255\nrgbXYZ", 3},
        {"P2 1 1 255\n7\n\nP2 1 1 255\n8\n", -1},  // ASCII: where its samples end is the filter's own
    };
    pnmhost::Host kit = host();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        std::string path = folder.file("image.pnm");
        writeBytes(path, c.bytes);
        EXPECT_EQ(kit.load(pnmhost::Source::file(path)).trailingBytes(), c.trailing);
        EXPECT_EQ(kit.load(pnmhost::Source::file(path), {pnmhost::Levels::Scaled, nullptr}).trailingBytes(),
                  c.trailing);
        auto bytes = std::span(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
        EXPECT_EQ(kit.load(pnmhost::Source::memory(bytes)).trailingBytes(), c.trailing);
    }
    // An image built in memory comes from no file, so its count is unknown and not 0.
    EXPECT_EQ(pnmhost::Image(2, 2, 8).trailingBytes(), -1);
}

}  // namespace
