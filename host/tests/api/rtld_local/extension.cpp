// SPDX-License-Identifier: MIT
// A shared object such as a language runtime's extension: it links
// libpnmhost.so and loads an image through it. Returns 0 when the image
// loads with the size and pixels of the file, and says why not otherwise.
#include <cstdio>
#include <exception>

#include "pnmhost/pnmhost.h"

extern "C" __attribute__((visibility("default"))) int loadThroughLibrary(const char* module, const char* file) {
    try {
        pnmhost::Host host(module);
        pnmhost::Image image = host.load(pnmhost::Source::file(file));
        if (image.width() != 3 || image.height() != 2 || image.row(1)[2] != 6) {
            std::fprintf(stderr, "extension: %s loaded wrong: %d x %d\n", file, image.width(), image.height());
            return 1;
        }
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "extension: %s\n", error.what());
        return 1;
    }
}
