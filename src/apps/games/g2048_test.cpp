/*
 * Plays the windowed 2048 from hand-set grids and checks the state and the painted pixels. Most
 * tests fill the public fields directly, then call Key, Play or Render, so a position needs no run
 * of moves to reach it. Generators get fixed seeds, yet the expectations avoid depending on where
 * a new tile lands. Drawing is checked on a 298 × 313 offscreen canvas, by single pixels, by areas
 * and by exact text.
 */
#include <gtest/gtest.h>

#include <string>

#include "apps/games/canvas_testing.h"
#include "apps/games/games.h"

// Known seeds: each test plays a known game.
// NOLINTBEGIN(cert-msc32-c,cert-msc51-cpp)
namespace zelko::games {
namespace {

using testing::Press;
using testing::Screen;

// Counts the occupied cells, which shows whether a tile was spawned without knowing its place or
// value.
int tiles(const Game2048& g) {
    int n = 0;
    for (const auto& r : g.grid)
        for (int v : r) n += v != 0;
    return n;
}

TEST(G2048Desktop, NewGameHasTwoTiles) {
    Rand rng(3);
    const Game2048 g = NewG2048(rng);
    EXPECT_EQ(tiles(g), 2);
    EXPECT_EQ(g.score, 0);
    EXPECT_FALSE(g.won);
}

TEST(G2048Desktop, KeysSlideAndSpawnOnlyWhenSomethingMoved) {
    struct Case {
        uint16_t key;
        Game2048::Grid after;  // before the spawn
    } cases[] = {
        {testing::kA, {{{4, 8, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}}},
        {testing::kLeft, {{{4, 8, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}}},
        {testing::kD, {{{0, 0, 4, 8}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}}},
        {testing::kRight, {{{0, 0, 4, 8}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}}},
        {testing::kS, {{{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {2, 2, 4, 4}}}},
        {testing::kDown, {{{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {2, 2, 4, 4}}}},
    };
    // A fresh generator and grid for each key keep the cases independent of one another.
    for (const Case& c : cases) {
        Rand rng(1);
        Game2048 g;
        g.grid[0] = {2, 2, 4, 4};
        g.Key(Press(c.key), rng);
        EXPECT_EQ(tiles(g), [&] {
            // Starts at 1 for the spawned tile: a slide left leaves 4 and 8, so 3 tiles are
            // expected, and a slide down leaves four, so 5.
            int n = 1;  // the new tile
            for (const auto& r : c.after)
                for (int v : r) n += v != 0;
            return n;
        }()) << c.key;
        for (int i = 0; i < 4; i++)
            for (int j = 0; j < 4; j++)
                if (c.after[i][j] != 0) {
                    EXPECT_EQ(g.grid[i][j], c.after[i][j]) << c.key;
                }
    }

    // Up moves nothing on a top row: no tile is added.
    Rand rng(1);
    Game2048 g;
    g.grid[0] = {2, 2, 4, 4};
    g.Key(Press(testing::kW), rng);
    g.Key(Press(testing::kUp), rng);
    // A release must not slide, or the two pairs would merge and the count below would no longer
    // be 4.
    g.Key(testing::Release(testing::kLeft), rng);
    EXPECT_EQ(tiles(g), 4);
    g.Key(testing::Repeat(testing::kLeft), rng);
    // The repeat acts like a press: 2 + 2 and 4 + 4 merge, scoring 4 + 8 = 12.
    EXPECT_EQ(g.score, 12);
}

TEST(G2048Desktop, WonStaysAndRStartsOver) {
    Rand rng(5);
    Game2048 g;
    g.grid[0] = {1024, 1024, 0, 0};
    ASSERT_TRUE(g.Play(Game2048::Left, rng));
    EXPECT_TRUE(g.won);
    // A merge scores the value of the new tile, here 1024 + 1024.
    EXPECT_EQ(g.score, 2048);
    // A further move must leave won set; only the restart below clears it.
    g.Play(Game2048::Right, rng);
    EXPECT_TRUE(g.won);
    g.Key(Press(testing::kR), rng);
    EXPECT_FALSE(g.won);
    EXPECT_EQ(g.score, 0);
    EXPECT_EQ(tiles(g), 2);
}

TEST(G2048Desktop, TileColors) {
    // The last two cases share a colour, as values without a case of their own take the default
    // one.
    const std::pair<int, framebuffer::Color> cases[] = {
        {0, 0xFF2A2620},    {2, 0xFFEEE4DA},   {4, 0xFFEDE0C8},    {8, 0xFFF2B179},
        {16, 0xFFF59563},   {32, 0xFFF67C5F},  {64, 0xFFF65E3B},   {128, 0xFFEDCF72},
        {256, 0xFFEDCC61},  {512, 0xFFEDC850}, {1024, 0xFFEDC53F}, {2048, 0xFFEDC22E},
        {4096, 0xFFEDC22E},
    };
    for (auto [v, c] : cases) EXPECT_EQ(Game2048::TileColor(v), c) << v;
}

TEST(G2048Desktop, RenderTilesDigitsAndFooter) {
    // The window's canvas is 298 × 313: pitch t = min(291, 298) / 4 = 72.
    Screen s(298, 313);
    Game2048 g;
    g.grid[0] = {2, 0, 0, 1024};
    g.grid[1] = {0, 0, 0, 4};
    g.score = 36;
    g.won = true;
    g.Render(s.canvas);
    EXPECT_EQ(s.At(0, 0), 0xFF181612u);
    EXPECT_TRUE(s.Any(8, 6, 200, 8, 0xFFFFFFFF));  // "2048   score 36"
    // Column 1 starts at 72 + 4 = 76 and the tile is 64 wide, so 76 + 63 is its last pixel and 76
    // + 64 already shows the background.
    EXPECT_EQ(s.At(72 * 1 + 4, 26), 0xFF2A2620u);  // an empty tile's corner
    EXPECT_EQ(s.At(72 * 1 + 4 + 63, 26 + 63), 0xFF2A2620u);
    EXPECT_EQ(s.At(72 * 1 + 4 + 64, 26), 0xFF181612u);  // t − 8 = 64 wide
    EXPECT_EQ(s.At(4, 26), 0xFFEEE4DAu);                // the 2
    // "2" at scale 2: x = (72 − 16 − 8) / 2 + 4 = 28, y = (72 − 16 − 8) / 2 + 26 = 50.
    EXPECT_TRUE(s.Any(28, 50, 16, 16, 0xFF1C1610));
    // Columns 4 to 27 lie left of the digit, so ink here would mean it is drawn too far left.
    EXPECT_FALSE(s.Any(4, 26, 24, 64, 0xFF1C1610));
    // "1024" at scale 1: x = 216 + (72 − 32 − 8) / 2 + 4 = 236, y = (72 − 8 − 8) / 2 + 26 = 54.
    EXPECT_TRUE(s.Any(236, 54, 32, 8, 0xFF1C1610));
    // The area left of and above the number, up to column 235 and row 53, must stay clear of ink.
    EXPECT_FALSE(s.Any(216 + 4, 26, 16, 28, 0xFF1C1610));
    EXPECT_EQ(s.At(216 + 4, 26), 0xFFEDC53Fu);
    EXPECT_TRUE(s.Any(8, 313 - 12, 200, 8, 0xFF8AFFA0));  // "2048! keep going"

    // Stuck: game over wins over the won line.
    Screen t(298, 313);
    Game2048 stuck;
    // Full, with no two equal neighbours, so no slide can merge or move a tile. The 2048 in the
    // corner keeps it that way.
    stuck.grid = {{{2, 4, 2, 4}, {4, 2, 4, 2}, {2, 4, 2, 4}, {4, 2, 4, 2048}}};
    stuck.won = true;
    stuck.Render(t.canvas);
    EXPECT_TRUE(t.Any(8, 313 - 12, 200, 8, 0xFFFF8A8A));
    EXPECT_FALSE(t.Any(0, 0, 298, 313, 0xFF8AFFA0));
}

// The heading and the footer, exactly: game over comes before the won line.
TEST(G2048Desktop, TextsByState) {
    constexpr framebuffer::Color kOverColor = 0xFFFF8A8A, kWonColor = 0xFF8AFFA0;
    const Game2048::Grid stuck = {{{2, 4, 2, 4}, {4, 2, 4, 2}, {2, 4, 2, 4}, {4, 2, 4, 2048}}};
    const Game2048::Grid open = {{{2, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}};
    struct Case {
        const char* name;
        Game2048::Grid grid;
        int score;
        bool won;
        bool over;
        const char* heading;
        const char* overLine;
        const char* wonLine;
    } cases[] = {
        {"playing", open, 0, false, false, "2048   score 0", "", ""},
        {"won, moves left", open, 20480, true, false, "2048   score 20480", "", "2048! keep going"},
        {"stuck", stuck, 7, false, true, "2048   score 7", "game over - R to restart", ""},
        {"stuck after winning", stuck, 7, true, true, "2048   score 7", "game over - R to restart",
         ""},
    };
    for (const Case& c : cases) {
        Game2048 g;
        g.grid = c.grid;
        // Render prints the score field as it stands, so it need not agree with the grid.
        g.score = c.score;
        g.won = c.won;
        // Confirms that the grid really is in the state the case claims before its footer is
        // judged.
        EXPECT_EQ(g.Over(), c.over) << c.name;
        Screen s(298, 313);
        g.Render(s.canvas);
        EXPECT_TRUE(testing::ShowsText(s, 8, 6, c.heading, 0xFFFFFFFF)) << c.name;
        // Both footers use the same row and differ in colour. An empty string demands that no
        // pixel of that colour is there, so the two checks together also catch the wrong line
        // being drawn.
        EXPECT_TRUE(testing::ShowsText(s, 8, 313 - 12, c.overLine, kOverColor)) << c.name;
        EXPECT_TRUE(testing::ShowsText(s, 8, 313 - 12, c.wonLine, kWonColor)) << c.name;
    }
}

}  // namespace
}  // namespace zelko::games
// NOLINTEND(cert-msc32-c,cert-msc51-cpp)
