// The windows around the games and the fractal view.

#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "apps/games/caro.h"
#include "apps/games/fractal.h"
#include "apps/games/games.h"
#include "apps/games/snake.h"
#include "desktop/desktopgui/hooks.h"
#include "desktop/desktopgui/small_apps.h"
#include "desktop/wm/pace.h"

namespace zelko::desktopgui {

namespace {

constexpr auto kSnakeStep = wm::fiboPaceDuration(5);  // 144 ms

const std::vector<audio::Note> kEatFX = {{1319, 30}, {1760, 45}};
const std::vector<audio::Note> kDeathFX = {{988, 40}, {880, 40}, {784, 40}, {659, 45},
                                           {523, 45}, {392, 50}, {294, 55}, {220, 90}};

// Shared by the snake window's callbacks, which keep it alive. `best` is the highest score that
// has had its sound, and `wasDead` is the state after the last step, so that a change can be told
// from a state that lasts.
struct snakeState {
    std::shared_ptr<games::Snake> game;
    std::function<base::MonoTime()> now;
    base::MonoTime lastStep;
    int best = 0;
    bool wasDead = false;
};

// An empty `image` means the next draw must render. The sizes stay 0 until the first draw.
struct fractalState {
    games::fractal::View view{-0.5, 0, 1.5, 160};
    std::optional<image::RGBA> image;
    int w = 0, h = 0;  // the size the image was made for
};

// A window's own generator: the process's one is not safe from several tasks, and the
// shell's text games draw from it on theirs.
games::Rand windowRand() {
    return games::Rand(std::random_device{}());
}

}  // namespace

std::unique_ptr<wm::Window> newG2048Win() {
    auto win = internal::newFrame(100, 70, 300, 340, "2048");
    struct g2048State {
        // Kept beside the game because the key handler needs the generator after this function has
        // returned.
        games::Rand rng = windowRand();
        games::Game2048 game;
    };
    auto st = std::make_shared<g2048State>();
    st->game = games::NewG2048(st->rng);
    win->Draw = [st](wm::Canvas& c) { st->game.Render(c); };
    win->OnKey = [st](const input::Event& e) { st->game.Key(e, st->rng); };
    return win;
}

std::unique_ptr<wm::Window> newCaroWin() {
    auto win = internal::newFrame(100, 60, 320, 360, "Caro");
    struct caroState {
        games::Caro game;
        int w = 0, h = 0;  // the canvas of the last draw
    };
    auto st = std::make_shared<caroState>();
    win->Draw = [st](wm::Canvas& c) {
        // A click brings only its position, so the size it is measured against has to be
        // remembered from here.
        st->w = c.W;
        st->h = c.H;
        st->game.Render(c);
    };
    win->OnKey = [st](const input::Event& e) { st->game.Key(e); };
    win->OnClick = [st](int x, int y) { st->game.Click(x, y, st->w, st->h); };
    return win;
}

namespace internal {

// Runs the game from its own drawing: there is no timer, and a window that is not drawn stands
// still. Clock and game come from the caller, so a test can hold both.
std::unique_ptr<wm::Window> newSnakeWin(std::shared_ptr<games::Snake> game,
                                        std::function<base::MonoTime()> now) {
    auto win = internal::newFrame(95, 70, 250, 230, "snake");
    win->Animated = true;
    win->AnimHz = 55;
    auto st = std::make_shared<snakeState>();
    st->game = std::move(game);
    st->now = std::move(now);
    // Read through `st`, since the parameter has been moved from. The first step comes a full 144
    // ms after this.
    st->lastStep = st->now();
    win->Draw = [st](wm::Canvas& c) {
        const base::MonoTime t = st->now();
        if (t - st->lastStep >= kSnakeStep) {
            games::Snake& g = *st->game;
            g.Step();
            // Set to the present time and not advanced by one step, so a late draw is not made up
            // for: after a 500 ms gap the snake moves once, and the next step is 144 ms away.
            st->lastStep = t;
            if (g.Score() > st->best) {
                st->best = g.Score();
                playFX(kEatFX);
            }
            // The sound belongs to the change from alive to dead; later steps of a dead game are
            // silent.
            if (g.Dead() && !st->wasDead) {
                playFX(kDeathFX);
            } else if (!g.Dead() && st->wasDead) {
                st->best = 0;  // a new game began
            }
            st->wasDead = g.Dead();
        }
        st->game->Render(c);
    };
    win->OnKey = [st](const input::Event& e) { st->game->Key(e); };
    return win;
}

}  // namespace internal

std::unique_ptr<wm::Window> newSnakeWin() {
    struct ownedSnake {
        games::Rand rng = windowRand();
        games::Snake game;
    };
    // Generator and game are placed on the heap together before the game is made, so the generator
    // handed to NewSnake never moves while the game exists.
    auto owned = std::make_shared<ownedSnake>();
    owned->game = games::NewSnake(owned->rng);
    // The game's pointer keeps its generator alive with it.
    return internal::newSnakeWin(std::shared_ptr<games::Snake>(owned, &owned->game), base::MonoNow);
}

std::unique_ptr<wm::Window> newMandelbrot() {
    auto win = internal::newFrame(80, 60, 340, 320, "fractal");
    auto st = std::make_shared<fractalState>();
    win->Draw = [st](wm::Canvas& c) {
        // Rendering is the costly part, so the picture is kept and made again only after a click
        // or a change of canvas size.
        if (!st->image || st->w != c.W || st->h != c.H) {
            st->image = st->view.Render(c.W, c.H);
            st->w = c.W;
            st->h = c.H;
        }
        c.DrawImage(0, 0, &*st->image);
        c.Text(6, c.H - 12, "click to zoom in", 0xffffffff, 1);
    };
    win->OnClick = [st](int x, int y) {
        st->view.ZoomAt(x, y, st->w, st->h);
        // Without this the next draw would find an image of the right size and go on showing the
        // old view.
        st->image.reset();
    };
    return win;
}

}  // namespace zelko::desktopgui
