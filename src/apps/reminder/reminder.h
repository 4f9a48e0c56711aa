#pragma once

// The Reminder application: one-line reminders with a due time, listed in a window and rung
// as desktop notifications by a watcher that runs while the window is closed.

#include <memory>

namespace zelko::wm {
struct Window;  // desktop/wm/window.h
}

namespace zelko::reminder {

// The process's reminders: the first call reads "/etc/reminders.json" into the store, saves
// every later change back to it, and starts the watcher that rings due reminders every 13
// seconds; later calls do nothing. Safe from any thread.
void Init();

// The Reminder window, 470×380 at (90, 60), over the process's reminders (Init first).
std::unique_ptr<wm::Window> New();

}  // namespace zelko::reminder
