#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "desktop/wm/core_testing.h"
#include "desktop/wm/wm.h"

namespace zelko::wm {
namespace {

using namespace coretest;
using std::chrono::milliseconds;

// What a window's callbacks saw, in order.
using Log = std::shared_ptr<std::vector<std::string>>;

Log Record(Window& w) {
    auto log = std::make_shared<std::vector<std::string>>();
    w.OnKey = [log](const input::Event& e) {
        log->push_back("key " + std::to_string(e.Code) + " " + std::to_string(e.Value));
    };
    w.OnClick = [log](int x, int y) {
        log->push_back("click " + std::to_string(x) + " " + std::to_string(y));
    };
    w.OnRightClick = [log](int x, int y) {
        log->push_back("right " + std::to_string(x) + " " + std::to_string(y));
    };
    w.OnScroll = [log](int n) { log->push_back("scroll " + std::to_string(n)); };
    w.OnClose = [log] { log->push_back("close"); };
    w.OnRefresh = [log] { log->push_back("refresh"); };
    w.OnFind = [log] { log->push_back("find"); };
    w.OnViewSource = [log] { log->push_back("source"); };
    return log;
}

using Lines = std::vector<std::string>;

class Core : public WMTest {
  protected:
    // Two overlapping windows: a at the back, b on top and focused. (120, 250) is only a's
    // content, (300, 200) is b's over both.
    void TwoWindows() {
        a_ = NewWin(100, 100, 300, 200, "a");
        b_ = NewWin(250, 150, 300, 200, "b");
        aLog_ = Record(*a_);
        bLog_ = Record(*b_);
        Show(a_);
        Show(b_);
    }
    std::vector<std::string> Stack() {
        base::MutexLock lock(wm_->mu);
        std::vector<std::string> titles;
        for (const auto& w : wm_->wins) titles.push_back(w->Title);
        return titles;
    }
    // Run over a queue holding these events, closed after them; absolute maxima 0.
    void RunQueue(const std::vector<input::Event>& queued) {
        base::Chan<input::Event> events(queued.size() + 1);
        for (const auto& e : queued) ASSERT_TRUE(events.TrySend(e));
        events.Close();
        FinishesWithin(
            std::chrono::seconds(20),
            [&] {
                wm_->Run(events, {0, 0});
            },
            "Run");
    }
    // Every window off the stack and out of the minimised list, for the next round.
    void ClearDesk() {
        base::MutexLock lock(wm_->mu);
        wm_->wins.clear();
        wm_->minimized.clear();
        wm_->focus = -1;
    }
    int Focus() {
        base::MutexLock lock(wm_->mu);
        return wm_->focus;
    }

    WinPtr a_, b_;
    Log aLog_, bLog_;
};

TEST_F(Core, EscClosesTheOverlayBeforeTheFocusedWindow) {
    TwoWindows();
    {
        base::MutexLock lock(wm_->mu);
        wm_->searchOpen = true;
    }
    TakeWakes();
    Feed({Key(kEsc, 1)});
    EXPECT_EQ(Stack(), (Lines{"a", "b"}));
    EXPECT_EQ(*bLog_, Lines{});  // not even as a key
    EXPECT_GE(TakeWakes(), 1u);

    // The overlay's own closing is the search code's; with it closed the next Esc takes the
    // focused window, and its release reaches the new one.
    {
        base::MutexLock lock(wm_->mu);
        wm_->searchOpen = false;
    }
    Feed({Key(kEsc, 1), Key(kEsc, 0)});
    EXPECT_EQ(Stack(), (Lines{"a"}));
    EXPECT_EQ(*bLog_, (Lines{"close"}));
    EXPECT_EQ(*aLog_, (Lines{"key 1 0"}));
    EXPECT_EQ(Focus(), 0);
}

// A window whose bar is open takes Esc itself, to close the bar; with the bar closed, or for
// a window that never asks for Esc, the press closes the window. The search overlay goes
// before both. Each case presses Esc twice.
TEST_F(Core, EscReachesAWindowOnlyWhileItWantsIt) {
    const struct {
        const char* name;
        bool asks;  // the window has WantsEscape
        bool keys;  // the window has OnKey
        bool search;
        Lines log;  // b's
        Lines stack;
    } cases[] = {
        {"a bar open", true, true, false, Lines{"key 1 1", "close"}, Lines{"a"}},
        {"the overlay first", true, true, true, Lines{"key 1 1"}, Lines{"a", "b"}},
        {"no Escape action", false, true, false, Lines{"close"}, Lines{}},
        {"asks but has no OnKey", true, false, false, Lines{"close"}, Lines{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClearDesk();
        TwoWindows();
        bool barOpen = true;
        if (c.asks) b_->WantsEscape = [&barOpen] { return barOpen; };
        if (c.keys) {
            b_->OnKey = [&barOpen, log = bLog_](const input::Event& e) {
                log->push_back("key " + std::to_string(e.Code) + " " + std::to_string(e.Value));
                if (e.Code == kEsc && e.Value == 1) barOpen = false;
            };
        } else {
            b_->OnKey = nullptr;
        }
        {
            base::MutexLock lock(wm_->mu);
            wm_->searchOpen = c.search;
        }
        TakeWakes();
        Feed({Key(kEsc, 1)});
        EXPECT_GE(TakeWakes(), 1u);
        Feed({Key(kEsc, 1)});
        EXPECT_EQ(*bLog_, c.log);
        EXPECT_EQ(Stack(), c.stack);
        base::MutexLock lock(wm_->mu);
        EXPECT_FALSE(wm_->searchOpen);
    }
}

// Ctrl+R is the window manager's also while the search overlay is open: the query never gets
// the "r", and a window without a reload of its own still gets the press as a key.
TEST_F(Core, CtrlRWithTheSearchOpenPassesOverTheOverlay) {
    for (const bool reload : {true, false}) {
        SCOPED_TRACE(reload ? "window reloads" : "window has no reload");
        ClearDesk();
        TwoWindows();
        if (!reload) b_->OnRefresh = nullptr;
        {
            base::MutexLock lock(wm_->mu);
            wm_->searchOpen = true;
            wm_->searchQuery = "te";
        }
        Feed({Key(kLeftCtrl, 1), Key(kR, 1), Key(kR, 0), Key(kLeftCtrl, 0)});
        base::MutexLock lock(wm_->mu);
        EXPECT_TRUE(wm_->searchOpen);
        EXPECT_EQ(wm_->searchQuery, "te");
        EXPECT_EQ(*bLog_, reload ? Lines{"refresh"} : Lines{"key 19 1"});
    }
}

TEST_F(Core, EscWithNothingOpenStillWakes) {
    TakeWakes();
    wm_->clearDirty();
    Feed({Key(kEsc, 1)});
    EXPECT_EQ(TakeWakes(), 1u);
    EXPECT_EQ(wm_->peekDirty(), 0u);
    EXPECT_EQ(Focus(), -1);
}

TEST_F(Core, ModifierChordsConsumeThePressOnly) {
    // The press of a chord is the window manager's; the repeat and the release of the key
    // and every event of the modifier itself reach the window.
    const struct {
        const char* name;
        uint16_t mod;  // 0: none
        uint16_t key;
        bool withCopy;
        const char* answer;     // what the press does; null: it reaches OnKey
        bool noReload = false;  // the window has no OnRefresh
    } cases[] = {
        {"ctrl+c copies", kLeftCtrl, kC, true, "copy"},
        {"ctrl+c without OnCopy", kLeftCtrl, kC, false, ""},
        {"super+r refreshes", kLeftMeta, kR, false, "refresh"},
        {"ctrl+r refreshes", kRightCtrl, kR, false, "refresh"},
        // A window that cannot reload gets the press as a key, the scene still refreshed.
        {"ctrl+r reaches a window without a reload", kLeftCtrl, kR, false, nullptr, true},
        {"super+f finds", kRightMeta, kF, false, "find"},
        {"ctrl+u views the source", kLeftCtrl, kU, false, "source"},
        {"c alone is typed", 0, kC, true, nullptr},
    };
    for (const auto& c : cases) {
        auto fb =
            std::shared_ptr<framebuffer::FB>(framebuffer::FB::NewOffscreen(kScreenW, kScreenH));
        auto wm = WM::New(fb);
        auto w = NewWin(10, 30, 200, 100);
        auto log = Record(*w);
        if (c.noReload) w->OnRefresh = nullptr;
        if (c.withCopy) {
            w->OnCopy = [log] {
                log->push_back("copy");
                return std::string("sel");
            };
        }
        std::vector<std::string> copied;
        wm->SetClipboardFuncs([&](const std::string& s) { copied.push_back(s); }, nullptr);
        wm->Add(w);
        if (c.mod != 0) wm->dispatchInput(Key(c.mod, 1));
        for (int v : {1, 2, 0}) wm->dispatchInput(Key(c.key, v));
        if (c.mod != 0) wm->dispatchInput(Key(c.mod, 0));

        const auto key = [](uint16_t code, int v) {
            return "key " + std::to_string(code) + " " + std::to_string(v);
        };
        Lines want;
        if (c.mod != 0) want.push_back(key(c.mod, 1));
        if (c.answer == nullptr) want.push_back(key(c.key, 1));
        if (c.answer != nullptr && *c.answer != 0) want.push_back(c.answer);
        want.push_back(key(c.key, 2));
        want.push_back(key(c.key, 0));
        if (c.mod != 0) want.push_back(key(c.mod, 0));
        EXPECT_EQ(*log, want) << c.name;
        EXPECT_EQ(copied, c.withCopy && c.mod != 0 ? Lines{"sel"} : Lines{}) << c.name;
    }
}

TEST_F(Core, ClipboardIsUsedWithoutTheLock) {
    auto w = NewWin(10, 30, 200, 100, "w");
    auto log = Record(*w);
    w->OnCopy = [] { return std::string("copied"); };
    w->OnPaste = [log](const std::string& s) { log->push_back("paste " + s); };
    Show(w);

    LockProbe probe;
    std::vector<std::string> board;
    std::string next = "pasted";
    bool closeWhileReading = false;
    int unlockedCalls = 0;
    wm_->SetClipboardFuncs(
        [&](const std::string& s) {
            unlockedCalls += probe.Free(wm_->mu);
            board.push_back(s);
        },
        [&] {
            unlockedCalls += probe.Free(wm_->mu);
            if (closeWhileReading) {
                base::MutexLock lock(wm_->mu);
                wm_->closeAt(0);
            }
            return next;
        });
    const auto chord = [&](uint16_t key) {
        Feed({Key(kLeftCtrl, 1), Key(key, 1), Key(key, 0), Key(kLeftCtrl, 0)});
    };

    chord(kC);
    chord(kV);
    EXPECT_EQ(board, Lines{"copied"});
    EXPECT_EQ(unlockedCalls, 2);
    EXPECT_EQ(*log, (Lines{"key 29 1", "key 46 0", "key 29 0", "key 29 1", "paste pasted",
                           "key 47 0", "key 29 0"}));

    // An empty clipboard pastes nothing; the press is still consumed.
    log->clear();
    next.clear();
    chord(kV);
    EXPECT_EQ(*log, (Lines{"key 29 1", "key 47 0", "key 29 0"}));

    // The window closed while the clipboard was read gets no paste.
    log->clear();
    next = "late";
    closeWhileReading = true;
    chord(kV);
    EXPECT_EQ(*log, (Lines{"key 29 1", "close"}));
    EXPECT_EQ(Stack(), Lines{});
}

TEST_F(Core, WheelScrollsTheWindowUnderThePointer) {
    const struct {
        const char* name;
        int x, y, wheel;
        Lines a, b;
    } cases[] = {
        {"background window", 120, 250, 1, {"scroll -3"}, {}},
        {"top window", 300, 200, -2, {}, {"scroll 6"}},
        {"desktop", 700, 50, 1, {}, {}},
    };
    for (const auto& c : cases) {
        TwoWindows();
        MoveTo(c.x, c.y);
        Feed({Rel(8, c.wheel), Syn()});
        EXPECT_EQ(*aLog_, c.a) << c.name;
        EXPECT_EQ(*bLog_, c.b) << c.name;
        EXPECT_EQ(Stack(), (Lines{"a", "b"})) << c.name;
        EXPECT_EQ(Focus(), 1) << c.name;
        ClearDesk();
    }
}

TEST_F(Core, PressesOnWindows) {
    const struct {
        const char* name;
        uint16_t button;
        int x, y;
        Lines stack;
        int focus;
        Lines a;
    } cases[] = {
        {"left on content raises and clicks", kLeft, 120, 250, {"b", "a"}, 1, {"click 19 124"}},
        {"touch works as the left button", kTouch, 120, 250, {"b", "a"}, 1, {"click 19 124"}},
        {"close button closes without raising", kLeft, 108, 110, {"b"}, 0, {"close"}},
        {"minimise button", kLeft, 130, 110, {"b"}, 0, {}},
        {"right on the title text closes", kRight, 200, 110, {"b"}, 0, {"close"}},
        {"right on the close button closes", kRight, 110, 120, {"b"}, 0, {"close"}},
        {"right on content", kRight, 120, 250, {"a", "b"}, 1, {"right 19 124"}},
        {"left on the desktop drops the focus", kLeft, 700, 50, {"a", "b"}, -1, {}},
        {"right on the desktop opens the desktop menu", kRight, 700, 50, {"a", "b", "Menu"}, 2, {}},
    };
    for (const auto& c : cases) {
        TwoWindows();
        PressAt(c.x, c.y, c.button);
        EXPECT_EQ(Stack(), c.stack) << c.name;
        EXPECT_EQ(Focus(), c.focus) << c.name;
        EXPECT_EQ(*aLog_, c.a) << c.name;
        EXPECT_EQ(*bLog_, Lines{}) << c.name;
        ClearDesk();
    }
}

TEST_F(Core, SecondTitlePressWithin400msZoomsTheSameIndex) {
    TwoWindows();
    const auto zoomed = [&] {
        base::MutexLock lock(wm_->mu);
        return a_->maximized;
    };
    // a at the back: the press raises it, so the next press finds it at another index and
    // drags instead; only the third, at the same index, zooms.
    PressAt(200, 110);
    EXPECT_EQ(Stack(), (Lines{"b", "a"}));
    Advance(milliseconds(100));
    PressAt(200, 110);
    EXPECT_FALSE(zoomed());
    Advance(milliseconds(399));
    PressAt(200, 110);
    EXPECT_TRUE(zoomed());
    // The zooming press is forgotten: a press right after on the zoomed title drags.
    Advance(milliseconds(10));
    PressAt(200, 10 + 24);
    EXPECT_TRUE(zoomed());

    // At 400 ms the presses are two.
    ClearDesk();
    auto c = NewWin(100, 300, 300, 200, "c");
    Show(c);
    PressAt(200, 310);
    Advance(milliseconds(400));
    PressAt(200, 310);
    base::MutexLock lock(wm_->mu);
    EXPECT_FALSE(c->maximized);
    EXPECT_FALSE(wm_->dragging);  // each release ended its drag
}

TEST_F(Core, ZoomWithoutDockFillsBelowTheMenuBarAndRestores) {
    TwoWindows();
    base::MutexLock lock(wm_->mu);
    wm_->toggleZoom(0);
    EXPECT_EQ(a_->whole(), (Rect{0, 24, kScreenW, kScreenH}));
    EXPECT_TRUE(a_->maximized);
    EXPECT_EQ(wm_->wins.back(), a_);
    EXPECT_EQ(wm_->focus, 1);
    wm_->toggleZoom(1);
    EXPECT_EQ(a_->whole(), (Rect{100, 100, 400, 300}));
    EXPECT_FALSE(a_->maximized);
}

TEST_F(Core, DraggedWindowFollowsThePointerBackAfterALimit) {
    TwoWindows();
    // Grab b's title 10 below its top and move the pointer above the screen.
    MoveTo(400, 160);
    Feed({Key(kLeft, 1), Syn()});
    Feed({Rel(0, -30), Rel(1, -300), Syn()});
    int yAtLimit = 0;
    {
        base::MutexLock lock(wm_->mu);
        EXPECT_TRUE(wm_->dragging);
        EXPECT_EQ(wm_->cy, 0);
        EXPECT_EQ(b_->X, 220);
        yAtLimit = b_->Y;  // the pointer's place less the grab, or where clamping stopped it
    }
    Feed({Rel(1, 5), Syn()});
    {
        base::MutexLock lock(wm_->mu);
        EXPECT_EQ(b_->Y, yAtLimit + 5);
    }
    Feed({Key(kLeft, 0), Syn(), Rel(1, 50), Syn()});
    base::MutexLock lock(wm_->mu);
    EXPECT_FALSE(wm_->dragging);
    EXPECT_TRUE(wm_->postDragRepair);
    EXPECT_EQ(b_->Y, yAtLimit + 5);
}

TEST_F(Core, ClosingOrMinimisingTheDraggedWindowEndsTheDrag) {
    for (const bool minimise : {false, true}) {
        TwoWindows();
        Advance(std::chrono::seconds(1));  // no double press with the round before
        MoveTo(400, 160);                  // b's title
        Feed({Key(kLeft, 1), Syn()});
        {
            base::MutexLock lock(wm_->mu);
            ASSERT_TRUE(wm_->dragging);
            if (minimise) {
                wm_->minimizeAt(1);
            } else {
                wm_->closeAt(1);
            }
            EXPECT_FALSE(wm_->dragging);
        }
        // The pointer moving on must not carry the window that got the focus.
        Feed({Rel(0, 40), Syn()});
        {
            base::MutexLock lock(wm_->mu);
            EXPECT_EQ(a_->whole(), (Rect{100, 100, 400, 300})) << minimise;
        }
        ClearDesk();
        Feed({Key(kLeft, 0), Syn()});
    }
}

TEST_F(Core, AbsolutePointerScalesToTheScreen) {
    const struct {
        int maxX, maxY;
        int32_t x, y;
        int wantX, wantY;
    } cases[] = {
        {0, 0, 32767, 32767, kScreenW - 1, kScreenH - 1},  // no range: 0..32767
        {0, -1, 16384, 16384, 399, 299},
        {1000, 2000, 500, 1000, 399, 299},
        {1000, 1000, 5000, -7, kScreenW - 1, 0},        // clamped
        {100, 100, 2'000'000'000, 0, kScreenW - 1, 0},  // no overflow on the way
    };
    for (const auto& c : cases) {
        {
            base::MutexLock lock(wm_->mu);
            wm_->absMaxX = c.maxX;
            wm_->absMaxY = c.maxY;
        }
        Feed({Abs(0, c.x), Abs(1, c.y), Syn()});
        base::MutexLock lock(wm_->mu);
        EXPECT_EQ(wm_->cx, c.wantX) << c.maxX << " " << c.x;
        EXPECT_EQ(wm_->cy, c.wantY) << c.maxY << " " << c.y;
    }
}

TEST_F(Core, RelativePointerStaysOnScreen) {
    const struct {
        int x, y, dx, dy, wantX, wantY;
    } cases[] = {
        {400, 300, 5, -7, 405, 293},
        {3, 3, -10, -10, 0, 0},
        {790, 590, 50, 50, kScreenW - 1, kScreenH - 1},
        {0, 0, 2'000'000'000, 2'000'000'000, kScreenW - 1, kScreenH - 1},
    };
    for (const auto& c : cases) {
        MoveTo(c.x, c.y);
        Feed({Rel(0, c.dx), Rel(1, c.dy), Syn()});
        base::MutexLock lock(wm_->mu);
        EXPECT_EQ(std::pair(wm_->cx, wm_->cy), std::pair(c.wantX, c.wantY)) << c.x << "," << c.y;
    }
}

TEST_F(Core, SyncTellsTheCompositorWhetherThePointerMoved) {
    const struct {
        const char* name;
        std::vector<input::Event> events;
        bool moved;
    } cases[] = {
        {"relative motion", {Rel(0, 3)}, true},
        {"motion that comes back", {Rel(0, 3), Rel(0, -3)}, false},
        {"push against the edge", {Rel(0, -5)}, true},  // dx counts, the pointer stays
        {"absolute to a new place", {Abs(0, 32767)}, true},
        {"absolute to the same place", {Abs(1, 32767)}, false},
        {"a key", {Key(kA, 1)}, false},
        {"nothing", {}, false},
    };
    for (const auto& c : cases) {
        {
            base::MutexLock lock(wm_->mu);
            wm_->cx = 0;
            wm_->cy = kScreenH - 1;
            wm_->lastSeenX = wm_->cx;
            wm_->lastSeenY = wm_->cy;
            wm_->pendingPtrSyn = false;
        }
        for (const auto& e : c.events) wm_->dispatchInput(e);
        wm_->dispatchInput(Syn());
        base::MutexLock lock(wm_->mu);
        EXPECT_EQ(wm_->pendingPtrSyn, c.moved) << c.name;
        EXPECT_EQ(std::pair(wm_->lastSeenX, wm_->lastSeenY), std::pair(wm_->cx, wm_->cy)) << c.name;
    }

    // Other dirt, or a drag's repair, wakes the compositor at the sync.
    wm_->clearDirty();
    TakeWakes();
    Feed({Syn()});
    EXPECT_EQ(TakeWakes(), 0u);
    wm_->markDirty(kDirtyCur);
    TakeWakes();
    Feed({Syn()});
    EXPECT_EQ(TakeWakes(), 0u);
    wm_->markDirty(kDirtyWin);
    TakeWakes();
    Feed({Syn()});
    EXPECT_EQ(TakeWakes(), 1u);
    wm_->clearDirty();
    {
        base::MutexLock lock(wm_->mu);
        wm_->postDragRepair = true;
    }
    Feed({Syn()});
    EXPECT_EQ(TakeWakes(), 1u);
}

TEST_F(Core, KeysReachOnlyTheFocusedWindow) {
    // With an application on the home screen, a letter typed on the desktop opens the search.
    wm_->AddApp(App{"Editor", "", nullptr});
    enum class Then { StaysFocused, DesktopPressed, Minimised, Closed };
    const struct {
        Then then;
        Lines a;
    } cases[] = {
        {Then::StaysFocused, {"key 30 1", "key 30 2", "key 30 0"}},
        {Then::DesktopPressed, {}},
        {Then::Minimised, {}},  // a kept, off the stack
        {Then::Closed, {"close"}},
    };
    for (const auto& c : cases) {
        const int n = static_cast<int>(c.then);
        a_ = NewWin(100, 100, 300, 200, "a");
        aLog_ = Record(*a_);
        Show(a_);
        if (c.then == Then::DesktopPressed) PressAt(700, 50);
        {
            base::MutexLock lock(wm_->mu);
            if (c.then == Then::Minimised) wm_->minimizeAt(0);
            if (c.then == Then::Closed) wm_->closeAt(0);
            EXPECT_EQ(wm_->focus, c.then == Then::StaysFocused ? 0 : -1) << n;
        }
        wm_->clearDirty();
        Feed({Key(kA, 1)});
        {
            base::MutexLock lock(wm_->mu);
            EXPECT_EQ(wm_->searchOpen, c.then != Then::StaysFocused) << n;
            EXPECT_EQ(wm_->searchQuery, c.then != Then::StaysFocused ? "a" : "") << n;
            wm_->searchOpen = false;
            wm_->searchQuery.clear();
        }
        if (c.then != Then::StaysFocused) {
            EXPECT_EQ(*aLog_, c.a) << n;
            ClearDesk();
            continue;
        }
        // A window that the compositor draws is repainted after a press or a repeat only.
        EXPECT_EQ(wm_->peekDirty(), kDirtyWin | kDirtyCur);
        wm_->clearDirty();
        Feed({Key(kA, 2)});
        EXPECT_EQ(wm_->peekDirty(), kDirtyWin | kDirtyCur);
        wm_->clearDirty();
        Feed({Key(kA, 0)});
        EXPECT_EQ(wm_->peekDirty(), 0u);
        EXPECT_EQ(*aLog_, c.a);
        ClearDesk();
    }
}

TEST_F(Core, CloseCallsOnCloseOnceAndFocusesTheNewTop) {
    TwoWindows();
    int closes = 0;
    // An OnClose that closes its window again, as a window reacting to its own closing may.
    b_->OnClose = [&, self = b_.get()] {
        closes++;
        CloseFromCallback(*wm_, self);
    };
    base::MutexLock lock(wm_->mu);
    wm_->closeAt(5);
    wm_->closeAt(-1);
    EXPECT_EQ(wm_->wins.size(), 2u);
    wm_->clearDirty();
    wm_->closeAt(1);
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(wm_->wins, std::vector<WinPtr>{a_});
    EXPECT_EQ(wm_->focus, 0);
    EXPECT_EQ(wm_->peekDirty(), kDirtyIcons | kDirtyWin | kDirtyBar | kDirtyCur);
    wm_->closeAt(1);  // gone: nothing
    EXPECT_EQ(closes, 1);

    wm_->minimizeAt(0);
    EXPECT_EQ(wm_->minimized, std::vector<WinPtr>{a_});
    EXPECT_EQ(*aLog_, Lines{});  // minimising does not close
    EXPECT_EQ(wm_->focus, -1);
}

TEST_F(Core, MenuLikeWindowClosesItselfFromItsClick) {
    // A window whose click closes it (as a menu does) is held until the click returns.
    auto menu = NewWin(300, 300, 150, 80, "menu");
    bool ran = false;
    menu->OnClick = [&, self = menu.get()](int, int) {
        CloseFromCallback(*wm_, self);
        ran = true;
    };
    Show(menu);
    menu.reset();  // the stack holds the only reference
    FinishesWithin(
        std::chrono::seconds(20), [&] { PressAt(350, 350); }, "self-closing click");
    EXPECT_TRUE(ran);
    EXPECT_EQ(Stack(), Lines{});
}

TEST_F(Core, RaiseMovesOneWindowToTheTop) {
    for (const char* t : {"a", "b", "c"}) Show(NewWin(0, 30, 100, 100, t));
    base::MutexLock lock(wm_->mu);
    wm_->clearDirty();
    wm_->raise(2);  // already on top and focused
    EXPECT_EQ(wm_->peekDirty(), 0u);
    wm_->raise(0);
    wm_->raise(7);
    EXPECT_EQ(wm_->peekDirty(), kDirtyWin | kDirtyBar);
    std::vector<std::string> titles;
    for (const auto& w : wm_->wins) titles.push_back(w->Title);
    EXPECT_EQ(titles, (Lines{"b", "c", "a"}));
    EXPECT_EQ(wm_->focus, 2);
    wm_->focus = -1;
    wm_->raise(2);  // on top but not focused
    EXPECT_EQ(wm_->focus, 2);
}

TEST_F(Core, RunRoutesTheQueueUntilItCloses) {
    auto w = NewWin(10, 30, 200, 100);
    auto log = Record(*w);
    Show(w);
    RunQueue({Abs(0, 32767), Key(kA, 1), Syn()});
    EXPECT_EQ(*log, Lines{"key 30 1"});
    base::MutexLock lock(wm_->mu);
    EXPECT_EQ(wm_->cx, kScreenW - 1);  // maxima 0: the range 0..32767
    EXPECT_EQ(wm_->lastSeenX, kScreenW - 1);
    EXPECT_EQ(wm_->clock, wm_->clockText());  // the wall clock stands still
    EXPECT_EQ(wm_->clock.size(), 8u);
}

TEST_F(Core, RunWelcomesTheUser) {
    const struct {
        const char* user;
        const char* body;
    } cases[] = {
        {"", "Desktop ready — welcome, quendal"},
        {"Ana", "Desktop ready — welcome, Ana"},
    };
    for (const auto& c : cases) {
        wm_->SetUsername(c.user);
        RunQueue({});
        base::MutexLock lock(wm_->mu);
        ASSERT_FALSE(wm_->notifs.empty());
        const notification& n = wm_->notifs.back();
        EXPECT_EQ(n.level, 0);
        EXPECT_EQ(n.title, "Zelko");
        EXPECT_EQ(n.body, c.body);
        EXPECT_EQ(n.app, "");
    }
}

}  // namespace
}  // namespace zelko::wm
