#pragma once

// The catalogue's windows that the desktop builds itself: the Store, the terminal window, the
// windows around the 2048, Caro and Snake games, the drawing demo, the fractal viewer, the
// first example application, the analog clock, the widget demo and the About box. Each call
// returns a new window whose state lives in its callbacks, so every opening is independent.

#include <functional>
#include <memory>
#include <string>

#include "apps/games/games.h"
#include "apps/games/snake.h"
#include "base/time.h"
#include "desktop/wm/window.h"

namespace zelko::wm {
class WM;
}
namespace zelko::appmanifest {
class Registry;
}
namespace zelko::terminal {
class Terminal;
}

namespace zelko::desktopgui {

// The Store: tabs of the catalogue's categories over the window manager's applications, two
// tiles a row, a click on a tile opening its application. Its callbacks run with the window
// manager's lock held, as the window manager calls them; `wm` must outlive the window.
std::unique_ptr<wm::Window> newStore(wm::WM& wm);
// A terminal on the system's shell (the shell hook, else PID 1's through the service host).
std::unique_ptr<wm::Window> newTerminal();
std::unique_ptr<wm::Window> newG2048Win();
std::unique_ptr<wm::Window> newCaroWin();
// Snake, one step per 144 ms while the window is drawn, with sounds when it eats and dies.
std::unique_ptr<wm::Window> newSnakeWin();
std::unique_ptr<wm::Window> newShapes();
// The Mandelbrot set, rendered again only after a zoom or a change of size.
std::unique_ptr<wm::Window> newMandelbrot();
std::unique_ptr<wm::Window> newHello();
std::unique_ptr<wm::Window> newClock();
std::unique_ptr<wm::Window> newCounter();
// The product, kernel and build; the kernel release is read when the window is made.
std::unique_ptr<wm::Window> newAbout();

// The Store's categories, in tab order.
inline constexpr const char* kStoreCategories[] = {"all",   "dev",   "system", "network",
                                                   "media", "games", "other"};

namespace internal {
// A window at (x, y) of outer size w × h with that title and no callbacks yet.
std::unique_ptr<wm::Window> newFrame(int x, int y, int w, int h, std::string title);
// The Store over the categories of another registry (which must outlive the window).
std::unique_ptr<wm::Window> newStore(wm::WM& wm, const appmanifest::Registry& registry);
// Where a terminal window is in logging somebody in; its token is that person's shell
// session once they have.
struct terminalLogin {
    enum class Stage { None, User, Password };
    Stage stage = Stage::None;
    std::string user;
    std::string token;
};
// What the terminal window's handler gives for one entered line of `term`: a shell line run
// in the session of whoever is logged in (the window's own login, else the screen's), or the
// next step of logging somebody in when nobody is.
std::string terminalLine(terminal::Terminal& term, terminalLogin& login, const std::string& line);
// Snake on a game of the caller's, with the monotonic clock `now`.
std::unique_ptr<wm::Window> newSnakeWin(std::shared_ptr<games::Snake> game,
                                        std::function<base::MonoTime()> now);
// The clock at the times `now` gives.
std::unique_ptr<wm::Window> newClock(std::function<base::Time()> now);
// About with the kernel release read from `osrelease`.
std::unique_ptr<wm::Window> newAbout(const std::string& osrelease);
}  // namespace internal

}  // namespace zelko::desktopgui
