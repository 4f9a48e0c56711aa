#pragma once

// The desktop's Disks window: a read-only view of the machine's block devices with their
// partitions, file systems, mounts and usage, and a verify command that runs the read-only
// checkers on the selected disk or partition and shows their report.

#include <memory>

namespace zelko::wm {
struct Window;  // desktop/wm/window.h
}

namespace zelko::diskapp {

// The "Disks" window: 620×420 at (90, 60). Listing and verifying run on tasks the window
// starts; a task still running when the window closes finishes and is then dropped.
std::unique_ptr<wm::Window> New();

}  // namespace zelko::diskapp
