#pragma once

// A desktop for the compositor's tests: a window manager on a device-like memory screen whose
// flushes are recorded, with clocks the test sets. Nothing sleeps: time moves when the test
// moves it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "base/thread_annotations.h"
#include "base/time.h"
#include "desktop/wm/wm.h"
#include "graphics/framebuffer/framebuffer.h"

namespace zelko::wm {

inline void PrintTo(const Rect& r, std::ostream* os) {
    *os << "{" << r.x0 << "," << r.y0 << "," << r.x1 << "," << r.y1 << "}";
}

namespace testing {

class TestDesk {
    // Declared first: the screen and the window manager go before what they use.
    std::vector<uint8_t> mem_;  // the device memory
    std::shared_ptr<std::atomic<int64_t>> mono_, wall_;
    base::Mutex flushMu_;
    std::vector<Rect> flushes_ GUARDED_BY(flushMu_);

  public:
    static constexpr int64_t kMonoStart = int64_t{1000} * 1'000'000'000;  // 1000 s of uptime

    explicit TestDesk(int w = 640, int h = 480, int stride = 0)
        : mem_(static_cast<size_t>(h) * static_cast<size_t>(stride > 0 ? stride : w * 4)),
          mono_(std::make_shared<std::atomic<int64_t>>(kMonoStart)),
          wall_(std::make_shared<std::atomic<int64_t>>(int64_t{1'766'900'000} * 1'000'000'000)) {
        fb = std::shared_ptr<framebuffer::FB>(
            framebuffer::FB::NewMemFB(mem_, w, h, stride > 0 ? stride : w * 4, nullptr));
        fb->SetPresentDirtyFn([this](int x0, int y0, int x1, int y1) {
            base::MutexLock lock(flushMu_);
            flushes_.push_back(Rect{x0, y0, x1, y1});
        });
        wm = WM::New(fb, Clock{[m = mono_] { return base::MonoTime(std::chrono::nanoseconds(*m)); },
                               [w = wall_] { return base::Time::UnixNano(*w); }});
    }

    // The monotonic clock, moved forward.
    void advance(std::chrono::nanoseconds d) { *mono_ += d.count(); }
    base::MonoTime mono() const { return base::MonoTime(std::chrono::nanoseconds(*mono_)); }
    void setWall(int64_t unixNano) { *wall_ = unixNano; }

    // The rectangles flushed to the device since the last call, oldest first.
    std::vector<Rect> takeFlushes() {
        base::MutexLock lock(flushMu_);
        std::vector<Rect> out;
        out.swap(flushes_);
        return out;
    }
    size_t flushCount() {
        base::MutexLock lock(flushMu_);
        return flushes_.size();
    }

    std::string path() {
        base::MutexLock lock(wm->debug.mu);
        return wm->debug.lastPresentPath;
    }
    void clearPath() {
        base::MutexLock lock(wm->debug.mu);
        wm->debug.lastPresentPath.clear();
    }

    // A window of the stacking list, drawn by the compositor.
    WinPtr addWindow(int x, int y, int w, int h) {
        auto win = std::make_shared<Window>();
        win->X = x;
        win->Y = y;
        win->W = w;
        win->H = h;
        win->Title = "probe";
        base::MutexLock lock(wm->mu);
        wm->wins.push_back(win);
        return win;
    }

    // The screen's back buffer pixel.
    Color pixel(int x, int y) const { return at(fb->BufBytes(), x, y); }
    Color at(std::span<const uint8_t> buf, int x, int y) const {
        const uint8_t* p =
            buf.data() + static_cast<size_t>(y) * static_cast<size_t>(fb->Stride()) + x * 4;
        return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
    }
    // Fills a screen-sized buffer with one colour.
    void fill(std::vector<uint8_t>& buf, Color c) const {
        for (size_t i = 0; i + 4 <= buf.size(); i += 4) {
            std::memcpy(buf.data() + i, &c, 4);
        }
    }

    std::shared_ptr<framebuffer::FB> fb;
    std::shared_ptr<WM> wm;
};

}  // namespace testing
}  // namespace zelko::wm
