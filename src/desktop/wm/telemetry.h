#pragma once

// The compositor's telemetry: one record with its own lock that measures every present,
// carries the dirty-layer bits, and keeps the event log of the last 64 input events. The
// compositor monitor reads it through a snapshot, the F12 overlay draws it, and the console
// log (F11) prints it.

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"
#include "base/sync.h"
#include "base/thread_annotations.h"
#include "base/time.h"
#include "graphics/framebuffer/framebuffer.h"

namespace zelko::wm {

struct EventEntry {
    std::string Time;  // "15:04:05"
    std::string Line;
    bool operator==(const EventEntry&) const = default;
};

struct OutputMeta {
    std::string Name;
    int W = 0, H = 0;
    double RateHz = 0;
    double Scale = 0;
    bool operator==(const OutputMeta&) const = default;
};

struct SurfaceInfo {
    std::string ID;
    int Z = 0, X = 0, Y = 0, W = 0, H = 0;
    bool operator==(const SurfaceInfo&) const = default;
};

struct DebugInfo {
    double FPS = 0;
    double FrameMs = 0;
    int DrawCalls = 0;
    double DamagePct = 0;
    int FramebufferKB = 0;
    std::string DisplayBackend;
    bool Compositing = false;
    OutputMeta Output;
    std::vector<SurfaceInfo> Surfaces;
    std::vector<EventEntry> EventLog;
    int CursorX = 0, CursorY = 0;
};

inline constexpr size_t kEventLogCap = 64;

// The telemetry record (`debug` of the window manager). Its lock comes after the window
// manager's and is held only for short moments: never across drawing, printing or a wake.
struct DebugState {
    // Takes the console log's first-use decision (it reads files), so that a window manager's
    // lock is never held for it.
    DebugState();

    base::Mutex mu;
    uint32_t dirtyLayers GUARDED_BY(mu) = 0;
    int drawCalls GUARDED_BY(mu) = 0;
    double frameMs GUARDED_BY(mu) = 0;
    double fps GUARDED_BY(mu) = 0;
    double damagePct GUARDED_BY(mu) = 0;
    std::deque<EventEntry> events GUARDED_BY(mu);
    bool compositing GUARDED_BY(mu) = false;
    std::string backend GUARDED_BY(mu);
    OutputMeta output GUARDED_BY(mu);
    bool showOverlay GUARDED_BY(mu) = false;
    int lastSynDX GUARDED_BY(mu) = 0, lastSynDY GUARDED_BY(mu) = 0;
    bool lastSynMoved GUARDED_BY(mu) = false, lastSynRender GUARDED_BY(mu) = false;
    std::string lastPresentPath GUARDED_BY(mu);
    int presentCount GUARDED_BY(mu) = 0;
    base::MonoTime presentT0 GUARDED_BY(mu){};  // unset: the epoch
    double presentHz GUARDED_BY(mu) = 0;
    base::MonoTime lastConsoleLog GUARDED_BY(mu){};
    base::MonoTime lastSkipLog GUARDED_BY(mu){};

    // What the snapshot reports of the window manager's own state, published here under mu
    // (WM::publishDebugView) because the snapshot's caller, a renderer task, may hold its
    // window's appMu and so must not take mu: the surface list, the screen and its scale as
    // of the last full compose, the pointer as of the last synchronisation.
    std::vector<SurfaceInfo> surfaces GUARDED_BY(mu);
    int screenW GUARDED_BY(mu) = 0, screenH GUARDED_BY(mu) = 0;
    int screenScale GUARDED_BY(mu) = 1;
    int cursorX GUARDED_BY(mu) = 0, cursorY GUARDED_BY(mu) = 0;

    // Start of a full compose: no draw calls yet, compositing (the overlay shows the bits it
    // took as "all").
    void beginFrame() EXCLUDES(mu);
    void incDraw() EXCLUDES(mu);
    // End of every present: frame time since t0 (at `now`), the present rate, the damage
    // share of `bits`. The dirty bits stay: the paint paths take what they paint.
    void endFrame(base::MonoTime t0, base::MonoTime now, int w, int h, int dockH, uint32_t bits)
        EXCLUDES(mu);
    // Appends one event-log line stamped `time` ("15:04:05"), keeping the newest 64.
    void addEvent(std::string time, std::string line) EXCLUDES(mu);
};

// The estimated share of the screen a present of `bits` repainted, in percent.
double damagePercent(int w, int h, int dockH, uint32_t bits);
// "key esc down", "rel x +3", "scroll axis vert -1"; empty for what is not logged.
std::string formatInputEvent(uint16_t type, uint16_t code, int32_t value);
std::string keyName(uint16_t code);
// "—", "all", "win+cur", or "0x80" for bits outside the seven layers.
std::string formatDirtyLayers(uint32_t bits);

// The console-log switch: decided once per process on first use (ZELKO_WM_LOG = "1", the
// kernel command-line word "zelko.wm_log=1" or the firmware item "opt/zelko.wm_log"), then
// flipped by F11. Any task may ask.
bool wmLogEnabled();
// The first-use decision from its sources: the variable's value (null when unset), the kernel
// command line and the firmware item's content ("" when either is missing).
bool wmLogWanted(const char* env, std::string_view cmdline, std::string_view fwItem);
// Prints the compositor banner when the console log is on.
void LogCompositorBanner(int w, int h, const std::string& backend);
// Where the console log prints: standard output, or `w` (borrowed; it must outlive its use)
// for tests; null restores standard output.
void SetConsoleLogWriter(base::Writer* w);

// The debug overlay's panel: `lines` over a dark box whose bottom rule lies 7 pixels above
// `top` (the dock's top), in the 8×8 font.
void paintDebugPanel(framebuffer::FB& fb, const std::vector<std::string>& lines, int top);

}  // namespace zelko::wm
