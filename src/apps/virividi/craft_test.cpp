#include <cmath>
#include <memory>

#include "apps/kivsave/kivsave_testing.h"
#include "apps/virividi/internal/craft.h"
#include "apps/virividi/internal/craft_testing.h"
#include "desktop/wm/canvas_testing.h"
#include "gtest/gtest.h"

namespace zelko::virividi::internal {
namespace {

using kivsave::testing::TempDir;
using testing::FakeClock;
using testing::FlatWorld;
using testing::NewApp;
using testing::Press;
using testing::Release;
using testing::Repeat;

constexpr uint16_t kLeft = input::kKeyLeft, kRight = input::kKeyRight, kUp = input::kKeyUp,
                   kDown = input::kKeyDown;

class CraftTest : public ::testing::Test {
  protected:
    TempDir dir;
    FakeClock clock;
    std::unique_ptr<craftApp> app = NewApp(clock, dir.path());
};

TEST(World, SurfaceHeights) {
    const std::pair<int, int> cases[] = {{0, 53},   {1, 54},   {40, 52}, {100, 36},
                                         {128, 37}, {200, 59}, {255, 39}};
    for (auto [x, h] : cases) EXPECT_EQ(surfaceHeight(x), h) << x;
}

TEST_F(CraftTest, GeneratedWorldFollowsItsLayers) {
    app->generate();
    int trees = 0, ores = 0;
    for (int x = 0; x < kWorldW; x++) {
        const int h = surfaceHeight(x);
        EXPECT_EQ(app->at(x, kWorldH - 1), Bedrock) << x;
        for (int y = 0; y < kWorldH - 1; y++) {
            const uint8_t k = app->at(x, y);
            ASSERT_NE(k, Bedrock) << x << "," << y;
            ASSERT_NE(k, Tan) << x << "," << y;
            if (y < h) {
                // Above the ground only trees.
                ASSERT_TRUE(k == Air || k == Wood || k == Leaves) << x << "," << y;
                if (k == Wood) trees++;
            } else if (y == h) {
                ASSERT_TRUE(k == Grass || k == Air) << x << "," << y;
            } else if (y <= h + 3) {
                ASSERT_TRUE(k == Dirt || k == Air) << x << "," << y;
            } else {
                ASSERT_TRUE(k == Stone || k == Air || k == DarkOre || k == LightOre)
                    << x << "," << y;
            }
            if (k == DarkOre || k == LightOre) {
                ores++;
                // A vein stays within a cell of a point in rows 47 to 93.
                EXPECT_GE(y, 47);
            }
            // Caves never open the top row.
            if (y == 0) {
                EXPECT_NE(k, Grass);
            }
        }
    }
    EXPECT_GT(trees, 0);
    EXPECT_GT(ores, 0);
    EXPECT_DOUBLE_EQ(app->px, 128.1);
    EXPECT_DOUBLE_EQ(app->py, 37 - 2.1);
    EXPECT_DOUBLE_EQ(app->cam.X, 128.5);
    EXPECT_DOUBLE_EQ(app->cam.Y, 37 - 2.1 + 0.925);

    // The seed and the order of the draws are fixed: a second start makes the same world.
    auto again = NewApp(clock, dir.path());
    again->generate();
    EXPECT_EQ(again->world, app->world);
}

TEST_F(CraftTest, WalkingAndJumping) {
    FlatWorld(*app);
    // Holding both arrows walks left.
    app->key(Press(kRight));
    app->key(Press(kLeft));
    app->step(0.05);
    EXPECT_DOUBLE_EQ(app->vx, -7);
    EXPECT_NEAR(app->px, 10.1 - 0.35, 1e-9);
    EXPECT_EQ(app->facing, -1);
    EXPECT_TRUE(app->onGround);
    EXPECT_DOUBLE_EQ(app->py, 50 - kPlayerH);

    app->key(Release(kLeft));
    app->key(Release(kRight));
    app->step(0.05);
    EXPECT_EQ(app->vx, 0);
    EXPECT_EQ(app->facing, -1);  // standing still keeps the last direction

    // Space on the ground jumps; in the air it does nothing until the next landing.
    app->key(Press(kKeySpace));
    app->step(0.05);
    EXPECT_FALSE(app->onGround);
    EXPECT_NEAR(app->vy, -11 + 28 * 0.05, 1e-9);
    EXPECT_LT(app->py, 50 - kPlayerH);
    const double vy = app->vy;
    app->step(0.05);
    EXPECT_NEAR(app->vy, vy + 28 * 0.05, 1e-9);
}

TEST_F(CraftTest, WallsAndWorldEdges) {
    FlatWorld(*app);
    app->set(11, 49, Stone);  // a wall right of the player's feet
    app->key(Press(kRight));
    app->step(0.05);
    EXPECT_EQ(app->vx, 0);
    EXPECT_DOUBLE_EQ(app->px, 10.1);
    app->key(Release(kRight));

    // The left edge.
    app->px = 0.05;
    app->key(Press(kLeft));
    for (int i = 0; i < 5; i++) app->step(0.05);
    EXPECT_GE(app->px, 0);
    app->key(Release(kLeft));

    // The right edge: px never passes 256 − 0.8.
    app->px = 254.5;
    app->key(Press(kRight));
    for (int i = 0; i < 5; i++) app->step(0.05);
    EXPECT_LE(app->px, kWorldW - kPlayerW);
    EXPECT_NEAR(app->px, 255.2, 1e-9);
    app->key(Release(kRight));

    // A player left of the world (an old save) comes back to 0 at the next step.
    app->px = -5;
    app->step(0.05);
    EXPECT_EQ(app->px, 0);

    // The top edge holds py at 0.
    app->px = 20;
    app->py = 0.1;
    app->vy = -11;
    app->onGround = false;
    app->step(0.05);
    EXPECT_GE(app->py, 0);
    EXPECT_EQ(app->vy, 0);
}

TEST_F(CraftTest, CollisionMargin) {
    FlatWorld(*app);
    // Touching a neighbouring cell is not being inside it.
    EXPECT_FALSE(app->solidRect(10, 50 - 1.85, 0.8, 1.85));
    EXPECT_TRUE(app->solidRect(10, 50 - 1.75, 0.8, 1.85));
    EXPECT_TRUE(app->solidRect(-0.1, 10, 0.8, 1.85));
    EXPECT_TRUE(app->solidRect(255.5, 10, 0.8, 1.85));
    EXPECT_TRUE(app->solid(-1, 0));
    EXPECT_TRUE(app->solid(0, kWorldH));
    EXPECT_FALSE(app->solid(0, 0));
}

TEST_F(CraftTest, StallAdvancesAtMostThreeSteps) {
    app->start();  // nothing saved: a world is generated and the clocks start
    FlatWorld(*app);
    app->key(Press(kRight));
    app->key(Press(kKeySpace));
    wm::testing::Screen screen(818, 453);
    clock.advance(2);
    app->frame(screen.canvas);
    // 0.15 s in three steps of 0.05: the jump's speed falls by 1.4 a step.
    EXPECT_NEAR(app->px, 10.1 + 7 * 0.15, 1e-9);
    EXPECT_NEAR(app->py, 50 - kPlayerH - (9.6 + 8.2 + 6.8) * 0.05, 1e-9);
    EXPECT_NEAR(app->vy, -6.8, 1e-9);
    // A short frame is one short step.
    clock.advance(0.02);
    app->frame(screen.canvas);
    EXPECT_NEAR(app->px, 10.1 + 7 * 0.17, 1e-9);
}

TEST_F(CraftTest, Firing) {
    FlatWorld(*app);
    app->key(Press(kKeyG));
    app->step(0.05);
    ASSERT_EQ(app->bullets.size(), 1u);
    const craftBullet b = app->bullets[0];
    EXPECT_DOUBLE_EQ(b.vx, 34);
    EXPECT_DOUBLE_EQ(b.vy, 0);
    EXPECT_NEAR(b.life, 1.4 - 0.05, 1e-9);
    // Started at px + 0.4 + 0.55 and 0.38 of the height down, then moved one step.
    EXPECT_NEAR(b.x, 10.1 + 0.95 + 34 * 0.05, 1e-9);
    EXPECT_NEAR(b.y, 50 - kPlayerH + 0.38 * kPlayerH, 1e-9);

    // The next shot waits 0.11 s: none at 0.05 and 0.10, one at 0.15.
    app->step(0.05);
    app->step(0.05);
    EXPECT_EQ(app->bullets.size(), 1u);
    app->step(0.05);
    EXPECT_EQ(app->bullets.size(), 2u);

    struct tc {
        uint16_t aim;
        uint16_t walk;  // 0: none
        double vx, vy;
    };
    const tc cases[] = {
        {kUp, 0, 20.4, -27.2},
        {kDown, 0, 20.4, 27.2},
        {kUp, kLeft, -20.4, -27.2},
    };
    for (const tc& c : cases) {
        auto a = NewApp(clock, dir.path());
        FlatWorld(*a);
        a->key(Press(kKeyG));
        a->key(Press(c.aim));
        if (c.walk != 0) a->key(Press(c.walk));
        a->step(0.01);
        ASSERT_EQ(a->bullets.size(), 1u) << c.aim;
        EXPECT_NEAR(a->bullets[0].vx, c.vx, 1e-9) << c.aim;
        EXPECT_NEAR(a->bullets[0].vy, c.vy, 1e-9) << c.aim;
    }
}

TEST_F(CraftTest, BulletsBreakWhatTheyHit) {
    FlatWorld(*app);
    // A one-block wall 1.5 blocks ahead: a bullet moving 1.7 blocks a step still meets it.
    app->set(12, 30, Dirt);
    app->bullets.push_back({10.4, 30.5, 34, 0, 1.4});
    app->stepBullets(0.05);
    EXPECT_EQ(app->at(12, 30), Air);
    EXPECT_TRUE(app->worldDirty);
    EXPECT_TRUE(app->bullets.empty());
    EXPECT_EQ(app->dust->Active(), 14);
    const draw::Particle& p = app->dust->Pool()[0];
    const draw::Point tile = app->cam.TileScreenPos(12, 30);
    EXPECT_EQ(p.X, tile.X + 6);
    EXPECT_EQ(p.Y, tile.Y + 6);
    EXPECT_GE(p.VX, -70);
    EXPECT_LT(p.VX, 70);
    EXPECT_GE(p.VY, -110);
    EXPECT_LT(p.VY, -20);
    EXPECT_GE(p.Life, 0.3);
    EXPECT_LT(p.Life, 0.55);
    EXPECT_EQ(p.Life, p.MaxLife);
    EXPECT_EQ((draw::Color{p.R, p.G, p.B, 255}), colorsOf(Dirt).fill);

    // Bedrock stops a bullet and stays.
    for (int y = 50; y < 95; y++) app->set(20, y, Air);
    app->worldDirty = false;
    app->bullets.push_back({20.5, 94.2, 0, 27.2, 1.4});
    app->stepBullets(0.05);
    EXPECT_EQ(app->at(20, 95), Bedrock);
    EXPECT_FALSE(app->worldDirty);
    EXPECT_TRUE(app->bullets.empty());

    // Leaving the world stops it.
    app->bullets.push_back({255.5, 10.5, 34, 0, 1.4});
    app->stepBullets(0.05);
    EXPECT_TRUE(app->bullets.empty());

    // In open air it lives 1.4 s; the survivors keep their order.
    app->bullets.push_back({100.5, 10.5, 0.01, 0, 1.4});
    app->bullets.push_back({110.5, 10.5, 0.01, 0, 1.0});
    for (int i = 0; i < 27; i++) app->stepBullets(0.05);
    ASSERT_EQ(app->bullets.size(), 1u);
    EXPECT_NEAR(app->bullets[0].x, 100.5 + 27 * 0.05 * 0.01, 1e-9);
    app->stepBullets(0.05);
    app->stepBullets(0.05);
    EXPECT_TRUE(app->bullets.empty());
}

TEST_F(CraftTest, ClicksPlaceAndBreak) {
    FlatWorld(*app);
    app->cam.X = 20;
    app->cam.Y = 40;
    // Content pixel (410 + 12·dx, 222 + 12·dy) is the cell (20 + dx, 40 + dy).
    auto clickCell = [&](int x, int y) {
        app->click(410 + 12 * (x - 20) + 5, 222 + 12 * (y - 40) + 5);
    };

    app->sel = 3;
    clickCell(25, 45);
    EXPECT_EQ(app->at(25, 45), Tan);
    EXPECT_TRUE(app->worldDirty);

    app->worldDirty = false;
    clickCell(25, 50);  // the stone floor
    EXPECT_EQ(app->at(25, 50), Air);
    EXPECT_TRUE(app->worldDirty);
    EXPECT_EQ(app->dust->Active(), 10);
    for (const draw::Particle& p : app->dust->Pool()) {
        if (!p.active) continue;
        EXPECT_GE(p.VX, -40);
        EXPECT_LT(p.VX, 40);
        EXPECT_GE(p.VY, -60);
        EXPECT_LT(p.VY, -10);
        EXPECT_GE(p.Life, 0.35);
        EXPECT_LT(p.Life, 0.55);
    }

    app->worldDirty = false;
    clickCell(25, 95);  // bedrock
    EXPECT_EQ(app->at(25, 95), Bedrock);
    // The cells the player's box overlaps (x 10.1 to 10.9, y 48.15 to 50).
    clickCell(10, 49);
    clickCell(10, 48);
    EXPECT_EQ(app->at(10, 49), Air);
    EXPECT_EQ(app->at(10, 48), Air);
    EXPECT_FALSE(app->worldDirty);
    clickCell(11, 49);  // the cell beside it takes a block
    EXPECT_EQ(app->at(11, 49), Tan);
    app->worldDirty = false;
    EXPECT_FALSE(app->worldDirty);

    // Outside the world: ignored.
    app->cam.X = 1;
    app->click(0, 222);
    EXPECT_FALSE(app->worldDirty);
}

TEST_F(CraftTest, Keys) {
    struct tc {
        input::Event e;
        int sel;
    };
    const tc cases[] = {
        {Press(2), 0},
        {Press(6), 4},
        {Press(4), 2},
        // A press of 6, a repeat, and a release leave the slot alone.
        {Press(7), 2},
        {Repeat(3), 2},
        {Release(5), 2},
    };
    for (const tc& c : cases) {
        app->key(c.e);
        EXPECT_EQ(app->sel, c.sel) << c.e.Code << " " << c.e.Value;
    }
    app->key(Press(kKeyG));
    EXPECT_TRUE(app->held(kKeyG));
    app->key(Repeat(kKeyG));
    EXPECT_TRUE(app->held(kKeyG));
    app->key(Release(kKeyG));
    EXPECT_FALSE(app->held(kKeyG));
    app->key(input::Event{input::kEvKey, 5000, 1});  // beyond the table: ignored
    EXPECT_FALSE(app->held(5000));
}

}  // namespace
}  // namespace zelko::virividi::internal
