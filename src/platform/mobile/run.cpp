// The shell's loop: taps and drags folded from the input queue, the screens they lead to, and
// a frame after every tap and once a second for the clocks.

#include <linux/input-event-codes.h>

#include <algorithm>
#include <cstdint>

#include "base/time.h"
#include "platform/mobile/internal/shell.h"
#include "platform/mobile/mobile.h"

namespace zelko::mobile {

namespace internal {

namespace {

// The back arrow's hit area on the settings and news pages.
bool backHit(int x, int y) {
    return x < 60 && y >= 41 && y < 80;
}

void openApp(State& st, std::string_view id) {
    if (id == "vorun") {
        st.screen = Screen::News;
    } else if (id == "settings") {
        st.screen = Screen::Settings;
    }
}

void tapLock(State& st) {
    st.screen = Screen::Home;
}

void tapHome(State& st, int x, int y, int W, int H) {
    if (const App* a = appAt(x, y, W, H)) openApp(st, a->ID);
}

void tapSettings(State& st, int x, int y) {
    if (backHit(x, y)) {
        st.screen = Screen::Home;
        return;
    }
    if (y < 316 || y >= 368) return;
    for (int i = 0; i < static_cast<int>(accents().size()); ++i) {
        if (x >= 63 * i + 16 && x < 63 * i + 68) {
            st.accent = i;
            return;
        }
    }
}

void tapVorun(State& st, int x, int y) {
    if (backHit(x, y)) st.screen = Screen::Home;
}

// A pointer axis: an absolute value scaled onto [0, size − 1] by the axis's maximum
// (32767 when the device gave none), then clamped.
int scaleAbs(int32_t v, int absMax, int size) {
    const int64_t r = absMax >= 1 ? absMax : 32767;
    const int64_t p = int64_t{v} * (size - 1) / r;
    return static_cast<int>(std::clamp<int64_t>(p, 0, std::max(0, size - 1)));
}

int clampAxis(int64_t v, int size) {
    return static_cast<int>(std::clamp<int64_t>(v, 0, std::max(0, size - 1)));
}

void drawFrame(draw::Surface& s, framebuffer::FB& fb, const State& st, const Env& env) {
    render(s, st, s.W, s.H, env);
    s.Blit(fb, 0, 0);
    fb.Flush();
}

}  // namespace

const App* appAt(int x, int y, int W, int H) {
    const auto table = apps();
    for (size_t i = 0; i < table.size(); ++i) {
        tileCell c;
        if (!tileRect(static_cast<int>(i), W, H, &c)) break;
        if (x >= c.tx + 6 && x < c.tx + 92 && y >= c.ro + 140 && y < c.ro + 218) {
            return &table[i];
        }
    }
    if (y < H - 92 || y >= H - 18) return nullptr;
    const int sw = dockSlotWidth(W);
    if (sw <= 0) return nullptr;
    // Truncation toward zero: the strip left of the dock still counts as its first slot.
    const int k = (x - 18) / sw;
    const auto dock = dockApps();
    if (k < 0 || k >= static_cast<int>(dock.size())) return nullptr;
    return dock[static_cast<size_t>(k)];
}

void dispatchTap(State& st, int x, int y, int W, int H) {
    switch (st.screen) {
        case Screen::Lock:
            tapLock(st);
            break;
        case Screen::Home:
            tapHome(st, x, y, W, H);
            break;
        case Screen::Settings:
            tapSettings(st, x, y);
            break;
        case Screen::News:
            tapVorun(st, x, y);
            break;
    }
}

handled handleEvent(State& st, const input::Event& e, int& x, int& y, std::pair<int, int> absMax,
                    int W, int H) {
    switch (e.Type) {
        case input::kEvKey:
            if (e.Code == KEY_ESC && e.Value == 1) return {.quit = true};
            if (e.Code != BTN_LEFT && e.Code != BTN_TOUCH) return {};
            if (e.Value == 1) {
                st.pressed = true;
                st.pressX = x;
                st.pressY = y;
            } else if (e.Value == 0 && st.pressed) {
                st.pressed = false;
                st.lastTapX = st.pressX;
                st.lastTapY = st.pressY;
                ++st.taps;
                dispatchTap(st, st.pressX, st.pressY, W, H);
                return {.redraw = true};
            }
            return {};
        case input::kEvRel:
            if (e.Code == REL_X) x = clampAxis(int64_t{x} + e.Value, W);
            if (e.Code == REL_Y) y = clampAxis(int64_t{y} + e.Value, H);
            return {};
        case input::kEvAbs:
            if (e.Code == ABS_X) x = scaleAbs(e.Value, absMax.first, W);
            if (e.Code == ABS_Y) y = scaleAbs(e.Value, absMax.second, H);
            return {};
        default:
            return {};
    }
}

void Run(framebuffer::FB& fb, base::Chan<input::Event>& events, std::pair<int, int> absMax,
         std::string_view user, const Env& env) {
    const int W = fb.W(), H = fb.H();
    State st;
    st.user = std::string(user);
    int px = W / 2, py = H / 2;
    draw::Surface surface = draw::NewSurface(W, H);
    drawFrame(surface, fb, st, env);

    // The clock's tick is a deadline of this loop rather than a task of its own: the wait for
    // the next event ends at it, and everything stays on the calling thread.
    const base::Duration tick =
        env.Tick > base::Duration::zero() ? env.Tick : std::chrono::seconds(1);
    base::MonoTime next = base::MonoNow() + tick;
    for (;;) {
        // Both are served whichever comes first: a tick that is already due still looks at
        // the queue (a zero wait only looks), and an event never holds back a due tick, so
        // neither frames slower than the period nor a queue that is never empty starves the
        // other.
        const auto wait =
            std::max(base::Duration::zero(),
                     std::chrono::duration_cast<base::Duration>(next - base::MonoNow()));
        auto got = events.RecvFor(wait);
        if (got.status == base::RecvStatus::Closed) return;
        if (got.status == base::RecvStatus::Value) {
            const handled h = handleEvent(st, *got.value, px, py, absMax, W, H);
            if (h.quit) return;
            if (h.redraw) drawFrame(surface, fb, st, env);
        }
        if (base::MonoNow() < next) continue;
        drawFrame(surface, fb, st, env);
        // A frame that overran the period drops the ticks it missed.
        next += tick;
        if (const base::MonoTime now = base::MonoNow(); next <= now) next = now + tick;
    }
}

}  // namespace internal

void Run(framebuffer::FB& fb, base::Chan<input::Event>& events, std::pair<int, int> absMax,
         std::string_view user) {
    internal::Run(fb, events, absMax, user, internal::Env{});
}

void Run(framebuffer::FB& fb, input::Reader& reader, std::string_view user) {
    Run(fb, reader.Events(), reader.AbsMax(), user);
}

}  // namespace zelko::mobile
