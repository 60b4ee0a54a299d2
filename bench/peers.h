// Other PNM readers and writers, timed in the same process and the same
// rounds as the module: stb_image, OpenCV, Netpbm's library, and Pillow in
// a Python process that times itself. Each is built only where its package
// is found; its factory then returns it, otherwise nothing.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "bench/bench_images.h"

namespace peers {

enum class Medium { File, Memory };

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One peer. A load reads the image's file (from `path`, or its bytes in
// memory) into the peer's own pixels; a save writes the image, which
// prepare() converted into the peer's own pixels beforehand, as a file at
// `path` (the form's usual extension added where the peer chooses the
// form by it) or into memory. Each returns the seconds of the call alone,
// without freeing what it made, or a negative value when it failed.
class Peer {
public:
    virtual ~Peer() = default;
    virtual std::string name() const = 0;
    virtual bool loads(int pnmType, Medium medium) const = 0;
    virtual bool saves(int pnmType, Medium medium) const = 0;
    virtual double load(const bench::BenchImage& image, Medium medium, const std::string& path) = 0;
    virtual void prepare(const bench::BenchImage& image, const std::string& path) = 0;
    virtual double save(const bench::BenchImage& image, Medium medium, const std::string& path) = 0;
    virtual void release() = 0;  // drops what prepare() made
};

std::unique_ptr<Peer> makeStbImage();
std::unique_ptr<Peer> makeOpenCv();
std::unique_ptr<Peer> makeNetpbm();
// Runs `python3 script` (PEERS_PYTHON names another Python); nothing when
// Python or Pillow is missing.
std::unique_ptr<Peer> makePillow(const std::string& script);

// ".pbm", ".pgm" or ".ppm".
std::string extensionOf(int pnmType);

}  // namespace peers
