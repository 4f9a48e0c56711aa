#pragma once

// The process manager and the module dashboard of the desktop: the isolated application
// processes of this compositor beside the component manager's components, with kill and stop,
// and one live card per module that the product flavour starts.

#include <functional>
#include <memory>
#include <string_view>

namespace zelko::wm {
class WM;
struct Window;
}  // namespace zelko::wm

namespace zelko::sysmon {

// The "Process Manager" window: 600×440 at (70, 46), re-read every second on a task of its
// own. Killing a process or stopping a component is refused unless the person logged in on
// the screen is root or the machine's owner; with nobody logged in, the window asks for a
// login first.
std::unique_ptr<wm::Window> NewProcMgr();

// The "Zuzerir" window: 520×380 at (60, 44), one card per known module of the active
// product's auto-start list, each re-read about once a second on a task of its own. A click
// on a card opens that module's application through `wm`, which may be null (then nothing
// opens).
std::unique_ptr<wm::Window> NewZuzerir(wm::WM* wm);

}  // namespace zelko::sysmon
