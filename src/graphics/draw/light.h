#pragma once

// The light map of games and demos: a surface holding the ambient colour where nothing is
// lit, that lights are painted into each frame and that is then multiplied onto the
// finished scene. Reused from frame to frame (Reset), never reallocated.

#include "graphics/draw/surface.h"

namespace zelko::draw {

class LightMap : public Surface {
  public:
    LightMap() = default;
    // A w × h map filled with the ambient colour.
    LightMap(int w, int h, Color ambient);

    Color ambient;

    void Reset();
    // A round light of c's R, G, B fading to the ambient colour at the radius; each channel
    // keeps the larger of its value and the light's, so lights never add up.
    void AddLight(int cx, int cy, int radius, Color c);
    // Full white on row y from x0 to x1 inclusive.
    void AddLightRow(int y, int x0, int x1);
    // Multiplies dst by the map (BlitMul at 0, 0).
    void Apply(Surface& dst) const;
};

inline LightMap NewLightMap(int w, int h, Color ambient) {
    return LightMap(w, h, ambient);
}

}  // namespace zelko::draw
