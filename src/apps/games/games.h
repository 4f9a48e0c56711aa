#pragma once
// The text puzzles played line by line in a session: 2048 and Sudoku. Each game reads its
// moves from a line source and draws to a writer; its random choices come from a generator
// the caller hands in, so a test plays a known board. 2048 is also played in a desktop
// window (g2048.cpp); caro.h and snake.h hold the other window games.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"
#include "base/linereader.h"
#include "desktop/wm/window.h"
#include "hid/input/input.h"

namespace zelko::games {

using Rand = std::mt19937_64;

// The generator of the games of this process: seeded from the clock once.
Rand& ProcessRand();

// Where a game plays: its moves, its screen and prompts, and the session's stop (an
// interrupt), looked at after every line read. A line it cannot read ends it like the end of
// input.
struct Console {
    base::LineReader& in;
    base::Writer& out;
    std::function<bool()> stopped = [] { return false; };
};

// --- 2048 --------------------------------------------------------------------------------

class Game2048 {
  public:
    using Row = std::array<int, 4>;
    using Grid = std::array<Row, 4>;
    enum Direction { Left = 0, Right = 1, Up = 2, Down = 3 };

    struct Slide {
        int gain = 0;
        bool changed = false;
        Row row{};
    };
    // One row slid to the left: equal neighbours merge once, from the left.
    static Slide SlideRow(const Row& row);

    // Slides every tile towards `dir`; true when the grid changed.
    bool Move(Direction dir);
    // A 2 (a 4 one time in ten) on an empty cell drawn uniformly; nothing when none is empty.
    void Spawn(Rand& rng);
    // Whether any move is possible; sets the won flag for a 2048 tile the scan reaches.
    bool CanMove();
    // No move is possible: the desktop game is over.
    bool Over() const { return !movable(nullptr); }
    std::string Render() const;

    // The desktop game (g2048.cpp). Move, then one new tile when anything moved, then the
    // won flag once a tile reaches 2048; true when anything moved.
    bool Play(Direction dir, Rand& rng);
    // Key presses and repeats: W A S D or the arrows slide, R replaces the game with a new one.
    void Key(const input::Event& e, Rand& rng = ProcessRand());
    void Render(wm::Canvas& c) const;
    static framebuffer::Color TileColor(int value);

    Grid grid{};
    int score = 0;
    bool won = false;

  private:
    void reverseRows();
    void transpose();
    // Whether any move is possible; `saw2048` (may be null) is set for a 2048 tile the scan
    // reaches before it finds one.
    bool movable(bool* saw2048) const;
};

// A desktop game: an empty grid and two tiles.
Game2048 NewG2048(Rand& rng = ProcessRand());

// The game: two tiles, then moves until the grid is stuck, "q" or the end of input.
void Play2048(Console c, Rand& rng);
// The same game from a given grid.
void Play2048From(Game2048 g, Console c, Rand& rng);

// --- Sudoku ------------------------------------------------------------------------------

class Sudoku {
  public:
    using Digits = std::array<std::array<int, 9>, 9>;

    // A full random solution with `holes` cells emptied (drawn without repeats).
    static Sudoku New(int holes, Rand& rng);
    // Fills the empty cells, trying the digits of each in a random order; false when no
    // filling exists.
    bool Solve(Rand& rng);
    // The digit is absent from the row, the column and the 3 by 3 box.
    bool CanPlace(int row, int col, int digit) const;
    // Every row, column and box holds 1 to 9 once each.
    bool Solved() const;
    std::string Render() const;

    Digits grid{};
    std::array<std::array<bool, 9>, 9> given{};
};

void PlaySudoku(Console c, Rand& rng);

// --- Minesweeper -------------------------------------------------------------------------

class MineGame {
  public:
    // An empty board; the mines are laid at the first reveal.
    MineGame(int w, int h, int mines);

    // Opens (c, r), counted from 0: nothing on a flag or an open cell; the first reveal lays
    // the mines around it first.
    void Reveal(int c, int r, Rand& rng);
    // Keeps the 3 by 3 square around (c, r) free and lays the mines elsewhere.
    void PlaceMines(int c, int r, Rand& rng);
    // Opens from (c, r) across empty cells, bounded by counts and flags.
    void Flood(int c, int r);
    bool CheckWin() const;
    std::string Cell(int c, int r, bool showMines) const;
    std::string Render(bool showMines) const;

    int w, h, mines;
    std::vector<std::vector<bool>> mine, revealed, flagged;
    std::vector<std::vector<int>> count;
    bool placed = false, lost = false, won = false;
};

void PlayMines(Console c, Rand& rng);

// --- Wordle ------------------------------------------------------------------------------

// The built-in words the hidden word is drawn from.
const std::vector<std::string_view>& WordleWords();
// Exactly five letters a to z.
bool WordleValid(std::string_view line);
// Per letter: 2 right place, 1 elsewhere in the word, 0 neither; right places served first.
std::array<int, 5> WordleScore(std::string_view guess, std::string_view word);
std::string WordleRow(std::string_view guess, std::string_view word);
std::string WordleRender(std::string_view word, const std::vector<std::string>& guesses);

void PlayWordle(Console c, Rand& rng);
// The same game with a hidden word of the caller's.
void PlayWordleWith(std::string word, Console c);

// --- Werewolf ----------------------------------------------------------------------------

struct WWPlayer {
    std::string name;
    int role = 0;  // 0 villager, 1 werewolf, 2 seer
    bool alive = true;
    bool you = false;
};
using WWVillage = std::vector<WWPlayer>;

// "Ma Sói", "Tiên tri" or "Dân làng".
std::string_view WWRoleName(int role);
// The player as the seer, then An, Bình, Chi, Dũng and Em with two werewolves among them.
WWVillage WWSeat(Rand& rng);
// A living player who is no werewolf, the player included; -1 for none.
int WWNightVictim(const WWVillage& v, Rand& rng);
// A living candidate other than the voter; -1 for none.
int WWPick(const WWVillage& v, const std::vector<int>& candidates, int voter, Rand& rng);
struct WWVotes {
    int hanged = -1;
    std::vector<int> votes;  // per seat
};
// The day's vote after the player's choice: the most votes hang, ties go to the earliest seat.
WWVotes WWTally(const WWVillage& v, int choice, Rand& rng);
// The closing line once the game is over.
std::optional<std::string> WWWin(const WWVillage& v);

void PlayWerewolf(Console c, Rand& rng);
// The same game in a village of the caller's.
void PlayWerewolfWith(WWVillage v, Console c, Rand& rng);

}  // namespace zelko::games
