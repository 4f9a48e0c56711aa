#pragma once

// The system windows of the desktop: the compositor monitor and the kernel log viewer, with
// the process-wide facts about the running desktop they read.

#include <memory>
#include <string>
#include <vector>

#include "apps/radere/radere.h"
#include "core/kernel/types.h"

namespace zelko::kernel {
class Kernel;
}
namespace zelko::wm {
struct Window;  // desktop/wm/window.h
}

namespace zelko::sysmon {

// The "Monitor" window: 960×560 at (40, 24), the compositor's telemetry, the display output
// and input devices, the event log, the surfaces, the kernel's objects and the machine's
// diagnostics. It reads the window manager current when it opens (wm::CurrentWM).
std::unique_ptr<wm::Window> NewMonitor();

// The "Debug" window: 620×400 at (30, 30), a live tail of the last 500 kernel log entries.
std::unique_ptr<wm::Window> NewLogViewer();

// ---- what the desktop tells the package before it opens windows

// The kernel and the root process's handle, set only in the init process; null takes them
// away. Not owned: the kernel must outlive every window of the package.
void SetKernel(kernel::Kernel* k, kernel::Handle root);
// The input devices and the display backend's name of the display stack the desktop opened.
void SetDisplay(std::vector<radere::InputDeviceInfo> devices, std::string backend);

}  // namespace zelko::sysmon
