#include "apps/games/games.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

// Every game here runs from a fixed seed: a test replays one known sequence.
// NOLINTBEGIN(cert-msc32-c,cert-msc51-cpp)

namespace zelko::games {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

// A game played over `input`: its whole output.
template <typename F>
std::string play(const std::string& input, F&& run, std::function<bool()> stopped = nullptr) {
    auto in = base::LineReader::FromString(input);
    base::StringWriter out;
    Console c{*in, out};
    if (stopped) c.stopped = std::move(stopped);
    run(c);
    return out.String();
}

size_t count(const std::string& s, std::string_view what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

TEST(Game2048, SlideRow) {
    struct Case {
        Game2048::Row in, out;
        int gain;
        bool changed;
    };
    const Case cases[] = {
        {{2, 2, 2, 2}, {4, 4, 0, 0}, 8, true},    {{2, 0, 2, 4}, {4, 4, 0, 0}, 4, true},
        {{4, 4, 8, 0}, {8, 8, 0, 0}, 8, true},    {{0, 0, 0, 2}, {2, 0, 0, 0}, 0, true},
        {{2, 4, 8, 16}, {2, 4, 8, 16}, 0, false}, {{0, 0, 0, 0}, {0, 0, 0, 0}, 0, false},
        {{4, 0, 0, 4}, {8, 0, 0, 0}, 8, true},    {{2, 2, 4, 4}, {4, 8, 0, 0}, 12, true},
    };
    for (const Case& c : cases) {
        Game2048::Slide s = Game2048::SlideRow(c.in);
        EXPECT_EQ(s.row, c.out) << c.in[0] << c.in[1] << c.in[2] << c.in[3];
        EXPECT_EQ(s.gain, c.gain);
        EXPECT_EQ(s.changed, c.changed);
    }
}

TEST(Game2048, MovesInEveryDirection) {
    Game2048 g;
    g.grid = {{{2, 2, 2, 2}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}};
    EXPECT_TRUE(g.Move(Game2048::Right));
    EXPECT_EQ(g.grid[0], (Game2048::Row{0, 0, 4, 4}));
    EXPECT_EQ(g.score, 8);
    EXPECT_TRUE(g.Move(Game2048::Right));  // the new tiles merge in the next move
    EXPECT_EQ(g.grid[0], (Game2048::Row{0, 0, 0, 8}));
    EXPECT_FALSE(g.Move(Game2048::Right));
    EXPECT_EQ(g.score, 16);

    g.grid = {{{2, 0, 0, 0}, {2, 0, 0, 0}, {4, 0, 0, 0}, {0, 0, 0, 0}}};
    EXPECT_TRUE(g.Move(Game2048::Down));
    EXPECT_EQ(g.grid, (Game2048::Grid{{{0, 0, 0, 0}, {0, 0, 0, 0}, {4, 0, 0, 0}, {4, 0, 0, 0}}}));
    EXPECT_TRUE(g.Move(Game2048::Up));
    EXPECT_EQ(g.grid, (Game2048::Grid{{{8, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}}));
    EXPECT_EQ(g.score, 16 + 4 + 8);
}

TEST(Game2048, CanMoveAndTheWonFlag) {
    Game2048 stuck;
    stuck.grid = {{{2, 4, 2, 4}, {4, 2, 4, 2}, {2, 4, 2, 4}, {4, 2, 4, 2}}};
    EXPECT_FALSE(stuck.CanMove());
    stuck.grid[3][3] = 4;  // equal to its left neighbour
    EXPECT_TRUE(stuck.CanMove());

    Game2048 g;
    g.grid = {{{2048, 2, 4, 2}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}};
    EXPECT_TRUE(g.CanMove());
    EXPECT_TRUE(g.won);
    // A 2048 after the cell that answers is never reached; tiles above 2048 never win.
    Game2048 late;
    late.grid = {{{0, 2, 4, 2}, {2048, 0, 0, 0}, {4096, 0, 0, 0}, {0, 0, 0, 0}}};
    EXPECT_TRUE(late.CanMove());
    EXPECT_FALSE(late.won);
}

TEST(Game2048, SpawnsATwoOrOneTimeInTenAFour) {
    Rand rng(7);
    int fours = 0;
    constexpr int kRuns = 20000;
    for (int i = 0; i < kRuns; ++i) {
        Game2048 g;
        g.Spawn(rng);
        int tiles = 0;
        for (const auto& row : g.grid)
            for (int v : row) {
                if (v == 0) continue;
                ++tiles;
                EXPECT_TRUE(v == 2 || v == 4);
                fours += v == 4;
            }
        ASSERT_EQ(tiles, 1);
    }
    EXPECT_NEAR(static_cast<double>(fours) / kRuns, 0.1, 0.01);

    Game2048 full;
    full.grid = {{{2, 4, 2, 4}, {4, 2, 4, 2}, {2, 4, 2, 4}, {4, 2, 4, 2}}};
    const Game2048::Grid before = full.grid;
    full.Spawn(rng);
    EXPECT_EQ(full.grid, before);
}

TEST(Game2048, Render) {
    Game2048 g;
    g.grid[0] = {2, 0, 0, 2048};
    g.score = 12;
    EXPECT_EQ(g.Render(),
              "\x1b[2J\x1b[H  ── 2048 ──  score: 12\n\n"
              "  +------+------+------+------+\n"
              "  |    2 |      |      | 2048 |\n"
              "  +------+------+------+------+\n"
              "  |      |      |      |      |\n"
              "  +------+------+------+------+\n"
              "  |      |      |      |      |\n"
              "  +------+------+------+------+\n"
              "  |      |      |      |      |\n"
              "  +------+------+------+------+\n\n");
}

TEST(Game2048, PlayedLineByLine) {
    constexpr std::string_view prompt = "  move [w=up a=left s=down d=right, q=quit]: ";
    auto from = [](Game2048 g) {
        return [g](Console& c) {
            Rand rng(1);
            Play2048From(g, c, rng);
        };
    };
    Game2048 row;
    row.grid[0] = {2, 2, 0, 0};

    // Only the first character counts ("down" moves right), and the line is lower-cased.
    std::string out = play("down\nQ\n", from(row));
    EXPECT_THAT(out, EndsWith("  Final score: 4\n"));
    EXPECT_EQ(count(out, prompt), 2u);

    // An unknown key or an empty line draws again; the end of input ends without a word.
    out = play("x\n\n", from(row));
    EXPECT_EQ(count(out, "── 2048 ──"), 3u);
    EXPECT_THAT(out, Not(HasSubstr("Final score")));

    // An interrupt ends the game after the line it came with.
    out = play("d\nd\nd\n", from(row), [] { return true; });
    EXPECT_EQ(count(out, prompt), 1u);
    EXPECT_THAT(out, Not(HasSubstr("Final score")));

    // A stuck grid ends right after it is drawn.
    Game2048 stuck;
    stuck.grid = {{{2, 4, 2, 4}, {4, 2, 4, 2}, {2, 4, 2, 4}, {4, 2, 4, 2}}};
    stuck.score = 30;
    out = play("a\n", from(stuck));
    EXPECT_THAT(out, EndsWith("|\n  +------+------+------+------+\n\n"
                              "  Game over! Final score: 30\n"));

    // The check before a move finds the 2048 made by the move before: the message follows
    // the next move, and the game goes on.
    Game2048 nearly;
    nearly.grid[0] = {1024, 1024, 0, 0};
    out = play("a\nw\nq\n", from(nearly));
    EXPECT_EQ(count(out, "  🎉 You reached 2048! Score: 2048 — keep going or 'q' to stop.\n"), 1u);
    EXPECT_LT(out.find("w=up"), out.find("You reached"));
    EXPECT_THAT(out, EndsWith("  Final score: 2048\n"));
}

TEST(Sudoku, NewPuzzleAndSolve) {
    Rand rng(42);
    Sudoku s = Sudoku::New(45, rng);
    int givens = 0;
    for (int r = 0; r < 9; ++r)
        for (int c = 0; c < 9; ++c) {
            EXPECT_EQ(s.given[r][c], s.grid[r][c] != 0);
            givens += s.given[r][c];
        }
    EXPECT_EQ(givens, 36);
    EXPECT_FALSE(s.Solved());
    // Every given digit is allowed where it stands once it is lifted out.
    for (int r = 0; r < 9; ++r)
        for (int c = 0; c < 9; ++c) {
            if (!s.given[r][c]) continue;
            Sudoku t = s;
            const int d = t.grid[r][c];
            t.grid[r][c] = 0;
            EXPECT_TRUE(t.CanPlace(r, c, d));
        }
    ASSERT_TRUE(s.Solve(rng));
    EXPECT_TRUE(s.Solved());

    // Two digits in one box break it; an impossible grid does not solve.
    Sudoku bad = s;
    std::swap(bad.grid[0][0], bad.grid[0][1]);  // the rows stay whole, two columns do not
    EXPECT_FALSE(bad.Solved());
    Sudoku none;
    none.grid[0] = {1, 2, 3, 4, 5, 6, 7, 8, 0};
    none.grid[1][8] = 9;
    EXPECT_FALSE(none.Solve(rng));
    EXPECT_FALSE(none.CanPlace(0, 8, 9));
    EXPECT_FALSE(none.CanPlace(2, 7, 9));  // the 9 of row 1 is in its box
    EXPECT_TRUE(none.CanPlace(2, 0, 9));
}

TEST(Sudoku, Render) {
    Sudoku s;
    s.grid[0][0] = 5;
    s.grid[8][8] = 9;
    const std::string text = s.Render();
    EXPECT_THAT(text, ::testing::StartsWith("\x1b[2J\x1b[H  ── SUDOKU ──\n\n"
                                            "      1 2 3   4 5 6   7 8 9\n"
                                            "    +-------+-------+-------+\n"
                                            "  1 | 5 . . | . . . | . . . |\n"
                                            "  2 | . . . | . . . | . . . |\n"));
    EXPECT_THAT(text, EndsWith("  9 | . . . | . . . | . . 9 |\n"
                               "    +-------+-------+-------+\n\n"));
    EXPECT_EQ(count(text, "+-------+-------+-------+"), 4u);
}

TEST(Sudoku, PlayedLineByLine) {
    // The same seed gives the same puzzle, so the test knows its given and open cells.
    Rand ahead(5);
    const Sudoku puzzle = Sudoku::New(45, ahead);
    int openRow = -1, openCol = -1, givenRow = -1, givenCol = -1;
    for (int r = 0; r < 9; ++r)
        for (int c = 0; c < 9; ++c) {
            if (puzzle.given[r][c] && givenRow < 0) givenRow = r, givenCol = c;
            if (!puzzle.given[r][c] && openRow < 0) openRow = r, openCol = c;
        }
    const std::string place = std::to_string(openCol + 1) + " " + std::to_string(openRow + 1);
    const std::string input = place + " 7\n10 1 1\n1 1 x\nq 1 1\nhello\n\n" +
                              std::to_string(givenCol + 1) + " " + std::to_string(givenRow + 1) +
                              " 5\n" + place + " 0\nq\n";
    const std::string out = play(input, [](Console& c) {
        Rand rng(5);
        PlaySudoku(c, rng);
    });
    EXPECT_EQ(count(out, "  → col/row 1..9, val 0..9\n"), 3u);
    EXPECT_EQ(count(out, "  → dùng: 'col row val'  (vd: 3 1 7)\n"), 2u);
    EXPECT_EQ(count(out, "  → ô cố định (given), không sửa được\n"), 1u);
    EXPECT_EQ(count(out, "── SUDOKU ──"), 9u);

    Sudoku placed = puzzle;
    placed.grid[openRow][openCol] = 7;
    EXPECT_THAT(out, HasSubstr(placed.Render()));
    EXPECT_THAT(out,
                EndsWith(puzzle.Render() + "  place '<col> <row> <val>' (val 0=clear, q=quit): "));
}

// A board of known mines: the first reveal is taken as done, so later reveals only open.
MineGame knownBoard(std::vector<std::pair<int, int>> at) {
    MineGame g(9, 9, static_cast<int>(at.size()));
    for (auto [c, r] : at) g.mine[r][c] = true;
    Rand unused(0);
    g.placed = true;
    // The counts as PlaceMines leaves them, from a copy that lays nothing new.
    MineGame counted(9, 9, 0);
    counted.mine = g.mine;
    counted.PlaceMines(-5, -5, unused);
    g.count = counted.count;
    return g;
}

TEST(Mines, TheFirstRevealOpensAnEmptyAreaAndTheCountsAreRight) {
    for (uint64_t seed = 1; seed <= 50; ++seed) {
        Rand rng(seed);
        MineGame g(9, 9, 10);
        const int c = static_cast<int>(seed % 9), r = static_cast<int>(seed * 7 % 9);
        g.Reveal(c, r, rng);
        ASSERT_TRUE(g.placed);
        EXPECT_FALSE(g.lost);
        EXPECT_EQ(g.count[r][c], 0);
        int laid = 0;
        for (int rr = 0; rr < 9; ++rr)
            for (int cc = 0; cc < 9; ++cc) {
                laid += g.mine[rr][cc];
                if (std::abs(cc - c) <= 1 && std::abs(rr - r) <= 1) {
                    EXPECT_FALSE(g.mine[rr][cc]);
                    EXPECT_TRUE(g.revealed[rr][cc]);
                }
                if (g.mine[rr][cc]) continue;
                int around = 0;
                for (int dr = -1; dr <= 1; ++dr)
                    for (int dc = -1; dc <= 1; ++dc) {
                        const int nr = rr + dr, nc = cc + dc;
                        around += nr >= 0 && nr < 9 && nc >= 0 && nc < 9 && g.mine[nr][nc];
                    }
                EXPECT_EQ(g.count[rr][cc], around);
            }
        EXPECT_EQ(laid, 10);
    }
    // More mines than cells outside the kept square: as many as fit, and the call ends.
    Rand rng(3);
    MineGame crowded(3, 3, 20);
    crowded.Reveal(1, 1, rng);
    EXPECT_TRUE(crowded.CheckWin());
}

TEST(Mines, FloodStopsAtCountsAndFlags) {
    MineGame g =
        knownBoard({{4, 0}, {4, 1}, {4, 2}, {4, 3}, {4, 4}, {4, 5}, {4, 6}, {4, 7}, {4, 8}});
    g.flagged[8][0] = true;
    g.Flood(0, 0);
    for (int r = 0; r < 9; ++r) {
        for (int c = 0; c < 9; ++c) {
            const bool left = c <= 3 && !(c == 0 && r == 8);
            EXPECT_EQ(g.revealed[r][c], left) << c << "," << r;
        }
    }
    EXPECT_EQ(g.Cell(3, 0, false), "2");
    EXPECT_EQ(g.Cell(0, 0, false), " ");
    EXPECT_EQ(g.Cell(0, 8, false), "F");
    EXPECT_EQ(g.Cell(5, 0, false), ".");
    EXPECT_EQ(g.Cell(4, 0, true), "*");
    g.flagged[0][4] = true;
    EXPECT_EQ(g.Cell(4, 0, true), "*");  // a flagged mine shows as a mine at the end
    EXPECT_FALSE(g.CheckWin());
}

TEST(Mines, Render) {
    MineGame g = knownBoard({{8, 8}});
    g.revealed[0][0] = true;
    const std::string text = g.Render(true);
    EXPECT_THAT(text, ::testing::StartsWith("\x1b[2J\x1b[H  ── MINESWEEPER ──  9x9 · 1 mines\n\n"
                                            "      1  2  3  4  5  6  7  8  9 \n"
                                            "    +---------------------------+\n"
                                            "  1 |    .  .  .  .  .  .  .  . |\n"));
    EXPECT_THAT(text, EndsWith("  9 | .  .  .  .  .  .  .  .  * |\n"
                               "    +---------------------------+\n\n"));
}

TEST(Mines, PlayedLineByLine) {
    auto game = [](const std::string& input) {
        return play(input, [](Console& c) {
            Rand rng(11);
            PlayMines(c, rng);
        });
    };
    constexpr std::string_view coords = "  → toạ độ 1..9\n";
    constexpr std::string_view usage = "  → dùng: '3 5' để mở, 'f 3 5' để cắm cờ\n";
    std::string out = game("0 5\n10 5\n3 10\na b\n3\n3 5 7\nf 3\n\nf 3 5\nq 1 2\n");
    EXPECT_EQ(count(out, coords), 4u);
    EXPECT_EQ(count(out, usage), 3u);
    EXPECT_EQ(count(out, "── MINESWEEPER ──"), 10u);
    EXPECT_THAT(out, EndsWith("  reveal '<col> <row>', flag 'f <col> <row>', q=quit: "));

    // Flag, unflag, a reveal of a flagged cell does nothing; a reveal of the cell opens it.
    out = game("f 3 5\n3 5\nf 3 5\nr 3 5\n");
    EXPECT_THAT(out, HasSubstr("  5 | .  .  F  .  .  .  .  .  . |\n"));
    const size_t opened = out.rfind("── MINESWEEPER ──");
    EXPECT_THAT(out.substr(opened), Not(HasSubstr("  5 | .  .  .  .")));

    // Playing the board out: every safe cell opened wins; a mine loses with all shown.
    Rand ahead(11);
    MineGame known(9, 9, 10);
    known.Reveal(2, 4, ahead);
    std::string win = "3 5\n", lose = "3 5\n";
    bool mineLine = false;
    for (int r = 0; r < 9; ++r)
        for (int c = 0; c < 9; ++c) {
            const std::string move = std::to_string(c + 1) + " " + std::to_string(r + 1) + "\n";
            if (!known.mine[r][c]) win += move;
            if (known.mine[r][c] && !mineLine) lose += move, mineLine = true;
        }
    out = game(win);
    EXPECT_THAT(out, EndsWith("+\n\n  🎉 Cleared! Every safe cell opened.\n"));
    out = game(lose);
    EXPECT_THAT(out, EndsWith("+\n\n  💥 BOOM! Trúng mìn. Game over.\n"));
    EXPECT_EQ(count(out.substr(out.rfind("── MINESWEEPER ──")), " * "), 10u);
}

TEST(Wordle, WordsAndScores) {
    const auto& words = WordleWords();
    ASSERT_EQ(words.size(), 96u);
    EXPECT_EQ(std::vector<std::string_view>(words.begin(), words.begin() + 5),
              (std::vector<std::string_view>{"apple", "brave", "crane", "drive", "eagle"}));
    int runs = 1;
    for (size_t i = 0; i < words.size(); ++i) {
        EXPECT_TRUE(WordleValid(words[i])) << words[i];
        if (i > 0 && words[i] < words[i - 1]) ++runs;
    }
    EXPECT_EQ(runs, 4);

    for (std::string_view bad : {"", "abcd", "abcdef", "abc1e", "ABCDE", "ab de", "é1234"})
        EXPECT_FALSE(WordleValid(bad)) << bad;
    struct Case {
        const char* guess;
        const char* word;
        std::array<int, 5> marks;
    };
    const Case cases[] = {
        {"geese", "eagle", {1, 1, 0, 0, 2}}, {"eagle", "eagle", {2, 2, 2, 2, 2}},
        {"zzzzz", "eagle", {0, 0, 0, 0, 0}}, {"lleel", "hello", {1, 1, 1, 0, 0}},
        {"hlllo", "hello", {2, 0, 2, 2, 2}}, {"elgae", "eagle", {2, 1, 2, 1, 2}},
    };
    for (const Case& c : cases) EXPECT_EQ(WordleScore(c.guess, c.word), c.marks) << c.guess;
    EXPECT_EQ(WordleRow("ge", "eagle").substr(0, 2), "  ");
    EXPECT_EQ(WordleRow("geese", "eagle"),
              "  \x1b[43m\x1b[30m G \x1b[0m \x1b[43m\x1b[30m E \x1b[0m \x1b[100m\x1b[30m E \x1b[0m "
              "\x1b[100m\x1b[30m S \x1b[0m \x1b[42m\x1b[30m E \x1b[0m ");
}

TEST(Wordle, PlayedLineByLine) {
    auto game = [](const std::string& input) {
        return play(input, [](Console& c) { PlayWordleWith("eagle", c); });
    };
    std::string out = game("EAGLE\n");
    EXPECT_THAT(out, EndsWith("  [ ] [ ] [ ] [ ] [ ]\n\n  🎉 Solved in 1/6! The word: EAGLE\n"));

    out = game("sixsix\nab1de\n\nzzzzz\nq\n");
    EXPECT_EQ(count(out, "  → need exactly 5 letters (a-z)\n"), 3u);
    EXPECT_EQ(count(out, "  guess 1/6 (5 letters, q=quit): "), 4u);
    EXPECT_THAT(out, EndsWith("  guess 2/6 (5 letters, q=quit):   The word was: EAGLE\n"));

    out = game("aaaaa\nbbbbb\nccccc\nddddd\neeeee\nfffff\n");
    EXPECT_THAT(out, EndsWith("\n\n  Out of guesses — the word was: EAGLE\n"));
    EXPECT_EQ(count(out, "[ ] [ ] [ ] [ ] [ ]"), 6u + 5 + 4 + 3 + 2 + 1);

    out = game("eagl");  // the end of input ends the game without a word
    EXPECT_THAT(out, EndsWith("  → need exactly 5 letters (a-z)\n" + WordleRender("eagle", {}) +
                              "  guess 1/6 (5 letters, q=quit): "));
}

// The village with An and Bình as the werewolves.
WWVillage knownVillage() {
    return {{"Bạn", 2, true, true}, {"An", 1}, {"Bình", 1}, {"Chi", 0}, {"Dũng", 0}, {"Em", 0}};
}

TEST(Werewolf, SeatsAndRules) {
    Rand rng(3);
    std::array<int, 5> wolvesAt{};
    for (int i = 0; i < 1000; ++i) {
        const WWVillage v = WWSeat(rng);
        ASSERT_EQ(v.size(), 6u);
        EXPECT_TRUE(v[0].you);
        EXPECT_EQ(v[0].role, 2);
        int wolves = 0;
        for (size_t s = 1; s < 6; ++s) {
            EXPECT_FALSE(v[s].you);
            if (v[s].role == 1) ++wolves, ++wolvesAt[s - 1];
        }
        EXPECT_EQ(wolves, 2);
    }
    for (int n : wolvesAt) EXPECT_NEAR(n / 1000.0, 0.4, 0.06);

    // The night takes one of the four who are no werewolves, each about as often.
    WWVillage v = knownVillage();
    std::array<int, 6> taken{};
    for (int i = 0; i < 8000; ++i) ++taken[static_cast<size_t>(WWNightVictim(v, rng))];
    EXPECT_EQ(taken[1] + taken[2], 0);
    for (size_t s : {0, 3, 4, 5}) EXPECT_NEAR(taken[s] / 8000.0, 0.25, 0.03) << s;
    for (size_t s : {0, 3, 4, 5}) v[s].alive = false;
    EXPECT_EQ(WWNightVictim(v, rng), -1);

    struct Case {
        std::vector<int> dead;
        const char* line;  // empty: the game goes on
    };
    const Case cases[] = {
        {{}, ""},
        {{3}, ""},
        {{3, 4}, "🐺 Ma Sói thắng — chúng đã áp đảo dân làng."},
        {{1, 3}, ""},
        {{1, 2}, "🎉 Dân làng thắng — đã diệt hết Ma Sói!"},
        {{0, 1, 2, 3, 4, 5}, "🎉 Dân làng thắng — đã diệt hết Ma Sói!"},
        {{0, 3, 4, 1}, "🐺 Ma Sói thắng — chúng đã áp đảo dân làng."},
    };
    for (const Case& c : cases) {
        WWVillage w = knownVillage();
        for (int d : c.dead) w[static_cast<size_t>(d)].alive = false;
        EXPECT_EQ(WWWin(w).value_or(""), c.line);
    }
    EXPECT_EQ(WWRoleName(7), "Dân làng");
}

TEST(Werewolf, TheDaysVote) {
    // Voting for a villager: both werewolves follow, so the choice hangs.
    Rand rng(5);
    for (int i = 0; i < 200; ++i) {
        WWVotes t = WWTally(knownVillage(), 3, rng);
        EXPECT_EQ(t.hanged, 3);
        EXPECT_GE(t.votes[3], 3);
    }
    // Voting for a werewolf with one of each left: the werewolf's vote always lands on the
    // player (seven times in ten directly, else as the only other candidate), and the tie of
    // the player with the werewolf hangs the player, the earlier seat.
    WWVillage two = knownVillage();
    for (size_t s : {2, 3, 4, 5}) two[s].alive = false;
    for (int i = 0; i < 50; ++i) {
        WWVotes t = WWTally(two, 1, rng);
        EXPECT_EQ(t.votes, (std::vector<int>{1, 1, 0, 0, 0, 0}));
        EXPECT_EQ(t.hanged, 0);
    }
    // With a villager beside them the werewolves turn on the player in seven draws of ten:
    // the player's votes average 2 x (0.7 + 0.3 / 2) + 0.3 / 3 = 1.8.
    WWVillage three = knownVillage();
    for (size_t s : {4, 5}) three[s].alive = false;
    double total = 0;
    constexpr int kRuns = 20000;
    for (int i = 0; i < kRuns; ++i) total += WWTally(three, 1, rng).votes[0];
    EXPECT_NEAR(total / kRuns, 1.8, 0.04);
}

TEST(Werewolf, PlayedLineByLine) {
    auto game = [](WWVillage v, uint64_t seed, const std::string& input) {
        return play(input, [&](Console& c) {
            Rand rng(seed);
            PlayWerewolfWith(v, c, rng);
        });
    };
    // The night's victim comes from the first draw, so a copy of the generator foretells it.
    auto victimOf = [](uint64_t seed) {
        Rand ahead(seed);
        return WWNightVictim(knownVillage(), ahead);
    };
    uint64_t killedSeed = 0, livesSeed = 0;
    for (uint64_t seed = 1; seed < 100 && (killedSeed == 0 || livesSeed == 0); ++seed)
        (victimOf(seed) == 0 ? killedSeed : livesSeed) = seed;
    ASSERT_NE(killedSeed, 0u);
    ASSERT_NE(livesSeed, 0u);

    // Killed on the first night: the end and the table of roles.
    std::string out = game(knownVillage(), killedSeed, "0\n9\nx\n1\n");
    EXPECT_EQ(count(out, "  (nhập số trong danh sách)\n"), 3u);
    EXPECT_THAT(out, HasSubstr("  🔮 An là Ma Sói.\n  Trời sáng. Bạn đã bị Ma Sói sát hại đêm qua.\n"
                               "  Bạn đã bị giết. Trò chơi kết thúc.\n"));
    EXPECT_THAT(out, EndsWith("  Lật bài:\n"
                              "    Bạn    Tiên tri  (đã chết)\n"
                              "    An     Ma Sói    (còn sống)\n"
                              "    Bình   Ma Sói    (còn sống)\n"
                              "    Chi    Dân làng  (còn sống)\n"
                              "    Dũng   Dân làng  (còn sống)\n"
                              "    Em     Dân làng  (còn sống)\n"));

    // Hanging a villager on day 1 leaves two against two: the werewolves win at once.
    const int victim = victimOf(livesSeed);
    const int villager = victim == 3 ? 4 : 3;  // Chi or Dũng, whoever lives
    // The day's list: everyone alive in seat order, the player first.
    const int number = villager - (victim < villager ? 1 : 0) + 1;
    out = game(knownVillage(), livesSeed, "2\n" + std::to_string(number) + "\n");
    EXPECT_THAT(out, HasSubstr("  🔮 Bình là Ma Sói.\n"));
    EXPECT_THAT(out, HasSubstr("    1) Bạn (bạn)\n    2) An\n"));
    EXPECT_THAT(out, HasSubstr(std::string("  ⚖️  ") + (villager == 3 ? "Chi" : "Dũng") +
                               " bị treo cổ — vai trò: Dân làng.\n"
                               "  🐺 Ma Sói thắng — chúng đã áp đảo dân làng.\n  Lật bài:\n"));
    EXPECT_THAT(out, HasSubstr("  Phiếu: "));

    // The end of input at a question ends the game without the table.
    out = game(knownVillage(), livesSeed, "1\n");
    EXPECT_THAT(out, EndsWith("  Treo cổ ai? "));
    EXPECT_THAT(out, Not(HasSubstr("Lật bài")));

    // Hanging both werewolves, An then Bình (second in each day's list), wins for the
    // village on some seeds; every ending has its closing line and the table.
    bool villageWon = false;
    for (uint64_t seed = 1; seed < 300 && !villageWon; ++seed) {
        out = game(knownVillage(), seed, "1\n2\n1\n2\n");
        if (out.find("🎉 Dân làng thắng — đã diệt hết Ma Sói!\n  Lật bài:\n") == std::string::npos)
            continue;
        villageWon = true;
        EXPECT_THAT(out, HasSubstr("  ⚖️  An bị treo cổ — vai trò: Ma Sói.\n"));
        EXPECT_THAT(out, HasSubstr("  ⚖️  Bình bị treo cổ — vai trò: Ma Sói.\n"));
        EXPECT_THAT(out, HasSubstr("  ── Ngày 2: cả làng bỏ phiếu treo cổ ──\n"));
    }
    EXPECT_TRUE(villageWon);
}

}  // namespace
}  // namespace zelko::games

// NOLINTEND(cert-msc32-c,cert-msc51-cpp)
