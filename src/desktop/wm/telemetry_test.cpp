/*
 * Exercises the telemetry against a window manager driven by a test clock, so rates, gaps and time
 * stamps come out exact. Pure formatters are checked by tables; the rest set state under the right
 * lock, make the calls and read the result through the snapshot, the overlay lines or the captured
 * console log. The log switch and its writer belong to the whole process, so tests touch them
 * through a guard object that puts them back.
 */
#include "desktop/wm/telemetry.h"

#include <gtest/gtest.h>

#include <future>

#include "base/io.h"
#include "desktop/wm/colors.h"
#include "desktop/wm/telemetry_testing.h"
#include "desktop/wm/wm.h"

namespace zelko::wm {
namespace {

using namespace std::chrono_literals;
using testing::at;
using testing::TestClock;

// The window is neither in the stack nor focused; a test pushes it onto `wins` and sets `focus` to
// its index.
WinPtr window(std::string title, int x, int y, int w, int h) {
    auto win = std::make_shared<Window>();
    win->Title = std::move(title);
    win->X = x;
    win->Y = y;
    win->W = w;
    win->H = h;
    return win;
}

// The console log switched on (or off) and printing into a string for one test; the
// process-wide switch and writer are put back afterwards.
class ConsoleLog {
  public:
    // Reading `was_` first also forces the first-use decision. The writer is set before the switch
    // is touched, so the toggle's own announcement lands in `out_`, where the last statement
    // throws it away.
    ConsoleLog(WM& wm, bool on) : wm_(wm), was_(wmLogEnabled()) {
        SetConsoleLogWriter(&out_);
        if (wmLogEnabled() != on) wm_.toggleConsoleLog();
        out_.Take();
    }
    ~ConsoleLog() {
        // Switched back while `out_` is still the writer, so this announcement does not reach
        // standard output. Toggling also marks the HUD dirty.
        if (wmLogEnabled() != was_) wm_.toggleConsoleLog();
        SetConsoleLogWriter(nullptr);
    }
    std::string Take() { return out_.Take(); }

  private:
    // Borrowed: the window manager must be declared before the guard, so that it is still there
    // when the guard's destructor toggles.
    WM& wm_;
    const bool was_;
    base::StringWriter out_;
};

// The numbers are sums of layer bits: 90 is 2 + 8 + 16 + 64, and 127 is the full set of seven.
TEST(Telemetry, FormatDirtyLayers) {
    const struct {
        uint32_t bits;
        const char* want;
    } cases[] = {
        {0, "—"},      {127, "all"}, {40, "win+cur"}, {90, "icons+win+bar+notify"},
        {128, "0x80"}, {1, "wall"},  {64, "notify"},  {126, "icons+hud+win+bar+cur+notify"},
        {129, "wall"},  // an unknown bit beside a known one is left out
    };
    for (const auto& c : cases) EXPECT_EQ(formatDirtyLayers(c.bits), c.want) << c.bits;
}

// Rows with one bit show each layer's weight, rows with two show that weights add up before
// clamping. The dock is 64 of 768 rows over the full width, about 8.33 %. With a height of 0 and
// no bits the answer is 0, not 100: the empty screen is tested first.
TEST(Telemetry, DamagePercent) {
    const struct {
        int w, h, dock;
        uint32_t bits;
        double want;
    } cases[] = {
        {1024, 768, 64, 32, 1},  // 196 pixels are 0.02 %, raised to 1
        {1024, 768, 64, 8, 40},
        {1024, 768, 64, 0, 100},
        {1024, 768, 64, 127, 100},
        {0, 768, 64, 8, 0},
        {1024, 0, 64, 0, 0},
        {1024, 768, 64, 2, 15},
        {1024, 768, 64, 16, 100.0 * 64 / 768},
        {1024, 768, 64, 1 | 2, 100},  // 115 % is limited to 100
        {100, 100, 10, 32, 1.96},     // a small screen shows the pointer's share
        {1024, 768, 64, 8 | 32, 40 + 19600.0 / (1024 * 768)},
    };
    for (const auto& c : cases) {
        // Compared with a tolerance, as weights such as 0.4 and 0.15 have no exact binary form.
        EXPECT_NEAR(damagePercent(c.w, c.h, c.dock, c.bits), c.want, 1e-9)
            << c.w << "x" << c.h << " bits " << c.bits;
    }
}

// Types are those of Linux input events: 0 synchronisation, 1 key, 2 relative, 3 absolute. An
// empty answer means the event is not logged.
TEST(Telemetry, FormatInputEvent) {
    const struct {
        uint16_t type, code;
        int32_t value;
        const char* want;
    } cases[] = {
        {1, 1, 1, "key esc down"},
        {1, 28, 0, "key enter up"},
        {1, 28, 2, ""},  // auto-repeat
        {1, 272, 1, "key btn_left down"},
        {1, 330, 0, "key touch up"},
        {1, 30, 1, "key 0x1e down"},
        {2, 0, 3, "rel x +3"},
        {2, 1, -2, "rel y -2"},
        {2, 0, 0, "rel x +0"},
        {2, 8, 1, "scroll axis vert +1"},
        {2, 8, 0, "scroll axis vert -1"},
        {2, 8, -4, "scroll axis vert -1"},
        {2, 6, 1, ""},  // horizontal wheel
        {0, 0, 0, ""},  // synchronisation
        {3, 0, 100, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatInputEvent(c.type, c.code, c.value), c.want)
            << c.type << " " << c.code << " " << c.value;
    }
    // The table's remaining names, and one code outside it that falls back to hex.
    const std::pair<uint16_t, const char*> names[] = {
        {15, "tab"},    {57, "space"}, {103, "up"},        {105, "left"},
        {106, "right"}, {108, "down"}, {273, "btn_right"}, {0x2ff, "0x2ff"},
    };
    for (const auto& [code, want] : names) EXPECT_EQ(keyName(code), want);
}

TEST(Telemetry, EventLogKeepsTheNewest64) {
    TestClock clock;
    auto wm = testing::newTestWM(clock);
    // A key held down: its repeats are not logged.
    for (int32_t v : {1, 2, 2, 2, 0}) wm->logEvent(input::Event{1, 28, v});
    // Neither of these may leave an entry: the event formats to nothing, and an empty line is
    // refused by logEventLine itself.
    wm->logEvent(input::Event{0, 0, 0});
    wm->logEventLine("");
    DebugInfo info = wm->DebugSnapshot();
    // ASSERT rather than EXPECT, because the indexing below would run past the end of a shorter
    // log.
    ASSERT_EQ(info.EventLog.size(), 2u);
    EXPECT_EQ(info.EventLog[0], (EventEntry{"15:04:05", "key enter down"}));
    EXPECT_EQ(info.EventLog[1], (EventEntry{"15:04:05", "key enter up"}));

    // Moves the wall time from 15:04:05 to 18:04:06, to show that a line is stamped when it is
    // logged.
    clock.advance(3h + 1s);
    // With the two lines already there this makes 65, one over the limit, so exactly the oldest
    // goes.
    for (int i = 0; i < 63; i++) wm->logEventLine("line " + std::to_string(i));
    info = wm->DebugSnapshot();
    ASSERT_EQ(info.EventLog.size(), 64u);
    EXPECT_EQ(info.EventLog.front().Line, "key enter up");  // the 65th dropped the first
    EXPECT_EQ(info.EventLog.back(), (EventEntry{"18:04:06", "line 62"}));
}

TEST(Telemetry, SnapshotFillsTheOutputDefaults) {
    TestClock clock;
    auto wm = testing::newTestWM(clock);
    {
        // publishDebugView reads window manager state and needs mu. It supplies the 1024 × 768
        // that stands in for the zero sizes passed below.
        base::MutexLock lock(wm->mu);
        wm->publishDebugView();
    }
    const struct {
        double rate;
        double wantRate;
    } rates[] = {{59.94, 55}, {75, 89}, {0, 55}, {144, 144}};
    for (const auto& r : rates) {
        // Everything but backend and rate is left unset, so each row checks the defaults along
        // with the rate's step.
        wm->SetDebugMeta("fbdev", "", 0, 0, r.rate, 0);
        const DebugInfo info = wm->DebugSnapshot();
        EXPECT_EQ(info.Output, (OutputMeta{"output-0", 1024, 768, r.wantRate, 1})) << r.rate;
        EXPECT_EQ(info.DisplayBackend, "fbdev");
        EXPECT_EQ(info.FramebufferKB, 1024 * 768 * 4 / 1024);
    }
    // Given values are passed through, apart from the rate, which is still moved to a pace step:
    // 60 becomes 55.
    wm->SetDebugMeta("drm", "virtual · eDP-1", 1920, 1080, 60, 2);
    EXPECT_EQ(wm->DebugSnapshot().Output, (OutputMeta{"virtual · eDP-1", 1920, 1080, 55, 2}));
}

TEST(Telemetry, SurfaceListNamesWindowsInStackingOrder) {
    TestClock clock;
    auto wm = testing::newTestWM(clock);
    std::vector<SurfaceInfo> s;
    // Declared outside the locked block on purpose. The future of std::async waits for its task
    // when destroyed; if the snapshot did need mu, the lock would be released before that wait and
    // the test would fail instead of hanging.
    std::future<DebugInfo> snap;
    std::future_status status;
    {
        base::MutexLock lock(wm->mu);
        wm->wins.push_back(window("Image Viewer", 40, 50, 300, 200));
        wm->wins.push_back(window("Terminal", 100, 120, 640, 400));
        wm->cx = 7;
        wm->cy = 9;
        s = wm->buildSurfaces();
        // The snapshot reports the published view and never needs the window manager's lock:
        // a renderer task asks for it while the lock is held elsewhere.
        wm->publishDebugView();
        // Runs on another thread while this one holds mu, so a snapshot that needed mu could not
        // finish within the five seconds.
        snap = std::async(std::launch::async, [&] { return wm->DebugSnapshot(); });
        status = snap.wait_for(5s);
    }
    // Wallpaper, two windows and the status bar are the least there can be; the iterator
    // arithmetic below depends on it.
    ASSERT_GE(s.size(), 4u);
    EXPECT_EQ(s.front(), (SurfaceInfo{"desktop.wallpaper", 0, 0, 0, 1024, 768}));
    // The status bar is last and the windows come right before it, so this picks both however many
    // panels precede them.
    const std::vector<SurfaceInfo> windows(s.end() - 3, s.end() - 1);
    EXPECT_EQ(windows, (std::vector<SurfaceInfo>{{"image_viewer.toplevel", 30, 40, 50, 300, 200},
                                                 {"terminal.toplevel", 31, 100, 120, 640, 400}}));
    EXPECT_EQ(s.back().ID, "shell.statusbar");
    EXPECT_EQ(s.back().Z, 40);
    // Checked before get(), after the lock is gone, so a late answer is reported as a failure.
    ASSERT_EQ(status, std::future_status::ready);
    const DebugInfo info = snap.get();
    EXPECT_EQ(info.Surfaces, s);
    EXPECT_EQ(info.CursorX, 7);
    EXPECT_EQ(info.CursorY, 9);
}

TEST(Telemetry, EveryFullComposePublishesTheSnapshotsView) {
    TestClock clock;
    auto wm = testing::newTestWM(clock, 1280, 1024);
    EXPECT_TRUE(wm->DebugSnapshot().Surfaces.empty());  // nothing composed yet
    {
        ConsoleLog off(*wm, false);  // published whether the log prints or not
        base::MutexLock lock(wm->mu);
        // The 1280 × 1024 device becomes 640 × 512 logical pixels, and surfaces and output are
        // reported in those.
        wm->fb->SetScale(2);
        wm->wins.push_back(window("Editor", 10, 20, 300, 200));
        wm->render();
    }
    const DebugInfo info = wm->DebugSnapshot();
    ASSERT_GE(info.Surfaces.size(), 3u);
    EXPECT_EQ(info.Surfaces.front(), (SurfaceInfo{"desktop.wallpaper", 0, 0, 0, 640, 512}));
    EXPECT_EQ(info.Surfaces[info.Surfaces.size() - 2],
              (SurfaceInfo{"editor.toplevel", 30, 10, 20, 300, 200}));
    // SetDebugMeta is not called in this test, so the output takes the published logical width.
    EXPECT_EQ(info.Output.W, 640);
    EXPECT_EQ(info.FramebufferKB, 1280 * 1024 * 4 / 1024);  // the device's pixels
}

TEST(Telemetry, FrameFigures) {
    TestClock clock;
    auto wm = testing::newTestWM(clock);
    DebugState& d = wm->debug;
    d.beginFrame();
    d.incDraw();
    d.incDraw();
    {
        base::MutexLock lock(d.mu);
        EXPECT_TRUE(d.compositing);
        EXPECT_EQ(d.drawCalls, 2);
    }
    // A new frame starts counting draws from zero, even though the last one was not ended.
    d.beginFrame();
    {
        base::MutexLock lock(d.mu);
        EXPECT_EQ(d.drawCalls, 0);
    }
    // A card posted while the frame is painted is still to be painted after it.
    wm->markDirty(kDirtyNotify);
    // 62 presents 10 ms apart: the 62nd closes the 610 ms window.
    const base::MonoTime t0 = clock.at(0ms);
    // The last pass is i = 61, at 610 ms. Up to then the rate must stay 0, as no window has
    // closed.
    for (int i = 0; i < 62; i++) {
        const base::MonoTime t = t0 + i * 10ms;
        // The start lies 2,500,400 ns before the end; the odd 400 ns are there to be cut off.
        // endFrame locks d.mu itself, so the lock for the check is taken after it and dropped at
        // the end of each pass.
        d.endFrame(t - 2500400ns, t, 1024, 768, 64, kDirtyWin);
        base::MutexLock lock(d.mu);
        EXPECT_DOUBLE_EQ(d.presentHz, i < 61 ? 0 : 62 / 0.61) << i;
    }
    base::MutexLock lock(d.mu);
    EXPECT_EQ(d.frameMs, 2.5);  // whole microseconds
    EXPECT_EQ(d.fps, d.presentHz);
    EXPECT_DOUBLE_EQ(d.damagePct, 40);
    // 62 presents have ended and the posted card's bit is still set: endFrame does not touch the
    // dirty bits.
    EXPECT_EQ(d.dirtyLayers, kDirtyNotify);
    EXPECT_FALSE(d.compositing);
    // Closing the window empties the count and starts the next window at that present's time.
    EXPECT_EQ(d.presentCount, 0);
    EXPECT_EQ(d.presentT0, t0 + 610ms);
}

TEST(Telemetry, PointerSynchronisationNotes) {
    TestClock clock;
    auto wm = testing::newTestWM(clock);
    // Held to the end: notePointerSyn needs mu, and DebugSnapshot does not take it.
    base::MutexLock lock(wm->mu);
    // No movement: this records the figures but adds no line.
    wm->notePointerSyn(0, 0, false, false);
    wm->notePointerSyn(2, -1, true, true);
    wm->wins.push_back(window("Image Viewer", 0, 0, 100, 100));
    wm->focus = 0;
    wm->dragging = true;
    wm->notePointerSyn(-3, 4, true, true);
    // Skipped while dragging: one line per 610 ms.
    for (auto t : {0ms, 300ms, 609ms, 610ms}) {
        // The first skip prints at 0 ms, those at 300 and 609 ms fall inside the gap, and the one
        // at exactly 610 ms prints, since the gap is tested with a strict less-than.
        clock.set(t);
        wm->notePointerSyn(1, 1, true, false);
    }
    wm->dragging = false;
    clock.set(2s);
    wm->notePointerSyn(1, 1, true, false);  // skipped, no drag: nothing
    std::vector<std::string> lines;
    for (const EventEntry& e : wm->DebugSnapshot().EventLog) lines.push_back(e.Line);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "syn ptr (512,384) Δ(+2,-1) render=true focus=desktop drag=false",
                         "syn ptr (512,384) Δ(-3,+4) render=true focus=Image Viewer drag=true",
                         "drag skip throttle ptr=(512,384)",
                         "drag skip throttle ptr=(512,384)",
                     }));
    // Taken only after the snapshot above, which locks debug.mu itself. The record shows the last
    // call even though it wrote no line.
    base::MutexLock dlock(wm->debug.mu);
    EXPECT_EQ(wm->debug.lastSynDX, 1);
    EXPECT_FALSE(wm->debug.lastSynRender);
    EXPECT_TRUE(wm->debug.lastSynMoved);
}

TEST(Telemetry, OverlayLines) {
    TestClock clock;
    auto wm = testing::newTestWM(clock);
    // Starts from no dirty bits, so that the check below sees only what the toggle marked.
    wm->clearDirty();
    wm->toggleDebugOverlay();
    EXPECT_EQ(wm->peekDirty(), kDirtyHUD);
    {
        base::MutexLock lock(wm->debug.mu);
        EXPECT_TRUE(wm->debug.showOverlay);
        wm->debug.lastSynDX = 5;
        wm->debug.lastSynDY = -2;
        wm->debug.lastSynRender = true;
        // Values chosen to show the rounding: 59.6 prints as 60/s, and 3.26 as 3.3ms.
        wm->debug.presentHz = 59.6;
        wm->debug.frameMs = 3.26;
        wm->debug.damagePct = 40;
        wm->debug.drawCalls = 6;
    }
    wm->markDirty(kDirtyWin | kDirtyCur);
    // debugOverlayLines reads windows, focus and pace under mu. debug.mu must not be held here, as
    // the function takes it.
    base::MutexLock lock(wm->mu);
    wm->paceStep = 3;
    EXPECT_EQ(wm->debugOverlayLines(),
              (std::vector<std::string>{
                  "ptr (512,384)  Δ(+5,-2)  focus:desktop  drag:false",
                  "present 60/s  compose 3.3ms  pace 55ms  damage 40%  draws 6",
                  "syn render=true  wins=0  anim=false  dirty:hud+win+cur  path:—",
                  "F12 hide overlay",
              }));
    // An animated, focused window changes the first and third lines; the backend name changes the
    // fourth.
    auto w = window("Snake", 0, 0, 10, 10);
    w->Animated = true;
    wm->wins.push_back(w);
    wm->focus = 0;
    wm->SetDebugMeta("drm", "", 0, 0, 0, 0);
    {
        base::MutexLock dlock(wm->debug.mu);
        wm->debug.lastPresentPath = "ptr";
    }
    const std::vector<std::string> lines = wm->debugOverlayLines();
    EXPECT_EQ(lines[0], "ptr (512,384)  Δ(+5,-2)  focus:Snake  drag:false");
    EXPECT_EQ(lines[2], "syn render=true  wins=1  anim=true  dirty:hud+win+cur  path:ptr");
    EXPECT_EQ(lines[3], "backend:drm  F12 hide");
    // A full compose took the bits it paints: while it draws, they read as all of them.
    wm->clearDirty();
    wm->debug.beginFrame();
    EXPECT_EQ(wm->debugOverlayLines()[2],
              "syn render=true  wins=1  anim=true  dirty:all  path:ptr");
    // A bit marked during the compose is waiting for the next paint, so the line names it instead
    // of "all".
    wm->markDirty(kDirtyNotify);
    EXPECT_EQ(wm->debugOverlayLines()[2],
              "syn render=true  wins=1  anim=true  dirty:notify  path:ptr");
}

TEST(Telemetry, OverlayPanel) {
    auto fb = framebuffer::FB::NewOffscreen(400, 300);
    const int top = 250;
    // The widest line counts characters, not bytes: "Δ" is one.
    paintDebugPanel(*fb, {"Δ(+1)ΔΔΔΔΔ", "abcdefghij", "x\nabcdefghijkl"}, top);
    // Twelve characters of 8 pixels, from the second row of the third string, plus 16 of margin.
    // Counted in bytes, the first string would be 16 wide and the right edge would be elsewhere.
    const int w = 16 + 12 * 8;
    // These probes pin the edges: the rules are the box's first and last rows, panel colour lies
    // just inside them, and one pixel beyond each side is still the empty 0.
    EXPECT_EQ(at(*fb, 10, top - 66), kColOverlayHead);
    EXPECT_EQ(at(*fb, 10 + w - 1, top - 7), kColOverlayHead);
    EXPECT_EQ(at(*fb, 10 + w - 1, top - 8), kColOverlayPanel);
    EXPECT_EQ(at(*fb, 10, top - 65), kColOverlayPanel);
    EXPECT_EQ(at(*fb, 10 + w, top - 30), 0u);
    EXPECT_EQ(at(*fb, 9, top - 30), 0u);
    EXPECT_EQ(at(*fb, 12, top - 6), 0u);
    EXPECT_EQ(at(*fb, 12, top - 67), 0u);
    // The first line in the heading colour, the others in the text colour, 11 pixels apart.
    auto inks = [&](int y0, Color c) {
        // Looks for any pixel of the colour in one 8-pixel text row, from the text's left edge to
        // the box's right edge, so it does not depend on glyph shapes.
        for (int y = y0; y < y0 + 8; y++) {
            for (int x = 18; x < 10 + w; x++) {
                if (at(*fb, x, y) == c) return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(inks(top - 58, kColOverlayHead));
    EXPECT_TRUE(inks(top - 47, kColOverlayText));
    EXPECT_FALSE(inks(top - 47, kColOverlayHead));
}

// Each source alone can switch the log on, and none can veto another. The variable must match
// exactly, even without a trailing blank; the firmware text is trimmed, and the command line is
// compared by whole words.
TEST(ConsoleLog, SwitchSources) {
    const struct {
        const char* env;
        const char* cmdline;
        const char* fw;
        bool want;
    } cases[] = {
        {"1", "", "", true},
        {"true", "", "", false},
        {"1 ", "", "", false},
        {"0", "ro quiet zelko.wm_log=1\n", "", true},  // the variable is not "1": read on
        {nullptr, "zelko.wm_log=1", "", true},
        {nullptr, "zelko.wm_log=10 xzelko.wm_log=1", "", false},
        {nullptr, "", "1\n", true},
        {nullptr, "", " 1 ", true},
        {nullptr, "", "11", false},
        {nullptr, "", "0", false},
        {nullptr, "", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wmLogWanted(c.env, c.cmdline, c.fw), c.want)
            << (c.env ? c.env : "(unset)") << " | " << c.cmdline << " | " << c.fw;
    }
}

TEST(ConsoleLog, ToggleAndBanner) {
    TestClock clock;
    auto wm = testing::newTestWM(clock);
    ConsoleLog log(*wm, false);
    LogCompositorBanner(1024, 768, "fbdev");
    EXPECT_EQ(log.Take(), "");
    // The guard may have toggled the log and marked the HUD, so the bits are cleared before the
    // toggle under test.
    wm->clearDirty();
    wm->toggleConsoleLog();
    EXPECT_TRUE(wmLogEnabled());
    EXPECT_EQ(wm->peekDirty(), kDirtyHUD);
    LogCompositorBanner(1024, 768, "fbdev");
    // The announcement comes first and the banner only after it, as the banner prints nothing
    // while the log is off.
    EXPECT_EQ(log.Take(),
              "wm: console log enabled (F11 off)\n"
              "wm: console log on 1024x768 backend=fbdev (F11 toggle)\n");
    wm->toggleConsoleLog();
    EXPECT_FALSE(wmLogEnabled());
    EXPECT_EQ(log.Take(), "wm: console log disabled\n");
}

TEST(ConsoleLog, PointerPresentsAreThrottled) {
    TestClock clock;
    auto wm = testing::newTestWM(clock);
    ConsoleLog log(*wm, true);
    base::MutexLock lock(wm->mu);
    // Pointer presents 100 ms apart composing in 2 ms: one line per 377 ms.
    std::vector<int> printedAt;
    for (int ms = 0; ms <= 1000; ms += 100) {
        clock.set(std::chrono::milliseconds(ms));
        // The start is set 2 ms back, which is the compose time the line would report and is below
        // the slow limit.
        wm->logPresent("ptr", clock.mono() - 2ms, "Δ(+1,+0)");
        if (!log.Take().empty()) printedAt.push_back(ms);
    }
    // After 0 ms the next multiple of 100 past a gap of 377 is 400; from there 777 has to pass,
    // hence 800.
    EXPECT_EQ(printedAt, (std::vector<int>{0, 400, 800}));
    // One that composes in 40 ms prints at once; so does every other path.
    clock.set(850ms);
    // Only 50 ms after the last line, so it prints solely because it was slow.
    wm->logPresent("ptr", clock.mono() - 40ms, "Δ(+1,+0)");
    wm->logPresent("full", clock.mono() - 12345us, "all");
    {
        // Damage and rate are read from the record, not passed in; until here they were 0, as the
        // first two lines show.
        base::MutexLock dlock(wm->debug.mu);
        wm->debug.damagePct = 40;
        wm->debug.presentHz = 59.5;
    }
    // One short and one four-digit coordinate, to check the padding of the columns.
    wm->cx = 3;
    wm->cy = 1200;
    wm->logPresent("dmg", clock.mono() - 1ms, "dmg=20x30");
    EXPECT_EQ(
        log.Take(),
        "wm present ptr  compose= 40.0ms damage=    0% rate=   0/s ptr=( 512, 384) Δ(+1,+0)\n"
        "wm present full compose= 12.3ms damage=    0% rate=   0/s ptr=( 512, 384) all\n"
        "wm present dmg  compose=  1.0ms damage=   40% rate=  60/s ptr=(   3,1200) dmg=20x30\n");
}

TEST(ConsoleLog, SynSkipsAreThrottled) {
    TestClock clock;
    auto wm = testing::newTestWM(clock);
    base::MutexLock lock(wm->mu);
    {
        ConsoleLog off(*wm, false);
        // With the log off the call returns before the stamp is set, so the line at 0 ms below is
        // not held back.
        wm->logSynSkip(true, 1, 1);
        EXPECT_EQ(off.Take(), "");
    }
    ConsoleLog log(*wm, true);
    wm->logSynSkip(false, 1, 1);
    EXPECT_EQ(log.Take(), "");
    for (auto t : {0ms, 300ms, 610ms}) {
        // 0 ms prints, 300 ms is inside the gap, 610 ms prints again.
        clock.set(t);
        wm->logSynSkip(true, 3, -1);
    }
    EXPECT_EQ(log.Take(),
              "wm syn skip throttle Δ(+3,-1) ptr=(512,384)\n"
              "wm syn skip throttle Δ(+3,-1) ptr=(512,384)\n");
    // The event log's drag skip lines share the throttle.
    wm->dragging = true;
    // Only 290 ms after the console line at 610 ms, so the drag line is held back too and the
    // event log stays empty.
    clock.set(900ms);
    wm->notePointerSyn(1, 1, true, false);
    EXPECT_TRUE(wm->DebugSnapshot().EventLog.empty());
}

}  // namespace
}  // namespace zelko::wm
