/*
 * Two terminal games, 2048 and Sudoku, each with a board type that holds the rules and a loop that
 * plays it on a console. A loop draws the board, checks for the end, reads one line and applies
 * it, until the game is over, the player quits or the input stops. The boards do no input or
 * output themselves: Render only builds a string. Randomness comes in as a parameter, so a caller
 * can pass a generator with a fixed seed.
 */
#include "cli/shell/games.h"

#include <algorithm>
#include <chrono>
#include <numeric>
#include <optional>
#include <utility>
#include <string_view>
#include <vector>

#include "base/fmt.h"
#include "base/strconv.h"
#include "base/unicode.h"

namespace zelko::shell::games {

namespace {

constexpr std::string_view kClear = "\x1b[2J\x1b[H";

void say(const Console& c, std::string_view text) {
    (void)c.out.Write(text);
}

// The next move: trimmed and lower-cased, or nothing at the end of input, after a line that
// could not be read, or once the session asked to stop.
std::optional<std::string> nextLine(const Console& c) {
    std::optional<std::string> line = c.in.ReadLine();
    // `stopped` is asked after the read returns, so a line that arrives once the session is ending
    // is dropped, not played.
    if (!line || c.stopped()) return std::nullopt;
    return base::unicode::ToLower(base::strconv::TrimSpace(*line));
}

// Gives 0 to n - 1. `n` must be at least 1, as the distribution is undefined when its end lies
// below its start.
int uniform(Rand& rng, int n) {
    return std::uniform_int_distribution<int>(0, n - 1)(rng);
}

}  // namespace

Rand& ProcessRand() {
    static Rand rng(static_cast<uint64_t>(
        std::chrono::steady_clock::now().time_since_epoch().count()));
    return rng;
}

// --- 2048 --------------------------------------------------------------------------------

Game2048::Slide Game2048::SlideRow(const Row& row) {
    // Slides to the left. Zeros are dropped first, so tiles merge across gaps: 2 0 2 4 becomes 4 4
    // with a gain of 4.
    Slide s;
    std::vector<int> tiles;
    for (int v : row)
        if (v != 0) tiles.push_back(v);
    size_t out = 0;
    for (size_t i = 0; i < tiles.size(); ++i) {
        if (i + 1 < tiles.size() && tiles[i] == tiles[i + 1]) {
            s.row[out++] = tiles[i] * 2;
            s.gain += tiles[i] * 2;
            // Steps over the partner, so a merged tile is not merged again in the same move: 2 2 4
            // gives 4 4, not 8, and 2 2 2 gives 4 2.
            ++i;
        } else {
            s.row[out++] = tiles[i];
        }
    }
    s.changed = s.row != row;
    return s;
}

void Game2048::reverseRows() {
    for (Row& r : grid) std::reverse(r.begin(), r.end());
}

void Game2048::transpose() {
    for (int r = 0; r < 4; ++r)
        for (int c = r + 1; c < 4; ++c) std::swap(grid[r][c], grid[c][r]);
}

// SlideRow only knows left, so the grid is turned until the wanted direction is left, and turned
// back afterwards. For Down, transposing makes rows of the columns and reversing puts the bottom
// cell first.
bool Game2048::Move(Direction dir) {
    switch (dir) {
        case Left: break;
        case Right: reverseRows(); break;
        case Up: transpose(); break;
        case Down:
            transpose();
            reverseRows();
            break;
    }
    bool changed = false;
    for (Row& r : grid) {
        Slide s = SlideRow(r);
        score += s.gain;
        changed = changed || s.changed;
        r = s.row;
    }
    // Undoes the turn in the opposite order: for Down the rows must be reversed before the
    // transpose, or the board would come back flipped.
    switch (dir) {
        case Left: break;
        case Right: reverseRows(); break;
        case Up: transpose(); break;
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
    // A full board has no cell to draw from, and uniform must not be given 0.
    if (empty.empty()) return;
    const auto [r, c] = empty[static_cast<size_t>(uniform(rng, static_cast<int>(empty.size())))];
    grid[r][c] = uniform(rng, 10) == 0 ? 4 : 2;
}

bool Game2048::CanMove() {
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            const int v = grid[r][c];
            if (v == 0) return true;
            if (v == 2048) won = true;
            // Looking right and down is enough, because a pair of equal neighbours is found from
            // its left or upper cell.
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
        // Only the first letter counts, so `west` moves up. An empty line maps to a key that
        // matches no case and redraws the board.
        const char key = line->empty() ? '\0' : (*line)[0];
        std::optional<Game2048::Direction> dir;
        switch (key) {
            case 'w': dir = Game2048::Up; break;
            case 'a': dir = Game2048::Left; break;
            case 's': dir = Game2048::Down; break;
            case 'd': dir = Game2048::Right; break;
            case 'q': say(c, base::Sprintf("  Final score: %d\n", g.score)); return;
            default: continue;  // drawn again
        }
        // `dir` is set here, since `q` returns and unknown keys start the loop again. A move that
        // shifts nothing adds no tile.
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
    for (int i = 0; i < 9; ++i)
        if (grid[row][i] == digit || grid[i][col] == digit) return false;
    // Integer division finds the first row and column of the 3x3 box: row 7 gives 7 / 3 * 3 = 6.
    const int br = row / 3 * 3, bc = col / 3 * 3;
    for (int r = br; r < br + 3; ++r)
        for (int c = bc; c < bc + 3; ++c)
            if (grid[r][c] == digit) return false;
    return true;
}

// Backtracking over at most 81 levels: the recursion is bounded by the grid.
bool Sudoku::Solve(Rand& rng) {
    for (int r = 0; r < 9; ++r) {
        for (int c = 0; c < 9; ++c) {
            if (grid[r][c] != 0) continue;
            std::array<int, 9> digits{};
            std::iota(digits.begin(), digits.end(), 1);
            // The shuffle makes the filled grids differ; in a fixed order an empty grid would fill
            // the same way every time.
            std::shuffle(digits.begin(), digits.end(), rng);
            for (int d : digits) {
                if (!CanPlace(r, c, d)) continue;
                grid[r][c] = d;
                if (Solve(rng)) return true;
                // Emptied again, so a failed call hands the grid back as it was and the caller can
                // try its next digit.
                grid[r][c] = 0;
            }
            return false;
        }
    }
    return true;
}

Sudoku Sudoku::New(int holes, Rand& rng) {
    Sudoku s;
    (void)s.Solve(rng);  // an empty grid always fills
    for (auto& row : s.given) row.fill(true);
    // Cells are numbered 0 to 80, row n / 9 and column n % 9, so 40 is the centre. Shuffled
    // numbers stay distinct, so no cell is cleared twice and `holes` cells, up to 81, end up open.
    std::array<int, 81> cells{};
    std::iota(cells.begin(), cells.end(), 0);
    std::shuffle(cells.begin(), cells.end(), rng);
    for (int i = 0; i < std::clamp(holes, 0, 81); ++i) {
        s.grid[cells[i] / 9][cells[i] % 9] = 0;
        s.given[cells[i] / 9][cells[i] % 9] = false;
    }
    return s;
}

bool Sudoku::Solved() const {
    for (int i = 0; i < 9; ++i) {
        std::array<bool, 10> inRow{}, inCol{}, inBox{};
        for (int j = 0; j < 9; ++j) {
            const int r = grid[i][j], c = grid[j][i];
            // Cell j of box i: i = 4, j = 5 gives row 3 + 1 and column 3 + 2.
            const int b = grid[i / 3 * 3 + j / 3][i % 3 * 3 + j % 3];
            // Must come before the lookups below: 0 marks an open cell, and the arrays have places
            // only for 0 to 9.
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
            // Clamped before the cast, so that 4294967297 cannot shrink to a valid 1. After a
            // failed word `ok` stays false and value() is not called.
            v[i] = ok ? static_cast<int>(std::clamp<int64_t>(n.value(), -1, 100)) : 0;
        }
        if (!ok || v[0] < 1 || v[0] > 9 || v[1] < 1 || v[1] > 9 || v[2] < 0 || v[2] > 9) {
            say(c, "  → col/row 1..9, val 0..9\n");
            continue;
        }
        // The column is typed first: `3 1 7` puts 7 in row 0, column 2.
        const int row = v[1] - 1, col = v[0] - 1;
        if (s.given[row][col]) {
            say(c, "  → ô cố định (given), không sửa được\n");
            continue;
        }
        // The digit is not checked against the rules here. A wrong one can be overwritten or
        // cleared with 0, and Solved accepts any full grid that keeps the rules, not only the
        // generated one.
        s.grid[row][col] = v[2];
    }
}

}  // namespace zelko::shell::games
