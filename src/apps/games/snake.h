#pragma once

// Snake on a 20 × 15 grid: its rules, its keys and its drawing on a window's canvas. The
// window decides the pace by calling Step.

#include <utility>
#include <vector>

#include "apps/games/games.h"
#include "desktop/wm/window.h"
#include "hid/input/input.h"

namespace zelko::games {

class Snake {
  public:
    struct Point {
        int X = 0, Y = 0;
        bool operator==(const Point&) const = default;
    };

    // Moves one cell in the pending direction: death on leaving the grid or hitting the body
    // (the cell the tail leaves is free unless the move eats); eating grows the snake by one,
    // adds one to the score and places new food. Nothing once dead.
    void Step();
    // Food on a free cell drawn uniformly; where it was when the body fills the grid.
    void placeFood();
    // Key presses and repeats: W A S D or the arrows turn (not straight back against the
    // last step's direction), R starts a new game.
    void Key(const input::Event& e);
    void Render(wm::Canvas& c) const;

    std::pair<int, int> Dims() const { return {w, h}; }
    const std::vector<Point>& Body() const { return body; }
    Point Food() const { return food; }
    bool Dead() const { return dead; }
    int Score() const { return score; }
    // Queues a direction for the next step; the exact reverse of dir is ignored.
    void Turn(int dx, int dy);

    int w = 20, h = 15;
    std::vector<Point> body;  // head first
    Point dir{1, 0};          // applied at the last step
    Point pending{1, 0};      // to apply at the next step
    Point food;
    bool dead = false;
    int score = 0;
    Rand* rng = nullptr;  // the food's draws; never null in a game from NewSnake
};

// A new game: body (10, 7), (9, 7), (8, 7) heading right and food placed, drawing from `rng`,
// which must outlive the game.
Snake NewSnake(Rand& rng = ProcessRand());

}  // namespace zelko::games
