// stb_image: decodes P5 and P6 (it has no PBM and no plain forms) from a
// file or from memory; it writes no PNM.
#include <stb/stb_image.h>

#include "bench/peers.h"

namespace peers {

namespace {

class StbImage final : public Peer {
public:
    std::string name() const override { return "stb_image"; }
    // Callers should ask this before load(), which does not check the form itself.
    bool loads(int pnmType, Medium) const override { return pnmType == 5 || pnmType == 6; }
    bool saves(int, Medium) const override { return false; }

    double load(const bench::BenchImage& image, Medium medium, const std::string& path) override {
        int width = 0;
        int height = 0;
        int channels = 0;
        const auto start = Clock::now();
        // The final 0 asks for the file's own channel count, so no conversion is timed: P5 stays
        // at one channel and P6 at three.
        stbi_uc* pixels = medium == Medium::File
                              ? stbi_load(path.c_str(), &width, &height, &channels, 0)
                              : stbi_load_from_memory(image.file.data(), static_cast<int>(image.file.size()),
                                                      &width, &height, &channels, 0);
        const double seconds = secondsSince(start);
        // Null pixels mean a failed decode; a wrong size counts as a failure too.
        const bool good = pixels != nullptr && width == image.width && height == image.height;
        // Runs on failure as well, since freeing null does nothing, and stays outside the measured
        // time.
        stbi_image_free(pixels);
        return good ? seconds : -1;
    }

    void prepare(const bench::BenchImage&, const std::string&) override {}
    // Negative means failure, in line with saves(), which refuses every form.
    double save(const bench::BenchImage&, Medium, const std::string&) override { return -1; }
    void release() override {}
};

}  // namespace

std::unique_ptr<Peer> makeStbImage() {
    return std::make_unique<StbImage>();
}

}  // namespace peers
