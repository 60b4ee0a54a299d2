/*
 * Paints the demo picture one pixel at a time: makeDemoImage walks the rows, asks demoPixel for a
 * colour and stores it as three bytes, red first. demoPixel chooses the pattern by y, then works
 * out the colour from the position, calling hue for the top band.
 */
#include "demo_image.h"

namespace pnmkit {

namespace {

// Fully saturated hue, 0 to 1535 in six sectors of 256, scaled by value/255.
pnmhost::Rgb hue(int32_t angle, int32_t value) {
    // Angle 300 gives sector 1, rise 44 and fall 211: red 211, green 255, blue 0 before scaling.
    int32_t sector = angle / 256, rise = angle % 256, fall = 255 - rise;
    int32_t r = 0, g = 0, b = 0;
    switch (sector) {
    case 0: r = 255, g = rise; break;
    case 1: r = fall, g = 255; break;
    case 2: g = 255, b = rise; break;
    case 3: g = fall, b = 255; break;
    case 4: r = rise, b = 255; break;
    default: r = 255, b = fall; break;
    }
    auto scale = [value](int32_t c) { return static_cast<uint8_t>(c * value / 255); };
    return {scale(r), scale(g), scale(b)};
}

pnmhost::Rgb demoPixel(int32_t x, int32_t y) {
    constexpr int32_t band = DEMO_HEIGHT / 3;
    if (y < band) return hue(x * 1535 / (DEMO_WIDTH - 1), 255 - y * 128 / band);
    if (y < 2 * band) {
        auto level = static_cast<uint8_t>(x * 255 / (DEMO_WIDTH - 1));
        return {level, level, level};
    }
    // Rows 37 to 40 also lie below the ramp, so this test has to come before the bars.
    if (y >= DEMO_HEIGHT - 4) return ((x / 2 + y / 2) % 2 == 0) ? pnmhost::Rgb{255, 255, 255} : pnmhost::Rgb{0, 0, 0};
    static constexpr pnmhost::Rgb bars[] = {{255, 0, 0}, {255, 255, 0}, {0, 255, 0},
                                         {0, 255, 255}, {0, 0, 255}, {255, 0, 255}};
    // Column 60 gives 360 / 61 = 5, the last bar.
    return bars[x * 6 / DEMO_WIDTH];
}

}  // namespace

pnmhost::Image makeDemoImage() {
    pnmhost::Image image(DEMO_WIDTH, DEMO_HEIGHT, 24);
    for (int32_t y = 0; y < DEMO_HEIGHT; ++y) {
        auto row = image.row(y);
        for (int32_t x = 0; x < DEMO_WIDTH; ++x) {
            pnmhost::Rgb colour = demoPixel(x, y);
            auto at = static_cast<size_t>(3 * x);
            row[at] = colour.red;
            row[at + 1] = colour.green;
            row[at + 2] = colour.blue;
        }
    }
    return image;
}

}  // namespace pnmkit
