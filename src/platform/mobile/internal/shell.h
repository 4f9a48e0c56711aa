#pragma once

// The shell's state, tables, screens and rules, open to this package's tests: the drawing of
// each screen, the taps and drags, the device facts and the text helpers, with the places it
// reads the machine from (time, battery, file system) gathered in Env so that a test can
// point them elsewhere.

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/duration.h"
#include "base/sync.h"
#include "base/time.h"
#include "graphics/draw/surface.h"
#include "graphics/draw/text.h"
#include "graphics/framebuffer/framebuffer.h"
#include "hid/input/input.h"

namespace zelko::mobile::internal {

// Where the shell reads the machine from; the defaults are the machine's.
struct Env {
    // The current time; null means the system's local time.
    std::function<base::Time()> Now;
    std::string PowerSupply = "/sys/class/power_supply";
    // The file system whose space the settings page shows.
    std::string StorageRoot = "/";
    // How often the clocks are redrawn.
    base::Duration Tick = std::chrono::seconds(1);
};

enum class Screen { Lock = 0, Home = 1, Settings = 2, News = 3 };

struct State {
    Screen screen = Screen::Lock;
    int accent = 0;  // row of kAccents
    std::string user;
    bool pressed = false;
    int pressX = 0, pressY = 0;
    int lastTapX = 0, lastTapY = 0;
    int taps = 0;
};

struct App {
    std::string_view ID;
    std::string_view Name;
    std::string_view Letter;
    draw::Color Tile;
};

struct Accent {
    std::string_view name;
    draw::Color color;
};

struct NewsItem {
    std::string_view tag;
    std::string_view text;
    draw::Color pill;
};

// One row of the settings page.
struct deviceRow {
    std::string k, v;
    bool operator==(const deviceRow&) const = default;
};

// The application table in grid order, the accents, the news items.
std::span<const App> apps();
std::span<const Accent> accents();
std::span<const NewsItem> news();
// The table rows of the dock's identifiers, in dock order.
std::vector<const App*> dockApps();
draw::Color currentAccent(const State& st);

// The palette.
inline constexpr draw::Color kBackground{7, 11, 19, 255}, kText{240, 244, 249, 255},
    kSecondary{197, 210, 224, 255}, kDim{125, 138, 160, 255}, kFaint{59, 72, 92, 255},
    kCard{255, 255, 255, 8}, kDock{255, 255, 255, 14}, kDivider{255, 255, 255, 12},
    kIndicator{255, 255, 255, 128}, kTileLetter{6, 16, 28, 255}, kOnline{95, 184, 122, 255};

// The grid cell of application i: the tile's cell origin tx and row offset ro; false when
// the cell's row does not fit on an H-high screen.
struct tileCell {
    int tx = 0, ro = 0;
};
bool tileRect(int i, int W, int H, tileCell* out);
// The width of a dock slot on a W-wide screen.
int dockSlotWidth(int W);
// The application a home-screen tap at (x, y) opens: a grid tile, else a dock slot; null
// when the tap hits neither.
const App* appAt(int x, int y, int W, int H);

// Draws the current screen and the tap readout.
void render(draw::Surface& s, const State& st, int W, int H, const Env& env);

struct handled {
    bool quit = false, redraw = false;
};
// One input event: Esc quits; a press and release taps; motion moves (x, y) in place.
handled handleEvent(State& st, const input::Event& e, int& x, int& y, std::pair<int, int> absMax,
                    int W, int H);
// A tap at (x, y) on the current screen.
void dispatchTap(State& st, int x, int y, int W, int H);

// Run with the machine's places taken from env.
void Run(framebuffer::FB& fb, base::Chan<input::Event>& events, std::pair<int, int> absMax,
         std::string_view user, const Env& env);

// Texts.
// The time of a frame: env.Now, else the local time.
base::Time now(const Env& env);
std::string displayName(std::string_view user);
// "Good morning, <name>" by the hour of t.
std::string greeting(std::string_view user, base::Time t);
// "09:05", "Monday, Jan 2", "MON".
std::string clockStr(base::Time t);
std::string dateLong(base::Time t);
std::string weekdayShort(base::Time t);
// The integer part, a point and the first decimal digit, truncated.
std::string ftoa1(double v);
// The text cut at blanks into lines no wider than width where the words allow.
std::vector<std::string> wrap(std::string_view text, draw::Font* f, int width);

// Device facts.
// The first readable capacity of a "BAT*" entry of the power-supply folder, by name; -1 when
// there is none.
int batteryPercent(const Env& env);
struct storage {
    double used = 0, total = 0;  // GiB
};
storage storageStats(const Env& env);
std::vector<deviceRow> deviceRows(const Env& env);

}  // namespace zelko::mobile::internal
