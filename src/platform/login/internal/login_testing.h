#pragma once

// What the package's tests share: a screen whose memory shows what was presented, input
// scripts with a clock that moves only when the script says, typing by text, and pixel reads.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string_view>
#include <variant>
#include <vector>

#include "graphics/framebuffer/framebuffer.h"
#include "hid/input/input.h"
#include "hid/input/internal/devices.h"
#include "hid/input/internal/tree_testing.h"
#include "platform/login/internal/paint.h"
#include "platform/login/internal/screen.h"

namespace zelko::login::internal::testing {

inline constexpr int kW = 800, kH = 600;

inline input::Event Key(uint16_t code, int32_t value) {
    return {input::kEvKey, code, value};
}
inline input::Event Rel(uint16_t code, int32_t value) {
    return {input::kEvRel, code, value};
}
inline input::Event Syn() {
    return {input::kEvSyn, 0, 0};
}

// A press, its release, each closed by a sync.
inline std::vector<input::Event> Press(uint16_t code) {
    return {Key(code, 1), Syn(), Key(code, 0), Syn()};
}

// The key presses that type `text` on the US layout, Shift held for what needs it. Only
// characters the key tables have.
inline std::vector<input::Event> Type(std::u32string_view text) {
    std::vector<input::Event> out;
    for (char32_t c : text) {
        bool found = false;
        for (uint16_t code = 1; code < 256 && !found; ++code) {
            for (const bool shift : {false, true}) {
                if (input::Rune(code, shift) != std::make_pair(c, true)) continue;
                if (shift && input::Rune(code, false).first == c) continue;
                if (shift) out.insert(out.end(), {Key(kKeyLeftShift, 1), Syn()});
                for (const input::Event& e : Press(code)) out.push_back(e);
                if (shift) out.insert(out.end(), {Key(kKeyLeftShift, 0), Syn()});
                found = true;
                break;
            }
        }
        EXPECT_TRUE(found) << "no key types U+" << std::hex << uint32_t{c};
    }
    return out;
}

// The two scripts one after the other.
inline std::vector<input::Event> operator+(std::vector<input::Event> a,
                                           const std::vector<input::Event>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline const std::vector<input::Event> kTab = Press(kKeyTab), kEnter = Press(kKeyEnter),
                                       kEsc = Press(kKeyEsc), kBackspace = Press(kKeyBackspace);

// The pointer moved by (dx, dy), then a sync.
inline std::vector<input::Event> Move(int dx, int dy) {
    return {Rel(0, dx), Rel(1, dy), Syn()};
}
// A left click where the pointer is.
inline std::vector<input::Event> Click() {
    return Press(kBtnLeft);
}

// An input script: events, with the clock moved between them where the script says.
class Script {
  public:
    using Step = std::variant<input::Event, std::chrono::milliseconds>;

    Script& Add(const std::vector<input::Event>& events) {
        for (const input::Event& e : events) steps_.push_back(e);
        return *this;
    }
    Script& Wait(std::chrono::milliseconds d) {
        steps_.push_back(d);
        return *this;
    }

    // The script as a screen's input; the queue ends after its last event. The script must
    // outlive it.
    Input AsInput(size_t devices = 1) {
        Input in;
        in.next = [this]() -> std::optional<input::Event> {
            while (next_ < steps_.size()) {
                const Step& s = steps_[next_++];
                if (const auto* d = std::get_if<std::chrono::milliseconds>(&s)) {
                    now_ += *d;
                    continue;
                }
                return std::get<input::Event>(s);
            }
            return std::nullopt;
        };
        in.now = [this] { return now_; };
        in.devices = devices;
        return in;
    }

    // Hands the script's remaining events to `handle` until it gives a value.
    template <typename Screen>
    std::optional<std::string> Drive(Screen& screen, const Input& in) {
        while (std::optional<input::Event> e = in.next()) {
            if (auto got = screen.Handle(*e)) return got;
        }
        return std::nullopt;
    }

  private:
    std::vector<Step> steps_;
    size_t next_ = 0;
    std::chrono::steady_clock::time_point now_{std::chrono::seconds(1000)};
};

// A screen over memory of the test's own, so that what Flush presented can be read apart
// from what is drawn; every presented box is recorded.
struct Screen {
    Screen(int w = kW, int h = kH)
        : mem(static_cast<size_t>(w) * static_cast<size_t>(h) * 4),
          fb(framebuffer::FB::NewMemFB(mem, w, h, w * 4, nullptr)) {
        fb->SetPresentDirtyFn([this](int x0, int y0, int x1, int y1) {
            presented.push_back({x0, y0, x1, y1});
        });
    }

    // The back buffer's pixel.
    Color At(int x, int y) const {
        const uint8_t* p = fb->BufBytes().data() + static_cast<size_t>(y) * fb->Stride() +
                           static_cast<size_t>(x) * 4;
        return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | 0xFF000000u;
    }
    // What the screen shows at (x, y).
    Color Shown(int x, int y) const {
        const uint8_t* p = mem.data() + (static_cast<size_t>(y) * fb->W() + x) * 4;
        return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | 0xFF000000u;
    }
    // How many back-buffer pixels of [x0, x1) × [y0, y1), clipped to the screen, have
    // colour c.
    int Count(int x0, int y0, int x1, int y1, Color c) const {
        int n = 0;
        for (int y = std::max(y0, 0); y < std::min(y1, fb->H()); ++y) {
            for (int x = std::max(x0, 0); x < std::min(x1, fb->W()); ++x)
                n += At(x, y) == c ? 1 : 0;
        }
        return n;
    }

    // Every pixel of colour c near `box` lies inside it, and there is some: where a text
    // of that colour is drawn.
    void ExpectTextIn(Color c, framebuffer::Box box, const char* what) const {
        const int inside = Count(box.x0, box.y0, box.x1, box.y1, c);
        EXPECT_GT(inside, 0) << what;
        EXPECT_EQ(Count(box.x0 - 6, box.y0 - 6, box.x1 + 6, box.y1 + 6, c), inside) << what;
    }

    std::vector<uint8_t> mem;
    std::unique_ptr<FB> fb;
    std::vector<framebuffer::Box> presented;
};

// Every font of the screens taken away while it lives: text is drawn in the bitmap font,
// whose pixels the tests can know.
class BitmapFonts {
  public:
    BitmapFonts() : saved_(ensureLoginFonts()) {
        loginFonts& f = ensureLoginFonts();
        f.title.font = f.small.font = f.heading.font = f.field.font = nullptr;
    }
    ~BitmapFonts() { ensureLoginFonts() = saved_; }
    BitmapFonts(const BitmapFonts&) = delete;
    BitmapFonts& operator=(const BitmapFonts&) = delete;

  private:
    loginFonts saved_;
};

// A fixture holding one screen of type T over a script: Make builds it over in_ on s_.
template <typename T>
class ScriptedTest : public ::testing::Test {
  protected:
    explicit ScriptedTest(size_t devices = 1) : devices_(devices) {}
    virtual std::unique_ptr<T> Make() = 0;

    void SetUp() override {
        in_ = script_.AsInput(devices_);
        screen_ = Make();
        screen_->Start();
    }
    // Hands the events to the screen; what it gave, if anything.
    std::optional<std::string> Feed(const std::vector<input::Event>& events) {
        script_.Add(events);
        return script_.Drive(*screen_, in_);
    }

    const size_t devices_;
    Screen s_;
    Script script_;
    Input in_;
    std::unique_ptr<T> screen_;
};

// Runs `run` on a task of its own with a reader whose one device delivers the events; gives
// what it gave. When it has not returned after ten seconds the test fails and the reader is
// closed, which ends the queue and so the run.
inline std::optional<std::string> OverReader(
    const std::vector<input::Event>& events,
    const std::function<std::optional<std::string>(input::Reader&)>& run) {
    input::internal::DeviceTree t;
    t.Node("event0");
    auto reader = input::internal::Open({t.Dev("event0")}, t.settings);
    if (!reader.ok()) {
        ADD_FAILURE() << reader.error().Message();
        return std::nullopt;
    }
    auto done = std::async(std::launch::async, [&] { return run(**reader); });
    t.Feed("event0", events);
    if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "the screen did not finish";
        (*reader)->Close();
    }
    return done.get();
}

// Whether every slot the storage ever held is zero.
template <typename T>
bool AllZero(std::span<const T> storage) {
    for (const T& v : storage) {
        if (v != T{}) return false;
    }
    return true;
}

}  // namespace zelko::login::internal::testing

// Rectangles print as (x, y, w, h) in failures.
namespace zelko::login::internal {
inline void PrintTo(const rect& r, std::ostream* os) {
    *os << "(" << r.x << ", " << r.y << ", " << r.w << ", " << r.h << ")";
}
}  // namespace zelko::login::internal
