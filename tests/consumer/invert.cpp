// SPDX-License-Identifier: MIT
// Inverts a PNM image through libpnmhost: invert IN OUT
#include <cstdio>
#include <string>

#include <pnmhost/pnmhost.h>

// Exits 2 on a wrong argument count, 1 on a pnmhost::Error and 0 once the output is saved.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: invert IN OUT\n");
        return 2;
    }
    try {
        pnmhost::Host host = pnmhost::Host::withDefaultModule();
        pnmhost::Image image = host.load(pnmhost::Source::file(argv[1]));
        bool bilevel = image.bitsPerPixel() == 1;  // 8 pixels a byte
        // Grey and colour samples are mirrored within the image's own range: with a maximum of
        // 100, 30 becomes 70. A bilevel byte holds eight pixels, so its bits are flipped instead.
        for (int32_t y = 0; y < image.height(); ++y)
            for (uint8_t& sample : image.row(y))
                sample = static_cast<uint8_t>(bilevel ? ~sample : image.maxValue() - sample);
        // An image that carries no form is saved as P6.
        pnmhost::Form form = image.form().value_or(pnmhost::Form::P6);
        pnmhost::Saved saved = host.save(image, form, pnmhost::Target::file(argv[2]));
        std::printf("%s: %d x %d, %lld bytes of %s\n", argv[2], image.width(), image.height(),
                    static_cast<long long>(saved.size), std::string(pnmhost::magic(form)).c_str());
        return 0;
    } catch (const pnmhost::Error& error) {
        std::fprintf(stderr, "invert: %s\n", error.what());
        return 1;
    }
}
