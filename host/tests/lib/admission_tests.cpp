// What the host admits for a load, against what the filter itself loads:
// the fewest bytes of pixel data per form, headers without pixels, and the
// host's own reading of a header beside fltInfo's.
#include <gtest/gtest.h>

#include "host/lib/admission.h"
#include "host/lib/error.h"
#include "host/kernel/file_table.h"
#include "host/lib/header_scan.h"
#include "host/lib/image_io.h"
#include "host/tests/support/test_support.h"

namespace {

using namespace hosttest;

// Pixel data of `length` bytes in the least room each form allows: a digit
// per pixel for P1, a digit and a space per sample for P2 and P3, any bytes
// for the binary forms.
std::string leanPixels(const host::PnmFormat& form, size_t length) {
    std::string pixels;
    for (size_t i = 0; i < length; ++i) {
        if (form.magic == "P1") pixels += i % 3 == 0 ? '1' : '0';
        else if (form.ascii()) pixels += i % 2 == 0 ? '7' : ' ';
        else pixels += static_cast<char>(i * 37);
    }
    return pixels;
}

std::string headerOf(const host::PnmFormat& form, int width, int height) {
    return std::string(form.magic) + " " + std::to_string(width) + " " + std::to_string(height) +
           (form.kind == "PBM" ? "\n" : " 255\n");
}

// Whether the filter loads the file, with no admission in front of it.
bool filterLoads(const std::string& path) {
    try {
        host::ImageInfo info = host::readInfo(plugin(), path);
        auto bitmap = host::bitmapFor(path, info);
        host::loadInto(plugin(), path, *bitmap, nullptr, &info);
        return true;
    } catch (const host::Error&) {
        return false;
    }
}

bool admitted(const std::string& path) {
    try {
        host::admitLoad(path, host::readInfo(plugin(), path));
        return true;
    } catch (const host::Error&) {
        return false;
    }
}

TEST(Admission, TheBoundIsExactlyTheFewestBytesTheFilterLoadsFrom) {
    // Every form, narrow and byte-crossing widths, files from two bytes
    // under the bound to one above: the host admits exactly the files that
    // the filter loads.
    TempFolder folder;
    std::string path = folder.file("image");
    for (const auto& form : host::PNM_FORMATS) {
        for (int width : {1, 7, 8, 9, 17}) {
            for (int height : {1, 3}) {
                uint64_t bound = host::fewestPixelBytes(form, uint64_t(width), uint64_t(height));
                for (uint64_t length = bound < 2 ? 0 : bound - 2; length <= bound + 1; ++length) {
                    writeBytes(path, headerOf(form, width, height) + leanPixels(form, static_cast<size_t>(length)));
                    SCOPED_TRACE(std::string(form.magic) + " " + std::to_string(width) + " x " +
                                 std::to_string(height) + ", " + std::to_string(length) + " bytes");
                    EXPECT_EQ(filterLoads(path), length >= bound);
                    EXPECT_EQ(admitted(path), length >= bound);
                }
            }
        }
    }
}

TEST(Admission, TheBoundCountsFromWhereTheHeaderEnds) {
    // 9 x 2 P5: 18 bytes of pixel data; the header's length is the filter's.
    struct Case {
        const char* what;
        std::string header;
        size_t pixels;
        bool loads;
    };
    const Case cases[] = {
        {"a comment in the header", "P5\n# made by hand\n9 2\n255\n", 18, true},
        {"a comment in the middle of a number", "P5 9 2 2#x\n55\n", 18, true},
        {"CR LF: the LF is the first pixel byte", "P5\r\n9 2\r\n255\r\n", 17, true},
        {"CR LF, one byte short", "P5\r\n9 2\r\n255\r\n", 16, false},
        {"a header that ends at the end of the file", "P5 9 2 255", 0, false},
        {"height 0: nothing to read", "P5 9 0 255\n", 0, true},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = folder.file("image.pgm");
        writeBytes(path, c.header + std::string(c.pixels, '\x40'));
        EXPECT_EQ(filterLoads(path), c.loads);
        EXPECT_EQ(admitted(path), c.loads);
    }
}

TEST(Admission, RowsWithoutPixelsAreRefusedAndAnImageWithoutRowsIsNot) {
    TempFolder folder;
    struct Case {
        std::string bytes;
        bool admitted;
    };
    const Case cases[] = {
        {"P5 0 2147483647 255\n", false}, {"P1 0 1\n", false},          {"P6 0 3 255\n", false},
        {"P4 0 0\n", true},               {"P1 999999999 0\n", true},   {"P3 5 0 255\n", true},
    };
    for (const Case& c : cases) {
        std::string path = folder.file("image.pnm");
        writeBytes(path, c.bytes);
        EXPECT_EQ(admitted(path), c.admitted) << c.bytes;
    }
}

TEST(HeaderScan, ReadsTheNumbersAndTheLengthThatTheFilterReads) {
    // fltInfo leaves the file just behind the header, at its length.
    const std::string headers[] = {
        "P6 640 480 255\n",         "P6\r\n640 480\r\n255\r\n", "P5\n\n\n  3  2\t15 ",
        "P6#c\n12 34 255\n",        "P5 3#c\n2 2 255\n",         "P4 33 2\n",
        "P1 3 2 1 0 1",             "P2 3 2\xff" "255\xff",      "P5",
        "P3 4 4 255 # after\n",     "P2 4 4 0000000255\n",       "P5 3 2 25",
    };
    TempFolder folder;
    std::string path = folder.file("header");
    for (const std::string& header : headers) {
        SCOPED_TRACE(header);
        writeBytes(path, header);
        auto scanned = host::scanPnmHeader(header);
        ASSERT_TRUE(scanned);
        // A header that the end of the file cut short before its last
        // number is refused before its numbers count.
        if (scanned->cutShort()) {
            EXPECT_THROW(host::readInfo(plugin(), path), pnmhost::Error);
            continue;
        }
        host::ImageInfo info = host::readInfo(plugin(), path);
        EXPECT_EQ(scanned->width, uint64_t(info.width));
        EXPECT_EQ(scanned->height, uint64_t(info.height));
        EXPECT_EQ(int64_t(scanned->size), info.headerSize);
        EXPECT_EQ(host::formatByType(scanned->pnmType)->formatCode, info.fileFormat);
    }
    EXPECT_EQ(host::scanPnmHeader("P5 3 2 65535\n")->maxValue, 65535u);
    EXPECT_EQ(host::scanPnmHeader("P5 99999999999999999999 2 255\n")->width, host::NUMBER_CEILING);
    for (const char* notPnm : {"", "P", "P7 1 1\n", "p5 1 1 255\n", "P5 1 +1 255\n", "GIF89a"})
        EXPECT_FALSE(host::scanPnmHeader(notPnm)) << notPnm;
}

}  // namespace
