#pragma once

// Test helpers for surfaces: pixel maps drawn as text, one character a pixel, so that an
// expected picture reads as the picture.

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "graphics/draw/surface.h"

namespace zelko::draw::testing {

struct ColorLess {
    bool operator()(const Color& a, const Color& b) const {
        return std::tie(a.R, a.G, a.B, a.A) < std::tie(b.R, b.G, b.B, b.A);
    }
};
using Legend = std::map<Color, char, ColorLess>;

// One string a row; a colour missing from the legend shows as '?'.
inline std::vector<std::string> Picture(const Surface& s, const Legend& legend) {
    std::vector<std::string> rows;
    for (int y = 0; y < s.H; ++y) {
        std::string row;
        for (int x = 0; x < s.W; ++x) {
            auto it = legend.find(s.At(x, y));
            row += it == legend.end() ? '?' : it->second;
        }
        rows.push_back(row);
    }
    return rows;
}

// One channel (0 R, 1 G, 2 B, 3 A) as rows of numbers.
inline std::vector<std::vector<int>> Channel(const Surface& s, int ch) {
    std::vector<std::vector<int>> rows(static_cast<size_t>(s.H));
    for (int y = 0; y < s.H; ++y) {
        for (int x = 0; x < s.W; ++x) {
            const Color c = s.At(x, y);
            const uint8_t v[4] = {c.R, c.G, c.B, c.A};
            rows[static_cast<size_t>(y)].push_back(v[ch]);
        }
    }
    return rows;
}

// A surface of varied colours and alphas, the same for the same seed.
inline Surface Noise(int w, int h, uint32_t seed) {
    Surface s(w, h);
    for (Color& c : s.Pix()) {
        auto next = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            return static_cast<uint8_t>(seed >> 24);
        };
        // About one alpha in six is 0 and one in six 255: the two ends the blend treats
        // apart.
        const uint8_t a = next();
        c = Color{next(), next(), next(), a < 43 ? uint8_t{0} : a > 212 ? uint8_t{255} : a};
    }
    return s;
}

}  // namespace zelko::draw::testing

// Colours print as (R, G, B, A) in failures.
namespace zelko::draw {
inline void PrintTo(const Color& c, std::ostream* os) {
    *os << "(" << int{c.R} << ", " << int{c.G} << ", " << int{c.B} << ", " << int{c.A} << ")";
}
}  // namespace zelko::draw
