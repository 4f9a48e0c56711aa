#pragma once

// The desktop's file manager, Veskar: folders listed through the file service, a read-only
// viewer that can reformat Go sources, and copy, move, rename, new folder and delete.

#include <memory>

namespace zelko::wm {
struct Window;  // desktop/wm/window.h
}

namespace zelko::files {

// The "Files" window: 480×360 at (80, 50), keyboard only, listing "/" when it opens.
// Formatting a Go file runs on a task the window owns; everything else runs in its callbacks.
std::unique_ptr<wm::Window> New();

}  // namespace zelko::files
