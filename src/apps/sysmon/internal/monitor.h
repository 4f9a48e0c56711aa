#pragma once

// The compositor monitor's state, its drawing and its keys.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/radere/radere.h"
#include "apps/sysmon/internal/diag.h"
#include "apps/sysmon/internal/fetcher.h"
#include "core/kernel/snapshot.h"
#include "desktop/wm/telemetry.h"
#include "desktop/wm/window.h"
#include "hid/input/input.h"

namespace zelko::sysmon::internal {

// Where a monitor gets what it shows; each function may be empty.
struct monitorSources {
    // The compositor's telemetry; an empty function stands for no window manager.
    std::function<wm::DebugInfo()> snapshot;
    // The kernel's object snapshot, or nothing; it may block, and runs on the monitor's task.
    std::function<std::optional<kernel::KernelSnapshot>()> kernel;
    // The diagnostics texts; they read local files only, and run in the draw.
    std::function<diagSources()> diag;
    std::vector<radere::InputDeviceInfo> inputs;
    std::string backend;  // the name the desktop recorded for the display backend
};

// The figure texts of the header, "—" for what the compositor has not measured yet.
std::string rateText(double fps, double frameMs);

class monitorApp {
  public:
    explicit monitorApp(monitorSources src);

    void draw(wm::Canvas& c);
    void onKey(const input::Event& e);

    // How many lines the event stream is scrolled back from its newest line (≥ 0).
    int evtTop = 0;
    // The selected surface; the draw clamps it to the surfaces there are.
    int selSurf = 0;
    // The kernel snapshot task; tests wait on it.
    Fetcher<std::optional<kernel::KernelSnapshot>> kern;

  private:
    void drawLeft(wm::Canvas& c, const wm::DebugInfo& info, int x, int y, int w, int h);
    void drawStage(wm::Canvas& c, const wm::DebugInfo& info, int x, int y, int w, int h);
    void drawRight(wm::Canvas& c, const wm::DebugInfo& info, int x, int y, int w, int h);
    // The kernel summary for `width` characters from the last snapshot that arrived; asks
    // for a fresh one. Empty while none has arrived and when the last fetch gave nothing.
    std::vector<std::string> kernelLines(int width);

    monitorSources src_;
};

// The Monitor window over `app`, which it owns.
std::unique_ptr<wm::Window> newMonitorWindow(std::shared_ptr<monitorApp> app);

}  // namespace zelko::sysmon::internal
