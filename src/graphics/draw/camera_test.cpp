/*
 * Checks the camera's mappings, tile range and easing against values worked out by hand.
 */
#include "graphics/draw/camera.h"

#include <gtest/gtest.h>

namespace zelko::draw {
namespace {

TEST(Camera, Mapping) {
    // The odd width matters: 321 / 2 gives a centre of 160, which the expectations below rely on.
    Camera cam{.X = 10, .Y = 5, .Zoom = 16, .ScreenW = 321, .ScreenH = 200};
    EXPECT_EQ(cam.WorldToScreen(10, 5), (Point{160, 100}));
    EXPECT_EQ(cam.WorldToScreen(9.99, 5.5), (Point{160, 108}));  // −0.16 truncates to 0
    EXPECT_EQ(cam.TileScreenPos(12, 3), (Point{192, 68}));
    EXPECT_EQ(cam.ScreenToWorld(160, 100), (std::pair{10.0, 5.0}));
    EXPECT_EQ(cam.ScreenToWorld(0, 0), (std::pair{0.0, -1.25}));
    // hw = 160/16 = 10, hh = 100/16 = 6.25.
    EXPECT_EQ(cam.VisibleTileRange(100, 100), (TileRange{0, 0, 21, 12}));
    // The ends are inclusive, so a 15 × 8 world cuts them to 14 and 7.
    EXPECT_EQ(cam.VisibleTileRange(15, 8), (TileRange{0, 0, 14, 7}));
    cam.X = 50;
    EXPECT_EQ(cam.VisibleTileRange(100, 100), (TileRange{39, 0, 61, 12}));
    // Both saturate: x is clamped again after adding 160, while y is the smallest int plus 100.
    EXPECT_EQ(cam.WorldToScreen(1e300, -1e300), (Point{2147483647, -2147483548}));
    cam.Follow(60, 25, 0.25);
    EXPECT_EQ(cam.X, 52.5);
    EXPECT_EQ(cam.Y, 10);
}

}  // namespace
}  // namespace zelko::draw
