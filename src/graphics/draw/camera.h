#pragma once

// The 2-D camera of tile worlds: which world position the screen centre shows, at how many
// pixels per world unit.

#include <utility>

#include "graphics/draw/surface.h"

namespace zelko::draw {

// An inclusive range of tiles.
struct TileRange {
    int X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;
    bool operator==(const TileRange&) const = default;
};

struct Camera {
    double X = 0, Y = 0;  // the world position at the screen centre
    double Zoom = 1;      // pixels per world unit
    int ScreenW = 0, ScreenH = 0;

    Point WorldToScreen(double wx, double wy) const;
    // The screen position of the tile's top-left corner.
    Point TileScreenPos(int tx, int ty) const;
    std::pair<double, double> ScreenToWorld(int sx, int sy) const;
    // The tiles on screen, with a margin of one, within a world of w × h tiles.
    TileRange VisibleTileRange(int w, int h) const;
    // Moves a fraction k of the way towards (tx, ty).
    void Follow(double tx, double ty, double k);
};

}  // namespace zelko::draw
