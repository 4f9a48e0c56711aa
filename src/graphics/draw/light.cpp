/*
 * Keeps a surface of light colours that starts as ambient, is brightened by lights and is then
 * combined with a picture by Apply. Lights merge by the larger channel value instead of adding up,
 * so their order does not matter and overlaps cannot overflow a byte. Reset drops the lights of
 * the previous round.
 */
#include "graphics/draw/light.h"

#include <algorithm>
#include <cstdint>

#include "graphics/draw/internal/pixel.h"

namespace zelko::draw {

LightMap::LightMap(int w, int h, Color amb) : Surface(w, h), ambient(amb) {
    Reset();
}

void LightMap::Reset() {
    Fill(ambient);
}

void LightMap::AddLight(int cx, int cy, int radius, Color c) {
    // The box is computed in 64 bits and cut to the map, so a centre may lie outside it.
    const int x0 = static_cast<int>(std::max<int64_t>(int64_t{cx} - radius, 0));
    const int x1 = static_cast<int>(std::min<int64_t>(int64_t{cx} + radius, W - 1));
    const int y0 = static_cast<int>(std::max<int64_t>(int64_t{cy} - radius, 0));
    const int y1 = static_cast<int>(std::min<int64_t>(int64_t{cy} + radius, H - 1));
    const double r2 = double(radius) * double(radius);
    auto light = [](uint8_t amb, uint8_t to, double t) {
        return static_cast<uint8_t>(amb + (double(to) - amb) * t);
    };
    for (int y = y0; y <= y1; ++y) {
        Color* p = Row(y);
        const double dy = double(y) - cy;
        for (int x = x0; x <= x1; ++x) {
            const double dx = double(x) - cx;
            const double d2 = dx * dx + dy * dy;
            if (!(d2 < r2)) {
                continue;
            }
            // Falls off with the squared distance: at 5 of radius 10, t = 0.75, taking ambient 40
            // towards 200 to 160.
            const double t = 1 - d2 / r2;
            p[x].R = std::max(p[x].R, light(ambient.R, c.R, t));
            p[x].G = std::max(p[x].G, light(ambient.G, c.G, t));
            p[x].B = std::max(p[x].B, light(ambient.B, c.B, t));
            p[x].A = 255;
        }
    }
}

void LightMap::AddLightRow(int y, int x0, int x1) {
    if (y < 0 || y >= H) {
        return;
    }
    x0 = std::max(x0, 0);
    x1 = std::min(x1, W - 1);
    // Both ends are inclusive; a span off the map would otherwise hand std::fill a reversed range.
    if (x0 <= x1) {
        std::fill(Row(y) + x0, Row(y) + x1 + 1, Color{255, 255, 255, 255});
    }
}

void LightMap::Apply(Surface& dst) const {
    dst.BlitMul(*this, 0, 0);
}

}  // namespace zelko::draw
