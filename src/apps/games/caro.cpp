/*
 * Turns clicks and key presses into stones on a grid and paints the result. Click and Render both
 * take their geometry from layout, so for one canvas size a point maps to the cell that was drawn
 * there. Place updates the board, the history and the move count together and asks countWin
 * whether the stone ended the game; Undo unwinds the same three. Render only reads this state.
 */
#include "apps/games/caro.h"

#include <algorithm>
#include <string>

#include "apps/games/internal/keys.h"

namespace zelko::games {

namespace {

// A 1-pixel line of n pixels from (x, y), across when `horizontal`, else down.
void line(wm::Canvas& c, int x, int y, int n, bool horizontal, framebuffer::Color col) {
    if (horizontal) {
        c.FillRect(x, y, n, 1, col);
    } else {
        c.FillRect(x, y, 1, n, col);
    }
}

}  // namespace

bool Caro::Place(int x, int y) {
    if (Over() || !inBounds(x, y) || board[y][x] != 0) return false;
    board[y][x] = turn;
    history.push_back(Move{static_cast<uint8_t>(x), static_cast<uint8_t>(y), turn});
    moves++;
    // The stone is already on the board because countWin reads its cell. The win is tested before
    // the full board, so an 81st stone that makes five wins instead of drawing.
    if (countWin(x, y) >= 5) {
        winner = turn;
        turn = 0;
    } else if (moves <= kSize * kSize - 1) {
        turn = turn == 1 ? 2 : 1;
    } else {
        turn = 0;  // a draw
    }
    return true;
}

int Caro::countWin(int x, int y) const {
    if (!inBounds(x, y) || board[y][x] == 0) return 0;
    const uint8_t who = board[y][x];
    constexpr int dirs[4][2] = {{1, 0}, {0, 1}, {1, 1}, {1, -1}};
    int best = 0;
    for (const auto& d : dirs) {
        // The stone counts once and both ways along the line add to it. With X on columns 0, 1, 2,
        // 4 and 5 of a row, a stone on 3 gives 1 + 2 + 3 = 6.
        int n = 1;
        for (int sign : {1, -1}) {
            for (int k = 1; k <= kSize - 1; k++) {
                const int px = x + sign * k * d[0], py = y + sign * k * d[1];
                if (!inBounds(px, py) || board[py][px] != who) break;
                n++;
            }
        }
        best = std::max(best, n);
    }
    return best;
}

bool Caro::Undo() {
    if (winner != 0 || history.empty()) return false;
    const Move m = history.back();
    history.pop_back();
    board[m.y][m.x] = 0;
    moves--;
    // After a draw turn is 0, so the side to move must come from the history entry, not from
    // flipping turn.
    turn = m.who;
    return true;
}

void Caro::Key(const input::Event& e) {
    if (!internal::isPress(e)) return;
    if (e.Code == internal::kKeyR) {
        Reset();
    } else if (e.Code == internal::kKeyU) {
        (void)Undo();
    }
}

Caro::Layout Caro::layout(int w, int h) {
    Layout l;
    // The floor of 36 keeps cell at 4 or more, so Click never divides by zero. At 320 × 360, s =
    // 320, cell = 35, board = 315, ox = 2 and oy = 6 + 18 = 24.
    l.s = std::max(std::min(h - 32, w), 36);
    l.cell = l.s / kSize;
    l.board = kSize * l.cell;
    l.ox = (w - l.board) / 2;
    l.oy = std::max((h - l.board - 32) / 2, 0) + 18;
    return l;
}

void Caro::Click(int x, int y, int w, int h) {
    if (Over()) return;
    const Layout l = layout(w, h);
    // Checked before dividing, because integer division rounds towards zero: one pixel left of the
    // board, -1 / 35 is 0 and would land in column 0.
    if (x < l.ox || x >= l.ox + l.board || y < l.oy || y >= l.oy + l.board) return;
    (void)Place((x - l.ox) / l.cell, (y - l.oy) / l.cell);
}

void Caro::drawStone(wm::Canvas& c, int x, int y, int cell, int r, bool isX) {
    const int cx = x + cell / 2, cy = y + cell / 2;
    if (isX) {
        for (int i = -r; i <= r; i++) {
            c.Pixel(cx + i, cy - i, 0xFF181822);
            c.Pixel(cx + i, cy + i, 0xFF181822);
        }
        c.FillRect(cx - r, cy - r, 2 * r + 1, 1, 0xFF404050);
        return;
    }
    const int inner = 2 * r / 3;
    for (int i = -r; i <= r; i++) {
        for (int j = -r; j <= r; j++) {
            // Comparing squared distances needs no root. With r = 12 the inner disc has radius 8.
            const int d = i * i + j * j;
            if (d > r * r) continue;
            c.Pixel(cx + j, cy + i, d <= inner * inner ? 0xFFC0D0E8 : 0xFFF0F4FF);
        }
    }
}

void Caro::Render(wm::Canvas& c) const {
    const int w = c.W, h = c.H;
    const Layout l = layout(w, h);
    c.Fill(0xFF1A1410);

    std::string heading;
    // Tested before Over(), which is true after a win as well.
    if (winner != 0) {
        heading = winner == 1 ? "Caro — X wins" : "Caro — O wins";
    } else if (Over()) {
        heading = "Caro — draw";
    } else {
        heading = turn == 1 ? "Caro — X to move" : "Caro — O to move";
    }
    c.Text(8, 4, heading, 0xFFE8EEF4, 1);

    c.FillRect(l.ox - 2, l.oy - 2, l.board + 4, l.board + 4, 0xFFC9A066);
    c.FillRect(l.ox, l.oy, l.board, l.board, 0xFFDEB87A);
    for (int i = 0; i < kSize; i++) {
        line(c, l.ox, l.oy + l.cell * i, l.board, true, 0xFF5A4228);
        line(c, l.ox + l.cell * i, l.oy, l.board, false, 0xFF5A4228);
    }

    // A cell of 33 gives 66 / 5 = 13, so r = 12; small cells fall back to 3.
    const int r = l.cell * 2 / 5 < 4 ? 3 : l.cell * 2 / 5 - 1;
    for (int row = 0; row < kSize; row++) {
        for (int col = 0; col < kSize; col++) {
            if (board[row][col] == 0) continue;
            drawStone(c, l.ox + l.cell * col, l.oy + l.cell * row, l.cell, r, board[row][col] == 1);
        }
    }

    // Drawn after the stones so that it lies on top. The arms reach 2 pixels past r both ways,
    // hence the length 2r + 5.
    if (!Over() && !history.empty()) {
        const Move& m = history.back();
        const int cx = l.ox + l.cell * m.x + l.s / 18, cy = l.oy + l.cell * m.y + l.s / 18;
        line(c, cx - r - 2, cy, 2 * r + 5, true, 0xFFFFE060);
        line(c, cx, cy - r - 2, 2 * r + 5, false, 0xFFFFE060);
    }

    if (Over()) {
        const char* footer = winner == 1   ? "X wins!  R new game"
                             : winner == 2 ? "O wins!  R new game"
                                           : "draw — R new game";
        c.Text(8, h - 12, footer, 0xFFFFC060, 1);
    } else {
        c.Text(8, h - 12, "click to play · U undo · R restart", 0xFF8898A8, 1);
    }
}

}  // namespace zelko::games
