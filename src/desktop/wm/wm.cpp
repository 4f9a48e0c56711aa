// The window manager core: the record, adding windows, and the input task with every key
// and pointer rule the window manager applies before an application sees an event.
//
// Lock order: mu, then a window's appMu (every application callback runs under both), then
// the telemetry lock for a moment. The system clipboard is called with neither held.

#include "desktop/wm/wm.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <utility>

#include "base/fmt.h"
#include "base/io.h"
#include "desktop/wm/buffered.h"
#include "desktop/wm/sysinfo.h"

namespace zelko::wm {

namespace {

// Linux input codes.
constexpr uint16_t kKeyEsc = 1, kKeyR = 19, kKeyU = 22, kKeyF = 33, kKeyC = 46, kKeyV = 47;
constexpr uint16_t kKeyF11 = 87, kKeyF12 = 88;
constexpr uint16_t kKeyLeftCtrl = 29, kKeyRightCtrl = 97, kKeyLeftMeta = 125, kKeyRightMeta = 126;
constexpr uint16_t kBtnLeft = 272, kBtnRight = 273, kBtnMiddle = 274, kBtnTouch = 330;
constexpr uint16_t kRelX = 0, kRelY = 1, kRelWheel = 8;
constexpr uint16_t kAbsX = 0, kAbsY = 1;

// An absolute device that reports no range is taken as 0..32767.
constexpr int kAbsDefaultMax = 32767;
// Two presses on one title bar this close together zoom the window.
constexpr auto kDoublePress = std::chrono::milliseconds(400);
// A zoomed window sits below the menu bar and 32 pixels above the dock, when that leaves it
// 120 pixels.
constexpr int kMenuBarH = 24, kZoomDockGap = 32, kZoomMinH = 120;

// v cut to [0, n − 1].
int clampInt(int64_t v, int n) {
    return static_cast<int>(std::clamp<int64_t>(v, 0, n - 1));
}

// An absolute axis value on a screen side of n pixels.
int scaleAbs(int32_t v, int max, int n) {
    const int64_t m = max > 0 ? max : kAbsDefaultMax;
    return clampInt(int64_t{v} * (n - 1) / m, n);
}

base::Mutex currentMu;
std::weak_ptr<WM> current GUARDED_BY(currentMu);
std::atomic<Color> accent{0xff4f9dff};

}  // namespace

std::shared_ptr<WM> CurrentWM() {
    base::MutexLock lock(currentMu);
    return current.lock();
}

Color accentColor() {
    return accent.load(std::memory_order_relaxed);
}

void SetAccentColor(Color c) {
    accent.store(c, std::memory_order_relaxed);
}

WM::WM(std::shared_ptr<framebuffer::FB> f, Clock c) : fb(std::move(f)), clock_(std::move(c)) {
    if (!clock_.mono) clock_.mono = [] { return base::MonoNow(); };
    if (!clock_.wall) clock_.wall = [] { return base::Now(); };
    base::MutexLock lock(mu);
    cx = fb->W() / 2;
    cy = fb->H() / 2;
}

std::shared_ptr<WM> WM::New(std::shared_ptr<framebuffer::FB> fb, Clock clock) {
    std::shared_ptr<WM> wm(new WM(std::move(fb), std::move(clock)));
    base::MutexLock lock(currentMu);
    current = wm;
    return wm;
}

WM::~WM() {
    // The watcher posts cards, which takes mu.
    kmsgTask_.Stop();
    // Renderers draw through raw references to their windows and to this record.
    base::MutexLock lock(mu);
    for (auto& w : wins) stopRendererLocked(*w);
    for (auto& w : minimized) stopRendererLocked(*w);
}

void WM::Add(WinPtr w) {
    base::MutexLock lock(mu);
    addLocked(std::move(w));
}

void WM::addLocked(WinPtr w) {
    wins.push_back(w);
    focus = static_cast<int>(wins.size()) - 1;
    startRendererLocked(w);
    markDirty(kDirtyWin | kDirtyBar);
}

void WM::AddApp(App app) {
    base::MutexLock lock(mu);
    apps.push_back(std::move(app));
}

std::vector<App> WM::Apps() {
    base::MutexLock lock(mu);
    return apps;
}

void WM::SetUsername(std::string name) {
    base::MutexLock lock(mu);
    username = std::move(name);
}

void WM::SetClipboardFuncs(std::function<void(const std::string&)> set,
                           std::function<std::string()> get) {
    base::MutexLock lock(mu);
    clipSet = std::move(set);
    clipGet = std::move(get);
}

void WM::SetDocSearch(std::function<std::vector<App>(const std::string&, int)> fn) {
    base::MutexLock lock(mu);
    docSearch = std::move(fn);
}

void WM::SetLaunchHook(std::function<void(const std::string&)> fn) {
    base::MutexLock lock(mu);
    launchHook = std::move(fn);
}

void WM::SetShutdownHandler(std::function<void()> fn) {
    base::MutexLock lock(mu);
    shutdownFn = std::move(fn);
}

void WM::SetSessionEnd(std::function<void()> logout, std::function<void()> quit) {
    base::MutexLock lock(mu);
    logoutFn = std::move(logout);
    quitFn = std::move(quit);
}

int WM::windowAt(int x, int y) const {
    for (int i = static_cast<int>(wins.size()) - 1; i >= 0; --i) {
        if (wins[static_cast<size_t>(i)]->hit(x, y)) return i;
    }
    return -1;
}

Window* WM::focused() const {
    return focusedWin().get();
}

WinPtr WM::focusedWin() const {
    if (focus < 0 || focus >= static_cast<int>(wins.size())) return nullptr;
    return wins[static_cast<size_t>(focus)];
}

void WM::Run(input::Reader& reader) {
    Run(reader.Events(), reader.AbsMax());
}

void WM::Run(base::Chan<input::Event>& events, std::pair<int, int> absMax) {
    // The sampler's first reading is taken by the first caller; here, not under the lock of
    // the first paint.
    (void)sysCPU();
    std::string name;
    {
        base::MutexLock lock(mu);
        absMaxX = absMax.first;
        absMaxY = absMax.second;
        clock = clockText();
        name = username.empty() ? "quendal" : username;
    }
    auto compositor = base::Task::Start("wm-compositor",
                                        [this](base::CancelToken& done) { compositorLoop(done); });
    if (!compositor.ok()) {
        (void)base::Stderr().Write(base::Sprintf("wm: compositor: %v\n", compositor.error()));
    }
    // The watcher outlives Run: the destructor stops it.
    if (auto watcher = base::Task::Start(
            "wm-kmsg", [this](base::CancelToken& stop) { watchKernelEvents(stop); });
        watcher.ok()) {
        kmsgTask_ = std::move(*watcher);
    } else {
        (void)base::Stderr().Write(base::Sprintf("wm: kernel log: %v\n", watcher.error()));
    }
    NotifyApp(0, "Zelko", "Desktop ready — welcome, " + name, "");
    {
        base::MutexLock lock(mu);
        lastSeenX = cx;
        lastSeenY = cy;
    }
    while (!endRequested_.exchange(false)) {
        std::optional<input::Event> e = events.Recv();
        if (!e) break;
        dispatchInput(*e);
    }
    if (compositor.ok()) compositor->Stop();
}

void WM::dispatchInput(const input::Event& e) {
    if (e.Type == input::kEvKey && e.Code == kKeyEsc && e.Value == 1) {
        bool toWindow = false;
        {
            base::MutexLock lock(mu);
            if (searchOpen) {
                closeSearch();
            } else if (const WinPtr win = focusedWin(); win && wantsEscape(*win)) {
                keyToWindow(win, e);
                toWindow = true;
            } else {
                closeAt(focus);
            }
        }
        if (toWindow) logEvent(e);
        wakeCompositor();
        return;
    }

    clipboardStep step;
    bool logIt = false;
    {
        base::MutexLock lock(mu);
        step = handle(e);
        // While a window is dragged only keys are logged: the motion would flood the log.
        logIt = e.Type == input::kEvKey || !dragging;
    }
    runClipboardStep(std::move(step));
    if (logIt) logEvent(e);

    switch (e.Type) {
        case input::kEvSyn: {
            bool wake = false;
            {
                base::MutexLock lock(mu);
                const bool moved =
                    inPending && (inDX != 0 || inDY != 0 || cx != lastSeenX || cy != lastSeenY);
                const bool presenting = shouldPresent(moved);
                if (moved && !presenting) logSynSkip(moved, inDX, inDY);
                notePointerSyn(inDX, inDY, moved, presenting);
                if (moved) pendingPtrSyn = true;
                wake = presenting || (peekDirty() & ~kDirtyCur) != 0 || postDragRepair;
                lastSeenX = cx;
                lastSeenY = cy;
            }
            if (wake) wakeCompositor();
            inPending = false;
            inDX = 0;
            inDY = 0;
            break;
        }
        case input::kEvRel:
            inPending = true;
            if (e.Code == kRelX) inDX += e.Value;
            if (e.Code == kRelY) inDY += e.Value;
            break;
        case input::kEvAbs:
            inPending = true;
            break;
        default:
            break;
    }
}

clipboardStep WM::handle(const input::Event& e) {
    const int w = fb->W(), h = fb->H();
    switch (e.Type) {
        case input::kEvKey:
            return handleKey(e);
        case input::kEvRel:
            if (e.Code == kRelX) cx = clampInt(int64_t{cx} + e.Value, w);
            if (e.Code == kRelY) cy = clampInt(int64_t{cy} + e.Value, h);
            if (e.Code == kRelWheel) scrollAt(cx, cy, -3 * e.Value);
            dragFollow();
            marqueeFollow();
            return {};
        case input::kEvAbs:
            if (e.Code == kAbsX) cx = scaleAbs(e.Value, absMaxX, w);
            if (e.Code == kAbsY) cy = scaleAbs(e.Value, absMaxY, h);
            dragFollow();
            marqueeFollow();
            return {};
        default:
            return {};
    }
}

clipboardStep WM::handleKey(const input::Event& e) {
    const uint16_t code = e.Code;
    if (code == kKeyLeftCtrl || code == kKeyRightCtrl || code == kKeyLeftMeta ||
        code == kKeyRightMeta) {
        modHeld = e.Value != 0;
    }
    const WinPtr win = focusedWin();
    if (e.Value == 1) {
        // Each of these consumes the press, whether or not anything answers it, except that
        // a focused window with no reload of its own gets Ctrl+R as a key too: it may mean
        // something there (the code editor runs its script on it).
        if (modHeld && code == kKeyR) {
            refresh();
            // A window with no reload of its own gets Ctrl+R as a key too, whatever overlay
            // is open: it may mean something there (the code editor runs its script on it).
            if (win && !win->OnRefresh) keyToWindow(win, e);
            return {};
        }
        if (modHeld && code == kKeyC) {
            clipboardStep step;
            if (win && win->OnCopy && clipSet) {
                withAppLocked(*win, [&] { step.text = win->OnCopy(); });
                if (!step.text.empty()) {
                    step.kind = clipboardStep::Kind::Copy;
                    step.set = clipSet;
                }
            }
            return step;
        }
        if (modHeld && code == kKeyV) {
            clipboardStep step;
            if (win && win->OnPaste && clipGet) {
                step.kind = clipboardStep::Kind::Paste;
                step.get = clipGet;
                step.win = win;
            }
            return step;
        }
        if (modHeld && (code == kKeyF || code == kKeyU)) {
            if (win) {
                const auto& fn = code == kKeyF ? win->OnFind : win->OnViewSource;
                if (fn) {
                    dispatchCall(*win, fn);
                    markDirty(kDirtyWin);
                }
            }
            return {};
        }
        if (code == kKeyF11) {
            toggleConsoleLog();
            return {};
        }
        if (code == kKeyF12) {
            toggleDebugOverlay();
            return {};
        }
    }
    switch (code) {
        case kBtnLeft:
        case kBtnTouch:
            if (e.Value == 1) {
                press(cx, cy);
                return {};
            }
            if (dragging) {
                dragging = false;
                clearDragPixmap();
                postDragRepair = true;
                wakeCompositor();
            }
            endMarquee();
            return {};
        case kBtnRight:
            if (e.Value == 1) rightPress(cx, cy);
            return {};
        case kBtnMiddle:
            return {};
        default:
            break;
    }
    if (searchOpen) {
        searchKey(e.Type, e.Code, e.Value);
    } else if (win) {
        keyToWindow(win, e);
    } else if (e.Value == 1) {
        deskKey(code);
    }
    return {};
}

void WM::keyToWindow(const WinPtr& win, const input::Event& e) {
    if (!win->OnKey) return;
    dispatchKey(win, e);
    // A window with a running renderer reports its own frame.
    if (e.Value != 0 && !win->stopRender) markDirty(kDirtyWin | kDirtyCur);
}

bool WM::wantsEscape(Window& win) {
    if (!win.WantsEscape || !win.OnKey) return false;
    bool wants = false;
    withAppLocked(win, [&] { wants = win.WantsEscape(); });
    return wants;
}

void WM::runClipboardStep(clipboardStep step) {
    switch (step.kind) {
        case clipboardStep::Kind::None:
            return;
        case clipboardStep::Kind::Copy:
            step.set(step.text);
            return;
        case clipboardStep::Kind::Paste: {
            const std::string text = step.get();
            if (text.empty()) return;
            base::MutexLock lock(mu);
            // The clipboard was read without the lock: the window may have gone meanwhile.
            if (std::find(wins.begin(), wins.end(), step.win) == wins.end()) return;
            dispatchCall(*step.win, [&] { step.win->OnPaste(text); });
            markDirty(kDirtyWin);
            return;
        }
    }
}

void WM::press(int x, int y) {
    if (notifyPress(x, y) || menuBarPress(x, y) || taskbarPress(x, y)) return;
    const int i = windowAt(x, y);
    if (i < 0) {
        if (homeTilePress(x, y)) return;
        focus = -1;
        beginMarquee(x, y);
        markDirty(kDirtyIcons | kDirtyBar | kDirtyCur);
        return;
    }
    const WinPtr w = wins[static_cast<size_t>(i)];
    if (w->hitCloseBtn(x, y)) {
        closeAt(i);
        return;
    }
    if (w->hitMinBtn(x, y)) {
        minimizeAt(i);
        return;
    }
    if (w->hitZoomBtn(x, y)) {
        toggleZoom(i);
        return;
    }
    if (w->hitTitleDrag(x, y)) {
        const base::MonoTime t = now();
        if (i == lastTitleWin && t - lastTitleClick < kDoublePress) {
            lastTitleWin = -1;
            lastTitleClick = {};
            toggleZoom(i);
            return;
        }
        lastTitleClick = t;
        lastTitleWin = i;
    }
    raise(i);
    if (w->hitTitleDrag(x, y)) {
        dragging = true;
        dragDX = x - w->X;
        dragDY = y - w->Y;
        beginDrag();
        return;
    }
    if (w->OnClick) {
        dispatchClick(w, x - w->X - 1, y - w->Y - kTitleH);
        markDirty(kDirtyWin | kDirtyCur);
    }
}

void WM::rightPress(int x, int y) {
    const int i = windowAt(x, y);
    if (i < 0) {
        openContextMenu(x, y);
        return;
    }
    const WinPtr w = wins[static_cast<size_t>(i)];
    if (w->hitCloseBtn(x, y) || w->hitTitleDrag(x, y)) {
        closeAt(i);
        return;
    }
    if (w->OnRightClick) {
        dispatchRightClick(w, x - w->X - 1, y - w->Y - kTitleH);
        markDirty(kDirtyWin | kDirtyCur);
    }
}

void WM::scrollAt(int x, int y, int n) {
    const int i = windowAt(x, y);
    if (i < 0) return;
    const WinPtr w = wins[static_cast<size_t>(i)];
    if (!w->OnScroll) return;
    dispatchScroll(w, n);
    markDirty(kDirtyWin | kDirtyCur);
}

void WM::raise(int i) {
    const int n = static_cast<int>(wins.size());
    if (i < 0 || i >= n) return;
    if (i == n - 1 && focus == i) return;
    auto it = wins.begin() + i;
    std::rotate(it, it + 1, wins.end());
    focus = n - 1;
    markDirty(kDirtyWin | kDirtyBar);
}

void WM::closeAt(int i) {
    if (i < 0 || i >= static_cast<int>(wins.size())) return;
    const WinPtr w = wins[static_cast<size_t>(i)];
    if (dragging && focus == i) dropDragLocked();
    stopRendererLocked(*w);
    // Taken out first: OnClose runs once, also when it reaches closeAt again.
    if (auto onClose = std::exchange(w->OnClose, nullptr)) withAppLocked(*w, onClose);
    // OnClose may have changed the stack: the window goes by identity, not by index.
    takeOffStack(w);
    markDirty(kDirtyIcons | kDirtyWin | kDirtyBar | kDirtyCur);
}

void WM::minimizeAt(int i) {
    if (i < 0 || i >= static_cast<int>(wins.size())) return;
    const WinPtr w = wins[static_cast<size_t>(i)];
    if (dragging && focus == i) dropDragLocked();
    stopRendererLocked(*w);
    takeOffStack(w);
    minimized.push_back(w);
    markDirty(kDirtyIcons | kDirtyWin | kDirtyBar | kDirtyCur);
}

void WM::takeOffStack(const WinPtr& w) {
    wins.erase(std::remove(wins.begin(), wins.end(), w), wins.end());
    focus = static_cast<int>(wins.size()) - 1;
}

void WM::dropDragLocked() {
    dragging = false;
    clearDragPixmap();
}

void WM::toggleZoom(int i) {
    if (i < 0 || i >= static_cast<int>(wins.size())) return;
    Window& w = *wins[static_cast<size_t>(i)];
    if (w.maximized) {
        w.X = w.savedX;
        w.Y = w.savedY;
        w.W = w.savedW;
        w.H = w.savedH;
        w.maximized = false;
    } else {
        w.savedX = w.X;
        w.savedY = w.Y;
        w.savedW = w.W;
        w.savedH = w.H;
        const int dockTop = dockGeom().y;
        w.X = 0;
        w.Y = kMenuBarH;
        w.W = fb->W();
        w.H = dockTop - kZoomDockGap >= kZoomMinH ? dockTop - kZoomDockGap : fb->H() - kMenuBarH;
        w.maximized = true;
    }
    resizeSurfaceLocked(w);
    raise(i);
    markDirty(kDirtyWin | kDirtyBar | kDirtyCur);
}

void WM::refresh() {
    if (const WinPtr w = focusedWin(); w && w->OnRefresh) {
        withAppLocked(*w, w->OnRefresh);
        if (w->Buffered) renderFrame(*w);
    }
    markDirty(kDirtyWall | kDirtyIcons | kDirtyHUD | kDirtyWin | kDirtyBar | kDirtyCur);
    render();
}

void WM::dragFollow() {
    Window* w = focused();
    if (!dragging || w == nullptr) return;
    w->X = cx - dragDX;
    w->Y = cy - dragDY;
    clampWindowPos(*w);
    // From the clamped place: after running into a limit the window follows the pointer
    // back at once.
    dragDX = cx - w->X;
    dragDY = cy - w->Y;
}

}  // namespace zelko::wm
