// 2048 in a desktop window: the slide that spawns, the keys and the drawing.

#include <algorithm>
#include <string>

#include "apps/games/games.h"
#include "apps/games/internal/keys.h"

namespace zelko::games {

Game2048 NewG2048(Rand& rng) {
    Game2048 g;
    g.Spawn(rng);
    g.Spawn(rng);
    return g;
}

// Slides the tiles and spawns one only if the slide changed the grid, so a key pressed against a
// blocked side costs nothing. The scan can only set won, never clear it: the flag outlasts the
// moves that follow.
bool Game2048::Play(Direction dir, Rand& rng) {
    const bool changed = Move(dir);
    if (changed) Spawn(rng);
    for (const Row& r : grid)
        if (std::any_of(r.begin(), r.end(), [](int v) { return v >= 2048; })) won = true;
    return changed;
}

void Game2048::Key(const input::Event& e, Rand& rng) {
    if (!internal::isPress(e)) return;
    // Replacing the whole object clears the score and the won flag along with the grid.
    if (e.Code == internal::kKeyR) {
        *this = NewG2048(rng);
        return;
    }
    const auto arrow = internal::arrowOf(e);
    if (!arrow) return;
    constexpr Direction dirs[] = {Left, Right, Up, Down};  // in the order of Arrow
    (void)Play(dirs[static_cast<int>(*arrow)], rng);
}

framebuffer::Color Game2048::TileColor(int value) {
    switch (value) {
        case 0:
            return 0xFF2A2620;
        case 2:
            return 0xFFEEE4DA;
        case 4:
            return 0xFFEDE0C8;
        case 8:
            return 0xFFF2B179;
        case 16:
            return 0xFFF59563;
        case 32:
            return 0xFFF67C5F;
        case 64:
            return 0xFFF65E3B;
        case 128:
            return 0xFFEDCF72;
        case 256:
            return 0xFFEDCC61;
        case 512:
            return 0xFFEDC850;
        case 1024:
            return 0xFFEDC53F;
        default:
            return 0xFFEDC22E;
    }
}

void Game2048::Render(wm::Canvas& c) const {
    const int w = c.W, h = c.H;
    c.Fill(0xFF181612);
    c.Text(8, 6, "2048   score " + std::to_string(score), 0xFFFFFFFF, 1);
    // The pitch of a tile, gap included: a 298 × 313 canvas gives min(291, 298) / 4 = 72, and
    // tiles of 72 - 8 = 64 pixels.
    const int t = std::min(h - 22, w) / 4;
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++) {
            const int v = grid[i][j];
            c.FillRect(t * j + 4, t * i + 26, t - 8, t - 8, TileColor(v));
            if (v == 0) continue;
            const std::string digits = std::to_string(v);
            const int n = static_cast<int>(digits.size());
            // Glyphs are 8 × scale pixels wide, so three digits at scale 2 take 48 pixels, while
            // four would take 64 and fill a 64-pixel tile from edge to edge.
            const int scale = n < 4 ? 2 : 1;
            const int g = scale == 2 ? 16 : 8;
            c.Text(t * j + (t - n * scale * 8 - 8) / 2 + 4, t * i + (t - g - 8) / 2 + 26, digits,
                   0xFF1C1610, scale);
        }
    }
    // Both lines share one place, so a stuck game hides the won line.
    if (Over()) {
        c.Text(8, h - 12, "game over - R to restart", 0xFFFF8A8A, 1);
    } else if (won) {
        c.Text(8, h - 12, "2048! keep going", 0xFF8AFFA0, 1);
    }
}

}  // namespace zelko::games
