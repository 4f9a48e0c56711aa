#pragma once

// Caro, five in a row on a 9 × 9 board for two players at one keyboard and mouse: its rules,
// its keys and clicks, and its drawing on a window's canvas.

#include <array>
#include <cstdint>
#include <vector>

#include "desktop/wm/window.h"
#include "hid/input/input.h"

namespace zelko::games {

class Caro {
  public:
    static constexpr int kSize = 9;

    struct Move {
        uint8_t x = 0, y = 0, who = 0;
        bool operator==(const Move&) const = default;
    };
    // Where the board lies on a canvas.
    struct Layout {
        int s = 0, cell = 0, board = 0, ox = 0, oy = 0;
    };

    // Places the side to move's stone on column x, row y; false (nothing changes) when the
    // game is over, the cell lies off the board or is taken. Five or more in a row wins; the
    // 81st stone without a win draws.
    bool Place(int x, int y);
    // The longest run of the stone at (x, y) through that cell; 0 for an empty cell.
    int countWin(int x, int y) const;
    // A winner, or a full board.
    bool Over() const { return winner != 0 || moves >= kSize * kSize; }
    void Reset() { *this = Caro{}; }
    // Takes back the last stone unless somebody has won or no stone was placed.
    bool Undo();

    // Key presses and repeats: R a fresh game, U undo.
    void Key(const input::Event& e);
    // Places a stone on the clicked cell of the board centred in a w × h canvas; nothing
    // once the game is over.
    void Click(int x, int y, int w, int h);
    void Render(wm::Canvas& c) const;
    static void drawStone(wm::Canvas& c, int x, int y, int cell, int r, bool isX);
    static Layout layout(int w, int h);

    std::array<std::array<uint8_t, kSize>, kSize> board{};  // [row][column]: 0, 1 X, 2 O
    uint8_t turn = 1;                                       // 0 once over
    uint8_t winner = 0;
    int moves = 0;
    std::vector<Move> history;  // oldest first

  private:
    static bool inBounds(int x, int y) { return x >= 0 && x < kSize && y >= 0 && y < kSize; }
};

}  // namespace zelko::games
