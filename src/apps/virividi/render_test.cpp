#include <memory>
#include <string>

#include "apps/kivsave/kivsave_testing.h"
#include "apps/virividi/internal/craft.h"
#include "apps/virividi/internal/craft_testing.h"
#include "desktop/wm/canvas_testing.h"
#include "graphics/draw/surface.h"
#include "gtest/gtest.h"

namespace zelko::virividi::internal {
namespace {

using kivsave::testing::TempDir;
using testing::FakeClock;
using testing::NewApp;
using wm::testing::Screen;

constexpr uint32_t fb(uint8_t r, uint8_t g, uint8_t b) {
    return 0xff000000u | uint32_t{r} << 16 | uint32_t{g} << 8 | b;
}
uint32_t fb(draw::Color c) {
    return fb(c.R, c.G, c.B);
}

// The content area of the 820 × 480 window: a world area of 818 × 417 over the band.
constexpr int kW = 818, kH = 453, kSceneH = kH - 36;

// A world of air over bedrock, the camera at (100, 50) (block (100, 50) at pixel (410, 222)),
// the player far off to the right.
class RenderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (int x = 0; x < kWorldW; x++) {
            for (int y = 0; y < kWorldH; y++) app->set(x, y, y == kWorldH - 1 ? Bedrock : Air);
        }
        app->cam.X = 100;
        app->cam.Y = 50;
        app->px = 200;
        app->py = 50;
    }
    void render() { app->render(screen.canvas); }

    TempDir dir;
    FakeClock clock;
    std::unique_ptr<craftApp> app = NewApp(clock, dir.path());
    Screen screen{kW, kH};
};

TEST_F(RenderTest, SkyAndOpenView) {
    // A block whose column is open down to the band: the whole view is lit by the sky, so
    // the light pass is skipped and the block keeps its colours.
    app->set(100, 66, Dirt);  // rows 414 to 425, cut at 417
    render();
    EXPECT_EQ(screen.At(5, 0), fb(74, 142, 216));
    const draw::Color mid = draw::LerpColor({74, 142, 216, 255}, {136, 187, 238, 255}, 200.0 / 417);
    EXPECT_EQ(screen.At(5, 200), fb(mid));
    EXPECT_EQ(screen.At(410, 414), fb(colorsOf(Dirt).fill));
    EXPECT_EQ(screen.At(420, 414), fb(colorsOf(Dirt).shade));
}

TEST_F(RenderTest, CellsAndTheLightPass) {
    app->set(100, 50, Grass);
    app->set(100, 52, Dirt);   // under the grass: out of the sky's reach
    app->set(101, 50, Stone);  // beside it
    render();
    const blockColors grass = colorsOf(Grass), dirt = colorsOf(Dirt);
    // The grass block, lit by the sky down to its own bottom row: top two rows light green,
    // fill, shade on the right two columns and the bottom two rows.
    EXPECT_EQ(screen.At(410, 222), fb(118, 208, 85));
    EXPECT_EQ(screen.At(415, 223), fb(118, 208, 85));
    EXPECT_EQ(screen.At(415, 224), fb(grass.fill));
    EXPECT_EQ(screen.At(420, 228), fb(grass.shade));
    EXPECT_EQ(screen.At(421, 228), fb(grass.shade));
    EXPECT_EQ(screen.At(415, 232), fb(grass.shade));
    EXPECT_EQ(screen.At(415, 233), fb(grass.shade));
    // The dirt block two rows down is in the dark: its colour times the ambient light.
    auto dim = [](draw::Color c) {
        return fb(uint8_t(c.R * 30 / 255), uint8_t(c.G * 30 / 255), uint8_t(c.B * 50 / 255));
    };
    EXPECT_EQ(screen.At(415, 250), dim(dirt.fill));
    // The sky shows through the air between them (transparent scene pixels).
    const draw::Color sky = draw::LerpColor({74, 142, 216, 255}, {136, 187, 238, 255}, 240.0 / 417);
    EXPECT_EQ(screen.At(415, 240), fb(sky));
    EXPECT_EQ(screen.At(425, 225), fb(colorsOf(Stone).fill));
}

TEST_F(RenderTest, Player) {
    app->px = 100;
    app->py = 49.5;
    render();
    // At (410, 216), 9 × 22: skin, shirt, trousers, and two eyes; the view is open to the sky,
    // so nothing is dimmed.
    EXPECT_EQ(screen.At(410, 216), fb(245, 201, 148));
    EXPECT_EQ(screen.At(418, 222), fb(245, 201, 148));
    EXPECT_EQ(screen.At(411, 218), fb(32, 32, 96));
    EXPECT_EQ(screen.At(412, 219), fb(32, 32, 96));
    EXPECT_EQ(screen.At(416, 219), fb(32, 32, 96));
    EXPECT_EQ(screen.At(417, 218), fb(32, 32, 96));
    EXPECT_EQ(screen.At(414, 218), fb(245, 201, 148));
    EXPECT_EQ(screen.At(414, 223), fb(58, 122, 216));
    EXPECT_EQ(screen.At(414, 229), fb(58, 122, 216));
    EXPECT_EQ(screen.At(414, 230), fb(42, 64, 128));
    EXPECT_EQ(screen.At(418, 237), fb(42, 64, 128));
    EXPECT_NE(screen.At(419, 230), fb(42, 64, 128));
    EXPECT_NE(screen.At(414, 238), fb(42, 64, 128));
}

TEST_F(RenderTest, PlayerLampLightsTheDark) {
    // Roofs over two columns: below them only the player's lamp shines.
    app->set(100, 48, Stone);
    app->set(110, 48, Stone);
    app->set(100, 53, Dirt);  // under the player
    app->set(110, 53, Dirt);  // beyond the lamp's reach
    app->px = 100;
    app->py = 49.5;
    render();
    const draw::Color dirt = colorsOf(Dirt).fill;
    EXPECT_EQ(screen.At(534, 262), fb(uint8_t(dirt.R * 30 / 255), uint8_t(dirt.G * 30 / 255),
                                      uint8_t(dirt.B * 50 / 255)));
    const uint32_t lit = screen.At(414, 260);
    EXPECT_GT((lit >> 16) & 0xff, dirt.R * 220 / 255);
    EXPECT_LE((lit >> 16) & 0xff, dirt.R);
}

TEST_F(RenderTest, Bullets) {
    app->bullets.push_back({90, 50, 34, 0, 1});  // at pixel (290, 222)
    render();
    EXPECT_EQ(screen.At(290, 222), fb(255, 255, 255));
    EXPECT_EQ(screen.At(289, 222), fb(255, 255, 255));
    EXPECT_EQ(screen.At(288, 222), fb(255, 230, 138));
    EXPECT_EQ(screen.At(290, 221), fb(255, 230, 138));
    EXPECT_EQ(screen.At(292, 223), fb(255, 230, 138));
    EXPECT_NE(screen.At(293, 222), fb(255, 230, 138));
}

TEST_F(RenderTest, StatusBand) {
    app->sel = 1;
    app->hp = 10;
    app->px = 42.7;
    app->py = 12.2;
    render();
    const int top = kH - 36;
    EXPECT_EQ(screen.At(0, top), fb(64, 64, 80));
    EXPECT_EQ(screen.At(0, top + 1), fb(31, 31, 43));
    EXPECT_EQ(screen.At(0, top + 35), fb(20, 20, 28));
    // Slots at (818 − 164) / 2 + 34 i = 327 + 34 i: the swatch of each kind in the middle,
    // the selected slot's darker blue behind it.
    const uint8_t kinds[] = {Dirt, Stone, Wood, Tan, Leaves};
    for (int i = 0; i < 5; i++) {
        const int x = 327 + 34 * i;
        EXPECT_EQ(screen.At(x + 14, top + 18), fb(colorsOf(kinds[i]).fill)) << i;
        EXPECT_EQ(screen.At(x + 2, top + 18), i == 1 ? fb(72, 96, 144) : fb(40, 40, 56)) << i;
    }
    // Half health: red to x 47, the dark bar after it.
    EXPECT_EQ(screen.At(30, top + 14), fb(224, 48, 48));
    EXPECT_EQ(screen.At(70, top + 14), fb(64, 16, 16));
    // "x:42 y:12  dust:0", 17 characters, right-aligned 8 pixels from the edge.
    const int textX = kW - 8 * 17 - 8;
    EXPECT_TRUE(screen.Any(textX, top + 12, 8 * 17, 8, fb(128, 144, 160)));
    EXPECT_FALSE(screen.Any(textX - 16, top + 12, 16, 8, fb(128, 144, 160)));
}

TEST_F(RenderTest, ScratchSurfacesAreKept) {
    render();
    const draw::Color* scene = app->scene.Pix().data();
    const draw::Color* lights = app->lights.Pix().data();
    render();
    EXPECT_EQ(app->scene.Pix().data(), scene);
    EXPECT_EQ(app->lights.Pix().data(), lights);
    EXPECT_EQ(app->scene.W, kW);
    EXPECT_EQ(app->scene.H, kSceneH);

    Screen small(400, 300);
    app->render(small.canvas);
    EXPECT_EQ(app->scene.W, 400);
    EXPECT_EQ(app->scene.H, 264);
    EXPECT_EQ(app->lights.W, 400);
}

TEST_F(RenderTest, ParticlesDrawOnTheScene) {
    app->set(100, 50, Dirt);
    app->click(410 + 5, 222 + 5);  // breaks the block: 10 particles at (416, 228)
    ASSERT_EQ(app->at(100, 50), Air);
    render();
    // The particles are the block's colour at full life, two pixels square around their place.
    int dirtPixels = 0;
    for (int y = 200; y < 260; y++) {
        for (int x = 390; x < 440; x++) {
            if (screen.At(x, y) == fb(colorsOf(Dirt).fill)) dirtPixels++;
        }
    }
    EXPECT_GT(dirtPixels, 0);
}

}  // namespace
}  // namespace zelko::virividi::internal
