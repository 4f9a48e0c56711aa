#pragma once

// The single-page browser: one page in a window of its own, loaded in the background and
// painted from the web engine's layout.

#include <memory>
#include <string>

namespace zelko::wm {
struct Window;  // desktop/wm/window.h
}

namespace zelko::nuvel {

// A new browser window titled "Vorun", 720×500 at (64, 40), whose pages are laid out 700
// pixels wide, with the navigation to `address` (as typed) already started. The navigation
// runs on a task the window owns; it is stopped and joined when the window goes.
std::unique_ptr<wm::Window> NewBrowserWindow(const std::string& address);

// The desktop's "Vorun": the single-page browser's window on the home address, not loaded.
std::unique_ptr<wm::Window> NewVorun();

// The desktop's "Nuvel": the tabbed browser's window, 760×540 at (48, 30), with one tab on the
// home address.
std::unique_ptr<wm::Window> New();

}  // namespace zelko::nuvel
