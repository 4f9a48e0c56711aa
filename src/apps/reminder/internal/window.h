#pragma once

// The Reminder window's state and its drawing, keys and clicks, over a store and a clock
// that tests give their own.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "apps/reminder/store.h"
#include "base/time.h"
#include "desktop/wm/window.h"
#include "hid/input/input.h"

namespace zelko::reminder::internal {

// The clock the window reads: the current local time and the zone due times are shown in.
struct clock {
    std::function<base::Time()> now;
    std::function<base::Zone()> zone;
};
// localtime's clock and zone.
clock processClock();

// One window's state. Every callback runs under the window manager's lock, so the state
// needs no lock of its own; the list is the store's.
class app {
  public:
    // `store` must outlive the window.
    app(Store& store, clock c) : store_(store), clock_(std::move(c)) {}

    int sel = 0;        // the selected row's index
    int top = 0;        // the first row shown
    int rows = 0;       // how many rows fit, set by every draw
    std::string entry;  // the line being typed
    bool shift = false;
    std::string err;  // the last entry error; empty for none

    void draw(wm::Canvas& c);
    void drawRow(wm::Canvas& c, const Item& item, int index, int y, int w, base::Time now,
                 const base::Zone& zone);
    void key(const input::Event& e);
    void submit();
    void click(int x, int y);
    void scroll(int n) { top += n; }
    // Brings `sel` into the list and `top` to a window of `rowCount` rows that shows it.
    void clampView(int rowCount, int itemCount);
    // True when the local time has reached another minute since the last call (and at the
    // first), so the time-left texts are repainted once a minute.
    bool needsRedraw();

  private:
    Store& store_;
    const clock clock_;
    std::optional<int64_t> minute_;
};

// The window over `a`: 470×380 at (90, 60), titled "Reminder", animated.
std::unique_ptr<wm::Window> newWindow(std::shared_ptr<app> a);

// The entry line cut to its last characters that fit a footer `width` pixels wide.
std::string tailFit(const std::string& entry, int width);

}  // namespace zelko::reminder::internal
