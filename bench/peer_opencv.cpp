// OpenCV: cv::imread and cv::imwrite on files, cv::imdecode and cv::imencode
// on memory, every form. It holds colour as blue, green, red and PBM as
// bytes of 0 or 255; the conversion into that layout for a save is made
// beforehand and not timed.
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <vector>

#include "bench/peers.h"

namespace peers {

namespace {

cv::Mat toMat(const bench::BenchImage& image) {
    const int bits = image.bitsPerPixel;
    cv::Mat mat(image.height, image.width, bits == 24 ? CV_8UC3 : CV_8UC1);
    for (int32_t y = 0; y < image.height; ++y) {
        const uint8_t* row = image.bitmap.data() + static_cast<size_t>(y) * image.stride;
        // Asks for each row's address, so the matrix's row step need not equal the image's stride.
        uint8_t* out = mat.ptr<uint8_t>(y);
        for (int32_t x = 0; x < image.width; ++x) {
            if (bits == 1) {
                // The leftmost pixel is the highest bit: x = 10 reads byte 1 shifted right by 5. A
                // set bit becomes 255, white.
                out[x] = (row[x / 8] >> (7 - x % 8) & 1) != 0 ? 255 : 0;
            } else if (bits == 8) {
                out[x] = row[x];
            } else {
                // Swaps red and blue: a pixel stored as 10, 20, 30 becomes 30, 20, 10.
                out[3 * x] = row[3 * x + 2];
                out[3 * x + 1] = row[3 * x + 1];
                out[3 * x + 2] = row[3 * x];
            }
        }
    }
    return mat;
}

class OpenCv final : public Peer {
public:
    std::string name() const override { return "OpenCV"; }
    bool loads(int, Medium) const override { return true; }
    bool saves(int, Medium) const override { return true; }

    double load(const bench::BenchImage& image, Medium medium, const std::string& path) override {
        const auto start = Clock::now();
        cv::Mat pixels;
        if (medium == Medium::File) {
            // Unchanged mode keeps the file's own channels, so gray images are not expanded to
            // colour.
            pixels = cv::imread(path, cv::IMREAD_UNCHANGED);
        } else {
            // A one-row matrix header over the existing bytes, so no copy enters the timing. Its
            // column count is an int, which limits the file size.
            const cv::Mat bytes(1, static_cast<int>(image.file.size()), CV_8UC1,
                                const_cast<uint8_t*>(image.file.data()));
            pixels = cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
        }
        const double seconds = secondsSince(start);
        // A failed decode gives an empty matrix, whose zero size does not match and so returns -1.
        return pixels.cols == image.width && pixels.rows == image.height ? seconds : -1;
    }

    void prepare(const bench::BenchImage& image, const std::string&) override { prepared_ = toMat(image); }

    // Writes the matrix left by the last prepare(); the image given here supplies only the form.
    double save(const bench::BenchImage& image, Medium medium, const std::string& path) override {
        // 1 selects the binary forms P4 to P6, 0 the plain forms P1 to P3.
        const std::vector<int> params{cv::IMWRITE_PXM_BINARY, image.pnmType >= 4 ? 1 : 0};
        // OpenCV picks its encoder by this extension, in memory as well as on disk. It is built
        // before the clock starts.
        const std::string extension = extensionOf(image.pnmType);
        const auto start = Clock::now();
        bool good = false;
        std::vector<uchar> bytes;
        if (medium == Medium::File)
            good = cv::imwrite(path + extension, prepared_, params);
        else
            good = cv::imencode(extension, prepared_, bytes, params);
        const double seconds = secondsSince(start);
        return good ? seconds : -1;
    }

    void release() override { prepared_.release(); }

private:
    cv::Mat prepared_;
};

}  // namespace

std::unique_ptr<Peer> makeOpenCv() {
    return std::make_unique<OpenCv>();
}

}  // namespace peers
