#pragma once

// The window and display commands: wmctrl, desktop, xrandr, clip and screenoff over
// "display"; screenshot, webshot and uiscale over the display stack, the desktop and the file
// service.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands/command.h"

namespace zelko::wm {
struct Window;  // desktop/wm/window.h
}

namespace zelko::commands::display {

// The registry's rows of the display commands, in the order the help lists them.
std::vector<Command> Rows();

// Makes the single-page browser window that webshot opens for an address as typed: 720×500
// at (64, 40), its page laid out 700 pixels wide, its navigation already started.
using BrowserWindowFn = std::function<std::unique_ptr<wm::Window>(const std::string& address)>;
// Replaces the browser window webshot opens (tests); null goes back to the browser's own
// window (nuvel::NewBrowserWindow).
void SetBrowserWindow(BrowserWindowFn fn);

}  // namespace zelko::commands::display
