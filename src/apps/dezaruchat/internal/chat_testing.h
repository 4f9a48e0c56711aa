#pragma once

// Tests only: whether a painted picture shows a text exactly where the window puts it.

#include <cstdint>
#include <functional>
#include <string_view>

#include "base/utf8.h"
#include "desktop/wm/canvas_testing.h"

namespace zelko::dezaruchat::internal {

// A picture's pixel as an opaque 0xffRRGGBB colour.
using PixelFn = std::function<uint32_t(int x, int y)>;

// Whether the picture shows exactly `text` at (x, y) in colour c in the 8 × 8 font: every cell
// inked where the font inks it and nowhere else, and the cell after it left blank.
inline bool TextAt(const PixelFn& at, int x, int y, std::string_view text, uint32_t c) {
    const int cells = static_cast<int>(base::utf8::RuneCount(text)) + 1;
    wm::testing::ShotScreen ref(8 * cells, 8);
    auto rc = ref.canvas();
    rc.Fill(0xff000000);
    rc.Text(0, 0, text, 0xffffffff, 1);
    ref.shot();
    for (int yy = 0; yy < 8; yy++) {
        for (int xx = 0; xx < 8 * cells; xx++) {
            if ((ref.at(xx, yy) == 0xffffffff) != (at(x + xx, y + yy) == c)) return false;
        }
    }
    return true;
}

}  // namespace zelko::dezaruchat::internal
