#pragma once

// The window manager and compositor state of one desktop session: the stacking list of
// windows, the focus, the pointer, the application list and all the state the desktop chrome
// and the compositor share. The input task (Run) routes every event; one compositor task
// paints by damage and paces itself; the chrome (home screen, menu bar, HUD, dock, menus,
// search, notifications) are methods on the same record under the same lock.
//
// Lock order: mu (the window manager's lock); then a window's appMu; then that window's
// surface lock. debug.mu (the telemetry lock, which also guards the dirty layers and
// winDamage), the sampler's lock and the kernel's lock come after mu and are never held while
// mu is taken. Window callbacks run with mu held: code inside one adds or launches windows
// only through AddUnderLock and LaunchUnderLock and never calls NotifyApp.
//
// The WM is a record shared by the package's files: its lower-case fields and methods belong
// to the package and its tests, the capitalised methods are the interface of the desktop.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/sync.h"
#include "base/thread_annotations.h"
#include "base/time.h"
#include "desktop/wm/damage.h"
#include "desktop/wm/notify.h"
#include "desktop/wm/sysinfo.h"
#include "desktop/wm/telemetry.h"
#include "desktop/wm/window.h"
#include "graphics/draw/surface.h"
#include "graphics/framebuffer/framebuffer.h"
#include "hid/input/input.h"

namespace zelko::wm {

// The clocks the window manager reads; tests inject their own.
struct Clock {
    std::function<base::MonoTime()> mono;  // default base::MonoNow
    std::function<base::Time()> wall;      // default base::Now (local time)
};

// One row of a context menu.
struct ContextMenuItem {
    std::string Label;
    bool Disabled = false;
    std::function<void()> Action;
};

// A panel of the desktop chrome that a partial recompose redraws.
struct chromePanel {
    std::string id;
    int z = 0;
    std::function<Rect()> rect;
    std::function<void(const Rect&)> draw;
};

struct dockGeometry {
    int x = 0, y = 0, w = 0, h = 0;  // the panel; all 0 without applications
    int icon = 0, gap = 0;           // icon size and gap
};

using WinPtr = std::shared_ptr<Window>;

// What handling a key press leaves to the input task for after the WM lock is released: the
// system clipboard is never called under it. Copy hands `text` to `set`; Paste reads `get`
// and gives a non-empty text to `win` when that window is still on the stack.
struct clipboardStep {
    enum class Kind { None, Copy, Paste };
    Kind kind = Kind::None;
    std::string text;
    std::function<void(const std::string&)> set;
    std::function<std::string()> get;
    WinPtr win;
};

class WM : public std::enable_shared_from_this<WM> {
  public:
    // Pointer at the screen centre, no focus, the debug overlay off; the new WM becomes the
    // process's current window manager (CurrentWM).
    static std::shared_ptr<WM> New(std::shared_ptr<framebuffer::FB> fb, Clock clock = {});
    ~WM();

    WM(const WM&) = delete;
    WM& operator=(const WM&) = delete;

    // --- Windows and applications -------------------------------------------------------
    void Add(WinPtr w) EXCLUDES(mu);
    void AddUnderLock(WinPtr w) REQUIRES(mu) { addLocked(std::move(w)); }
    void addLocked(WinPtr w) REQUIRES(mu);
    void AddApp(App app) EXCLUDES(mu);
    std::vector<App> Apps() EXCLUDES(mu);
    std::pair<int, int> ScreenSize() const { return {fb->W(), fb->H()}; }

    void SetUsername(std::string name) EXCLUDES(mu);
    void SetClipboardFuncs(std::function<void(const std::string&)> set,
                           std::function<std::string()> get) EXCLUDES(mu);
    void SetDocSearch(std::function<std::vector<App>(const std::string&, int)> fn) EXCLUDES(mu);
    void SetLaunchHook(std::function<void(const std::string&)> fn) EXCLUDES(mu);
    void SetShutdownHandler(std::function<void()> fn) EXCLUDES(mu);
    // What the kiv menu's "Log Out" and "Quit Desktop" rows run; a row is shown only when its
    // function is set. Each runs on the input task under the WM lock.
    void SetSessionEnd(std::function<void()> logout, std::function<void()> quit) EXCLUDES(mu);
    // Makes Run return once the event being handled is done; safe from any task, but only
    // a request made while an event is handled, or before Run, is seen at once.
    void RequestEnd() { endRequested_.store(true); }

    // --- Input (wm.cpp) ------------------------------------------------------------------
    // The input task: returns when the reader's queue is closed or an end is requested; the
    // compositor ends with it.
    void Run(input::Reader& reader) EXCLUDES(mu);
    void Run(base::Chan<input::Event>& events, std::pair<int, int> absMax) EXCLUDES(mu);
    void dispatchInput(const input::Event& e) EXCLUDES(mu);
    clipboardStep handle(const input::Event& e) REQUIRES(mu);
    clipboardStep handleKey(const input::Event& e) REQUIRES(mu);
    void runClipboardStep(clipboardStep step) EXCLUDES(mu);
    // A key event for the focused window: to its OnKey, when it has one.
    void keyToWindow(const WinPtr& win, const input::Event& e) REQUIRES(mu);
    // Whether the window takes an Esc press itself (its WantsEscape, asked under its appMu);
    // false without WantsEscape or OnKey.
    bool wantsEscape(Window& win) REQUIRES(mu);
    void press(int x, int y) REQUIRES(mu);
    void rightPress(int x, int y) REQUIRES(mu);
    void scrollAt(int x, int y, int n) REQUIRES(mu);
    void raise(int i) REQUIRES(mu);
    void closeAt(int i) REQUIRES(mu);
    void minimizeAt(int i) REQUIRES(mu);
    void toggleZoom(int i) REQUIRES(mu);
    void refresh() REQUIRES(mu);
    void dragFollow() REQUIRES(mu);
    // Index of the topmost window whose whole rectangle holds the point; −1 for none.
    int windowAt(int x, int y) const REQUIRES(mu);
    Window* focused() const REQUIRES(mu);
    WinPtr focusedWin() const REQUIRES(mu);
    // Removes the window from wins and focuses the new top window, or none.
    void takeOffStack(const WinPtr& w) REQUIRES(mu);
    // Ends a drag by the title bar without the compositor's repair (the window left the
    // stack, which repaints everything anyway).
    void dropDragLocked() REQUIRES(mu);

    // --- Buffered windows (buffered.cpp) ---------------------------------------------------
    // Starts the renderer of a buffered window with Draw that has none running, after
    // drawing its first frame on the calling task; the surface is made once and reused.
    void startRendererLocked(const WinPtr& w) REQUIRES(mu);
    // Stops the renderer and waits for it to end, so that no frame starts afterwards; from
    // inside one of the window's own callbacks (the input task holds appMu) it does not wait,
    // and the renderer ends without another frame. A window with a running renderer leaves
    // wins and minimized only after this: the renderer must never hold the last reference
    // to its window.
    void stopRendererLocked(Window& w) REQUIRES(mu);
    // After a size change: the surface takes the new content size and the renderer is woken.
    void resizeSurfaceLocked(Window& w) REQUIRES(mu);
    // The renderer task's body.
    void windowRenderer(Window* w, std::weak_ptr<Window> self,
                        std::shared_ptr<base::Chan<int>> wake,
                        std::shared_ptr<base::CancelToken> stop, base::CancelToken& task)
        EXCLUDES(mu);
    // Input callbacks, each under the window's appMu; the window's wake is signalled after.
    // The window is held for the call: a callback may close its own window.
    void dispatchKey(WinPtr w, const input::Event& e) REQUIRES(mu);
    void dispatchClick(WinPtr w, int x, int y) REQUIRES(mu);
    void dispatchRightClick(WinPtr w, int x, int y) REQUIRES(mu);
    void dispatchScroll(WinPtr w, int n) REQUIRES(mu);
    // An application command (paste, find, view source) or input callback: fn under the
    // window's appMu, then the window's wake is signalled.
    void dispatchCall(Window& w, const std::function<void()>& fn) REQUIRES(mu);
    // Runs fn under the window's appMu, or directly when the input task is already inside
    // one of that window's callbacks (it holds appMu then).
    void withAppLocked(Window& w, const std::function<void()>& fn) REQUIRES(mu);
    // Under the window's appMu: Draw into the surface's back buffer, swapped in when the size
    // held. Nothing without a surface or Draw, or once `stop` is canceled; false then.
    static bool renderFrame(Window& w, const base::CancelToken* stop = nullptr);

    // --- Composition (compose.cpp) -------------------------------------------------------
    void render() REQUIRES(mu);
    void compose() REQUIRES(mu);
    void ensureWallpaper() REQUIRES(mu);
    bool advanceClock() REQUIRES(mu);
    std::string clockText() const;  // "15:04:05" of the local clock
    void notePresentComplete() REQUIRES(mu);
    // The end of every present: the path label, the frame's telemetry and the pace step.
    void endPresent(std::string_view path, base::MonoTime t0, uint32_t bits) REQUIRES(mu);
    // Shows the pointer at (cx, cy) and makes that the previous position; gives the one before.
    std::pair<int, int> showPointer() REQUIRES(mu);
    // A scene of the back buffer's size exists; without one every partial path composes.
    bool hasScene() const REQUIRES(mu);

    // --- Dirt, damage and paint paths (damage.cpp, compositor.cpp) ------------------------
    void markDirty(uint32_t bits) EXCLUDES(debug.mu);
    void wakeCompositor();
    uint32_t peekDirty() EXCLUDES(debug.mu);
    void clearDirty() EXCLUDES(debug.mu);
    void clearClockDirty() EXCLUDES(debug.mu);
    uint32_t consumeDirty() EXCLUDES(debug.mu);
    uint32_t needsFullCompose() EXCLUDES(debug.mu);
    static bool dirtyIsClockChrome(uint32_t bits);
    void markWindowDamage(const WinPtr& w) EXCLUDES(debug.mu);
    std::vector<WinPtr> drainWinDamage() EXCLUDES(debug.mu);
    // The same into out, whose old entries are let go first and whose storage the queue keeps.
    void swapWinDamage(std::vector<WinPtr>& out) EXCLUDES(debug.mu);
    bool windowsOnlyDamage() EXCLUDES(debug.mu);

    // The compositor task's body; ends when done is canceled.
    void compositorLoop(base::CancelToken& done) EXCLUDES(mu);
    void compositorOnWake() REQUIRES(mu);
    // One tick; gives the period the ticker is reset to.
    std::chrono::nanoseconds compositorOnTick() REQUIRES(mu);
    void present(bool moved) REQUIRES(mu);
    bool tryWindowDamageFastPath() REQUIRES(mu);
    void renderDamage(Rect r, const std::string& label) REQUIRES(mu);
    void renderClockTick() REQUIRES(mu);
    void renderPointer() REQUIRES(mu);
    void drawRegionEx(Rect r, int skip) REQUIRES(mu);
    void drawChromeIn(Rect r) REQUIRES(mu);
    std::vector<chromePanel> chromePanels() REQUIRES(mu);
    void copyRectFrom(const std::vector<uint8_t>& buf, Rect r) REQUIRES(mu);
    void copyRectTo(std::vector<uint8_t>& buf, Rect r) REQUIRES(mu);
    Rect homeRect() const REQUIRES(mu);
    Rect sysHUDRect() const;
    static std::pair<int, int> sysHUDBoxSize();
    Rect taskbarRect() const REQUIRES(mu);
    Rect searchRect() REQUIRES(mu);
    Rect menuBarRect() const;
    void drawCursorArrow(framebuffer::FB& fb, int x, int y);
    // Every window but skip whose outer rectangle meets r, drawn whole, bottom first.
    void drawWindowsOver(const Rect& r, int skip) REQUIRES(mu);
    // The chrome panel table, built on first use.
    const std::vector<chromePanel>& panels() REQUIRES(mu);
    std::vector<chromePanel> panelTable GUARDED_BY(mu);
    // The fast path's drained window damage, kept for its storage.
    std::vector<WinPtr> damaged GUARDED_BY(mu);

    // --- Pacing (pace.cpp) -----------------------------------------------------------------
    std::chrono::nanoseconds presentPeriod() const REQUIRES(mu);
    bool shouldPresent(bool moved) REQUIRES(mu);
    std::chrono::nanoseconds fastestGamePeriod() const REQUIRES(mu);
    Rect animatedDamage() REQUIRES(mu);
    void markAnimatedPainted(Rect r) REQUIRES(mu);

    // --- Telemetry, overlay and console log (telemetry.cpp) -----------------------------
    void SetDebugMeta(const std::string& backend, const std::string& name, int w, int h,
                      double rateHz, double scale) EXCLUDES(debug.mu);
    // Safe without the WM lock: the window list it reports is the one last published.
    DebugInfo DebugSnapshot() EXCLUDES(debug.mu);
    std::vector<SurfaceInfo> buildSurfaces() REQUIRES(mu);
    void logEvent(const input::Event& e) EXCLUDES(debug.mu);
    void logEventLine(const std::string& line) EXCLUDES(debug.mu);
    void notePointerSyn(int dx, int dy, bool moved, bool presented) REQUIRES(mu);
    void toggleDebugOverlay() EXCLUDES(debug.mu);
    void drawDebugOverlay() REQUIRES(mu);
    std::string debugPathLabel() EXCLUDES(debug.mu);
    void toggleConsoleLog();
    void logPresent(const std::string& path, base::MonoTime t0, const std::string& detail)
        REQUIRES(mu);
    void logSynSkip(bool moved, int dx, int dy) REQUIRES(mu);
    // Copies what DebugSnapshot reports of the mu-guarded state into debug; drawDebugOverlay
    // does it at every full compose.
    void publishDebugView() REQUIRES(mu) EXCLUDES(debug.mu);
    // The overlay's four lines of figures.
    std::vector<std::string> debugOverlayLines() REQUIRES(mu) EXCLUDES(debug.mu);

    // --- Notifications, marquee, kernel log (notify.cpp, marquee.cpp, kmsg.cpp) -----------
    void NotifyApp(notifyLevel level, const std::string& title, const std::string& body,
                   const std::string& app) EXCLUDES(mu);
    void Notify(const std::string& title, const std::string& body) EXCLUDES(mu);
    // An information card on behalf of a background service; a press opens `app`.
    void NotifyUser(const std::string& title, const std::string& body, const std::string& app)
        EXCLUDES(mu);
    bool pruneNotifs() REQUIRES(mu);
    bool notifyAnimating() REQUIRES(mu);
    // False while the card column last painted shows a card away from where it now stands:
    // a card posted by a wake, or one whose slide the ticks left between two positions. The
    // ticks paint the column until it has been painted at rest.
    bool notifSettled GUARDED_BY(mu) = true;
    std::vector<notifCard> notifLayout() REQUIRES(mu);
    void drawNotifications() REQUIRES(mu);
    Rect notifyRect() REQUIRES(mu);
    bool regionHitsNotify(Rect r) REQUIRES(mu);
    bool notifyPress(int x, int y) REQUIRES(mu);
    void removeNotif(const notification* n) REQUIRES(mu);
    void beginMarquee(int x, int y) REQUIRES(mu);
    void marqueeFollow() REQUIRES(mu);
    void endMarquee() REQUIRES(mu);
    Rect marqueeRect() const REQUIRES(mu);
    std::set<int> tilesIn(Rect r) const REQUIRES(mu);
    bool openChosen() REQUIRES(mu);
    void drawMarquee() REQUIRES(mu);
    bool tileChosen(int i) const REQUIRES(mu);
    // The kernel-log watcher's body: follows kmsgPath from its end until stop is canceled.
    void watchKernelEvents(base::CancelToken& stop) EXCLUDES(mu);

    // --- Frames and dragging (frame.cpp, drag.cpp) -------------------------------------------
    void drawWindow(int i, Window& w) REQUIRES(mu);
    draw::Surface titleBarSurface(const Window& w, bool focused);
    static void roundTopCorners(draw::Surface& s, int r);
    void drawSoftShadow(int x0, int y0, int x1, int y1, int r, int s) REQUIRES(mu);
    void clampWindowPos(Window& w) REQUIRES(mu);
    void beginDrag() REQUIRES(mu);
    void renderDrag() REQUIRES(mu);
    void drawDragRegion(Rect r, int i) REQUIRES(mu);
    void compositorEndDrag() REQUIRES(mu);
    void captureDragPixmap(Window& w) REQUIRES(mu);
    bool blitDragPixmap(Window& w) REQUIRES(mu);
    void buildDragUnderlay(int i) REQUIRES(mu);
    void restoreDragUnderlay(Rect r, int skip) REQUIRES(mu);
    bool dragPixmapUsable(const Window& w) const REQUIRES(mu);
    void clearDragPixmap() REQUIRES(mu);
    void notePainted(Rect r) REQUIRES(mu);
    // ⌊√n⌋ by integer Newton steps; 0 for n ≤ 0.
    static int isqrtWM(int n);
    // The strength of every window's soft shadow, 12 pixels wide (kShadowMargin).
    static constexpr int kShadowStrength = 110;
    // Draws s at (x, y) over the back buffer, each pixel blended by its own alpha.
    void blendSurface(const draw::Surface& s, int x, int y) REQUIRES(mu);
    // A scene exists and has the back buffer's size, so the two can be copied between.
    bool sceneMatchesFB() const REQUIRES(mu);
    // Whether the scene shows chrome drawn above the windows (HUD box, dock, cards, search,
    // debug overlay) over the window's box.
    bool chromeOverWindow(const Window& w) REQUIRES(mu) EXCLUDES(debug.mu);

    // --- Home screen, menu bar, HUD (wallpaper.cpp, home.cpp, menubar.cpp, hud.cpp) -------
    void drawWallpaper() REQUIRES(mu);
    void drawWallpaperOcean() REQUIRES(mu);
    void drawWallpaperForest() REQUIRES(mu);
    void drawWallpaperSky() REQUIRES(mu);
    void drawWallpaperJade() REQUIRES(mu);
    void drawWallpaperDusk() REQUIRES(mu);
    void paintHorizonGlow(int n, Color top, Color mid, Color bottom) REQUIRES(mu);
    void drawHome() REQUIRES(mu);
    void drawHomeIn(Rect r) REQUIRES(mu);
    void drawHomeTile(int i) REQUIRES(mu);
    // Tile i's 68 px square, the part a press hits.
    Rect tileRect(int i) const;
    Rect tileOuterRect(int i) const REQUIRES(mu);
    int tileRows() const;
    // The version-control application's heart glyph, size × size at (x, y); the dock's too.
    void drawVCSHeart(int x, int y, int size, int radius) REQUIRES(mu);
    std::string greetName() const REQUIRES(mu);
    std::string greetText() const REQUIRES(mu);
    Rect greetRect() const REQUIRES(mu);
    void drawGreeting() REQUIRES(mu);
    // The wave mark in the menu bar's surface at x; gives its width, 20.
    static int drawBrandMark(draw::Surface& s, int x);
    void drawMenuBar() REQUIRES(mu);
    void drawSysHUD() REQUIRES(mu);
    // The HUD's date of a time in its shown zone: "Wed Sep 21".
    static std::string hudDateText(base::Time t);
    bool menuBarPress(int x, int y) REQUIRES(mu);
    // Where the network menu opens: under the indicator, kept 150 px clear of the right edge.
    int networkMenuX() const REQUIRES(mu);
    bool homeTilePress(int x, int y) REQUIRES(mu);
    void deskKey(uint16_t code) REQUIRES(mu);
    // The sampler's figures that the menu bar and the HUD show: sysSource's when it is set
    // (tests), else the process's sampler's.
    sysSample sysFigures() REQUIRES(mu);
    std::function<sysSample()> sysSource GUARDED_BY(mu);

    // --- Context menus (menus.cpp) ---------------------------------------------------------
    void openContextMenu(int x, int y) REQUIRES(mu);
    void spawnContextMenu(int x, int y, std::vector<ContextMenuItem> items) REQUIRES(mu);
    std::vector<ContextMenuItem> desktopMenuItems(int x, int y) REQUIRES(mu);
    std::vector<ContextMenuItem> backgroundMenuItems() REQUIRES(mu);
    std::vector<ContextMenuItem> kivMenuItems() REQUIRES(mu);
    std::vector<ContextMenuItem> networkMenuItems() REQUIRES(mu);
    // A separator and the "Log Out", "Quit Desktop" and "Shutdown" rows whose functions the
    // session gave; nothing when it gave none.
    void appendShutdownRows(std::vector<ContextMenuItem>& items) REQUIRES(mu);
    // "Close All Windows" and "Show Desktop": closeAt or minimizeAt of every stacked window,
    // top first.
    void closeAllWindows() REQUIRES(mu);
    void showDesktop() REQUIRES(mu);
    void forEachStackedTopFirst(void (WM::*op)(int)) REQUIRES(mu);

    // --- Dock, taskbar and launching (dock.cpp) ---------------------------------------------
    void Launch(const std::string& name) EXCLUDES(mu);
    void LaunchUnderLock(const std::string& name) REQUIRES(mu);
    void openApp(const App& app) REQUIRES(mu);
    int appWindowIndex(const std::string& name) const REQUIRES(mu);
    int appMinimizedIndex(const std::string& name) const REQUIRES(mu);
    bool appHasWindow(const std::string& name) const REQUIRES(mu);
    void restoreMinimized(int i) REQUIRES(mu);
    bool taskbarPress(int x, int y) REQUIRES(mu);
    void drawTaskbar() REQUIRES(mu);
    void drawHints() REQUIRES(mu);
    dockGeometry dockGeom() const REQUIRES(mu);
    int dockTopY() const REQUIRES(mu);
    int dockStripH() const REQUIRES(mu);
    // Icon size and gap for `rows` catalogue rows on a screen `screenW` wide.
    static std::pair<int, int> dockIconGap(int screenW, int rows);

    // --- Search overlay (search.cpp) -------------------------------------------------------
    std::vector<App> searchResults() REQUIRES(mu);
    void searchKey(uint16_t type, uint16_t code, int32_t value) REQUIRES(mu);
    void closeSearch() REQUIRES(mu);
    void drawSearch() REQUIRES(mu);
    void logSearchState() REQUIRES(mu);
    // The Vietnamese reading of typed text (Telex first, then VNI); empty when neither
    // convention turns it into non-ASCII text.
    static std::string composeHint(std::string_view text);
    // The diagnostic line of logSearchState, newline included.
    std::string searchStateLine() const REQUIRES(mu);

    // --- Clocks ------------------------------------------------------------------------------
    base::MonoTime now() const { return clock_.mono(); }
    base::Time wallNow() const { return clock_.wall(); }

    // --- State ---------------------------------------------------------------------------------
    base::Mutex mu;
    const std::shared_ptr<framebuffer::FB> fb;
    std::vector<WinPtr> wins GUARDED_BY(mu);  // bottom first; the last is on top
    int cx GUARDED_BY(mu) = 0, cy GUARDED_BY(mu) = 0;
    int absMaxX GUARDED_BY(mu) = 0, absMaxY GUARDED_BY(mu) = 0;
    int focus GUARDED_BY(mu) = -1;
    bool dragging GUARDED_BY(mu) = false;
    int dragDX GUARDED_BY(mu) = 0, dragDY GUARDED_BY(mu) = 0;
    Rect dragPrev GUARDED_BY(mu), dragTouched GUARDED_BY(mu), shadowClip GUARDED_BY(mu);
    // While a paint that shows only this rectangle draws (empty: the paint shows the whole
    // screen): drawWindow marks the animated windows it does not hold as shown in part.
    Rect partialShow GUARDED_BY(mu);
    std::vector<App> apps GUARDED_BY(mu);
    std::string clock GUARDED_BY(mu);
    int spawned GUARDED_BY(mu) = 0;
    int sel GUARDED_BY(mu) = 0;
    marqueeState marquee GUARDED_BY(mu);
    std::function<void(const std::string&)> launchHook GUARDED_BY(mu);
    bool modHeld GUARDED_BY(mu) = false;
    base::MonoTime lastTitleClick GUARDED_BY(mu){};
    int lastTitleWin GUARDED_BY(mu) = -1;
    DebugState debug;
    bool searchOpen GUARDED_BY(mu) = false;
    std::string searchQuery GUARDED_BY(mu);
    int searchSel GUARDED_BY(mu) = 0;
    std::function<std::vector<App>(const std::string&, int)> docSearch GUARDED_BY(mu);
    std::function<void(const std::string&)> clipSet GUARDED_BY(mu);
    std::function<std::string()> clipGet GUARDED_BY(mu);
    std::function<void()> shutdownFn GUARDED_BY(mu);
    std::function<void()> logoutFn GUARDED_BY(mu);
    std::function<void()> quitFn GUARDED_BY(mu);
    std::atomic<bool> endRequested_{false};
    std::vector<uint8_t> wallpaper GUARDED_BY(mu);
    int wallTheme GUARDED_BY(mu) = 0, wallThemeDrew GUARDED_BY(mu) = -1;
    std::vector<uint8_t> scene GUARDED_BY(mu);  // empty until the first full compose
    std::vector<WinPtr> winDamage GUARDED_BY(debug.mu);
    int prevPtrX GUARDED_BY(mu) = 0, prevPtrY GUARDED_BY(mu) = 0;
    base::MonoTime lastPresent GUARDED_BY(mu){};
    std::vector<uint8_t> dragPix GUARDED_BY(mu);
    int dragPixW GUARDED_BY(mu) = 0, dragPixH GUARDED_BY(mu) = 0;
    std::unique_ptr<draw::Surface> dragBar GUARDED_BY(mu);
    std::vector<uint8_t> dragUnder GUARDED_BY(mu);
    base::MonoTime lastPtrActivity GUARDED_BY(mu){};
    int paceStep GUARDED_BY(mu) = 0;
    base::Chan<int> compWake{64};
    bool pendingPtrSyn GUARDED_BY(mu) = false;
    bool postDragRepair GUARDED_BY(mu) = false;
    bool needSceneForDrag GUARDED_BY(mu) = false;
    std::vector<notification> notifs GUARDED_BY(mu);  // oldest first
    std::vector<WinPtr> minimized GUARDED_BY(mu);     // oldest first
    std::string username GUARDED_BY(mu);
    int menuOnlineX0 GUARDED_BY(mu) = 0, menuOnlineX1 GUARDED_BY(mu) = 0;

    // The input task's accumulators between synchronisation events.
    bool inPending = false;
    int inDX = 0, inDY = 0;
    int lastSeenX GUARDED_BY(mu) = 0, lastSeenY GUARDED_BY(mu) = 0;

    // The kernel log followed by the watcher; tests point it elsewhere.
    std::string kmsgPath = "/dev/kmsg";

  private:
    WM(std::shared_ptr<framebuffer::FB> fb, Clock clock);

    Clock clock_;
    base::Task kmsgTask_;
};

// The window manager of this process: the last one made, while it lives.
std::shared_ptr<WM> CurrentWM();

// The accent colour of the selection highlight; the settings application changes it.
Color accentColor();
void SetAccentColor(Color c);

}  // namespace zelko::wm
