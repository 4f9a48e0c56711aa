#include "apps/games/caro.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/games/canvas_testing.h"

namespace zelko::games {
namespace {

using testing::Press;
using testing::Screen;

// Plays the moves in order; each must be accepted.
Caro playing(const std::vector<std::pair<int, int>>& moves) {
    Caro g;
    for (auto [x, y] : moves) EXPECT_TRUE(g.Place(x, y)) << x << "," << y;
    return g;
}

// A full board without five in a row: columns in pairs XXOO.. shifted every row.
Caro drawnBoard() {
    Caro g;
    // Rows alternate patterns so that no line of five forms in any direction.
    const char* rows[9] = {"XXOOXXOOX", "OOXXOOXXO", "XXOOXXOOX", "OOXXOOXXO", "XXOOXXOOX",
                           "OOXXOOXXO", "XXOOXXOOX", "OOXXOOXXO", "XXOOXXOOX"};
    std::vector<std::pair<int, int>> xs, os;
    for (int y = 0; y < 9; y++)
        for (int x = 0; x < 9; x++) (rows[y][x] == 'X' ? xs : os).emplace_back(x, y);
    // 41 X and 40 O: X moves first and last.
    EXPECT_EQ(xs.size(), 41u);
    for (size_t i = 0; i < xs.size(); i++) {
        EXPECT_TRUE(g.Place(xs[i].first, xs[i].second));
        if (i < os.size()) {
            EXPECT_TRUE(g.Place(os[i].first, os[i].second));
        }
    }
    return g;
}

TEST(Caro, FiveOrMoreInARowWinsInEveryDirection) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> xMoves;  // X's stones; O answers far away
    } cases[] = {
        {"across", {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}},
        {"down", {{3, 1}, {3, 2}, {3, 3}, {3, 4}, {3, 5}}},
        {"diagonal", {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}}},
        {"anti-diagonal", {{8, 0}, {7, 1}, {6, 2}, {5, 3}, {4, 4}}},
        {"completed in the middle", {{0, 4}, {1, 4}, {3, 4}, {4, 4}, {2, 4}}},
    };
    for (const Case& c : cases) {
        Caro g;
        for (size_t i = 0; i < c.xMoves.size(); i++) {
            ASSERT_TRUE(g.Place(c.xMoves[i].first, c.xMoves[i].second)) << c.name;
            if (i + 1 < c.xMoves.size()) {
                ASSERT_TRUE(g.Place(static_cast<int>(i), 8)) << c.name;
            }
        }
        EXPECT_EQ(g.winner, 1) << c.name;
        EXPECT_EQ(g.turn, 0) << c.name;
        EXPECT_TRUE(g.Over()) << c.name;
    }
}

TEST(Caro, SixInARowWinsAndFourDoesNot) {
    // X: 0,1,2 and 4,5 on row 0; O elsewhere; X then fills 3: a run of six.
    Caro g =
        playing({{0, 0}, {0, 8}, {1, 0}, {1, 8}, {2, 0}, {2, 8}, {4, 0}, {5, 8}, {5, 0}, {6, 8}});
    EXPECT_EQ(g.winner, 0);
    EXPECT_EQ(g.countWin(0, 0), 3);
    EXPECT_EQ(g.turn, 1);
    ASSERT_TRUE(g.Place(3, 0));
    EXPECT_EQ(g.countWin(3, 0), 6);
    EXPECT_EQ(g.winner, 1);
    EXPECT_EQ(g.countWin(7, 7), 0);  // an empty cell
}

TEST(Caro, RefusedPlacesChangeNothing) {
    Caro g = playing({{4, 4}});
    const Caro before = g;
    EXPECT_FALSE(g.Place(4, 4));  // taken
    EXPECT_FALSE(g.Place(-1, 0));
    EXPECT_FALSE(g.Place(9, 0));
    EXPECT_FALSE(g.Place(0, 9));
    EXPECT_EQ(g.moves, before.moves);
    EXPECT_EQ(g.turn, 2);
    EXPECT_EQ(g.history, before.history);

    Caro won = playing({{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {3, 0}, {3, 1}, {4, 0}});
    EXPECT_FALSE(won.Place(8, 8));  // after the end
    EXPECT_EQ(won.moves, 9);
}

TEST(Caro, UndoTakesBackUntilSomebodyWins) {
    Caro g = playing({{4, 4}, {5, 5}});
    g.Key(Press(testing::kU));
    EXPECT_EQ(g.board[5][5], 0);
    EXPECT_EQ(g.moves, 1);
    EXPECT_EQ(g.turn, 2);  // O's stone came back: O to move
    EXPECT_EQ(g.history.size(), 1u);
    g.Key(testing::Repeat(testing::kU));
    EXPECT_EQ(g.moves, 0);
    EXPECT_EQ(g.turn, 1);
    EXPECT_FALSE(g.Undo());  // nothing left
    g.Key(testing::Release(testing::kR));
    EXPECT_EQ(g.moves, 0);

    Caro won = playing({{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {3, 0}, {3, 1}, {4, 0}});
    won.Key(Press(testing::kU));
    EXPECT_EQ(won.moves, 9);
    EXPECT_EQ(won.winner, 1);
    won.Key(Press(testing::kR));
    EXPECT_EQ(won.moves, 0);
    EXPECT_EQ(won.winner, 0);
    EXPECT_EQ(won.turn, 1);
    EXPECT_TRUE(won.history.empty());
}

TEST(Caro, TheEightyFirstStoneDrawsAndCanBeTakenBack) {
    Caro g = drawnBoard();
    EXPECT_EQ(g.moves, 81);
    EXPECT_EQ(g.winner, 0);
    EXPECT_EQ(g.turn, 0);
    EXPECT_TRUE(g.Over());
    ASSERT_TRUE(g.Undo());
    EXPECT_EQ(g.moves, 80);
    EXPECT_EQ(g.turn, 1);  // the last stone was X's
    EXPECT_FALSE(g.Over());
}

TEST(Caro, LayoutOfTheWindowCanvas) {
    const Caro::Layout l = Caro::layout(320, 360);
    EXPECT_EQ(l.s, 320);
    EXPECT_EQ(l.cell, 35);
    EXPECT_EQ(l.board, 315);
    EXPECT_EQ(l.ox, 2);
    EXPECT_EQ(l.oy, 24);
    // A tiny canvas keeps a 36-pixel board.
    EXPECT_EQ(Caro::layout(10, 10).s, 36);
    EXPECT_EQ(Caro::layout(10, 10).cell, 4);
}

TEST(Caro, ClicksPlaceOnTheCellUnderThePoint) {
    Caro g;
    g.Click(2 + 35 * 3 + 1, 24 + 35 * 5 + 34, 320, 360);  // inside column 3, row 5
    EXPECT_EQ(g.board[5][3], 1);
    g.Click(1, 100, 320, 360);         // left of the board
    g.Click(2 + 315, 100, 320, 360);   // just right of it
    g.Click(100, 24 + 315, 320, 360);  // just below it
    g.Click(100, 23, 320, 360);        // just above it
    EXPECT_EQ(g.moves, 1);
    g.Click(2, 24, 320, 360);  // the board's first pixel
    EXPECT_EQ(g.board[0][0], 2);
    g.Click(2 + 35 * 3, 24 + 35 * 5, 320, 360);  // the taken cell's corner
    EXPECT_EQ(g.moves, 2);
    EXPECT_EQ(g.turn, 1);

    // After the end a click on a free cell changes nothing.
    Caro won = playing({{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {3, 0}, {3, 1}, {4, 0}});
    won.Click(2 + 35 * 8 + 1, 24 + 35 * 8 + 1, 320, 360);
    EXPECT_EQ(won.board[8][8], 0);
    EXPECT_EQ(won.moves, 9);
}

TEST(Caro, RenderDrawsBoardStonesMarkAndTexts) {
    Screen s(318, 333);  // the window's canvas
    Caro g = playing({{0, 0}, {4, 4}});
    g.Render(s.canvas);
    const Caro::Layout l = Caro::layout(318, 333);
    ASSERT_EQ(l.cell, 33);  // s = 301
    EXPECT_EQ(s.At(0, 0), 0xFF1A1410u);
    EXPECT_EQ(s.At(l.ox - 2, l.oy - 2), 0xFFC9A066u);                    // frame
    EXPECT_EQ(s.At(l.ox + 33 * 7 + 5, l.oy + 33 * 7 + 9), 0xFFDEB87Au);  // board
    EXPECT_EQ(s.At(l.ox + 33 * 2, l.oy + 10), 0xFF5A4228u);              // a grid line
    const int r = 33 * 2 / 5 - 1;                                        // 12
    const int xc = l.ox + 16, yc = l.oy + 16;                            // X's cell centre
    EXPECT_EQ(s.At(xc + 3, yc + 3), 0xFF181822u);                        // X's diagonal
    EXPECT_EQ(s.At(xc - r + 1, yc - r), 0xFF404050u);                    // X's top bar
    const int oc = l.ox + 33 * 4 + 16, oyc = l.oy + 33 * 4 + 16;         // O's centre
    // The last move's mark crosses O's cell, centre offset s / 18.
    const int mx = l.ox + 33 * 4 + 301 / 18, my = l.oy + 33 * 4 + 301 / 18;
    EXPECT_EQ(s.At(mx - r - 2, my), 0xFFFFE060u);
    EXPECT_EQ(s.At(mx, my + r + 2), 0xFFFFE060u);
    EXPECT_EQ(s.At(oc + 8, oyc + 8), 0xFFF0F4FFu);        // O's rim
    EXPECT_EQ(s.At(oc + 3, oyc + 4), 0xFFC0D0E8u);        // O's inner disc
    EXPECT_TRUE(s.Any(8, 4, 8 * 16, 8, 0xFFE8EEF4));      // "Caro — X to move"
    EXPECT_TRUE(s.Any(8, 333 - 12, 200, 8, 0xFF8898A8));  // the playing footer
}

// The heading and the footer, exactly, in every state; the last-move mark only while the
// game runs.
TEST(Caro, TextsByState) {
    constexpr framebuffer::Color kHead = 0xFFE8EEF4, kOver = 0xFFFFC060, kHint = 0xFF8898A8;
    struct Case {
        const char* name;
        Caro game;
        const char* heading;
        const char* footer;
        framebuffer::Color footerColor;
        bool mark;
    } cases[] = {
        {"fresh", Caro{}, "Caro — X to move", "click to play · U undo · R restart", kHint, false},
        {"O to move", playing({{4, 4}}), "Caro — O to move", "click to play · U undo · R restart",
         kHint, true},
        {"X wins",
         playing({{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {3, 0}, {3, 1}, {4, 0}}),
         "Caro — X wins", "X wins!  R new game", kOver, false},
        {"O wins",
         playing({{0, 8}, {0, 0}, {2, 8}, {1, 0}, {4, 8}, {2, 0}, {6, 8}, {3, 0}, {8, 7}, {4, 0}}),
         "Caro — O wins", "O wins!  R new game", kOver, false},
        {"draw", drawnBoard(), "Caro — draw", "draw — R new game", kOver, false},
    };
    for (Case& c : cases) {
        Screen s(318, 333);
        c.game.Render(s.canvas);
        EXPECT_TRUE(testing::ShowsText(s, 8, 4, c.heading, kHead)) << c.name;
        EXPECT_TRUE(testing::ShowsText(s, 8, 333 - 12, c.footer, c.footerColor)) << c.name;
        const framebuffer::Color other = c.footerColor == kOver ? kHint : kOver;
        EXPECT_TRUE(testing::ShowsText(s, 8, 333 - 12, "", other)) << c.name;
        EXPECT_EQ(s.Any(0, 0, 318, 333, 0xFFFFE060), c.mark) << c.name;  // the last-move mark
    }
}

}  // namespace
}  // namespace zelko::games
