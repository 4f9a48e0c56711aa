#include "apps/games/snake.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "apps/games/canvas_testing.h"

// Known seeds: each test plays a known game.
// NOLINTBEGIN(cert-msc32-c,cert-msc51-cpp)
namespace zelko::games {
namespace {

using P = Snake::Point;
using testing::Press;

struct SnakeTest : ::testing::Test {
    Rand rng{7};
    Snake g = NewSnake(rng);
};

TEST_F(SnakeTest, NewGame) {
    EXPECT_EQ(g.Dims(), (std::pair<int, int>{20, 15}));
    EXPECT_EQ(g.Body(), (std::vector<P>{{10, 7}, {9, 7}, {8, 7}}));
    EXPECT_EQ(g.dir, (P{1, 0}));
    EXPECT_EQ(g.pending, (P{1, 0}));
    EXPECT_EQ(std::count(g.body.begin(), g.body.end(), g.Food()), 0);
    EXPECT_FALSE(g.Dead());
    EXPECT_EQ(g.Score(), 0);
}

TEST_F(SnakeTest, TurnsAreTestedAgainstTheLastStep) {
    struct Case {
        const char* name;
        std::vector<uint16_t> keys;
        P pending;
    } cases[] = {
        {"reverse ignored", {testing::kLeft}, {1, 0}},
        {"up then left before the step", {testing::kUp, testing::kA}, {0, -1}},
        {"down by S", {testing::kS}, {0, 1}},
        {"up by W", {testing::kW}, {0, -1}},
        {"right again", {testing::kD, testing::kRight}, {1, 0}},
    };
    for (const Case& c : cases) {
        Snake s = NewSnake(rng);
        for (uint16_t k : c.keys) s.Key(Press(k));
        EXPECT_EQ(s.pending, c.pending) << c.name;
    }
    g.Key(testing::Release(testing::kUp));
    EXPECT_EQ(g.pending, (P{1, 0}));
    g.Key(testing::Repeat(testing::kDown));
    EXPECT_EQ(g.pending, (P{0, 1}));
}

TEST_F(SnakeTest, StepMovesEatsAndDies) {
    g.food = {0, 0};
    g.Step();
    EXPECT_EQ(g.Body(), (std::vector<P>{{11, 7}, {10, 7}, {9, 7}}));
    g.food = {12, 7};
    g.Step();
    EXPECT_EQ(g.Score(), 1);
    EXPECT_EQ(g.Body().size(), 4u);
    EXPECT_NE(g.Food(), (P{12, 7}));
    EXPECT_EQ(std::count(g.body.begin(), g.body.end(), g.Food()), 0);

    // Off the right edge.
    Snake s = NewSnake(rng);
    s.body = {{19, 0}, {18, 0}};
    s.food = {0, 14};
    s.Step();
    EXPECT_TRUE(s.Dead());
    const auto body = s.Body();
    s.Step();  // nothing once dead
    EXPECT_EQ(s.Body(), body);
    s.Key(Press(testing::kR));
    EXPECT_FALSE(s.Dead());
    EXPECT_EQ(s.Body().size(), 3u);
}

TEST_F(SnakeTest, TheTailCellIsFreeUnlessTheMoveEats) {
    // A square loop: the head at (5,5) moving down into (5,6), where the tail is.
    const std::vector<P> loop = {{5, 5}, {6, 5}, {6, 6}, {5, 6}};
    Snake s = NewSnake(rng);
    s.body = loop;
    s.dir = s.pending = {0, 1};
    s.food = {0, 0};
    s.Step();
    EXPECT_FALSE(s.Dead());
    EXPECT_EQ(s.Body().front(), (P{5, 6}));

    Snake eats = NewSnake(rng);
    eats.body = loop;
    eats.dir = eats.pending = {0, 1};
    eats.food = {5, 6};
    eats.Step();
    EXPECT_TRUE(eats.Dead());

    // Into the body's middle.
    Snake bites = NewSnake(rng);
    bites.body = {{5, 5}, {6, 5}, {6, 6}, {5, 6}, {4, 6}};
    bites.dir = bites.pending = {0, 1};
    bites.food = {0, 0};
    bites.Step();
    EXPECT_TRUE(bites.Dead());
}

TEST_F(SnakeTest, FoodStaysWhenTheGridIsFull) {
    Snake s = NewSnake(rng);
    s.w = 2;
    s.h = 2;
    s.body = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    s.food = {1, 1};
    s.placeFood();
    EXPECT_EQ(s.Food(), (P{1, 1}));
    s.body.pop_back();
    s.placeFood();
    EXPECT_EQ(s.Food(), (P{0, 1}));  // the one free cell
}

TEST_F(SnakeTest, RenderDrawsGridFoodBodyAndTexts) {
    testing::Screen sc(248, 203);  // the window's canvas
    g.food = {0, 0};
    g.dead = true;
    g.Render(sc.canvas);
    // c = min(187 / 15, 248 / 20) = 12; ox = (248 − 240) / 2 = 4; oy = (203 − 180 − 16) / 2 = 3.
    EXPECT_EQ(sc.At(0, 100), 0xFF101612u);
    EXPECT_EQ(sc.At(4 + 239, 3 + 16 + 100), 0xFF162018u);
    EXPECT_EQ(sc.At(4 + 1, 3 + 17), 0xFFFF5A5Au);       // food at its corner
    EXPECT_EQ(sc.At(4 + 10, 3 + 17 + 9), 0xFFFF5A5Au);  // a side of c − 2 = 10
    EXPECT_EQ(sc.At(4 + 11, 3 + 17), 0xFF162018u);
    EXPECT_EQ(sc.At(4 + 12 * 10, 3 + 12 * 7 + 16), 0xFFAFFF9Bu);         // the head
    EXPECT_EQ(sc.At(4 + 12 * 10 + 11, 3 + 12 * 7 + 16), 0xFF162018u);    // cell − 1 wide
    EXPECT_EQ(sc.At(4 + 12 * 9 + 5, 3 + 12 * 7 + 16 + 5), 0xFF4FCF6Bu);  // the body
    EXPECT_TRUE(sc.Any(6, 4, 200, 8, 0xFFFFFFFF));
    EXPECT_TRUE(sc.Any(6, 203 - 12, 200, 8, 0xFFFF8A8A));
}

TEST_F(SnakeTest, TextsAliveAndDead) {
    for (bool dead : {false, true}) {
        testing::Screen sc(248, 203);
        g.score = 12;
        g.dead = dead;
        g.Render(sc.canvas);
        EXPECT_TRUE(testing::ShowsText(sc, 6, 4, "snake   score 12", 0xFFFFFFFF)) << dead;
        EXPECT_TRUE(
            testing::ShowsText(sc, 6, 203 - 12, dead ? "game over - R to restart" : "", 0xFFFF8A8A))
            << dead;
    }
}

// A Snake not made by NewSnake has no body, and its grid may be set to nothing: a step and a
// drawing must not read a head or divide by the grid's size.
TEST(Snake, WithoutBodyOrGridNothingBreaks) {
    Snake s;
    s.Step();
    EXPECT_TRUE(s.Body().empty());
    EXPECT_FALSE(s.Dead());
    s.w = 0;
    s.h = 0;
    testing::Screen sc(40, 40);
    s.Render(sc.canvas);
    EXPECT_EQ(sc.At(20, 20), 0xFF101612u);
}

}  // namespace
}  // namespace zelko::games
// NOLINTEND(cert-msc32-c,cert-msc51-cpp)
