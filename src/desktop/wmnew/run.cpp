// The desktop's loop on the calling thread: frames at most once a 16 ms tick while input asks
// for them and once a second for the clock, events in between, until Esc or the power button
// quits or the queue ends.

#include <algorithm>
#include <chrono>

#include "desktop/wmnew/internal/desktop.h"
#include "desktop/wmnew/wmnew.h"

namespace zelko::wmnew {

namespace internal {

namespace {

constexpr auto kFramePeriod = std::chrono::milliseconds(16);
constexpr auto kClockPeriod = std::chrono::seconds(1);

// A tick of a fixed period from a start: the next one after `now`, the missed ones dropped.
class tick {
  public:
    tick(base::MonoTime start, base::Duration period) : next_(start + period), period_(period) {}
    base::MonoTime next() const { return next_; }
    bool due(base::MonoTime now) const { return now >= next_; }
    void skipPast(base::MonoTime now) {
        if (now >= next_) {
            next_ += period_ * ((now - next_) / period_ + 1);
        }
    }

  private:
    base::MonoTime next_;
    base::Duration period_;
};

}  // namespace

void run(framebuffer::FB& fb, base::Chan<input::Event>& events, std::pair<int, int> absMax,
         std::string_view user, wm::WM* wm, Clock now) {
    const int w = fb.W(), h = fb.H();
    state st;
    st.user = std::string(user);
    st.wm = wm;
    st.x = w / 2;
    st.y = h / 2;
    st.now = std::move(now);
    draw::Surface surface = draw::NewSurface(w, h);
    auto frame = [&] {
        render(surface, st, w, h);
        surface.Blit(fb, 0, 0);
        fb.Flush();
    };
    frame();

    // NOTE: the two tickers are deadlines on this thread rather than tasks of their own, so
    // one timed receive waits for whichever of them and the next event comes first.
    const base::MonoTime start = base::MonoNow();
    tick frameTick(start, kFramePeriod), clockTick(start, kClockPeriod);
    bool redraw = false;
    int x = st.x, y = st.y;
    for (;;) {
        const base::MonoTime t = base::MonoNow();
        if (clockTick.due(t)) {
            frame();  // the clock moves
            redraw = false;
            clockTick.skipPast(t);
            continue;
        }
        if (frameTick.due(t)) {
            if (redraw) {
                frame();
                redraw = false;
            }
            frameTick.skipPast(t);
            continue;
        }
        // Without a request the frame tick has nothing to do: only the clock wakes the loop.
        const base::MonoTime until =
            redraw ? std::min(frameTick.next(), clockTick.next()) : clockTick.next();
        base::Received<input::Event> got = events.RecvFor(until - t);
        if (got.status == base::RecvStatus::Closed) {
            return;
        }
        if (!got.ok()) {
            continue;
        }
        const bool want = handleEvent(st, *got.value, x, y, absMax, w, h);
        st.x = x;
        st.y = y;
        if (st.quit) {
            return;
        }
        if (want && !redraw) {
            // The request waits for the next tick, not for one that passed unasked.
            frameTick.skipPast(base::MonoNow());
            redraw = true;
        }
    }
}

}  // namespace internal

void Run(framebuffer::FB& fb, input::Reader& reader, std::string_view user, wm::WM* wm) {
    internal::run(fb, reader.Events(), reader.AbsMax(), user, wm, nullptr);
}

}  // namespace zelko::wmnew
