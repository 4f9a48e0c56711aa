/*
 * Runs five turn-based text games on a Console: 2048, Sudoku, Minesweeper, Wordle and Werewolf.
 * The rules sit in classes and free functions that do no input or output, while the Play functions
 * hold the loops that print, prompt, read a line, check it and apply it. The first four redraw
 * their whole board each turn, and Werewolf prints a running log of nights and days instead. Game
 * state is local to the running loop, so two sessions share nothing but the generator they may
 * both be handed. A loop ends on a finished game, on the end of input or on a stop request, and
 * unusable input leads back to the prompt without changing the game.
 */
#include "apps/games/games.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <numeric>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fmt.h"
#include "base/strconv.h"
#include "base/unicode.h"
#include "base/utf8.h"

namespace zelko::games {

namespace {

// ANSI codes that erase the display and move the cursor home. The board renderers start with them,
// so a new frame replaces the old one instead of scrolling below it.
constexpr std::string_view kClear = "\x1b[2J\x1b[H";

// The write result is dropped on purpose: a failed write does not end a game, only the rules, the
// input or the stop request do.
void say(const Console& c, std::string_view text) {
    (void)c.out.Write(text);
}

// The next move: trimmed and lower-cased, or nothing at the end of input, after a line that
// could not be read, or once the session asked to stop.
std::optional<std::string> nextLine(const Console& c) {
    // The stop request is looked at after the read, so a line that arrives together with a stop is
    // thrown away and not played as a move.
    std::optional<std::string> line = c.in.ReadLine();
    if (!line || c.stopped()) return std::nullopt;
    return base::unicode::ToLower(base::strconv::TrimSpace(*line));
}

// Gives 0 to n - 1, because both bounds of the distribution are inclusive. n must be at least 1,
// so callers drawing from a list that may be empty test it first.
int uniform(Rand& rng, int n) {
    return std::uniform_int_distribution<int>(0, n - 1)(rng);
}

}  // namespace

Rand& ProcessRand() {
    // Built on the first call and kept for the life of the process, so later calls continue the
    // same random sequence instead of seeding again.
    static Rand rng(
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    return rng;
}

// --- 2048 --------------------------------------------------------------------------------

Game2048::Slide Game2048::SlideRow(const Row& row) {
    // Slides in two steps: collect the tiles without their gaps, then write them back from the
    // left. The result row starts as zeros, so cells past the last tile written are already empty.
    Slide s;
    std::vector<int> tiles;
    for (int v : row)
        if (v != 0) tiles.push_back(v);
    size_t out = 0;
    for (size_t i = 0; i < tiles.size(); ++i) {
        // A merged pair is consumed whole by the extra step of i, so its result cannot merge again
        // in the same move. The row 2 2 4 0 becomes 4 4 0 0 with a gain of 4, not a single 8, and
        // 2 2 2 0 becomes 4 2 0 0.
        if (i + 1 < tiles.size() && tiles[i] == tiles[i + 1]) {
            s.row[out++] = tiles[i] * 2;
            s.gain += tiles[i] * 2;
            ++i;
        } else {
            s.row[out++] = tiles[i];
        }
    }
    // Compared with the input and not derived from the merges, since closing a gap also counts as
    // a move. A row such as 2 4 0 0 stays as it is and reports no change.
    s.changed = s.row != row;
    return s;
}

// Its own inverse, so Move uses the same call before and after the slide.
void Game2048::reverseRows() {
    for (Row& r : grid) std::reverse(r.begin(), r.end());
}

// Swaps only the cells above the diagonal with their mirrors. Starting c at 0 would swap each pair
// twice and leave the grid unchanged.
void Game2048::transpose() {
    for (int r = 0; r < 4; ++r)
        for (int c = r + 1; c < 4; ++c) std::swap(grid[r][c], grid[c][r]);
}

// Only a slide to the left is implemented. The grid is turned until the wanted direction points
// left, each row is slid, and the grid is turned back.
bool Game2048::Move(Direction dir) {
    switch (dir) {
        case Left:
            break;
        case Right:
            reverseRows();
            break;
        case Up:
            transpose();
            break;
        // For Down, a column 2 0 2 0 (top to bottom) becomes a row, is reversed to 0 2 0 2 and
        // slides to 4 0 0 0. Turning it back puts the 4 in the bottom cell.
        case Down:
            transpose();
            reverseRows();
            break;
    }
    bool changed = false;
    // All four rows are slid even after one has changed; the flag only collects their results. The
    // score grows here, so callers must not add the gain again.
    for (Row& r : grid) {
        Slide s = SlideRow(r);
        score += s.gain;
        changed = changed || s.changed;
        r = s.row;
    }
    switch (dir) {
        case Left:
            break;
        case Right:
            reverseRows();
            break;
        case Up:
            transpose();
            break;
        // The two steps are undone in the opposite order to the one used before the slide.
        // Transposing first would leave the tiles in the wrong cells.
        case Down:
            reverseRows();
            transpose();
            break;
    }
    return changed;
}

void Game2048::Spawn(Rand& rng) {
    std::vector<std::pair<int, int>> empty;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (grid[r][c] == 0) empty.emplace_back(r, c);
    // On a full grid there is nothing to draw from, and uniform must not be called with 0.
    if (empty.empty()) return;
    const auto [r, c] = empty[static_cast<size_t>(uniform(rng, static_cast<int>(empty.size())))];
    // The inner draw gives 0 to 9, and only 0 yields a 4.
    grid[r][c] = uniform(rng, 10) == 0 ? 4 : 2;
}

// Not const, unlike Over, because it records a seen 2048 tile in won. It only raises the flag and
// never clears it.
bool Game2048::CanMove() {
    bool saw2048 = false;
    const bool can = movable(&saw2048);
    if (saw2048) won = true;
    return can;
}

// Looks at the right and lower neighbours only: every adjacent pair is met once, from its left or
// upper cell. An empty cell ends the scan at once, as some tile can then slide.
bool Game2048::movable(bool* saw2048) const {
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            const int v = grid[r][c];
            if (v == 0) return true;
            if (v == 2048 && saw2048 != nullptr) *saw2048 = true;
            if (c < 3 && v == grid[r][c + 1]) return true;
            if (r < 3 && v == grid[r + 1][c]) return true;
        }
    }
    return false;
}

std::string Game2048::Render() const {
    constexpr std::string_view rule = "  +------+------+------+------+\n";
    std::string s(kClear);
    s += base::Sprintf("  ── 2048 ──  score: %d\n\n", score);
    s += rule;
    for (const Row& r : grid) {
        s += "  ";
        // Both forms fill six columns after the bar, matching the six dashes in the rule. Values
        // of up to five digits keep the frame straight.
        for (int v : r) s += v == 0 ? std::string("|      ") : base::Sprintf("|%5d ", v);
        s += "|\n";
        s += rule;
    }
    s += "\n";
    return s;
}

void Play2048(Console c, Rand& rng) {
    Game2048 g;
    g.Spawn(rng);
    g.Spawn(rng);
    Play2048From(std::move(g), c, rng);
}

// Takes the game by value, so the caller's grid is not touched unless it is moved in. The grid is
// drawn before the test for a possible move, so a stuck starting grid is shown with its score and
// no line is read.
void Play2048From(Game2048 g, Console c, Rand& rng) {
    for (;;) {
        say(c, g.Render());
        if (!g.CanMove()) {
            say(c, base::Sprintf("  Game over! Final score: %d\n", g.score));
            return;
        }
        say(c, "  move [w=up a=left s=down d=right, q=quit]: ");
        std::optional<std::string> line = nextLine(c);
        if (!line) return;
        // Only the first character counts, so "west" moves up just like "w". An empty line becomes
        // a zero character and falls through to the default case.
        const char key = line->empty() ? '\0' : (*line)[0];
        std::optional<Game2048::Direction> dir;
        switch (key) {
            case 'w':
                dir = Game2048::Up;
                break;
            case 'a':
                dir = Game2048::Left;
                break;
            case 's':
                dir = Game2048::Down;
                break;
            case 'd':
                dir = Game2048::Right;
                break;
            case 'q':
                say(c, base::Sprintf("  Final score: %d\n", g.score));
                return;
            default:
                // This continues the outer loop, not just the switch, so dir always holds a value
                // when it is read below.
                continue;  // drawn again
        }
        // A move that shifts nothing adds no tile, so pressing towards a blocked side costs
        // nothing.
        if (g.Move(*dir)) g.Spawn(rng);
        if (g.won) {
            say(c, g.Render());
            say(c, base::Sprintf("  🎉 You reached 2048! Score: %d — keep going or 'q' to stop.\n",
                                 g.score));
            g.won = false;
        }
    }
}

// --- Sudoku ------------------------------------------------------------------------------

bool Sudoku::CanPlace(int row, int col, int digit) const {
    // The cell itself is part of its row and column, so it must not already hold the digit being
    // tested. Solve asks only about empty cells.
    for (int i = 0; i < 9; ++i)
        if (grid[row][i] == digit || grid[i][col] == digit) return false;
    // Integer division finds the top left corner of the box: row 7 gives 7 / 3 * 3 = 6, so rows 6
    // to 8 are searched.
    const int br = row / 3 * 3, bc = col / 3 * 3;
    for (int r = br; r < br + 3; ++r)
        for (int c = bc; c < bc + 3; ++c)
            if (grid[r][c] == digit) return false;
    return true;
}

// Backtracking over at most 81 levels: the recursion is bounded by the grid.
bool Sudoku::Solve(Rand& rng) {
    // Handles the first empty cell in reading order and leaves the rest to the recursive call,
    // which finds the next one the same way.
    for (int r = 0; r < 9; ++r) {
        for (int c = 0; c < 9; ++c) {
            if (grid[r][c] != 0) continue;
            std::array<int, 9> digits{};
            std::iota(digits.begin(), digits.end(), 1);
            // The random order of trial makes an empty grid fill differently from game to game.
            // Every digit is still tried, so the order does not affect whether a filling is found.
            std::shuffle(digits.begin(), digits.end(), rng);
            for (int d : digits) {
                if (!CanPlace(r, c, d)) continue;
                grid[r][c] = d;
                if (Solve(rng)) return true;
                // The cell must be empty again before the next digit is tried or the search steps
                // back, since deeper calls look for zeros. A failed Solve therefore leaves the
                // grid as it found it.
                grid[r][c] = 0;
            }
            // No digit fits the first empty cell, so an earlier choice is wrong. Going on to other
            // cells could not help, as this one has to be filled too.
            return false;
        }
    }
    return true;
}

Sudoku Sudoku::New(int holes, Rand& rng) {
    Sudoku s;
    (void)s.Solve(rng);  // an empty grid always fills
    // Starts with every cell fixed; the loop below releases the emptied ones, so given is false
    // exactly where the player may write.
    for (auto& row : s.given) row.fill(true);
    std::array<int, 81> cells{};
    std::iota(cells.begin(), cells.end(), 0);
    // Taking the front of a shuffled list of cell numbers gives distinct cells without retries.
    // Number 40 stands for row 4, column 4, counted from 0.
    std::shuffle(cells.begin(), cells.end(), rng);
    for (int i = 0; i < std::clamp(holes, 0, 81); ++i) {
        s.grid[cells[i] / 9][cells[i] % 9] = 0;
        s.given[cells[i] / 9][cells[i] % 9] = false;
    }
    return s;
}

// Judges the rules and does not compare with the grid that New started from, so any valid filling
// wins, even if the holes allow several.
bool Sudoku::Solved() const {
    for (int i = 0; i < 9; ++i) {
        std::array<bool, 10> inRow{}, inCol{}, inBox{};
        for (int j = 0; j < 9; ++j) {
            const int r = grid[i][j], c = grid[j][i];
            // Here i picks the box and j the cell inside it. For i = 4 and j = 7 the row is 3 + 2
            // = 5 and the column 3 + 1 = 4, which lies in the centre box.
            const int b = grid[i / 3 * 3 + j / 3][i % 3 * 3 + j % 3];
            // The range test comes before the values index the arrays of ten below. It also makes
            // an empty cell, held as 0, count as unsolved.
            for (int v : {r, c, b})
                if (v < 1 || v > 9) return false;
            if (inRow[r] || inCol[c] || inBox[b]) return false;
            inRow[r] = inCol[c] = inBox[b] = true;
        }
    }
    return true;
}

std::string Sudoku::Render() const {
    constexpr std::string_view rule = "    +-------+-------+-------+\n";
    std::string s(kClear);
    s += "  ── SUDOKU ──\n\n";
    s += "      1 2 3   4 5 6   7 8 9\n";
    for (int r = 0; r < 9; ++r) {
        if (r % 3 == 0) s += rule;
        s += base::Sprintf("  %d |", r + 1);
        for (int c = 0; c < 9; ++c) {
            s += grid[r][c] == 0 ? std::string(" .") : base::Sprintf(" %d", grid[r][c]);
            if (c % 3 == 2) s += " |";
        }
        s += "\n";
    }
    s += rule;
    s += "\n";
    return s;
}

// Digits that clash with others are accepted as typed; CanPlace is not asked. Only Solved, tested
// after each drawing, decides whether the grid is right.
void PlaySudoku(Console c, Rand& rng) {
    Sudoku s = Sudoku::New(45, rng);
    for (;;) {
        say(c, s.Render());
        if (s.Solved()) {
            say(c, "  🎉 Solved! Beautiful.\n");
            return;
        }
        say(c, "  place '<col> <row> <val>' (val 0=clear, q=quit): ");
        std::optional<std::string> line = nextLine(c);
        if (!line) return;
        const std::vector<std::string> words = base::strconv::Fields(*line);
        if (words.size() == 1 && words[0] == "q") return;
        if (words.size() != 3) {
            say(c, "  → dùng: 'col row val'  (vd: 3 1 7)\n");
            continue;
        }
        int v[3];
        bool ok = true;
        for (int i = 0; i < 3; ++i) {
            auto n = base::strconv::ParseIntSaturating(words[static_cast<size_t>(i)], 10);
            ok = ok && n.ok();
            // Clamping before the cast to int keeps huge input out of range: 4294967297 becomes
            // 100 and is refused below, whereas a plain narrowing could turn it into 1. Once a
            // word fails to parse, ok stays false and no value is read.
            v[i] = ok ? static_cast<int>(std::clamp<int64_t>(n.value(), -1, 100)) : 0;
        }
        if (!ok || v[0] < 1 || v[0] > 9 || v[1] < 1 || v[1] > 9 || v[2] < 0 || v[2] > 9) {
            say(c, "  → col/row 1..9, val 0..9\n");
            continue;
        }
        // The player types the column first, counted from 1. The input 3 1 7 writes a 7 to
        // grid[0][2].
        const int row = v[1] - 1, col = v[0] - 1;
        if (s.given[row][col]) {
            say(c, "  → ô cố định (given), không sửa được\n");
            continue;
        }
        s.grid[row][col] = v[2];
    }
}

// --- Minesweeper -------------------------------------------------------------------------

MineGame::MineGame(int width, int height, int n)
    : w(width),
      h(height),
      mines(n),
      mine(static_cast<size_t>(h), std::vector<bool>(static_cast<size_t>(w))),
      revealed(mine),
      flagged(mine),
      count(static_cast<size_t>(h), std::vector<int>(static_cast<size_t>(w))) {}

// Expects a board without mines; Reveal ensures this by calling it once, guarded by placed. The
// loop below relies on it, as mines already present would reduce the free cells it counts on.
void MineGame::PlaceMines(int c, int r, Rand& rng) {
    auto keptFree = [&](int cc, int rr) { return std::abs(cc - c) <= 1 && std::abs(rr - r) <= 1; };
    // Counts the cells that may take a mine. On a 9 by 9 board that is 72 after a first reveal in
    // the middle and 77 after one in a corner, where the square is cut off by the edges.
    int open = 0;
    for (int rr = 0; rr < h; ++rr)
        for (int cc = 0; cc < w; ++cc) open += !keptFree(cc, rr);
    // More mines than cells outside the square could never be laid.
    const int want = std::clamp(mines, 0, open);
    // Draws cells until enough are laid and retries on a taken or protected one. It can finish
    // because want never exceeds the open cells. With w = 9, a draw of 31 means row 3, column 4.
    for (int laid = 0; laid < want;) {
        const int n = uniform(rng, w * h);
        const int rr = n / w, cc = n % w;
        if (keptFree(cc, rr) || mine[rr][cc]) continue;
        mine[rr][cc] = true;
        ++laid;
    }
    // Runs after all the mines are laid, as a count taken earlier would miss later ones.
    for (int rr = 0; rr < h; ++rr)
        for (int cc = 0; cc < w; ++cc) {
            int around = 0;
            for (int dr = -1; dr <= 1; ++dr)
                for (int dc = -1; dc <= 1; ++dc) {
                    const int nr = rr + dr, nc = cc + dc;
                    // The bounds are tested before mine is indexed, and the && stops at the first
                    // failure. The middle cell needs no exception: it adds nothing when free, and
                    // the count of a mine is stored as 0 anyway.
                    around += nr >= 0 && nr < h && nc >= 0 && nc < w && mine[nr][nc];
                }
            count[rr][cc] = mine[rr][cc] ? 0 : around;
        }
}

// Uses its own stack instead of recursion, so a large open area does not deepen the call stack.
void MineGame::Flood(int c, int r) {
    std::vector<std::pair<int, int>> stack{{c, r}};
    while (!stack.empty()) {
        const auto [cc, rr] = stack.back();
        stack.pop_back();
        // Neighbours are pushed unchecked, so cells beyond the edge are dropped here.
        if (cc < 0 || cc >= w || rr < 0 || rr >= h) continue;
        // A cell can be on the stack several times; marking it revealed on the first visit is what
        // makes the loop end. Flagged cells stay closed even inside an open area.
        if (revealed[rr][cc] || flagged[rr][cc] || mine[rr][cc]) continue;
        revealed[rr][cc] = true;
        // A numbered cell is opened but does not spread, so the area ends in a border of numbers.
        // Spreading from zero counts alone also means that no neighbour pushed is a mine.
        if (count[rr][cc] != 0) continue;
        for (int dr = -1; dr <= 1; ++dr)
            for (int dc = -1; dc <= 1; ++dc)
                if (dr != 0 || dc != 0) stack.emplace_back(cc + dc, rr + dr);
    }
}

// The coordinates index the board directly, so the caller must check them, as PlayMines does. A
// flag on the first cell chosen returns before any mine is laid.
void MineGame::Reveal(int c, int r, Rand& rng) {
    if (flagged[r][c] || revealed[r][c]) return;
    if (!placed) {
        // The mines must be in place before the test below. As the cell's neighbours are kept
        // free, its count is 0, so the first reveal opens an area and cannot lose.
        PlaceMines(c, r, rng);
        placed = true;
    }
    if (mine[r][c]) {
        lost = true;
        return;
    }
    Flood(c, r);
}

// Flags play no part: the board is won once every cell without a mine is open, even if no mine was
// marked.
bool MineGame::CheckWin() const {
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            if (!mine[r][c] && !revealed[r][c]) return false;
    return true;
}

std::string MineGame::Cell(int c, int r, bool showMines) const {
    // Tested before the flag, so the final board shows flagged mines as mines, while a flag on a
    // free cell remains an F.
    if (showMines && mine[r][c]) return "*";
    if (flagged[r][c]) return "F";
    if (!revealed[r][c]) return ".";
    if (count[r][c] != 0) return std::to_string(count[r][c]);
    return " ";
}

std::string MineGame::Render(bool showMines) const {
    std::string s(kClear);
    s += base::Sprintf("  ── MINESWEEPER ──  %dx%d · %d mines\n\n", w, h, mines);
    s += "     ";
    // Each column takes three characters here, in the rule and in the cells, which keeps them
    // aligned for numbers of up to two digits.
    for (int c = 1; c <= w; ++c) s += base::Sprintf("%2d ", c);
    std::string rule = "    +";
    for (int c = 0; c < w; ++c) rule += "---";
    rule += "+\n";
    s += "\n" + rule;
    for (int r = 0; r < h; ++r) {
        s += base::Sprintf(" %2d |", r + 1);
        for (int c = 0; c < w; ++c) s += " " + Cell(c, r, showMines) + " ";
        s += "|\n";
    }
    s += rule + "\n";
    return s;
}

void PlayMines(Console c, Rand& rng) {
    MineGame g(9, 9, 10);
    for (;;) {
        say(c, g.Render(false));
        // Tested after the drawing, so a win found at the bottom of the loop first comes round to
        // show the finished board.
        if (g.won) {
            say(c, "  🎉 Cleared! Every safe cell opened.\n");
            return;
        }
        say(c, "  reveal '<col> <row>', flag 'f <col> <row>', q=quit: ");
        std::optional<std::string> line = nextLine(c);
        if (!line) return;
        std::vector<std::string> words = base::strconv::Fields(*line);
        if (words.empty()) continue;
        if (words[0] == "q") return;
        bool flag = false;
        // An optional leading f or r is removed, so that "3 5", "r 3 5" and "f 3 5" all end as two
        // numbers. Any other count of words is refused below.
        if (words[0] == "f" || words[0] == "r") {
            flag = words[0] == "f";
            words.erase(words.begin());
        } else if (words.size() != 2) {
            words.clear();
        }
        if (words.size() != 2) {
            say(c, "  → dùng: '3 5' để mở, 'f 3 5' để cắm cờ\n");
            continue;
        }
        auto col = base::strconv::Atoi(words[0]);
        auto row = base::strconv::Atoi(words[1]);
        if (!col.ok() || !row.ok() || col.value() < 1 || col.value() > g.w || row.value() < 1 ||
            row.value() > g.h) {
            say(c, base::Sprintf("  → toạ độ 1..%d\n", g.w));
            continue;
        }
        const int cc = col.value() - 1, rr = row.value() - 1;
        if (flag) {
            // Entering the same flag again removes it. Flags may be set before the first reveal,
            // since no mine position is needed for them.
            g.flagged[rr][cc] = !g.flagged[rr][cc];
            continue;
        }
        g.Reveal(cc, rr, rng);
        if (g.lost) {
            say(c, g.Render(true));
            say(c, "  💥 BOOM! Trúng mìn. Game over.\n");
            return;
        }
        if (g.placed && g.CheckWin()) g.won = true;
    }
}

// --- Wordle ------------------------------------------------------------------------------

const std::vector<std::string_view>& WordleWords() {
    // The views point at string literals, which live as long as the program. Each entry must be
    // five lower-case letters, otherwise no guess accepted by WordleValid could equal it.
    static const std::vector<std::string_view> words = {
        // Four alphabetical runs.
        "apple", "brave", "crane", "drive", "eagle", "flame", "grape", "house",
        "image", "juice", "knife", "lemon", "mango", "night", "ocean", "piano",
        "queen", "river", "stone", "tiger", "uncle", "voice", "water", "youth",  //
        "actor", "beach", "chair", "dance", "earth", "field", "glass", "heart",
        "index", "jelly", "koala", "light", "money", "north", "olive", "paper",
        "quiet", "radio", "sugar", "table", "unity", "value", "whale", "zebra",  //
        "angel", "bread", "cloud", "dream", "eight", "fruit", "green", "honey",
        "ivory", "joker", "kayak", "laugh", "music", "nurse", "orbit", "plant",
        "quick", "robot", "smile", "train", "urban", "vivid", "world", "yacht",  //
        "alarm", "berry", "candy", "delta", "empty", "frost", "giant", "hotel",
        "input", "jolly", "kitty", "lucky", "maple", "noble", "otter", "peace",
        "quilt", "ruler", "sunny", "tower", "ultra", "visit", "wheat", "young",
    };
    return words;
}

// Upper-case letters fail here, so the input has to be lowered first, which nextLine does. The
// guess need not be a real word.
bool WordleValid(std::string_view line) {
    return line.size() == 5 &&
           std::all_of(line.begin(), line.end(), [](char ch) { return ch >= 'a' && ch <= 'z'; });
}

std::array<int, 5> WordleScore(std::string_view guess, std::string_view word) {
    std::array<int, 5> marks{};
    std::array<int, 256> left{};
    // left holds how often each letter of the word is still unclaimed. The cast keeps the index
    // from going negative for characters above 127.
    for (char ch : word) ++left[static_cast<unsigned char>(ch)];
    for (size_t i = 0; i < 5 && i < guess.size() && i < word.size(); ++i)
        if (guess[i] == word[i]) {
            marks[i] = 2;
            --left[static_cast<unsigned char>(guess[i])];
        }
    // Runs only after all exact matches have taken their letters. For the guess "eagle" and the
    // word "apple" the marks are 0 1 0 2 2: the last e claims the only e, so the first gets 0. A
    // single pass would have marked it 1.
    for (size_t i = 0; i < 5 && i < guess.size(); ++i) {
        if (marks[i] == 2) continue;
        int& n = left[static_cast<unsigned char>(guess[i])];
        if (n > 0) {
            marks[i] = 1;
            --n;
        }
    }
    return marks;
}

std::string WordleRow(std::string_view guess, std::string_view word) {
    const std::array<int, 5> marks = WordleScore(guess, word);
    std::string s = "  ";
    for (size_t i = 0; i < 5 && i < guess.size(); ++i) {
        // Green for the right place, yellow for elsewhere in the word, grey for neither. The text
        // is black, and the reset after each letter keeps the gap between tiles uncoloured.
        const char* bg = marks[i] == 2 ? "\x1b[42m" : marks[i] == 1 ? "\x1b[43m" : "\x1b[100m";
        s += bg;
        s += "\x1b[30m ";
        // The arithmetic holds only for a to z, so the guess must have passed WordleValid.
        s += static_cast<char>(guess[i] - 'a' + 'A');
        s += " \x1b[0m ";
    }
    return s;
}

std::string WordleRender(std::string_view word, const std::vector<std::string>& guesses) {
    std::string s(kClear);
    s += "  ── WORDLE ──  guess the 5-letter word\n\n";
    for (const std::string& g : guesses) s += WordleRow(g, word) + "\n";
    // Pads the board with blank rows up to six. This number has to match kAttempts in
    // PlayWordleWith.
    for (size_t i = guesses.size(); i < 6; ++i) s += "  [ ] [ ] [ ] [ ] [ ]\n";
    s += "\n";
    return s;
}

void PlayWordle(Console c, Rand& rng) {
    const auto& words = WordleWords();
    PlayWordleWith(
        std::string(words[static_cast<size_t>(uniform(rng, static_cast<int>(words.size())))]), c);
}

// The word must be five lower-case letters, as guesses are compared with it directly and have been
// lowered and checked by then.
void PlayWordleWith(std::string word, Console c) {
    constexpr int kAttempts = 6;
    const std::string upper = base::unicode::ToUpper(word);
    std::vector<std::string> guesses;
    while (static_cast<int>(guesses.size()) < kAttempts &&
           (guesses.empty() || guesses.back() != word)) {
        say(c, WordleRender(word, guesses));
        say(c, base::Sprintf("  guess %d/%d (5 letters, q=quit): ",
                             static_cast<int>(guesses.size()) + 1, kAttempts));
        std::optional<std::string> line = nextLine(c);
        if (!line) return;
        if (*line == "q") {
            say(c, base::Sprintf("  The word was: %s\n", upper));
            return;
        }
        // A malformed guess is not stored, so it does not use up an attempt.
        if (!WordleValid(*line)) {
            say(c, "  → need exactly 5 letters (a-z)\n");
            continue;
        }
        guesses.push_back(*line);
    }
    say(c, WordleRender(word, guesses));
    // There is at least one guess here, because the loop above cannot end normally before one is
    // stored. A correct sixth guess also counts as solved, as the word is compared and not the
    // number of attempts.
    if (guesses.back() == word)
        say(c, base::Sprintf("  🎉 Solved in %d/%d! The word: %s\n",
                             static_cast<int>(guesses.size()), kAttempts, upper));
    else
        say(c, base::Sprintf("  Out of guesses — the word was: %s\n", upper));
}

// --- Werewolf ----------------------------------------------------------------------------

namespace {

double draw(Rand& rng) {
    return std::uniform_real_distribution<double>(0.0, 1.0)(rng);
}

// `text` padded with blanks to `width` characters (not bytes).
std::string padChars(std::string_view text, size_t width) {
    // Vietnamese letters take several bytes in UTF-8, so padding by byte length would misalign the
    // columns. Text already wider than the column is kept whole.
    const size_t chars = base::utf8::RuneCount(text);
    std::string s(text);
    if (chars < width) s.append(width - chars, ' ');
    return s;
}

// Prints the living players (without the player when asked), numbered; gives their seats.
std::vector<int> wwList(const Console& c, const WWVillage& v, bool leaveOutYou) {
    // Entry n - 1 is the seat shown as number n. The numbers close up as players die: with seat 0
    // left out and seat 1 dead, number 1 means seat 2.
    std::vector<int> listed;
    for (size_t i = 0; i < v.size(); ++i) {
        if (!v[i].alive || (leaveOutYou && v[i].you)) continue;
        listed.push_back(static_cast<int>(i));
        say(c, base::Sprintf("    %d) %s%s\n", listed.size(), v[i].name, v[i].you ? " (bạn)" : ""));
    }
    return listed;
}

// A listed seat chosen by its number; nothing at the end of input.
std::optional<int> wwAsk(const Console& c, std::string_view prompt,
                         const std::vector<int>& listed) {
    // Asks again until a listed number is entered. There is no quit key here: a "q" is not a
    // number, so only the end of input or a stop leaves the loop.
    for (;;) {
        say(c, prompt);
        std::optional<std::string> line = c.in.ReadLine();
        if (!line || c.stopped()) return std::nullopt;
        auto n = base::strconv::Atoi(base::strconv::TrimSpace(*line));
        if (n.ok() && n.value() >= 1 && static_cast<size_t>(n.value()) <= listed.size())
            return listed[static_cast<size_t>(n.value() - 1)];
        say(c, "  (nhập số trong danh sách)\n");
    }
}

void wwReveal(const Console& c, const WWVillage& v) {
    say(c, "  Lật bài:\n");
    for (const WWPlayer& p : v)
        say(c, "    " + padChars(p.name, 6) + " " + padChars(WWRoleName(p.role), 9) + " (" +
                   (p.alive ? "còn sống" : "đã chết") + ")\n");
}

}  // namespace

std::string_view WWRoleName(int role) {
    switch (role) {
        case 1:
            return "Ma Sói";
        case 2:
            return "Tiên tri";
        default:
            return "Dân làng";
    }
}

WWVillage WWSeat(Rand& rng) {
    // Shuffling a fixed set of roles guarantees exactly two werewolves, which drawing each role
    // separately would not.
    std::array<int, 5> roles = {1, 1, 0, 0, 0};
    std::shuffle(roles.begin(), roles.end(), rng);
    // The player must sit in seat 0: WWTally lets werewolves vote for that seat and
    // PlayWerewolfWith takes it as the player.
    WWVillage v = {{"Bạn", 2, true, true}};
    const char* names[] = {"An", "Bình", "Chi", "Dũng", "Em"};
    for (size_t i = 0; i < 5; ++i) v.push_back({names[i], roles[i], true, false});
    return v;
}

int WWPick(const WWVillage& v, const std::vector<int>& candidates, int voter, Rand& rng) {
    // Dead players are filtered out here, so callers may pass seats without checking them. A voter
    // of -1 matches no seat and excludes nobody.
    std::vector<int> open;
    for (int i : candidates)
        if (v[static_cast<size_t>(i)].alive && i != voter) open.push_back(i);
    if (open.empty()) return -1;
    return open[static_cast<size_t>(uniform(rng, static_cast<int>(open.size())))];
}

int WWNightVictim(const WWVillage& v, Rand& rng) {
    std::vector<int> prey;
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i].role != 1) prey.push_back(static_cast<int>(i));
    return WWPick(v, prey, -1, rng);
}

// The choice must be a valid seat, since it indexes both the votes and the village.
WWVotes WWTally(const WWVillage& v, int choice, Rand& rng) {
    WWVotes t;
    t.votes.assign(v.size(), 0);
    t.votes[static_cast<size_t>(choice)] = 1;
    std::vector<int> everyone, notWolves;
    for (size_t i = 0; i < v.size(); ++i) {
        everyone.push_back(static_cast<int>(i));
        if (v[i].role != 1) notWolves.push_back(static_cast<int>(i));
    }
    const bool choiceIsWolf = v[static_cast<size_t>(choice)].role == 1;
    for (size_t i = 0; i < v.size(); ++i) {
        const WWPlayer& p = v[i];
        if (!p.alive || p.you) continue;
        const int self = static_cast<int>(i);
        int vote = -1;
        // Werewolves back a choice that is not one of their own. If a werewolf was chosen, they
        // turn on the player seven times in ten and otherwise pick a random living non-werewolf.
        if (p.role == 1) {
            if (!choiceIsWolf)
                vote = choice;
            else
                vote = draw(rng) < 0.7 ? 0 : WWPick(v, notWolves, self, rng);
        } else {
            // Villagers follow the player seven times in ten, even when the choice is themselves.
            // Only the random pick leaves out the voter.
            vote = draw(rng) < 0.7 ? choice : WWPick(v, everyone, self, rng);
        }
        // Drops a vote when WWPick found nobody, and one aimed at a dead seat, such as the fixed
        // seat 0.
        if (vote >= 0 && v[static_cast<size_t>(vote)].alive) ++t.votes[static_cast<size_t>(vote)];
    }
    // The strict comparison keeps the earlier seat on a tie: with two votes each for seats 1 and
    // 3, seat 1 hangs. As the player's own vote is always counted, the hanged seat has at least
    // one.
    for (size_t i = 0; i < v.size(); ++i)
        if (t.hanged < 0 || t.votes[i] > t.votes[static_cast<size_t>(t.hanged)])
            t.hanged = static_cast<int>(i);
    return t;
}

std::optional<std::string> WWWin(const WWVillage& v) {
    int wolves = 0, others = 0;
    for (const WWPlayer& p : v) {
        if (!p.alive) continue;
        (p.role == 1 ? wolves : others)++;
    }
    // Tested first, because a village with nobody left alive would also pass the comparison below.
    // Two werewolves against three others play on; against two others they win.
    if (wolves == 0) return "🎉 Dân làng thắng — đã diệt hết Ma Sói!";
    if (wolves >= others) return "🐺 Ma Sói thắng — chúng đã áp đảo dân làng.";
    return std::nullopt;
}

void PlayWerewolf(Console c, Rand& rng) {
    PlayWerewolfWith(WWSeat(rng), c, rng);
}

void PlayWerewolfWith(WWVillage v, Console c, Rand& rng) {
    say(c, "\n  🐺 MA SÓI — bạn là TIÊN TRI (Seer).\n");
    say(c, "  6 người trong làng; 2 trong số 5 người kia là Ma Sói.\n");
    say(c, "  Mỗi đêm bạn soi được vai trò 1 người. Ban ngày cả làng treo cổ 1 người.\n");
    say(c, "  Diệt hết Ma Sói trước khi chúng ngang số dân làng.\n");
    // Refers into the vector, so the village must not be empty, and no seat may be added or
    // removed during the game. Deaths only clear the alive flag, which also keeps seat numbers
    // stable.
    WWPlayer& you = v[0];
    auto over = [&]() {
        if (auto line = WWWin(v)) {
            say(c, "  " + *line + "\n");
            return true;
        }
        return false;
    };
    for (int n = 1;; ++n) {
        say(c, base::Sprintf("\n  ── Đêm %d ──\n", n));
        if (you.alive) {
            const std::vector<int> listed = wwList(c, v, true);
            if (!listed.empty()) {
                std::optional<int> seen = wwAsk(c, "  Soi ai? ", listed);
                if (!seen) return;
                const WWPlayer& p = v[static_cast<size_t>(*seen)];
                say(c, base::Sprintf("  🔮 %s là %s.\n", p.name, WWRoleName(p.role)));
            }
        }
        if (const int victim = WWNightVictim(v, rng); victim >= 0) {
            v[static_cast<size_t>(victim)].alive = false;
            say(c, base::Sprintf("  Trời sáng. %s đã bị Ma Sói sát hại đêm qua.\n",
                                 v[static_cast<size_t>(victim)].name));
        }
        // The result of the night is checked before the player's own death, so a victory of the
        // werewolves is announced as such even when the player was the victim.
        if (over()) break;
        if (!you.alive) {
            say(c, "  Bạn đã bị giết. Trò chơi kết thúc.\n");
            break;
        }
        say(c, base::Sprintf("  ── Ngày %d: cả làng bỏ phiếu treo cổ ──\n", n));
        // This time the player is listed too and may choose to hang themselves.
        const std::vector<int> listed = wwList(c, v, false);
        std::optional<int> choice = wwAsk(c, "  Treo cổ ai? ", listed);
        if (!choice) return;
        const WWVotes t = WWTally(v, *choice, rng);
        std::string line = "  Phiếu: ";
        bool first = true;
        for (size_t i = 0; i < v.size(); ++i) {
            if (t.votes[i] == 0) continue;
            line += (first ? "" : "  ") + base::Sprintf("%s×%d", v[i].name, t.votes[i]);
            first = false;
        }
        say(c, line + "\n");
        WWPlayer& hanged = v[static_cast<size_t>(t.hanged)];
        hanged.alive = false;
        say(c, base::Sprintf("  ⚖️  %s bị treo cổ — vai trò: %s.\n", hanged.name,
                             WWRoleName(hanged.role)));
        // The same order as after the night: first the outcome for the village, then the player's
        // death.
        if (over()) break;
        if (!you.alive) {
            say(c, "  Bạn đã bị treo cổ. Trò chơi kết thúc.\n");
            break;
        }
    }
    // Reached only when the game was decided or the player died. Leaving through the end of input
    // or a stop returns earlier and does not show the roles.
    wwReveal(c, v);
}

}  // namespace zelko::games
