// Draws the icon set into a folder as 32×32 8-bit RGB PNG files: each a solid background
// with the application's first character in white, the 8×8 bitmap font at triple scale with
// its top-left corner at (4, 4). Run at build time; the files are then embedded.
//
// usage: make_icons <folder>
#include <png.h>

#include <cstdio>
#include <string>
#include <vector>

#include "graphics/font/font.h"
#include "graphics/framebuffer/framebuffer.h"

namespace {

using zelko::framebuffer::RGB;

struct icon {
    const char* name;
    zelko::framebuffer::Color background;
    const char* character;
};

constexpr icon kIcons[] = {
    {"2048", RGB(0xf2, 0x9b, 0x4f), "2"},     {"About", RGB(0x9b, 0x6b, 0xff), "A"},
    {"Caro", RGB(0x8b, 0x5a, 0x2b), "C"},     {"Clock", RGB(0x3c, 0xb8, 0xc4), "C"},
    {"Counter", RGB(0xd9, 0x9a, 0x2b), "C"},  {"Fractal", RGB(0x8a, 0x5a, 0xd0), "F"},
    {"Shapes", RGB(0xff, 0x6b, 0x6b), "S"},   {"Snake", RGB(0x4f, 0xcf, 0x6b), "S"},
    {"Store", RGB(0x4f, 0x9d, 0xff), "S"},    {"System", RGB(0x6b, 0x7b, 0x8b), "S"},
    {"Terminal", RGB(0x3c, 0xc4, 0x7a), "T"}, {"Video", RGB(0xe0, 0x5a, 0x7a), "V"},
};

constexpr int kSide = 32;

bool writeIcon(const std::string& dir, const icon& ic) {
    auto fb = zelko::framebuffer::FB::NewOffscreen(kSide, kSide);
    fb->Clear(ic.background);
    zelko::font::DrawText(*fb, 4, 4, ic.character, RGB(0xff, 0xff, 0xff), 3);
    const zelko::image::RGBA img = fb->ToRGBA();
    std::vector<uint8_t> rgb;
    rgb.reserve(kSide * kSide * 3);
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            const uint8_t* p = img.At(x, y);
            rgb.insert(rgb.end(), {p[0], p[1], p[2]});
        }
    }
    png_image im{};
    im.version = PNG_IMAGE_VERSION;
    im.width = kSide;
    im.height = kSide;
    im.format = PNG_FORMAT_RGB;
    const std::string path = dir + "/" + ic.name + ".png";
    if (!png_image_write_to_file(&im, path.c_str(), 0, rgb.data(), kSide * 3, nullptr)) {
        std::fprintf(stderr, "make_icons: %s: %s\n", path.c_str(), im.message);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_icons <folder>\n");
        return 2;
    }
    for (const icon& ic : kIcons) {
        if (!writeIcon(argv[1], ic)) return 1;
    }
    return 0;
}
