#pragma once

// The developer windows of the desktop: the code editor of the scratch script, the Git window
// over the host repository at "/repo", and the Source browser of the system's file tree.

#include <memory>

#include "desktop/wm/window.h"

namespace zelko::devtools {

// The editor of "/tmp/untitled.tv": Ctrl-S saves it, Ctrl-R runs it on a task of its own
// (Esc stops the run), Ctrl-K asks the model about it.
std::unique_ptr<wm::Window> NewEditor();
// The branch, the changed files with their diffs, the log, and "c" to commit everything.
std::unique_ptr<wm::Window> NewGit();
// A folder list from "/" beside a code view of the first 64 KiB of a chosen file.
std::unique_ptr<wm::Window> NewSource();

}  // namespace zelko::devtools
