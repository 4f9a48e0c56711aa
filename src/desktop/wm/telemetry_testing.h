#pragma once

// A window manager on an offscreen screen whose clocks a test moves by hand, for the tests of
// the telemetry, the notification cards, the marquee and the kernel-log watcher.

#include <atomic>
#include <chrono>
#include <memory>

#include "base/time.h"
#include "desktop/wm/wm.h"

namespace zelko::wm::testing {

// Monotonic time starts well after the epoch, which the telemetry takes for "never"; the wall
// clock reads 15:04:05 UTC at the start and moves with it. Safe to read from any task.
class TestClock {
  public:
    base::MonoTime mono() const { return base::MonoTime(std::chrono::nanoseconds(ns_.load())); }
    base::Time wall() const {
        return base::Date(2026, 12, 28, 15, 4, 5, 0, base::Zone::UTC())
            .Add(std::chrono::nanoseconds(ns_.load() - kStart));
    }
    void advance(std::chrono::nanoseconds d) { ns_ += d.count(); }
    // The time `d` after the start.
    base::MonoTime at(std::chrono::nanoseconds d) const {
        return base::MonoTime(std::chrono::nanoseconds(kStart + d.count()));
    }
    void set(std::chrono::nanoseconds sinceStart) { ns_ = kStart + sinceStart.count(); }

  private:
    static constexpr int64_t kStart = int64_t{1000} * 1'000'000'000;
    std::atomic<int64_t> ns_{kStart};
};

// The framebuffer colour of a pixel of the back buffer (blue, green, red, alpha in memory).
inline Color at(const framebuffer::FB& fb, int x, int y) {
    const uint8_t* p = fb.BufBytes().data() + static_cast<size_t>(y) * fb.Stride() + x * 4;
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

inline std::shared_ptr<WM> newTestWM(TestClock& clock, int w = 1024, int h = 768) {
    auto fb = std::shared_ptr<framebuffer::FB>(framebuffer::FB::NewOffscreen(w, h));
    return WM::New(fb, Clock{[&clock] { return clock.mono(); }, [&clock] { return clock.wall(); }});
}

}  // namespace zelko::wm::testing
