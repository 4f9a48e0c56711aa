#include "graphics/draw/light.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "graphics/draw/draw_testing.h"

namespace zelko::draw {
namespace {

using testing::Channel;
using Grid = std::vector<std::vector<int>>;

constexpr Color kAmbient{20, 20, 20, 255};

TEST(LightMap, AddLight) {
    LightMap m = NewLightMap(5, 4, kAmbient);
    EXPECT_EQ(m.Pix(), std::vector<Color>(20, kAmbient));
    m.AddLight(2, 2, 0, {255, 255, 255, 255});  // radius 0: nothing
    EXPECT_EQ(m.Pix(), std::vector<Color>(20, kAmbient));

    m.AddLight(2, 2, 2, {200, 0, 0, 0});  // only R, G, B count
    // d² = 0, 1, 2 below 4: t = 1, 0.75, 0.5, so R = 200, 155, 110; G and B would fall
    // below the ambient 20 and keep it.
    EXPECT_EQ(Channel(m, 0), (Grid{{20, 20, 20, 20, 20},
                                   {20, 110, 155, 110, 20},
                                   {20, 155, 200, 155, 20},
                                   {20, 110, 155, 110, 20}}));
    EXPECT_EQ(Channel(m, 1), (Grid(4, std::vector<int>(5, 20))));
    // A second light overlapping: the per-channel maximum, never the sum.
    m.AddLight(3, 2, 1, {100, 90, 0, 0});
    EXPECT_EQ(m.At(3, 2), (Color{155, 90, 20, 255}));
    EXPECT_EQ(m.At(2, 2), (Color{200, 20, 20, 255}));
    // Cut by the edges.
    m.AddLight(0, 0, 1, {255, 255, 255, 0});
    EXPECT_EQ(m.At(0, 0), (Color{255, 255, 255, 255}));
}

TEST(LightMap, AddLightRow) {
    LightMap m(4, 2, kAmbient);
    m.AddLightRow(0, 2, 1);   // x0 > x1: nothing
    m.AddLightRow(-1, 0, 3);  // off the map
    m.AddLightRow(2, 0, 3);
    EXPECT_EQ(m.Pix(), std::vector<Color>(8, kAmbient));
    m.AddLightRow(1, -5, 1);
    EXPECT_EQ(Channel(m, 0), (Grid{{20, 20, 20, 20}, {255, 255, 20, 20}}));
}

TEST(LightMap, ApplyDarkensByTheAmbient) {
    LightMap m(2, 1, {128, 64, 255, 0});
    m.AddLightRow(0, 1, 1);
    m.Reset();  // the light is gone again
    Surface scene(3, 1);
    scene.Fill({200, 100, 50, 77});
    m.Apply(scene);
    EXPECT_THAT(scene.Pix(), ::testing::ElementsAre(Color{100, 25, 50, 77}, Color{100, 25, 50, 77},
                                                    Color{200, 100, 50, 77}));
    m.AddLightRow(0, 0, 0);
    Surface lit(1, 1);
    lit.Fill({200, 100, 50, 77});
    m.Apply(lit);
    EXPECT_EQ(lit.At(0, 0), (Color{200, 100, 50, 77}));
}

}  // namespace
}  // namespace zelko::draw
