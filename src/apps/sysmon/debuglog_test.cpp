/*
 * Checks the log viewer from parsing a single line up to the finished window. Most tests build a
 * logViewerApp from a scripted read and a clock moved by hand, then look at its fields or at the
 * pixels it draws into an off-screen buffer. Reads run on the reader's own task, so a test that
 * expects a new answer moves the clock past the re-read interval, draws to ask, waits for the
 * reader to go idle and draws again. The readLog tests use a scripted service caller or a freshly
 * booted kernel, and the last test goes through NewLogViewer itself.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "apps/sysmon/internal/debuglog.h"
#include "apps/sysmon/internal/draw_testing.h"
#include "apps/sysmon/sysmon.h"
#include "base/fmt.h"
#include "core/kernel/call_numbers.h"
#include "core/kernel/kernel.h"
#include "core/svc/svchost/ops.h"
#include "desktop/deskenv/deskenv.h"
#include "desktop/ui/ui_testing.h"

namespace zelko::sysmon::internal {
namespace {

using namespace std::chrono_literals;
using testing::CountOf;
using testing::ScriptedCaller;
using testing::Shows;
using ui::testing::KeyEvent;

// The Debug window's content area.
constexpr int kW = 618, kH = 373;

// A clock the test moves by hand, starting well after the epoch (which stands for "never").
struct ManualClock {
    // The count is shared, so the function handed to the app keeps seeing later calls of advance.
    std::shared_ptr<std::atomic<int64_t>> ns =
        std::make_shared<std::atomic<int64_t>>(int64_t{1000} * 1'000'000'000);
    logViewerApp::Clock fn() const {
        return [ns = ns] { return base::MonoTime(std::chrono::nanoseconds(ns->load())); };
    }
    void advance(std::chrono::nanoseconds d) { *ns += d.count(); }
    base::MonoTime now() const { return base::MonoTime(std::chrono::nanoseconds(ns->load())); }
};

// Reads answered in turn from a list; the last one repeats.
struct Script {
    // Shared with the function from fn, so a test can append an answer after the app was built.
    // That is to be done while the reader is idle, as the vector has no lock. At least one answer
    // must be there before the first read, or the index below has nothing to stop at.
    std::shared_ptr<std::vector<logRead>> answers = std::make_shared<std::vector<logRead>>();
    std::shared_ptr<std::atomic<size_t>> next = std::make_shared<std::atomic<size_t>>(0);
    std::function<logRead()> fn() const {
        return [answers = answers, next = next] {
            // The counter goes on past the end and the index is held at the last entry: with one
            // answer, reads 0, 1 and 2 all get entry 0. An answer appended later is then given to
            // the next read.
            const size_t i = std::min(next->fetch_add(1), answers->size() - 1);
            return (*answers)[i];
        };
    }
};

struct Drawn {
    explicit Drawn(int w = kW, int h = kH) : screen(w, h) {}
    // Draws, lets a read the draw asked for arrive, and draws again.
    void settle(logViewerApp& app) {
        // The clock stands still in here, so if the first draw asks for a read, the second does
        // not ask again and just absorbs the answer. Without the wait between them, the second
        // draw could come before the answer.
        app.draw(screen.canvas);
        ASSERT_TRUE(app.reader.WaitIdle(5s));
        app.draw(screen.canvas);
    }
    const framebuffer::FB& fb() const { return *screen.fb; }
    ui::testing::Screen screen;
};

// Two digits keep each line three characters wide, "l00", "l01" and so on, and the final newline
// must not count as a line.
std::string numbered(int n) {
    std::string out;
    for (int i = 0; i < n; i++) out += base::Sprintf("l%02d\n", i);
    return out;
}

TEST(ParseLogRow, SplitsKernelEntriesIntoColumns) {
    struct Case {
        const char* line;
        logRow want;
    };
    // The columns are cut by blanks alone, so the ring's own note has "dropped=12" land in the
    // level column. Double blanks inside a message survive, since blanks are dropped only around
    // the words before it.
    const Case cases[] = {
        {"[   1.234] INFO  ui           launched Files", {"1.234", "INFO", "ui", "launched Files"}},
        {"[  12.500] WARN  netstack     link down  eth0",
         {"12.500", "WARN", "netstack", "link down  eth0"}},
        {"[  NOTE  ] dropped=12 oldest entries (ring buffer)",
         {"NOTE", "dropped=12", "oldest", "entries (ring buffer)"}},
        {"[error reading kernel log: bad handle]",
         {"error reading kernel log: bad handle", "", "", ""}},
        {"[   2.000] WARN", {"2.000", "", "", "WARN"}},
        {"[   2.000] X y", {"2.000", "X", "", "y"}},
        {"plain text", {"", "", "", "plain text"}},
        {"[never closed", {"", "", "", "[never closed"}},
        {" [   1.000] INFO  ui  late", {"", "", "", " [   1.000] INFO  ui  late"}},
        {"", {"", "", "", ""}},
    };
    for (const Case& c : cases) EXPECT_EQ(parseLogRow(c.line), c.want) << c.line;
}

TEST(LogViewer, SetLinesSplitsAndNotesChanges) {
    ManualClock clock;
    Script script;
    script.answers->push_back({true, "a\nb\n"});
    logViewerApp app(script.fn(), clock.fn());
    ASSERT_EQ(app.lines, (std::vector<std::string>{"a", "b"}));
    const base::MonoTime opened = clock.now();
    // Going from no lines to two counts as a change, so the opening read sets the time.
    EXPECT_EQ(app.lastChange, opened);

    struct Step {
        const char* text;
        std::vector<std::string> lines;
        bool changed;
    };
    // The steps run in order on one app, so each changed flag is relative to the lines the step
    // before it left behind.
    const Step steps[] = {
        {"a\nb", {"a", "b"}, false},
        {"a\nc\n\n\n", {"a", "c"}, true},
        {"z\nc", {"z", "c"}, false},  // same count, same last line
        {"c", {"c"}, true},
        {"", {""}, true},  // one empty line: the same count, another last line
        {"\n\n", {""}, false},
    };
    for (const Step& s : steps) {
        // Moving the clock before each step makes a newly noted change differ from the old time;
        // otherwise both outcomes would look alike.
        clock.advance(1s);
        const base::MonoTime before = app.lastChange;
        app.setLines(s.text);
        EXPECT_EQ(app.lines, s.lines) << s.text;
        EXPECT_EQ(app.lastChange, s.changed ? clock.now() : before) << s.text;
    }
}

TEST(LogViewer, SetLinesCutsTheScrollToTheLineCount) {
    ManualClock clock;
    Script script;
    script.answers->push_back({true, numbered(10)});
    logViewerApp app(script.fn(), clock.fn());
    app.scroll = 7;
    app.setLines(numbered(20));
    // A scroll that still fits within the new line count is left alone.
    EXPECT_EQ(app.scroll, 7);
    app.scroll = 50;
    app.setLines(numbered(3));
    EXPECT_EQ(app.scroll, 3);
}

TEST(ReadLog, AsksSvchostOutsideTheInitProcess) {
    struct Case {
        const char* name;
        ScriptedCaller::Answer answer;
        logRead want;
    };
    // The scripted data is JSON: a quoted string is decoded, its \n becoming a real newline, while
    // the bare number 500 is valid JSON but no string and so gets the fixed "malformed response"
    // text.
    const Case cases[] = {
        {"a log",
         [](std::string_view, const svc::Msg& req) {
             return ScriptedCaller::Data(req, R"("[   1.000] INFO  init         up\n")");
         },
         {true, "[   1.000] INFO  init         up\n"}},
        {"refused",
         [](std::string_view, const svc::Msg&) {
             return ScriptedCaller::Refusal("access denied: kernel log");
         },
         {false, "[error reading kernel log: access denied: kernel log]"}},
        {"not delivered",
         [](std::string_view, const svc::Msg&) {
             return ScriptedCaller::Undelivered("svchost: no route");
         },
         {false, "[error reading kernel log: svchost: no route]"}},
        {"not a string",
         [](std::string_view, const svc::Msg& req) { return ScriptedCaller::Data(req, "500"); },
         {false, "[error reading kernel log: malformed response]"}},
    };
    for (const Case& c : cases) {
        ScriptedCaller caller(c.answer);
        // The null kernel pointer is what sends the read to the caller; the handle 0 is not used
        // on that path.
        EXPECT_EQ(readLog(nullptr, 0, &caller), c.want) << c.name;
        const auto calls = caller.Calls();
        // Asserted, not expected, because the lines below index the first call. It also shows that
        // a failed call is not tried again.
        ASSERT_EQ(calls.size(), 1u) << c.name;
        EXPECT_EQ(calls[0].first, "svchost");
        EXPECT_EQ(calls[0].second.Ordinal, svc::ops::svchost::kKlog);
        // The number of entries wanted travels as plain decimal text.
        EXPECT_EQ(calls[0].second.Data.str(), "500");
    }
    EXPECT_EQ(readLog(nullptr, 0, nullptr), (logRead{false, "[no kernel wired — run from pid1]"}));
}

TEST(ReadLog, ReadsTheNewest500EntriesOfTheKernelRing) {
    // Set only around Boot, so that this kernel has a ring of 1000 entries and later tests boot
    // without the setting.
    ASSERT_EQ(setenv("ZELKO_KLOG_MAX_ENTRIES", "1000", 1), 0);
    kernel::BootResult b = kernel::Boot();
    unsetenv("ZELKO_KLOG_MAX_ENTRIES");
    // 1200 entries overflow a ring of 1000, which makes the kernel put its note about dropped
    // entries in front.
    for (int i = 0; i < 1200; i++) {
        kernel::SyscallArgs args;
        args.Str = base::Sprintf("entry %d", i);
        ASSERT_TRUE(b.kernel->Syscall(b.root, kernel::kSysDebugLog, args).Status.IsOK());
    }
    const logRead r = readLog(b.kernel.get(), b.root, nullptr);
    ASSERT_TRUE(r.ok) << r.text;

    ManualClock clock;
    // The read hands back the result already taken, so the app shows exactly that text whatever
    // the kernel logs meanwhile.
    logViewerApp app([r] { return r; }, clock.fn());
    // One note plus the newest 500 entries: entry 700 to entry 1199.
    ASSERT_EQ(app.lines.size(), 501u);
    EXPECT_TRUE(app.lines.front().starts_with("[  NOTE  ] dropped=")) << app.lines.front();
    EXPECT_TRUE(app.lines.back().ends_with(" entry 1199")) << app.lines.back();
    EXPECT_TRUE(app.lines[1].ends_with(" entry 700")) << app.lines[1];
    Drawn d;
    app.draw(d.screen.canvas);
    EXPECT_TRUE(Shows(d.fb(), kW - 8 * 9 - 78, 8, "501 lines", deskenv::ColMuted));

    // A caller handle that names no process fails the call: its status is the only line.
    EXPECT_EQ(readLog(b.kernel.get(), 987654, nullptr),
              (logRead{false, "[error reading kernel log: bad handle]"}));
}

TEST(LogViewer, DrawsEntriesInColumns) {
    ManualClock clock;
    Script script;
    script.answers->push_back({true,
                               "[   1.000] WARN  averyverylongsubsys disk nearly full\n"
                               "[   2.000] ERROR fshost       write failed\n"
                               "[   3.000] DEBUG ui           frame\n"
                               "[   4.000] FEHL  ui           a level of another language\n"
                               "plain line without columns\n"});
    logViewerApp app(script.fn(), clock.fn());
    Drawn d;
    app.draw(d.screen.canvas);
    const auto& fb = d.fb();
    EXPECT_TRUE(Shows(fb, 8, 8, "ZelkoKernel / klog", deskenv::ColText));
    // The text ends in a newline, yet five lines are counted, not six.
    EXPECT_TRUE(Shows(fb, kW - 8 * 7 - 78, 8, "5 lines", deskenv::ColMuted));
    EXPECT_EQ(CountOf(fb, 0, 23, kW, 1, deskenv::ColLine), kW);

    struct Row {
        int i;
        const char *time, *level;
        wm::Color levelColor;
        const char *subsystem, *message;
    };
    const Row rows[] = {
        {0, "1.000", "WARN", deskenv::ColWarn, "averyverylon", "disk nearly full"},
        {1, "2.000", "ERROR", deskenv::ColBad, "fshost", "write failed"},
        {2, "3.000", "DEBUG", deskenv::ColTrace, "ui", "frame"},
        {3, "4.000", "FEHL", deskenv::ColInfo, "ui", "a level of another language"},
    };
    for (const Row& r : rows) {
        const int y = 28 + 11 * r.i;
        EXPECT_TRUE(Shows(fb, 8, y, r.time, deskenv::ColMuted)) << r.i;
        EXPECT_TRUE(Shows(fb, 78, y, r.level, r.levelColor)) << r.i;
        EXPECT_TRUE(Shows(fb, 124, y, r.subsystem, deskenv::ColAccent)) << r.i;
        EXPECT_TRUE(Shows(fb, 226, y, r.message, deskenv::ColText)) << r.i;
    }
    // Twelve characters of 8 pixels end at x 220; the thirteenth cell must hold no accent pixel,
    // though the name is longer.
    EXPECT_EQ(CountOf(fb, 124 + 12 * 8, 28, 8, 8, deskenv::ColAccent), 0)
        << "the subsystem column keeps 12 characters";
    EXPECT_TRUE(Shows(fb, 8, 28 + 44, "plain line without columns", deskenv::ColMuted));
    EXPECT_TRUE(Shows(fb, 8, kH - 12, "arrows scroll - live tail at bottom", deskenv::ColMuted));
    // The strip runs from below the header to the footer: 24 down, 373 - 40 = 333 high.
    EXPECT_EQ(CountOf(fb, kW - 4, 24, 4, kH - 40, deskenv::ColAccent), 0) << "no thumb at the tail";
}

TEST(LogViewer, NarrowWindowDrawsNoMessageColumn) {
    ManualClock clock;
    Script script;
    script.answers->push_back({true, "[   1.000] INFO  ui           hello\n"});
    logViewerApp app(script.fn(), clock.fn());
    // At a width of 230 the message column has room for (230 - 234) / 8 characters, which integer
    // division rounds to 0, so nothing of the message may appear.
    Drawn d(230, 200);
    app.draw(d.screen.canvas);
    EXPECT_TRUE(Shows(d.fb(), 78, 28, "INFO", deskenv::ColInfo));
    // Starts at the first row, since the title in the header uses the same colour.
    EXPECT_EQ(CountOf(d.fb(), 0, 28, 230, 8, deskenv::ColText), 0);
}

TEST(LogViewer, ScrollsBackFromTheTail) {
    ManualClock clock;
    Script script;
    script.answers->push_back({true, numbered(40)});
    logViewerApp app(script.fn(), clock.fn());
    // 373 − 48 = 325 pixels: 29 rows.
    struct Case {
        int scroll;
        int first, last;  // -1: no rows
    };
    // With 40 lines, scroll 5 shows 40 - 5 - 29 = 6 up to 34. Scroll 30 would start below zero, so
    // it starts at 0 and shows just the ten lines up to 9.
    const Case cases[] = {{0, 11, 39}, {5, 6, 34}, {30, 0, 9}, {40, -1, -1}, {55, -1, -1}};
    for (const Case& c : cases) {
        // Set directly, and the clock does not move, so no read comes in that would cut 55 down to
        // the line count.
        app.scroll = c.scroll;
        Drawn d;
        app.draw(d.screen.canvas);
        const auto& fb = d.fb();
        if (c.first < 0) {
            // Stops above the footer, whose hint is drawn in the same muted colour.
            EXPECT_EQ(CountOf(fb, 0, 28, kW - 4, kH - 16 - 28, deskenv::ColMuted), 0) << c.scroll;
        } else {
            EXPECT_TRUE(Shows(fb, 8, 28, base::Sprintf("l%02d", c.first), deskenv::ColMuted));
            EXPECT_TRUE(Shows(fb, 8, 28 + 11 * (c.last - c.first), base::Sprintf("l%02d", c.last),
                              deskenv::ColMuted))
                << c.scroll;
        }
        if (c.scroll == 0) continue;
        EXPECT_TRUE(Shows(fb, 8, kH - 12,
                          base::Sprintf("scrolled %d - Down to return to tail", c.scroll),
                          deskenv::ColMuted));
    }
    // The thumb of scroll 5: 32 high at 24 + ⌊5/40 · 293⌋ = 60.
    app.scroll = 5;
    Drawn d;
    app.draw(d.screen.canvas);
    // All 4 by 32 = 128 pixels are filled; the two checks after it look at the pixel rows just
    // above and just below, which pins both the position and the height.
    EXPECT_EQ(CountOf(d.fb(), kW - 4, 60, 4, 32, deskenv::ColAccent), 128);
    EXPECT_EQ(CountOf(d.fb(), kW - 4, 59, 4, 1, deskenv::ColAccent), 0);
    EXPECT_EQ(CountOf(d.fb(), kW - 4, 92, 4, 1, deskenv::ColAccent), 0);
}

TEST(LogViewer, LiveMarkGoesIdleThreeSecondsAfterTheLastChange) {
    ManualClock clock;
    Script script;
    script.answers->push_back({true, numbered(3)});
    logViewerApp app(script.fn(), clock.fn());
    auto live = [](const framebuffer::FB& fb) {
        // 36 is the full 6 by 6 square, so the mark and its word are both required.
        return CountOf(fb, kW - 52, 10, 6, 6, deskenv::ColGood) == 36 &&
               Shows(fb, kW - 42, 8, "LIVE", deskenv::ColGood);
    };
    auto idle = [](const framebuffer::FB& fb) {
        return CountOf(fb, kW - 52, 10, 6, 6, deskenv::ColLine) == 36 &&
               Shows(fb, kW - 42, 8, "idle", deskenv::ColMuted);
    };
    {
        Drawn d;
        app.draw(d.screen.canvas);
        EXPECT_TRUE(live(d.fb()));
    }
    // Exactly three seconds is already idle, and it is also past the re-read interval. The
    // repeated text must therefore leave the time of the last change as it was.
    clock.advance(3s);  // the same text read again
    {
        Drawn d;
        d.settle(app);
        EXPECT_TRUE(idle(d.fb()));
    }
    // The reads so far have moved the script's counter to 2, so the next read is held at index 1,
    // this new answer. Its fourth line is the change that brings the mark back.
    script.answers->push_back({true, numbered(4)});
    clock.advance(1s);
    {
        Drawn d;
        d.settle(app);
        EXPECT_TRUE(live(d.fb()));
        EXPECT_TRUE(Shows(d.fb(), kW - 8 * 7 - 78, 8, "4 lines", deskenv::ColMuted));
    }
}

TEST(LogViewer, RereadsOnlyAfter610Milliseconds) {
    ManualClock clock;
    auto reads = std::make_shared<std::atomic<int>>(0);
    // The counter is atomic because the read runs on the reader's task while the test looks at it
    // from its own thread.
    logViewerApp app(
        [reads] {
            reads->fetch_add(1);
            return logRead{true, "x"};
        },
        clock.fn());
    EXPECT_EQ(reads->load(), 1) << "the window reads once when it opens";
    Drawn d;
    // Exactly at the limit no read is asked for; one more millisecond brings the second. It stays
    // at two although settle draws twice, because asking restarts the interval.
    clock.advance(610ms);
    d.settle(app);
    EXPECT_EQ(reads->load(), 1);
    clock.advance(1ms);
    d.settle(app);
    EXPECT_EQ(reads->load(), 2);
}

TEST(LogViewer, ErrorLineKeepsScrollAndLastChange) {
    ManualClock clock;
    Script script;
    script.answers->push_back({true, numbered(10)});
    script.answers->push_back({false, "[error reading kernel log: svchost: no route]"});
    logViewerApp app(script.fn(), clock.fn());
    const base::MonoTime changed = app.lastChange;
    app.scroll = 4;
    // Past the re-read interval, so the next draw fetches the second answer, the failure.
    clock.advance(700ms);
    Drawn d;
    d.settle(app);
    EXPECT_EQ(app.lines,
              (std::vector<std::string>{"[error reading kernel log: svchost: no route]"}));
    // The list now holds a single line, but the cut to the line count happens only for a good
    // read, so the user's place survives a passing failure.
    EXPECT_EQ(app.scroll, 4);
    EXPECT_EQ(app.lastChange, changed);
    // Drawn in the time column, as a line in brackets.
    app.scroll = 0;
    d.settle(app);
    EXPECT_TRUE(
        Shows(d.fb(), 8, 28, "error reading kernel log: svchost: no route", deskenv::ColMuted));
    EXPECT_TRUE(Shows(d.fb(), kW - 8 * 7 - 78, 8, "1 lines", deskenv::ColMuted));
}

TEST(LogViewer, KeysScrollOnPressesAndRepeats) {
    struct Case {
        input::Event e;
        int from, want;
    };
    const Case cases[] = {
        {KeyEvent(ui::testing::kUp, 1), 0, 1},
        {KeyEvent(ui::testing::kUp, 2), 0, 1},  // a repeat counts
        {KeyEvent(ui::testing::kUp, 0), 0, 0},  // a release does not
        {input::Event{0, ui::testing::kUp, 1}, 3, 4},
        {KeyEvent(ui::testing::kDown, 1), 2, 1},
        {KeyEvent(ui::testing::kDown, 2), 0, 0},  // at the tail
        {KeyEvent(ui::testing::kLeft, 1), 2, 2},
    };
    for (const Case& c : cases) {
        ManualClock clock;
        logViewerApp app([] { return logRead{true, "x"}; }, clock.fn());
        // The scroll is set after the constructor has taken in its read, and no draw follows, so
        // nothing but the key can change it.
        app.scroll = c.from;
        app.onKey(c.e);
        EXPECT_EQ(app.scroll, c.want) << c.e.Code << "/" << c.e.Value << " from " << c.from;
    }
}

TEST(LogViewer, SlowServiceLeavesTheWindowResponsive) {
    auto caller = std::make_shared<ScriptedCaller>([](std::string_view, const svc::Msg& req) {
        return ScriptedCaller::Data(req, R"("[   1.000] INFO  init         up\n")");
    });
    // Held before the app is built, so that the opening read itself hangs and the constructor has
    // to give up waiting.
    caller->Hold();
    ManualClock clock;
    const auto t0 = std::chrono::steady_clock::now();
    auto app = std::make_shared<logViewerApp>(
        [caller] { return readLog(nullptr, 0, caller.get()); }, clock.fn());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s) << "opening waits a short while only";
    Drawn d;
    // Each second passes the re-read interval, so every draw asks again while the first read still
    // hangs. Neither draw nor onKey may wait for it.
    for (int i = 0; i < 3; i++) {
        clock.advance(1s);
        app->draw(d.screen.canvas);
        app->onKey(KeyEvent(ui::testing::kUp, 1));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
    EXPECT_TRUE(Shows(d.fb(), 8, 28, "…", deskenv::ColMuted));
    EXPECT_TRUE(Shows(d.fb(), kW - 8 * 7 - 78, 8, "0 lines", deskenv::ColMuted));

    caller->Release();
    // Three presses of Up left the scroll at 3. The one-line answer would cut it to 1, which still
    // hides that line, so it is reset first.
    app->scroll = 0;
    // The clock has not moved since the last draw, so this one asks for nothing new and settle
    // waits for the reads already asked for.
    d.settle(*app);
    EXPECT_TRUE(Shows(d.fb(), 226, 28, "up", deskenv::ColText));

    // Closing while a read hangs returns at once; the read ends on the reaper's thread.
    caller->Hold();
    clock.advance(1s);
    // Moving the pointer leaves the window's two callbacks as the app's only owners, so that
    // destroying the window also destroys the app and its reader.
    auto win = newLogViewerWindow(std::move(app));
    // This draw asks for the read that is to hang while the window closes.
    win->Draw(d.screen.canvas);
    const auto t1 = std::chrono::steady_clock::now();
    win.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - t1, 1s);
    caller->Release();
}

TEST(NewLogViewer, ReadsTheKernelOfTheInitProcess) {
    kernel::BootResult b = kernel::Boot();
    kernel::SyscallArgs args;
    args.Str = "hello from the test";
    ASSERT_TRUE(b.kernel->Syscall(b.root, kernel::kSysDebugLog, args).Status.IsOK());
    SetKernel(b.kernel.get(), b.root);
    auto win = NewLogViewer();
    // Cleared as soon as the window exists: it holds its own copy of the pointer and handle, and
    // its later draws must still work.
    SetKernel(nullptr, 0);
    EXPECT_EQ(win->X, 30);
    EXPECT_EQ(win->Y, 30);
    EXPECT_EQ(win->W, 620);
    EXPECT_EQ(win->H, 400);
    EXPECT_EQ(win->Title, "Debug");
    EXPECT_TRUE(win->Animated);
    EXPECT_FALSE(win->Buffered);
    EXPECT_TRUE(win->Draw && win->OnKey);
    EXPECT_FALSE(win->NeedsRedraw || win->OnClick || win->OnClose || win->OnScroll);

    // Boot may log entries of its own, so a second app reads the same ring to learn how many lines
    // there are and thus on which row the test's entry stands.
    logViewerApp probe([&] { return readLog(b.kernel.get(), b.root, nullptr); }, base::MonoNow);
    const int n = static_cast<int>(probe.lines.size());
    ASSERT_GE(n, 1);
    // More than 29 lines would not fit, and the newest would no longer stand on row n - 1.
    ASSERT_LE(n, 29);
    // The content area without the frame: 620 - 2 by 400 - 27, the same 618 by 373 as above.
    Drawn d(win->W - 2, win->H - 27);
    win->Draw(d.screen.canvas);
    EXPECT_TRUE(Shows(d.fb(), 226, 28 + 11 * (n - 1), "hello from the test", deskenv::ColText));

    // With the kernel cleared earlier and no service caller either, readLog has no source left and
    // gives its fixed line, drawn without its brackets in the time column.
    deskenv::SetSvc(nullptr);
    auto unwired = NewLogViewer();
    unwired->Draw(d.screen.canvas);
    EXPECT_TRUE(Shows(d.fb(), 8, 28, "no kernel wired — run from pid1", deskenv::ColMuted));
}

}  // namespace
}  // namespace zelko::sysmon::internal
