/*
 * Draws the monitor into an in-memory framebuffer and checks text and colored pixels at exact
 * coordinates. A typical test fills a DebugInfo, wraps it with sourcesOf, builds a monitorApp on
 * it, lets Drawn render it and then reads the pixels back. The coordinates follow from a 958 × 533
 * canvas: panels start at y 32, with the left one at x 0, the stage at 239 and the right one at
 * 719, so a change to the layout must be carried into them. Kernel lines arrive asynchronously, so
 * those tests draw once to start the fetch, wait for it to finish and draw again. The last test
 * goes through NewMonitor and the recorded host state instead of made-up sources.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/sysmon/internal/diag.h"
#include "apps/sysmon/internal/draw_testing.h"
#include "apps/sysmon/internal/monitor.h"
#include "apps/sysmon/sysmon.h"
#include "base/fmt.h"
#include "desktop/deskenv/deskenv.h"
#include "desktop/ui/ui.h"
#include "desktop/ui/ui_testing.h"
#include "desktop/wm/telemetry_testing.h"
#include "desktop/wm/wm.h"

namespace zelko::sysmon::internal {
namespace {

using namespace std::chrono_literals;
using testing::CountOf;
using testing::Shows;
using ui::testing::KeyEvent;
using ui::testing::PixelAt;

// The Monitor's content area.
constexpr int kW = 958, kH = 533;

// Fixed diagnostics keep the expected text independent of the machine running the tests. They
// produce three lines, which is why dy is 30 pixels above the panel's bottom throughout.
const diagSources kQuietMachine{"", "", "", "", "n/a"};

// The snapshot closure holds its own copy of info, so changes made to it after this call do not
// reach the app. The kernel, inputs and backend sources stay unset for a test to fill in.
monitorSources sourcesOf(wm::DebugInfo info) {
    monitorSources src;
    src.snapshot = [info] { return info; };
    src.diag = [] { return kQuietMachine; };
    return src;
}

// The screen is kept between draws, so a second draw shows what a later frame looks like on the
// same framebuffer.
struct Drawn {
    explicit Drawn(int w = kW, int h = kH) : screen(w, h) {}
    void draw(monitorApp& app) { app.draw(screen.canvas); }
    const framebuffer::FB& fb() const { return *screen.fb; }
    ui::testing::Screen screen;
};

// The surfaces differ in ID only. Their size text "10x10" has five characters, which fixes the
// column the size is expected in.
std::vector<wm::SurfaceInfo> surfaces(int n) {
    std::vector<wm::SurfaceInfo> out;
    for (int i = 0; i < n; i++) {
        out.push_back(wm::SurfaceInfo{base::Sprintf("s%d", i), 3, 0, 0, 10, 10});
    }
    return out;
}

// Covers each half missing alone and both together, as well as the rounding: 59.6 becomes 60 and
// 16.666 becomes 16.67.
TEST(MonitorFigures, UnmeasuredFiguresShowADash) {
    struct Case {
        double fps, frameMs;
        const char* want;
    };
    const Case cases[] = {
        {0, 0, "— fps  — ms"},
        {59.6, 16.666, "60 fps  16.67 ms"},
        {0, 4.5, "— fps  4.50 ms"},
        {30, 0, "30 fps  — ms"},
    };
    for (const Case& c : cases) EXPECT_EQ(rateText(c.fps, c.frameMs), c.want);
}

// Neither a snapshot nor a kernel source is set, so the draw must cope with both being absent and
// fall back to placeholders.
TEST(Monitor, WithoutAWindowManagerEverythingIsEmpty) {
    monitorSources src;
    src.diag = [] { return kQuietMachine; };
    monitorApp app(std::move(src));
    Drawn d;
    d.draw(app);
    const auto& fb = d.fb();
    EXPECT_TRUE(Shows(fb, 12, 8, "RadEre / graphic layer", deskenv::ColText));
    EXPECT_TRUE(Shows(fb, kW / 2 - 60, 8, "— fps  — ms", deskenv::ColMuted));
    EXPECT_EQ(CountOf(fb, kW - 120, 0, 120, 28, deskenv::ColGood), 0) << "no compositing mark";
    EXPECT_TRUE(Shows(fb, 10, 42, "Outputs", deskenv::ColAccent));
    EXPECT_TRUE(Shows(fb, 10, 67, "0 x 0 · — Hz", deskenv::ColMuted));
    EXPECT_TRUE(Shows(fb, 10, 78, "scale 0.0x · sRGB 8bpc", deskenv::ColMuted));
    // No refresh rate: no vsync line, the devices follow at once.
    EXPECT_TRUE(Shows(fb, 10, 97, "Input Devices", deskenv::ColAccent));
    EXPECT_TRUE(Shows(fb, 10, 111, "(no devices)", deskenv::ColMuted));
    EXPECT_TRUE(Shows(fb, 10, 130, "Event Stream", deskenv::ColAccent));
    EXPECT_TRUE(Shows(fb, 14, 148, "(waiting for input…)", deskenv::ColMuted));
    EXPECT_TRUE(Shows(fb, 239 + 12, 40, "Compositor Stage", deskenv::ColAccent));
    EXPECT_TRUE(Shows(fb, 239 + 12, 62, "(no surfaces)", deskenv::ColMuted));
    // The right panel begins at 958 − 239 = 719, and its text is inset by 10.
    EXPECT_TRUE(Shows(fb, 729, 42, "Surfaces", deskenv::ColAccent));
    EXPECT_TRUE(Shows(fb, 12, kH - 24,
                      "Draw Calls: 0   Damage: 0%   Framebuffer: 0.0 MB   Backend: radere-fb   "
                      "Tearing: —",
                      deskenv::ColMuted));
    EXPECT_TRUE(Shows(fb, kW - 120, kH - 24, "radere 0.7", deskenv::ColMuted));
    // Without a kernel snapshot the diagnostics alone sit at the bottom of the right panel.
    const int dy = 32 + (kH - 68) - 30;
    EXPECT_TRUE(Shows(fb, 729, dy, "OS      Zelko · ZelkoKernel", ui::DimColor));
    EXPECT_TRUE(Shows(fb, 729, dy + 10, "Kernel  Vashmoor 4.2.1", ui::DimColor));
    EXPECT_TRUE(Shows(fb, 729, dy + 20, "Network n/a", ui::DimColor));
}

// Each measured figure appears with its own rounding, and the refresh rate brings in the vsync
// line, which pushes the input devices and the event stream down.
TEST(Monitor, ShowsTheTelemetry) {
    wm::DebugInfo info;
    info.FPS = 59.6;
    info.FrameMs = 16.666;
    info.DrawCalls = 7;
    info.DamagePct = 12.4;
    info.FramebufferKB = 3072;
    info.Compositing = true;
    info.Output = wm::OutputMeta{"HDMI-1", 1920, 1080, 60, 1};
    monitorSources src = sourcesOf(info);
    src.inputs = {{"event3", "kbd", "keyboard"}, {"event5", "touchpad", "pointer"}};
    src.backend = "drm";
    monitorApp app(std::move(src));
    Drawn d;
    d.draw(app);
    const auto& fb = d.fb();
    EXPECT_TRUE(Shows(fb, kW / 2 - 60, 8, "60 fps  16.67 ms", deskenv::ColMuted));
    // The whole 8 × 8 mark is filled, hence 64 pixels.
    EXPECT_EQ(CountOf(fb, kW - 120, 10, 8, 8, deskenv::ColGood), 64);
    EXPECT_TRUE(Shows(fb, kW - 108, 8, "COMPOSITING", deskenv::ColGood));
    EXPECT_TRUE(Shows(fb, 10, 56, "HDMI-1", deskenv::ColMuted));
    EXPECT_TRUE(Shows(fb, 10, 67, "1920 x 1080 · 60.00 Hz", deskenv::ColMuted));
    EXPECT_TRUE(Shows(fb, 10, 78, "scale 1.0x · sRGB 8bpc", deskenv::ColMuted));
    // Nothing measures the vertical blank: the line says so instead of claiming it.
    EXPECT_TRUE(Shows(fb, 10, 89, "vsync —", deskenv::ColMuted));
    // Eleven pixels lower than without a refresh rate, where this heading sits at 97.
    EXPECT_TRUE(Shows(fb, 10, 108, "Input Devices", deskenv::ColAccent));
    EXPECT_TRUE(Shows(fb, 10, 122, "kbd · event3 · keyboard", deskenv::ColMuted));
    EXPECT_TRUE(Shows(fb, 10, 133, "touchpad · event5 · pointer", deskenv::ColMuted));
    EXPECT_TRUE(Shows(fb, 10, 152, "Event Stream", deskenv::ColAccent));
    // The snapshot has no backend name: the desktop's recorded one is shown.
    EXPECT_TRUE(Shows(fb, 12, kH - 24,
                      "Draw Calls: 7   Damage: 12%   Framebuffer: 3.0 MB   Backend: drm   "
                      "Tearing: —",
                      deskenv::ColMuted));
}

// One case for each step of the fallback: the snapshot's name, the recorded one, then the built-in
// default.
TEST(Monitor, BackendNameComesFromTheSnapshotFirst) {
    struct Case {
        std::string snapshot, recorded, want;
    };
    const Case cases[] = {
        {"drm-kms", "fbdev", "drm-kms"}, {"", "fbdev", "fbdev"}, {"", "", "radere-fb"}};
    for (const Case& c : cases) {
        wm::DebugInfo info;
        info.DisplayBackend = c.snapshot;
        monitorSources src = sourcesOf(info);
        src.backend = c.recorded;
        monitorApp app(std::move(src));
        Drawn d;
        d.draw(app);
        EXPECT_TRUE(Shows(d.fb(), 12, kH - 24,
                          "Draw Calls: 0   Damage: 0%   Framebuffer: 0.0 MB   Backend: " + c.want +
                              "   Tearing: —",
                          deskenv::ColMuted))
            << c.want;
    }
}

TEST(Monitor, EventStreamScrollsBackAndClampsAtTheOldest) {
    wm::DebugInfo info;
    for (int i = 0; i < 30; i++) {
        info.EventLog.push_back(
            wm::EventEntry{base::Sprintf("t%02d", i), base::Sprintf("e%02d", i)});
    }
    // Height 295: the event box is 105 pixels high, room for 10 lines from y 148.
    struct Case {
        int evtTop;
        int first;
    };
    // With 30 entries and 10 rows the first entry is 20 − evtTop, never below 0. Both 25 and 99
    // therefore show entries 0 to 9 in a full box.
    const Case cases[] = {{0, 20}, {5, 15}, {25, 0}, {99, 0}};
    for (const Case& c : cases) {
        monitorApp app(sourcesOf(info));
        app.evtTop = c.evtTop;
        // At this height the panel ends at 32 + 227 = 259. With g at 122 the box gets 259 − 122 −
        // 32 = 105 pixels.
        Drawn d(kW, 295);
        d.draw(app);
        for (int row = 0; row < 10; row++) {
            const int i = c.first + row;
            EXPECT_TRUE(Shows(d.fb(), 14, 148 + 10 * row, base::Sprintf("t%02d  e%02d", i, i),
                              deskenv::ColText))
                << "evtTop " << c.evtTop << " row " << row;
        }
    }
}

// The clamp happens in draw and is written back to selSurf, so the test checks the field as well
// as the highlighted row.
TEST(Monitor, SelectedSurfaceIsClampedToTheList) {
    struct Case {
        int surfaces, sel, want;
    };
    // Covers too high, negative and valid selections, then an empty list, where the selection must
    // end at 0 and not at −1.
    const Case cases[] = {{3, 10, 2}, {3, -4, 0}, {3, 1, 1}, {0, 5, 0}, {0, -1, 0}};
    for (const Case& c : cases) {
        wm::DebugInfo info;
        info.Output = wm::OutputMeta{"o", 1000, 1000, 0, 1};
        info.Surfaces = surfaces(c.surfaces);
        monitorApp app(sourcesOf(info));
        app.selSurf = c.sel;
        Drawn d;
        d.draw(app);
        EXPECT_EQ(app.selSurf, c.want) << c.surfaces << " surfaces, selSurf " << c.sel;
        for (int i = 0; i < c.surfaces; i++) {
            // Rows begin 26 pixels below the panel's top at 32 and are 18 apart.
            const int ry = 58 + 18 * i;
            const wm::Color fill = i == c.want ? deskenv::ColLine : deskenv::ColBg;
            // x 730 is inside the row's band but left of the text at 733, so the pixel shows the
            // band's own color.
            EXPECT_EQ(PixelAt(d.fb(), 730, ry + 1), fill) << "row " << i;
            // The double blank comes from padding z to two places.
            EXPECT_TRUE(Shows(d.fb(), 733, ry + 4, base::Sprintf("z3  s%d", i),
                              i == c.want ? deskenv::ColText : deskenv::ColMuted))
                << "row " << i;
            // The size starts at column (239 − 28)/8 − 5 = 21.
            EXPECT_TRUE(Shows(d.fb(), 719 + 8 * 21 + 14, ry + 4, "10x10", deskenv::ColMuted));
        }
    }
}

TEST(Monitor, LongSurfaceLabelsAreCutBeforeTheSize) {
    wm::DebugInfo info;
    info.Output = wm::OutputMeta{"o", 1000, 1000, 0, 1};
    info.Surfaces = {wm::SurfaceInfo{"app.a-rather-long-surface-name", 12, 0, 0, 1280, 800}};
    monitorApp app(sourcesOf(info));
    Drawn d;
    d.draw(app);
    // sizeCol = (239 − 28)/8 − 8 = 18; the label keeps 17 characters.
    EXPECT_TRUE(Shows(d.fb(), 733, 62, "z12 app.a-rather-", deskenv::ColText));
    // Column 17 must stay blank, or the label would run into the size.
    EXPECT_EQ(CountOf(d.fb(), 733 + 17 * 8, 62, 8, 8, deskenv::ColText), 0);
    EXPECT_TRUE(Shows(d.fb(), 719 + 8 * 18 + 14, 62, "1280x800", deskenv::ColMuted));
}

// The scale is min(448, 417)/4000, about 0.104, so a 1 × 1 surface would come out as 0 pixels
// without the minimum of 2.
TEST(Monitor, TinySurfaceOnALargeOutputIsATwoPixelFrame) {
    wm::DebugInfo info;
    info.Output = wm::OutputMeta{"big", 4000, 4000, 0, 1};
    info.Surfaces = {wm::SurfaceInfo{"dot", 1, 0, 0, 1, 1},
                     wm::SurfaceInfo{"other", 2, 2000, 2000, 1000, 1000}};
    // A cursor at the origin would paint its 4 × 4 mark from (255, 60), right over the dot; the
    // far corner keeps it clear.
    info.CursorX = 3999;
    info.CursorY = 3999;
    monitorApp app(sourcesOf(info));
    // Selecting the other surface gives the two frames different colors, so the counts of ColBox
    // see the dot alone.
    app.selSurf = 1;
    Drawn d;
    d.draw(app);
    // The stage's origin (239, 32) plus the margins (16, 28) is (255, 60). A 2 × 2 frame is all
    // border, so all four pixels are set.
    EXPECT_EQ(CountOf(d.fb(), 255, 60, 2, 2, deskenv::ColBox), 4);
    EXPECT_EQ(CountOf(d.fb(), 253, 58, 6, 1, deskenv::ColBox), 0);
    // The row just below the frame. The check stops at x 256 because the dot's label, in the same
    // color, starts at (257, 62).
    EXPECT_EQ(CountOf(d.fb(), 255, 62, 2, 1, deskenv::ColBox), 0);
}

// The stage could hold this output at min(448/200, 417/100) = 2.24 times its size, but the scale
// stops at 1, so surface sizes appear pixel for pixel.
TEST(Monitor, OutputSmallerThanTheStageIsDrawnUnscaled) {
    wm::DebugInfo info;
    info.Output = wm::OutputMeta{"small", 200, 100, 0, 1};
    info.Surfaces = {wm::SurfaceInfo{"win", 5, 10, 20, 50, 30}};
    // The cursor mark lands at (405, 140), clear of the frame, so it cannot overwrite the edges
    // counted below.
    info.CursorX = 150;
    info.CursorY = 80;
    monitorApp app(sourcesOf(info));
    Drawn d;
    d.draw(app);
    const auto& fb = d.fb();
    const wm::Color sel = deskenv::ColBoxSel;
    // The frame's corner at (239 + 10 + 16, 32 + 20 + 28), 50 × 30.
    EXPECT_EQ(CountOf(fb, 265, 80, 50, 1, sel), 50);
    EXPECT_EQ(CountOf(fb, 265, 109, 50, 1, sel), 50);
    EXPECT_EQ(CountOf(fb, 265, 80, 1, 30, sel), 30);
    // The right edge is the frame's last column, 265 + 50 − 1 = 314; the next check makes sure
    // that nothing spills into 315.
    EXPECT_EQ(CountOf(fb, 314, 80, 1, 30, sel), 30);
    EXPECT_EQ(CountOf(fb, 315, 80, 1, 30, sel), 0);
    EXPECT_TRUE(Shows(fb, 267, 82, "win", sel));
    EXPECT_EQ(CountOf(fb, 239 + 150 + 16, 32 + 80 + 28, 4, 4, deskenv::ColAccent), 16);
}

// Gives four lines: the heading, one type and two processes. init is put in before fshost although
// the expected output lists fshost first, so the test notices if the lines merely follow the input
// order.
kernel::KernelSnapshot smallSnapshot() {
    kernel::KernelSnapshot snap;
    snap.Objects = 5;
    snap.ByType = {{"vmo", 5}};
    kernel::ProcessSnapshot a, b;
    a.Info.Name = "init";
    a.Info.Handles = 4;
    a.Info.Threads = 1;
    b.Info.Name = "fshost";
    b.Info.Handles = 9;
    b.Info.Threads = 2;
    snap.Processes = {a, b};
    return snap;
}

// Thirty surfaces are more than the panel can hold, so the list has to stop because of the kernel
// block and not because it ran out of rows.
TEST(Monitor, KernelSummarySitsAboveTheDiagnosticsAndStopsTheRows) {
    wm::DebugInfo info;
    info.Output = wm::OutputMeta{"o", 1000, 1000, 0, 1};
    info.Surfaces = surfaces(30);
    monitorSources src = sourcesOf(info);
    src.kernel = [] { return std::optional<kernel::KernelSnapshot>(smallSnapshot()); };
    monitorApp app(std::move(src));
    Drawn d;
    // This draw only asks for the snapshot. WaitIdle lets the fetch finish, and the next draw is
    // the first one sure to have the lines.
    d.draw(app);
    ASSERT_TRUE(app.kern.WaitIdle(5s));
    d.draw(app);
    const auto& fb = d.fb();
    const int dy = 32 + (kH - 68) - 30;
    // Four lines of 10 pixels and a blank one put the block at 467 − 50 = 417. A row at 58 + 18·19
    // = 400 is still allowed, while the next, at 418, is past the limit of 407.
    const int ky = dy - (10 * 4 + 10);
    EXPECT_TRUE(Shows(fb, 729, ky, "Kernel Objects  5 live", deskenv::ColAccent));
    EXPECT_TRUE(Shows(fb, 729, ky + 10, "vmo 5", deskenv::ColMuted));
    EXPECT_TRUE(Shows(fb, 729, ky + 20, "fshost          9h  2t", deskenv::ColMuted));
    EXPECT_TRUE(Shows(fb, 729, ky + 30, "init            4h  1t", deskenv::ColMuted));
    EXPECT_TRUE(Shows(fb, 729, dy, "OS      Zelko · ZelkoKernel", ui::DimColor));
    // Rows run while ry ≤ ky − 10: twenty of them, the last at 58 + 18·19.
    EXPECT_TRUE(Shows(fb, 733, 58 + 18 * 19 + 4, "z3  s19", deskenv::ColMuted));
    // No twenty-first row band (it would reach past the kernel block's first line).
    EXPECT_EQ(PixelAt(fb, 930, 58 + 18 * 20 + 1), deskenv::ColPanel);
}

// Each case changes at most one of the two fields, and both are checked, so a key that moved the
// wrong one would show.
TEST(Monitor, KeysMoveOnPressesOnly) {
    struct Case {
        input::Event e;
        int evtTop, selSurf;  // after the event, from 2 and 2
    };
    const Case cases[] = {
        {KeyEvent(ui::testing::kUp, 1), 1, 2},        {KeyEvent(ui::testing::kDown, 1), 3, 2},
        {KeyEvent(ui::testing::kLeft, 1), 2, 1},      {KeyEvent(ui::testing::kRight, 1), 2, 3},
        {KeyEvent(ui::testing::kUp, 2), 2, 2},         // a repeat
        {KeyEvent(ui::testing::kRight, 0), 2, 2},      // a release
        {input::Event{2, ui::testing::kUp, 1}, 2, 2},  // not a key
        {KeyEvent(ui::testing::kEnter, 1), 2, 2},
    };
    for (const Case& c : cases) {
        monitorApp app(monitorSources{});
        // Starting from 2 leaves room to move either way without touching the lower bound.
        app.evtTop = 2;
        app.selSurf = 2;
        app.onKey(c.e);
        EXPECT_EQ(app.evtTop, c.evtTop) << c.e.Code << "/" << c.e.Value;
        EXPECT_EQ(app.selSurf, c.selSurf) << c.e.Code << "/" << c.e.Value;
    }
    // A new app starts with both fields at 0, and Up and Left must leave them there.
    monitorApp app(monitorSources{});
    app.onKey(KeyEvent(ui::testing::kUp, 1));
    app.onKey(KeyEvent(ui::testing::kLeft, 1));
    EXPECT_EQ(app.evtTop, 0);
    EXPECT_EQ(app.selSurf, 0);
}

// A kernel fetch that blocks until the test lets it go.
struct Gate {
    base::Mutex mu;
    base::CondVar cv;
    // Stays true once set, so a fetch that begins after release passes straight through.
    bool open GUARDED_BY(mu) = false;
    // The flag is tested again after each wakeup, so a spurious one does not let the fetch go
    // early.
    void wait() {
        base::MutexLock lock(mu);
        while (!open) cv.Wait(mu);
    }
    // The flag changes under the same mutex the waiter holds while testing it, so a waiter cannot
    // miss the notification between its test and its wait.
    void release() {
        base::MutexLock lock(mu);
        open = true;
        cv.NotifyAll();
    }
};

// Drawing must go on with what it has while the fetch is stuck, and pick up the kernel block once
// the fetch completes.
TEST(Monitor, SlowKernelSnapshotDoesNotHoldUpTheDraw) {
    // The fetch closure shares ownership, so the gate outlives the test body if a fetch is still
    // using it.
    auto gate = std::make_shared<Gate>();
    monitorSources src = sourcesOf(wm::DebugInfo{});
    src.kernel = [gate] {
        gate->wait();
        return std::optional<kernel::KernelSnapshot>(smallSnapshot());
    };
    auto app = std::make_unique<monitorApp>(std::move(src));
    Drawn d;
    const auto t0 = std::chrono::steady_clock::now();
    // Several draws, because one made while a request is still pending must not block either.
    for (int i = 0; i < 5; i++) d.draw(*app);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    const int dy = 32 + (kH - 68) - 30;
    // The heading would be at dy − 50, inside this band, and it is the block's only line in the
    // accent color.
    EXPECT_EQ(CountOf(d.fb(), 729, dy - 60, 200, 50, deskenv::ColAccent), 0)
        << "no kernel block while the first snapshot is on its way";
    EXPECT_TRUE(Shows(d.fb(), 729, dy, "OS      Zelko · ZelkoKernel", ui::DimColor));

    gate->release();
    ASSERT_TRUE(app->kern.WaitIdle(5s));
    d.draw(*app);
    EXPECT_TRUE(Shows(d.fb(), 729, dy - 50, "Kernel Objects  5 live", deskenv::ColAccent));
}

// Destroying the window must not wait for a fetch that may never return.
TEST(Monitor, ClosingWhileASnapshotHangsReturnsAtOnce) {
    auto gate = std::make_shared<Gate>();
    monitorSources src;
    src.kernel = [gate] {
        gate->wait();
        return std::optional<kernel::KernelSnapshot>();
    };
    // The window becomes the app's only owner, so resetting it destroys the app and its poller as
    // well.
    auto win = newMonitorWindow(std::make_shared<monitorApp>(std::move(src)));
    Drawn d;
    // The draw is what requests the snapshot; without it no fetch would be pending when the window
    // closes.
    win->Draw(d.screen.canvas);
    const auto t0 = std::chrono::steady_clock::now();
    win.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    // Opened only after the time is taken, so that the blocked fetch can finish and let go of what
    // it holds.
    gate->release();
}

TEST(NewMonitor, ReadsTheCurrentWindowManagerAndTheRecordedDisplay) {
    wm::testing::TestClock clock;
    auto w = wm::testing::newTestWM(clock);
    // The name here differs from the one recorded with SetDisplay, so the footer shows which of
    // them NewMonitor prefers.
    w->SetDebugMeta("drm", "HDMI-A-1", 1280, 800, 60, 1);
    SetDisplay({{"event3", "kbd", "keyboard"}}, "fbdev");
    // With no kernel and no service caller, opening and drawing the window must still work.
    SetKernel(nullptr, 0);
    deskenv::SetSvc(nullptr);

    auto win = NewMonitor();
    EXPECT_EQ(win->X, 40);
    EXPECT_EQ(win->Y, 24);
    EXPECT_EQ(win->W, 960);
    EXPECT_EQ(win->H, 560);
    EXPECT_EQ(win->Title, "Monitor");
    EXPECT_TRUE(win->Animated);
    EXPECT_TRUE(win->Buffered);
    EXPECT_TRUE(win->Draw && win->OnKey);
    // The window relies on Animated for its redraws and leaves the other hooks empty.
    EXPECT_FALSE(win->NeedsRedraw || win->OnClick || win->OnClose || win->OnScroll);

    // The content area is 2 pixels narrower and 27 shorter than the window, which gives kW × kH.
    Drawn d(win->W - 2, win->H - 27);
    win->Draw(d.screen.canvas);
    // The expected footer is built from a second snapshot, so its figures must not have changed
    // since the draw.
    const wm::DebugInfo info = w->DebugSnapshot();
    EXPECT_TRUE(Shows(d.fb(), 10, 56, "HDMI-A-1", deskenv::ColMuted));
    EXPECT_TRUE(Shows(d.fb(), 10, 122, "kbd · event3 · keyboard", deskenv::ColMuted));
    EXPECT_TRUE(Shows(d.fb(), 12, kH - 24,
                      base::Sprintf("Draw Calls: %d   Damage: %.0f%%   Framebuffer: %.1f MB   "
                                    "Backend: drm   Tearing: —",
                                    info.DrawCalls, info.DamagePct, info.FramebufferKB / 1024.0),
                      deskenv::ColMuted));

    // The window does not keep the window manager alive; once it is gone the snapshot is
    // empty.
    w.reset();
    // The same callback now finds its weak pointer expired and has to draw the empty state.
    win->Draw(d.screen.canvas);
    EXPECT_TRUE(Shows(d.fb(), 10, 67, "0 x 0 · — Hz", deskenv::ColMuted));
    // The recorded display outlives this test, so it is cleared for those that follow.
    SetDisplay({}, "");
}

}  // namespace
}  // namespace zelko::sysmon::internal
