// Netpbm's library on a FILE* (fopen for files, fmemopen and open_memstream
// for memory): the whole-image calls of PGM and PPM, whose samples are
// unsigned ints, and the packed row calls of PBM, its fastest form.
#include <netpbm/pam.h>

#include <stdio.h>
#include <stdlib.h>

#include "bench/peers.h"

namespace peers {

namespace {

// The memory stream reads the image's own bytes without a prior copy. The cast only satisfies
// fmemopen's signature, as mode "rb" does not write.
FILE* openForRead(const bench::BenchImage& image, Medium medium, const std::string& path) {
    if (medium == Medium::File) return fopen(path.c_str(), "rb");
    return fmemopen(const_cast<uint8_t*>(image.file.data()), image.file.size(), "rb");
}

// Holds the image to save in one of three arrays, chosen by its depth. prepare() fills it, save()
// only reads it, and release() frees it.
class Netpbm final : public Peer {
public:
    // The library needs this before its other calls; the name is the one it puts in its messages.
    Netpbm() { pm_init("pnmfilter_bench_peers", 0); }
    ~Netpbm() override { release(); }

    std::string name() const override { return "Netpbm"; }
    bool loads(int, Medium) const override { return true; }
    bool saves(int, Medium) const override { return true; }

    double load(const bench::BenchImage& image, Medium medium, const std::string& path) override {
        int cols = 0;
        int rows = 0;
        // Opening and closing the stream count towards the time, as does allocating the pixels.
        const auto start = Clock::now();
        FILE* file = openForRead(image, medium, path);
        if (file == nullptr) return -1;
        void** pixels = nullptr;
        if (image.bitsPerPixel == 1) {
            int format = 0;
            // The format read from the header tells the row reader whether plain or packed digits
            // follow, so P1 and P4 share this path.
            pbm_readpbminit(file, &cols, &rows, &format);
            unsigned char** packed = pbm_allocarray_packed(cols, rows);
            for (int y = 0; y < rows; ++y) pbm_readpbmrow_packed(file, packed[y], cols, format);
            pixels = reinterpret_cast<void**>(packed);
        } else if (image.bitsPerPixel == 8) {
            gray maxval = 0;
            pixels = reinterpret_cast<void**>(pgm_readpgm(file, &cols, &rows, &maxval));
        } else {
            pixval maxval = 0;
            pixels = reinterpret_cast<void**>(ppm_readppm(file, &cols, &rows, &maxval));
        }
        fclose(file);
        const double seconds = secondsSince(start);
        // After the clock has stopped, so freeing is not timed. The three kinds of array share
        // this one call through the casts.
        pm_freearray(reinterpret_cast<char**>(pixels), rows);
        return cols == image.width && rows == image.height ? seconds : -1;
    }

    void prepare(const bench::BenchImage& image, const std::string&) override {
        // Must come before rows_ changes, because the old array is freed with the old row count.
        release();
        rows_ = image.height;
        for (int32_t y = 0; y < image.height; ++y) {
            const uint8_t* row = image.bitmap.data() + static_cast<size_t>(y) * image.stride;
            if (image.bitsPerPixel == 1) {
                // Allocated on the first row only; release() has just set the pointer to null.
                if (packed_ == nullptr) packed_ = pbm_allocarray_packed(image.width, image.height);
                // PBM uses 1 for black while the bitmap uses 1 for white, so each byte is
                // inverted: 0xF0 becomes 0x0F. A width of 10 takes 2 bytes.
                for (int32_t i = 0; i < (image.width + 7) / 8; ++i) packed_[y][i] = static_cast<unsigned char>(~row[i]);
            } else if (image.bitsPerPixel == 8) {
                if (grays_ == nullptr) grays_ = pgm_allocarray(image.width, image.height);
                // Each byte widens to a full gray sample, which is why this conversion is kept out
                // of the timed save.
                for (int32_t x = 0; x < image.width; ++x) grays_[y][x] = row[x];
            } else {
                if (pixels_ == nullptr) pixels_ = ppm_allocarray(image.width, image.height);
                for (int32_t x = 0; x < image.width; ++x)
                    PPM_ASSIGN(pixels_[y][x], row[3 * x], row[3 * x + 1], row[3 * x + 2]);
            }
        }
    }

    // Needs a prepare() of the same image first: the array read here is picked by the image's
    // depth.
    double save(const bench::BenchImage& image, Medium medium, const std::string& path) override {
        const int plain = image.pnmType <= 3 ? 1 : 0;
        char* buffer = nullptr;
        size_t size = 0;
        const auto start = Clock::now();
        FILE* file = medium == Medium::File ? fopen(path.c_str(), "wb") : open_memstream(&buffer, &size);
        if (file == nullptr) return -1;
        if (image.bitsPerPixel == 1) {
            pbm_writepbminit(file, image.width, image.height, plain);
            for (int32_t y = 0; y < image.height; ++y) pbm_writepbmrow_packed(file, packed_[y], image.width, plain);
        } else if (image.bitsPerPixel == 8) {
            pgm_writepgm(file, grays_, image.width, image.height, 255, plain);
        } else {
            ppm_writeppm(file, pixels_, image.width, image.height, 255, plain);
        }
        // Closing flushes buffered output, so it belongs inside the timing and its result can
        // reveal a late write error. For a memory stream it also makes the final buffer pointer
        // valid.
        const bool good = fclose(file) == 0;
        const double seconds = secondsSince(start);
        // The memory stream's buffer is the caller's to free; for a file it is still null, which
        // free() ignores.
        free(buffer);
        return good ? seconds : -1;
    }

    // Can be called repeatedly, since freed pointers become null; prepare() and the destructor
    // both rely on this.
    void release() override {
        if (packed_ != nullptr) pbm_freearray_packed(packed_, rows_);
        if (grays_ != nullptr) pgm_freearray(grays_, rows_);
        if (pixels_ != nullptr) ppm_freearray(pixels_, rows_);
        packed_ = nullptr;
        grays_ = nullptr;
        pixels_ = nullptr;
    }

private:
    int rows_ = 0;
    unsigned char** packed_ = nullptr;
    gray** grays_ = nullptr;
    pixel** pixels_ = nullptr;
};

}  // namespace

std::unique_ptr<Peer> makeNetpbm() {
    return std::make_unique<Netpbm>();
}

}  // namespace peers
