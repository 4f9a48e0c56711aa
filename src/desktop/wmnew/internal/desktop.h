#pragma once

// The desktop's parts, open to this package's tests: the application table, the geometry of
// every element, the state one run keeps, the frame, and the input handling.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/sync.h"
#include "base/time.h"
#include "desktop/wm/wm.h"
#include "graphics/draw/surface.h"
#include "graphics/framebuffer/framebuffer.h"
#include "hid/input/input.h"

namespace zelko::wmnew::internal {

// One row of the desktop's application table; Name is also the name under which the WM has
// the application registered.
struct App {
    std::string ID;
    std::string Name;
    std::string Letter;  // drawn on the tile
    draw::Color Color;
};

// Every application the desktop shows, in icon and start-menu order.
const std::vector<App>& appTable();
// The rows of the pinned identifiers that are in the table, in taskbar order.
std::vector<App> pinnedApps();
// The row of an identifier; null when the table has none.
const App* appByID(std::string_view id);

// A rectangle by its top-left corner and size.
struct Rect {
    int X = 0, Y = 0, W = 0, H = 0;
    bool Contains(int x, int y) const { return x >= X && x < X + W && y >= Y && y < Y + H; }
    bool operator==(const Rect&) const = default;
};

struct Cell {
    int X = 0, Y = 0;
    bool operator==(const Cell&) const = default;
};

// --- Geometry, for a screen of w × h (layout.cpp) ---------------------------------------------
inline constexpr int kTaskbarH = 48;
inline constexpr int kMenuColumns = 5;

// The origin of icon i's cell: icons fill columns 88 wide, rows 92 high, top to bottom.
Cell desktopIconRect(int i, int h);
// Whether icon i lies above the taskbar; drawing and hit tests stop at the first that does not.
bool desktopIconShown(int i, int h);
// The start menu for n table rows.
Rect startMenuRect(int w, int h, int n);
// Tile i of the start menu.
Rect startTileRect(const Rect& menu, int i);
// Whether tile i fits the menu; drawing and hit tests stop at the first that does not.
bool startTileShown(const Rect& menu, int i);
// The centre of the start menu's power button, a disc of radius 17.
Cell powerButtonCentre(const Rect& menu);

// The taskbar's start button and n pinned icons, all 36 × 36.
struct TaskbarLayout {
    int X0 = 0;  // the start button
    int Y = 0;
    int N = 0;
    int IconX(int k) const { return X0 + 44 + 44 * k; }
};
TaskbarLayout taskbarIconLayout(int w, int h, int n);
Rect startButtonRect(const TaskbarLayout& t);
// The one window, and its content area below the title bar.
Rect windowRect(int w, int h);
Rect windowContentRect(const Rect& win);
// The close button of a window.
Rect closeButtonRect(const Rect& win);

// --- State -------------------------------------------------------------------------------------
// The wall clock that the taskbar shows.
using Clock = std::function<base::Time()>;

// What one run of the desktop keeps between events.
struct state {
    std::string user;                  // empty shows "quendal"
    wm::WM* wm = nullptr;              // the registry of the applications; may be null
    std::shared_ptr<wm::Window> live;  // the open application's window, when it made one
    int x = 0, y = 0;                  // the pointer
    bool menuOpen = false;
    std::string openID;  // the open application; empty for none
    bool quit = false;
    bool pressed = false;
    int pressX = 0, pressY = 0;
    Clock now;  // null reads the system's local time

    // Makes id the open application in place of any other (whose window is dropped without a
    // callback) and asks the WM's registered application of the row's name for its window.
    void openApp(std::string_view id);
    // No open application; its window is dropped without a callback.
    void closeApp();
    // The user name shown in the start menu.
    std::string shownUser() const;
};

// --- Frame (render.cpp) ------------------------------------------------------------------------
// The taskbar clock's two lines: "15:04" in 24-hour form and the date "2/1/2006".
std::pair<std::string, std::string> clockLines(base::Time t);
// One whole frame of a w × h screen into s, which has that size: the layers below, each over
// the one before.
void render(draw::Surface& s, state& st, int w, int h);
void drawWallpaper(draw::Surface& s, int w, int h);
void drawDesktopIcons(draw::Surface& s, const state& st, int h);
// Only while an application of the table is open; the live window's content is rendered
// anew.
void drawWindow(draw::Surface& s, state& st, int w, int h);
void drawTaskbar(draw::Surface& s, const state& st, int w, int h);
// Only while the start menu is open.
void drawStartMenu(draw::Surface& s, const state& st, int w, int h);
void drawCursor(draw::Surface& s, const state& st);

// --- Input (input.cpp) -------------------------------------------------------------------------
// Applies one event; the pointer (x, y) is updated in place. Gives whether the screen must be
// drawn again.
bool handleEvent(state& st, const input::Event& e, int& x, int& y, std::pair<int, int> absMax,
                 int w, int h);
// A tap (a press and its release) at (x, y).
void dispatchTap(state& st, int x, int y, int w, int h);
// The hit handlers of dispatchTap: each is true when it took the tap.
bool startMenuTap(state& st, int x, int y, int w, int h);
bool windowTap(state& st, int x, int y, int w, int h);
bool taskbarTap(state& st, int x, int y, int w, int h);

// --- Run (run.cpp) -----------------------------------------------------------------------------
// Run over any event queue, with the clock the taskbar shows (null: the system's local time).
void run(framebuffer::FB& fb, base::Chan<input::Event>& events, std::pair<int, int> absMax,
         std::string_view user, wm::WM* wm, Clock now);

}  // namespace zelko::wmnew::internal
