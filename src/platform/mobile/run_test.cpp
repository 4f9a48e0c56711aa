#include <linux/input-event-codes.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "base/sync.h"
#include "base/time.h"
#include "graphics/framebuffer/framebuffer.h"
#include "platform/localtime/localtime.h"
#include "platform/mobile/internal/shell.h"
#include "platform/mobile/mobile.h"

namespace zelko::mobile::internal {
namespace {

constexpr int kW = 480, kH = 800;

draw::Color fbAt(const framebuffer::FB& fb, int x, int y) {
    uint32_t c = 0;
    std::memcpy(&c, fb.BufBytes().data() + static_cast<size_t>(y) * fb.Stride() + 4 * x, 4);
    return {static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c),
            255};
}

// Whether the FB shows exactly what render draws for st.
void expectShows(const framebuffer::FB& fb, const State& st, const Env& env) {
    draw::Surface s(fb.W(), fb.H());
    render(s, st, fb.W(), fb.H(), env);
    for (int y = 0; y < fb.H(); ++y) {
        for (int x = 0; x < fb.W(); ++x) {
            ASSERT_EQ(fbAt(fb, x, y), s.At(x, y)) << x << "," << y;
        }
    }
}

// The machine's places pointed nowhere, the time fixed, and every frame counted (a frame reads
// the time once).
struct Counted {
    Counted() {
        env.PowerSupply = "/nonexistent-mobile-power";
        env.StorageRoot = "/nonexistent-mobile-root";
        env.Tick = std::chrono::hours(1);
        env.Now = [this] {
            frames.fetch_add(1);
            return at;
        };
    }
    Env env;
    base::Time at = base::Date(2026, 3, 2, 9, 5, 0, 0, localtime::Location());
    std::atomic<int> frames{0};
};

// Events of a tap at (x, y) on a pointer whose absolute range is the screen's.
void tap(std::vector<input::Event>& out, int x, int y) {
    out.push_back({input::kEvAbs, ABS_X, x});
    out.push_back({input::kEvAbs, ABS_Y, y});
    out.push_back({input::kEvSyn, 0, 0});
    out.push_back({input::kEvKey, BTN_TOUCH, 1});
    out.push_back({input::kEvKey, BTN_TOUCH, 0});
}

void feed(base::Chan<input::Event>& ch, const std::vector<input::Event>& events) {
    for (const input::Event& e : events) ASSERT_TRUE(ch.TrySend(e));
}

constexpr std::pair<int, int> kScreenRange{kW - 1, kH - 1};

TEST(Run, UnlockOpenSettingsChooseAnAccentAndQuit) {
    auto fb = framebuffer::FB::NewOffscreen(kW, kH);
    Counted c;
    std::vector<input::Event> events;
    tap(events, 240, 400);             // unlock
    tap(events, 156 + 29, 204 + 179);  // Settings: the tenth tile, third row, second column
    tap(events, 63 * 2 + 30, 340);     // amber
    events.push_back({input::kEvKey, KEY_ESC, 1});
    tap(events, 30, 60);  // after Esc: never read
    base::Chan<input::Event> ch(64);
    feed(ch, events);

    internal::Run(*fb, ch, kScreenRange, "an", c.env);

    // The first frame, then one after each tap.
    EXPECT_EQ(c.frames.load(), 4);
    State want;
    want.screen = Screen::Settings;
    want.accent = 2;
    want.user = "an";
    want.taps = 3;
    want.lastTapX = 63 * 2 + 30;
    want.lastTapY = 340;
    expectShows(*fb, want, c.env);
    EXPECT_EQ(fbAt(*fb, 63 * 2 + 14, 342), kText);
    EXPECT_EQ(fbAt(*fb, 14, 342), kBackground);
    EXPECT_TRUE(ch.RecvFor(std::chrono::seconds(0)).ok());
}

TEST(Run, NewsPageAndBackHome) {
    auto fb = framebuffer::FB::NewOffscreen(kW, kH);
    Counted c;
    std::vector<input::Event> events;
    tap(events, 240, 400);
    tap(events, 18 + 111 + 55, kH - 60);  // the dock's Vorun
    tap(events, 20, 60);                  // back
    base::Chan<input::Event> ch(64);
    feed(ch, events);
    ch.Close();

    internal::Run(*fb, ch, kScreenRange, "", c.env);

    State want;
    want.screen = Screen::Home;
    want.taps = 3;
    want.lastTapX = 20;
    want.lastTapY = 60;
    expectShows(*fb, want, c.env);
}

TEST(Run, ClosedQueueEndsOnTheLockScreen) {
    auto fb = framebuffer::FB::NewOffscreen(kW, kH);
    Counted c;
    base::Chan<input::Event> ch(4);
    ch.Close();
    internal::Run(*fb, ch, kScreenRange, "", c.env);
    EXPECT_EQ(c.frames.load(), 1);
    expectShows(*fb, State{}, c.env);
    EXPECT_EQ(fbAt(*fb, kW / 2 - 24, kH - 150), accents()[0].color);
}

TEST(Run, PointerMotionDrawsNoFrame) {
    auto fb = framebuffer::FB::NewOffscreen(kW, kH);
    Counted c;
    std::vector<input::Event> events;
    for (int i = 0; i < 50; ++i) {
        events.push_back({input::kEvRel, REL_X, i % 2 ? 7 : -7});
        events.push_back({input::kEvAbs, ABS_Y, i});
    }
    base::Chan<input::Event> ch(128);
    feed(ch, events);
    ch.Close();
    internal::Run(*fb, ch, kScreenRange, "", c.env);
    EXPECT_EQ(c.frames.load(), 1);
}

TEST(Run, FramesSlowerThanTheTickStillSeeTheQueue) {
    auto fb = framebuffer::FB::NewOffscreen(kW, kH);
    Counted c;
    // Every tick is overdue by the time a frame is done.
    c.env.Tick = std::chrono::nanoseconds(1);
    c.env.Now = [&c] {
        // A loop that only ever ticks is stopped here rather than left to hang the test.
        if (c.frames.fetch_add(1) > 200) throw std::runtime_error("ticks starved the queue");
        return c.at;
    };
    std::vector<input::Event> events;
    tap(events, 240, 400);
    tap(events, 20, 20);
    events.push_back({input::kEvKey, KEY_ESC, 1});
    base::Chan<input::Event> ch(64);
    feed(ch, events);

    EXPECT_NO_THROW(internal::Run(*fb, ch, kScreenRange, "", c.env));
    // At most the first frame, then a tap's frame and a tick's for each event.
    EXPECT_LE(c.frames.load(), 1 + 2 * static_cast<int>(events.size()));
    EXPECT_FALSE(ch.RecvFor(std::chrono::seconds(0)).ok());
}

TEST(Run, AQueueThatIsNeverEmptyStillLetsTheClockTick) {
    auto fb = framebuffer::FB::NewOffscreen(120, 200);
    Counted c;
    c.env.Tick = std::chrono::nanoseconds(1);
    std::vector<input::Event> events;
    for (int i = 0; i < 20; ++i) events.push_back({input::kEvRel, REL_X, 1});
    events.push_back({input::kEvKey, KEY_ESC, 1});
    base::Chan<input::Event> ch(64);
    feed(ch, events);

    internal::Run(*fb, ch, {119, 199}, "", c.env);
    // Motion draws nothing itself: every frame past the first is a tick.
    EXPECT_GE(c.frames.load(), 2);
}

TEST(Run, TicksRedrawTheClock) {
    auto fb = framebuffer::FB::NewOffscreen(kW, kH);
    Counted c;
    c.env.Tick = std::chrono::milliseconds(5);
    // Each frame a minute later than the one before.
    std::atomic<int> minute{0};
    c.env.Now = [&] {
        if (c.frames.fetch_add(1) > 500) throw std::runtime_error("the queue's end went unseen");
        return base::Date(2026, 3, 2, 9, minute.fetch_add(1), 0, 0, localtime::Location());
    };
    base::Chan<input::Event> ch(4);
    auto closer = base::Task::Start("mobile-closer", [&](base::CancelToken& stop) {
        const auto until = base::MonoNow() + std::chrono::seconds(10);
        while (c.frames.load() < 5 && base::MonoNow() < until) {
            if (stop.WaitFor(std::chrono::milliseconds(1))) break;
        }
        ch.Close();
    });
    ASSERT_TRUE(closer.ok());

    EXPECT_NO_THROW(internal::Run(*fb, ch, kScreenRange, "", c.env));
    closer->Join();

    const int frames = c.frames.load();
    ASSERT_GE(frames, 5);
    // The screen shows the last frame's minute.
    Counted last;
    last.at = base::Date(2026, 3, 2, 9, frames - 1, 0, 0, localtime::Location());
    expectShows(*fb, State{}, last.env);
}

}  // namespace
}  // namespace zelko::mobile::internal
