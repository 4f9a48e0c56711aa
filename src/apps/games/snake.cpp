/*
 * Runs a snake game on a grid: key events set a pending direction, each step applies it and moves
 * the body one cell, and drawing reads the resulting state. The body is a list of cells with the
 * head first, which movement, food placement and drawing all rely on. Once the snake is dead,
 * steps change nothing until a restart replaces the whole state.
 */
#include "apps/games/snake.h"

#include <algorithm>
#include <random>
#include <string>

#include "apps/games/internal/keys.h"

namespace zelko::games {

Snake NewSnake(Rand& rng) {
    Snake s;
    s.rng = &rng;
    s.body = {{10, 7}, {9, 7}, {8, 7}};
    // Needs the generator and the body set first, since it draws from one and avoids the other.
    s.placeFood();
    return s;
}

void Snake::Step() {
    // A snake without a body (a Snake not made by NewSnake) has no head to move.
    if (dead || body.empty()) return;
    dir = pending;
    const Point head{body.front().X + dir.X, body.front().Y + dir.Y};
    if (head.X < 0 || head.X >= w || head.Y < 0 || head.Y >= h) {
        dead = true;
        return;
    }
    const bool eating = head == food;
    // The tail leaves its cell this step unless the snake grows.
    const size_t checked = eating ? body.size() : body.size() - 1;
    if (std::find(body.begin(), body.begin() + static_cast<long>(checked), head) !=
        body.begin() + static_cast<long>(checked)) {
        dead = true;
        return;
    }
    // The new head goes in before placeFood runs, so food cannot land on it.
    body.insert(body.begin(), head);
    if (eating) {
        score++;
        placeFood();
    } else {
        body.pop_back();
    }
}

void Snake::placeFood() {
    std::vector<Point> free;
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            const Point p{x, y};
            if (std::find(body.begin(), body.end(), p) == body.end()) free.push_back(p);
        }
    }
    // With no free cell the food stays where it was, and size() - 1 below cannot wrap around.
    if (free.empty() || rng == nullptr) return;
    food = free[std::uniform_int_distribution<size_t>(0, free.size() - 1)(*rng)];
}

void Snake::Turn(int dx, int dy) {
    // Compared with the direction last moved, not the pending one: heading right, Up then Left
    // within one step still cannot reverse the snake.
    if (dx == -dir.X && dy == -dir.Y) return;
    pending = Point{dx, dy};
}

void Snake::Key(const input::Event& e) {
    if (!internal::isPress(e)) return;
    if (e.Code == internal::kKeyR) {
        *this = NewSnake(rng != nullptr ? *rng : ProcessRand());
        return;
    }
    const auto arrow = internal::arrowOf(e);
    if (!arrow) return;
    constexpr Point turns[] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};  // in the order of Arrow
    const Point t = turns[static_cast<int>(*arrow)];
    Turn(t.X, t.Y);
}

void Snake::Render(wm::Canvas& cv) const {
    const int W = cv.W, H = cv.H;
    cv.Fill(0xFF101612);
    if (w < 1 || h < 1) return;  // no grid to lay out
    // The top 16 pixels are kept for the score: a 20x15 grid on a 320x256 canvas gets min(240 /
    // 15, 320 / 20) = 16.
    const int c = std::min((H - 16) / h, W / w);
    const int cell = std::max(c, 2);
    const int ox = (W - w * cell) / 2, oy = (H - h * cell - 16) / 2;
    cv.FillRect(ox, oy + 16, w * cell, h * cell, 0xFF162018);
    const int fs = std::max(c - 2, 0);
    cv.FillRect(ox + cell * food.X + 1, oy + cell * food.Y + 17, fs, fs, 0xFFFF5A5A);
    for (size_t i = 0; i < body.size(); i++) {
        cv.FillRect(ox + cell * body[i].X, oy + cell * body[i].Y + 16, cell - 1, cell - 1,
                    i == 0 ? 0xFFAFFF9B : 0xFF4FCF6B);
    }
    cv.Text(6, 4, "snake   score " + std::to_string(score), 0xFFFFFFFF, 1);
    if (dead) cv.Text(6, H - 12, "game over - R to restart", 0xFFFF8A8A, 1);
}

}  // namespace zelko::games
