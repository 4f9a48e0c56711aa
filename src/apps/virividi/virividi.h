#pragma once

// VirIvidi, the desktop's side-view block world: a figure walks and jumps over generated
// hills with caves, ore veins and trees, breaks and places blocks with the mouse and shoots
// bullets that break what they hit. The world, the position, the health and the selected
// slot are kept in the games' save store.

#include <memory>

namespace zelko::wm {
struct Window;  // desktop/wm/window.h
}

namespace zelko::virividi {

// An 820×480 window at (16, 16) titled "VirIvidi", animated at 55 Hz. It restores the saved
// world, or generates a new one when there is none; changes are saved on a task of its own
// within about two seconds, and once more when the window closes.
std::unique_ptr<wm::Window> NewCraftWin();

}  // namespace zelko::virividi
