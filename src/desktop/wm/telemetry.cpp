// Compositor telemetry, the debug overlay and the console log.
//
// Lock order: the window manager's mu, then debug.mu. debug.mu is taken for copies only and
// released before anything is drawn, printed or woken.

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>

#include "base/file.h"
#include "base/fmt.h"
#include "base/strconv.h"
#include "base/unicode.h"
#include "core/fwcfg/fwcfg.h"
#include "desktop/wm/colors.h"
#include "desktop/wm/pace.h"
#include "desktop/wm/wm.h"
#include "graphics/font/font.h"

namespace zelko::wm {

namespace {

// The console-log switch, read by every task. The first-use decision is taken once under
// std::call_once; F11 flips it afterwards.
std::atomic<bool> logOn{false};
// A task that arrives while another is deciding waits in call_once, so none acts on the initial
// false.
std::once_flag logDecided;

// Null means standard output. The choice is made afresh for each line, so a swap takes effect with
// the next one.
std::atomic<base::Writer*> logWriter{nullptr};

constexpr const char* kLogEnv = "ZELKO_WM_LOG";
constexpr std::string_view kLogCmdlineWord = "zelko.wm_log=1";
constexpr std::string_view kCmdlinePath = "/proc/cmdline";
constexpr std::string_view kLogFwItem = "opt/zelko.wm_log";
constexpr size_t kSmallFileLimit = 4096;

// What a pointer-only present repaints: the software cursor's 14 × 14 box.
constexpr double kPointerBoxPixels = 14 * 14;

void consoleLog(const std::string& line) {
    // The acquire pairs with the release store in SetConsoleLogWriter: a task that sees the
    // pointer also sees the writer fully built.
    base::Writer* w = logWriter.load(std::memory_order_acquire);
    // The console is the log's only destination: a failed write has nowhere to be reported.
    (void)(w != nullptr ? *w : base::Stdout()).Write(line);
}

// "15:04:05" of a local wall time.
std::string timeOfDay(base::Time t) {
    const base::CivilTime c = base::Civil(t);
    return base::Sprintf("%02d:%02d:%02d", c.hour, c.minute, c.second);
}

// Cuts to whole microseconds before dividing, so 2,500,400 ns gives exactly 2.5 ms.
double msSince(base::MonoTime t0, base::MonoTime now) {
    return static_cast<double>(
               std::chrono::duration_cast<std::chrono::microseconds>(now - t0).count()) /
           1000.0;
}

// "Image Viewer" becomes "image_viewer.toplevel". Windows with equal titles get equal IDs, so an
// ID is no unique key.
std::string surfaceID(const std::string& title) {
    std::string id = base::unicode::ToLower(title);
    std::replace(id.begin(), id.end(), ' ', '_');
    return id + ".toplevel";
}

// The right and bottom edges of a Rect lie just outside it, so the plain differences are width and
// height.
SurfaceInfo surfaceOf(std::string id, int z, const Rect& r) {
    return SurfaceInfo{std::move(id), z, r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0};
}

}  // namespace

// --- The telemetry record ---------------------------------------------------------------

DebugState::DebugState() {
    wmLogEnabled();
}

// endFrame clears `compositing` but leaves the draw count standing, so a snapshot between frames
// still reports it.
void DebugState::beginFrame() {
    base::MutexLock lock(mu);
    drawCalls = 0;
    compositing = true;
}

void DebugState::incDraw() {
    base::MutexLock lock(mu);
    drawCalls++;
}

void DebugState::endFrame(base::MonoTime t0, base::MonoTime now, int w, int h, int dockH,
                          uint32_t bits) {
    // Worked out before locking, so the HUD size is not asked for under debug.mu.
    const double pct = damagePercent(w, h, dockH, bits);
    base::MutexLock lock(mu);
    frameMs = msSince(t0, now);
    // The first present opens the rate window and is itself counted: with presents 10 ms apart and
    // a window of 610 ms, the 62nd closes it and the rate is 62 / 0.61, about 101.6 per second.
    // Later windows start at the present that closed the one before.
    if (presentT0 == base::MonoTime{}) presentT0 = now;
    presentCount++;
    if (now - presentT0 >= paceRateWindow) {
        // Divides by the time that really passed, since the closing present may come well after
        // the window's end. Until a window closes, the previous rate stays in place.
        const double secs = std::chrono::duration<double>(now - presentT0).count();
        presentHz = presentCount / secs;
        presentCount = 0;
        presentT0 = now;
    }
    fps = presentHz;
    damagePct = pct;
    // NOTE: the dirty bits are left alone. Each paint path takes the bits it paints when it
    // starts; what other tasks mark meanwhile (a renderer's damage, a posted card) is still
    // to be painted, and clearing it here would lose it.
    compositing = false;
}

void DebugState::addEvent(std::string time, std::string line) {
    base::MutexLock lock(mu);
    events.push_back(EventEntry{std::move(time), std::move(line)});
    while (events.size() > kEventLogCap) events.pop_front();
}

// The layers' shares are rough weights and are simply added, so overlaps count twice and the sum
// is clamped. On 1024 × 768, win and cur give 0.4 × 786432 + 196 pixels, about 40.02 %. A notify
// bit adds nothing, so alone it reads as the minimum of 1 %.
double damagePercent(int w, int h, int dockH, uint32_t bits) {
    // Comes before the test of the bits: an empty screen is 0 % even when no bits are given, and
    // the division below never meets a zero area.
    if (w < 1 || h < 1) return 0;
    if (bits == 0 || bits == kDirtyAll) return 100;
    // Widened before multiplying, so the product cannot overflow an int.
    const double area = static_cast<double>(w) * h;
    double sum = 0;
    if (bits & kDirtyWall) sum += area;
    if (bits & kDirtyIcons) sum += 0.15 * area;
    if (bits & kDirtyHUD) {
        const auto [bw, bh] = WM::sysHUDBoxSize();
        sum += static_cast<double>(bw) * bh;
    }
    if (bits & kDirtyBar) sum += static_cast<double>(w) * dockH;
    if (bits & kDirtyWin) sum += 0.4 * area;
    if (bits & kDirtyCur) sum += kPointerBoxPixels;
    return std::clamp(sum / area * 100, 1.0, 100.0);
}

// --- Event-log lines ----------------------------------------------------------------------

std::string keyName(uint16_t code) {
    // Linux input event codes. A code outside the table is shown in hex, so 30 becomes "0x1e".
    static constexpr std::pair<uint16_t, std::string_view> kNames[] = {
        {1, "esc"},        {15, "tab"},        {28, "enter"},  {57, "space"},
        {103, "up"},       {105, "left"},      {106, "right"}, {108, "down"},
        {272, "btn_left"}, {273, "btn_right"}, {330, "touch"},
    };
    for (const auto& [c, name] : kNames) {
        if (c == code) return std::string(name);
    }
    return base::Sprintf("0x%x", code);
}

// An empty result means "do not log", and logEvent acts on it. This is how synchronisation events,
// key repeats and the axes not named here stay out of the log.
std::string formatInputEvent(uint16_t type, uint16_t code, int32_t value) {
    constexpr uint16_t kRelX = 0, kRelY = 1, kRelWheel = 8;
    if (type == input::kEvKey) {
        if (value == 1) return "key " + keyName(code) + " down";
        if (value == 0) return "key " + keyName(code) + " up";
        return {};  // auto-repeat
    }
    if (type == input::kEvRel) {
        switch (code) {
            case kRelX:
                return base::Sprintf("rel x %+d", value);
            case kRelY:
                return base::Sprintf("rel y %+d", value);
            case kRelWheel:
                // Only the direction is kept: -4 prints as -1, and so does 0.
                return value <= 0 ? "scroll axis vert -1" : "scroll axis vert +1";
            default:
                return {};
        }
    }
    return {};
}

// Names come out in table order: 40 is 8 + 32, so "win+cur". Zero and the full set are answered
// first, as neither needs the table.
std::string formatDirtyLayers(uint32_t bits) {
    if (bits == 0) return "—";
    if (bits == kDirtyAll) return "all";
    static constexpr std::pair<uint32_t, std::string_view> kNames[] = {
        {kDirtyWall, "wall"}, {kDirtyIcons, "icons"}, {kDirtyHUD, "hud"},       {kDirtyWin, "win"},
        {kDirtyBar, "bar"},   {kDirtyCur, "cur"},     {kDirtyNotify, "notify"},
    };
    std::string out;
    for (const auto& [bit, name] : kNames) {
        if ((bits & bit) == 0) continue;
        if (!out.empty()) out += '+';
        out += name;
    }
    // Hex appears only when no known bit was set. An unknown bit beside a known one is dropped, so
    // 129 reads "wall".
    return out.empty() ? base::Sprintf("0x%x", bits) : out;
}

void WM::logEvent(const input::Event& e) {
    std::string line = formatInputEvent(e.Type, e.Code, e.Value);
    if (line.empty()) return;
    debug.addEvent(timeOfDay(wallNow()), std::move(line));
}

void WM::logEventLine(const std::string& line) {
    if (line.empty()) return;
    debug.addEvent(timeOfDay(wallNow()), line);
}

// Call with the window manager's mu held, as the pointer, focus and drag state are read here. The
// figures are recorded at every synchronisation, even when no line follows. A presented move logs
// a full line; a skipped one logs only during a drag, at a limited rate.
void WM::notePointerSyn(int dx, int dy, bool moved, bool presented) {
    {
        base::MutexLock lock(debug.mu);
        debug.lastSynDX = dx;
        debug.lastSynDY = dy;
        debug.lastSynMoved = moved;
        debug.lastSynRender = presented;
        debug.cursorX = cx;
        debug.cursorY = cy;
    }
    // debug.mu is free again here, as it must be: logEventLine ends in addEvent, which takes it.
    if (!moved) return;
    if (presented) {
        const Window* f = focused();
        logEventLine(base::Sprintf("syn ptr (%d,%d) Δ(%+d,%+d) render=%v focus=%s drag=%v", cx, cy,
                                   dx, dy, true, f != nullptr ? f->Title : "desktop", dragging));
        return;
    }
    if (!dragging) return;
    const base::MonoTime t = now();
    {
        // Test and stamp happen under one hold, so two callers cannot both pass within the gap.
        // The stamp is shared with logSynSkip: a line from either one silences both for the gap.
        base::MutexLock lock(debug.mu);
        if (t - debug.lastSkipLog < paceLogSkipGap) return;
        debug.lastSkipLog = t;
    }
    logEventLine(base::Sprintf("drag skip throttle ptr=(%d,%d)", cx, cy));
}

// --- Snapshot -----------------------------------------------------------------------------

void WM::SetDebugMeta(const std::string& backend, const std::string& name, int w, int h,
                      double rateHz, double scale) {
    // Zeros and an empty name are stored as given; DebugSnapshot replaces them when it is read.
    base::MutexLock lock(debug.mu);
    debug.backend = backend;
    debug.output = OutputMeta{name, w, h, rateHz, scale};
}

// Needs the window manager's mu, for it walks the panels and windows. Windows get Z 30, 31 and so
// on in stacking order, and the status bar is appended last.
std::vector<SurfaceInfo> WM::buildSurfaces() {
    std::vector<SurfaceInfo> out;
    out.push_back(surfaceOf("desktop.wallpaper", 0, Rect{0, 0, fb->W(), fb->H()}));
    for (const chromePanel& p : panels()) {
        // A panel with no rectangle function, or with an invalid rectangle, is left out of the
        // list.
        const Rect r = p.rect ? p.rect() : Rect{};
        if (valid(r)) out.push_back(surfaceOf(p.id, p.z, r));
    }
    for (size_t i = 0; i < wins.size(); i++) {
        const Window& w = *wins[i];
        out.push_back(
            SurfaceInfo{surfaceID(w.Title), 30 + static_cast<int>(i), w.X, w.Y, w.W, w.H});
    }
    out.push_back(surfaceOf("shell.statusbar", 40, sysHUDRect()));
    return out;
}

void WM::publishDebugView() {
    // Built before debug.mu is taken, so the panels' rectangle functions do not run under it.
    std::vector<SurfaceInfo> surfaces = buildSurfaces();
    base::MutexLock lock(debug.mu);
    debug.surfaces = std::move(surfaces);
    debug.screenW = fb->W();
    debug.screenH = fb->H();
    debug.screenScale = fb->Scale();
    debug.cursorX = cx;
    debug.cursorY = cy;
}

// Reads nothing but the record, so it needs only debug.mu. Surfaces and screen size are therefore
// those last published, not the state at the moment of the call.
DebugInfo WM::DebugSnapshot() {
    base::MutexLock lock(debug.mu);
    OutputMeta out = debug.output;
    // The width decides for both: with W unset, width and height are taken together from the
    // published screen.
    if (out.W == 0) {
        out.W = debug.screenW;
        out.H = debug.screenH;
    }
    if (out.Name.empty()) out.Name = "output-0";
    // The given rate is moved to a pace step: 59.94 reports 55, and 75 reports 89. An unset rate
    // reports 55.
    out.RateHz = out.RateHz != 0 ? static_cast<double>(SnapPaceNearest(out.RateHz)) : 55;
    if (out.Scale == 0) out.Scale = 1;
    const int64_t scale = std::max(debug.screenScale, 1);
    DebugInfo info;
    info.FPS = debug.fps;
    info.FrameMs = debug.frameMs;
    info.DrawCalls = debug.drawCalls;
    info.DamagePct = debug.damagePct;
    // The screen size is in logical pixels, so the scale counts once for each direction, at 4
    // bytes a pixel: 640 × 512 at scale 2 is 5120 KB. The leading int64_t makes the whole product
    // 64-bit.
    info.FramebufferKB =
        static_cast<int>(int64_t{debug.screenW} * debug.screenH * scale * scale * 4 / 1024);
    info.DisplayBackend = debug.backend;
    info.Compositing = debug.compositing;
    info.Output = std::move(out);
    info.Surfaces = debug.surfaces;
    info.EventLog.assign(debug.events.begin(), debug.events.end());
    info.CursorX = debug.cursorX;
    info.CursorY = debug.cursorY;
    return info;
}

// --- Debug overlay ------------------------------------------------------------------------

void WM::toggleDebugOverlay() {
    {
        base::MutexLock lock(debug.mu);
        debug.showOverlay = !debug.showOverlay;
    }
    // Called with debug.mu released, because the dirty bits live in the same record under that
    // lock.
    markDirty(kDirtyHUD);
}

std::string WM::debugPathLabel() {
    base::MutexLock lock(debug.mu);
    return debug.lastPresentPath.empty() ? "—" : debug.lastPresentPath;
}

// Needs the window manager's mu for focus, windows and pointer. The record's figures are copied in
// one hold so that they belong together; debug.mu must be free again before debugPathLabel, which
// takes it.
std::vector<std::string> WM::debugOverlayLines() {
    int synDX, synDY;
    bool synRender;
    double hz, frame, damage;
    int draws;
    uint32_t dirty;
    std::string backend;
    {
        base::MutexLock lock(debug.mu);
        synDX = debug.lastSynDX;
        synDY = debug.lastSynDY;
        synRender = debug.lastSynRender;
        hz = debug.presentHz;
        frame = debug.frameMs;
        damage = debug.damagePct;
        draws = debug.drawCalls;
        // A full compose took every bit when it started: unless something was marked since,
        // it is painting them all.
        dirty = debug.compositing && debug.dirtyLayers == 0 ? kDirtyAll : debug.dirtyLayers;
        backend = debug.backend;
    }
    const Window* f = focused();
    const std::string focusTitle = f != nullptr ? f->Title : "desktop";
    const bool anim =
        std::any_of(wins.begin(), wins.end(), [](const WinPtr& w) { return w->Animated; });
    return {
        base::Sprintf("ptr (%d,%d)  Δ(%+d,%+d)  focus:%s  drag:%v", cx, cy, synDX, synDY,
                      focusTitle, dragging),
        base::Sprintf("present %.0f/s  compose %.1fms  pace %dms  damage %.0f%%  draws %d", hz,
                      frame, fiboPaceMs(paceStep), damage, draws),
        base::Sprintf("syn render=%v  wins=%d  anim=%v  dirty:%s  path:%s", synRender, wins.size(),
                      anim, formatDirtyLayers(dirty), debugPathLabel()),
        backend.empty() ? std::string("F12 hide overlay") : "backend:" + backend + "  F12 hide",
    };
}

void WM::drawDebugOverlay() {
    // The last step of every full compose: what the snapshot reports is as it was composed.
    publishDebugView();
    {
        // The flag is read in a hold of its own, since debugOverlayLines locks debug.mu again.
        base::MutexLock lock(debug.mu);
        if (!debug.showOverlay) return;
    }
    paintDebugPanel(*fb, debugOverlayLines(), dockTopY());
}

// The box is 60 pixels high whatever the number of lines. Four lines fit, starting at 58, 47, 36
// and 25 pixels above `top`; a fifth would run into the bottom rule, the box's last row at `top` -
// 7.
void paintDebugPanel(framebuffer::FB& fb, const std::vector<std::string>& lines, int top) {
    constexpr int kX = 10, kH = 60, kLineStep = 11;
    int widest = 0;
    for (const std::string& l : lines) widest = std::max(widest, font::TextWidth(l, 1));
    // Eight pixels of margin on each side: the text starts at 18, the box at 10.
    const int w = 16 + widest;
    fb.FillRect(kX, top - 66, w, kH, kColOverlayPanel);
    fb.FillRect(kX, top - 66, w, 1, kColOverlayHead);
    fb.FillRect(kX, top - 7, w, 1, kColOverlayHead);
    for (size_t i = 0; i < lines.size(); i++) {
        font::DrawText(fb, 18, top - 58 + kLineStep * static_cast<int>(i), lines[i],
                       i == 0 ? kColOverlayHead : kColOverlayText, 1);
    }
}

// --- Console log --------------------------------------------------------------------------

bool wmLogWanted(const char* env, std::string_view cmdline, std::string_view fwItem) {
    // Only exactly "1" settles it here. Any other value, "0" included, does not switch the log off
    // but leaves the decision to the next sources.
    if (env != nullptr && std::string_view(env) == "1") return true;
    // Compared word by word, so "zelko.wm_log=10" or a longer word ending in the switch does not
    // match.
    for (const std::string& word : base::strconv::Fields(cmdline)) {
        if (word == kLogCmdlineWord) return true;
    }
    return base::strconv::TrimSpace(fwItem) == "1";
}

bool wmLogEnabled() {
    std::call_once(logDecided, [] {
        const char* env = std::getenv(kLogEnv);
        // An unreadable command line counts as empty, so it neither fails nor switches the log on.
        const std::string cmdline = base::ReadFile(kCmdlinePath, kSmallFileLimit).value_or("");
        const std::string fw = fwcfg::Read(kLogFwItem);
        logOn.store(wmLogWanted(env, cmdline, fw), std::memory_order_release);
    });
    return logOn.load(std::memory_order_acquire);
}

void SetConsoleLogWriter(base::Writer* w) {
    logWriter.store(w, std::memory_order_release);
}

void WM::toggleConsoleLog() {
    // Runs the first-use decision before flipping; otherwise a later first use would overwrite the
    // toggle.
    bool was = wmLogEnabled();
    // A failed exchange reloads `was`, whether another task flipped the switch or the weak form
    // failed for no reason. Each call thus flips exactly once, and `was` ends as the value it
    // replaced.
    while (!logOn.compare_exchange_weak(was, !was)) {
    }
    // Goes straight to consoleLog, past the switch, so that switching off is announced too.
    consoleLog(was ? "wm: console log disabled\n" : "wm: console log enabled (F11 off)\n");
    markDirty(kDirtyHUD);
}

void LogCompositorBanner(int w, int h, const std::string& backend) {
    if (!wmLogEnabled()) return;
    consoleLog(base::Sprintf("wm: console log on %dx%d backend=%s (F11 toggle)\n", w, h, backend));
}

// The caller holds the window manager's mu, as cx and cy are read. Damage and rate come from the
// record, so they are those of the last endFrame.
void WM::logPresent(const std::string& path, base::MonoTime t0, const std::string& detail) {
    if (!wmLogEnabled()) return;
    const base::MonoTime t = now();
    const double compose = msSince(t0, t);
    double damage, rate;
    {
        base::MutexLock lock(debug.mu);
        // Only quick pointer presents are held back; a slow one or another path prints at once.
        // Every printed line sets the stamp, so a full compose also delays the next pointer line.
        if (path == "ptr" && t - debug.lastConsoleLog < paceLogPtrGap &&
            compose < static_cast<double>(paceLogComposeMs)) {
            return;
        }
        damage = debug.damagePct;
        rate = debug.presentHz;
        debug.lastConsoleLog = t;
    }
    consoleLog(base::Sprintf(
        "wm present %-4s compose=%5.1fms damage=%5.0f%% rate=%4.0f/s ptr=(%4d,%4d) %s\n", path,
        compose, damage, rate, cx, cy, detail));
}

// The switch and `moved` are tested before the stamp, so a call that cannot print does not use up
// the gap.
void WM::logSynSkip(bool moved, int dx, int dy) {
    if (!wmLogEnabled() || !moved) return;
    const base::MonoTime t = now();
    {
        base::MutexLock lock(debug.mu);
        if (t - debug.lastSkipLog < paceLogSkipGap) return;
        debug.lastSkipLog = t;
    }
    consoleLog(base::Sprintf("wm syn skip throttle Δ(%+d,%+d) ptr=(%d,%d)\n", dx, dy, cx, cy));
}

}  // namespace zelko::wm
