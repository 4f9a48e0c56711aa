#pragma once

// What the desktop's tests share: input events by name, a WM registry of fake applications
// that count what the desktop does with their windows, and pixel reads.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "desktop/wm/core_testing.h"
#include "desktop/wm/wm.h"
#include "desktop/wmnew/internal/desktop.h"
#include "graphics/draw/draw_testing.h"
#include "graphics/draw/surface.h"
#include "graphics/framebuffer/framebuffer.h"
#include "hid/input/input.h"

namespace zelko::wmnew::testing {

inline constexpr int kW = 1024, kH = 768;

// Input events by name, and the codes the tests type, as the window manager's tests have them.
using wm::coretest::Abs;
using wm::coretest::Key;
using wm::coretest::Rel;
using wm::coretest::Syn;
inline constexpr uint16_t kEsc = wm::coretest::kEsc, kA = wm::coretest::kA;
inline constexpr uint16_t kBtnLeft = wm::coretest::kLeft, kBtnTouch = wm::coretest::kTouch;

// The content colour of the fake application of a name: distinct for every name.
inline framebuffer::Color ContentColor(const std::string& name) {
    uint32_t h = 2166136261u;
    for (const char c : name) {
        h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
    }
    return 0xFF000000u | (h & 0x00FFFFFFu);
}

inline draw::Color FromFB(framebuffer::Color c) {
    return {static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c),
            255};
}

// What the desktop did with the fake applications' windows.
struct Record {
    std::map<std::string, int> made;  // windows made, by application name
    std::vector<std::string> keys;    // "<app> <code> <value>"
    std::vector<std::string> clicks;  // "<app> <x> <y>"
    int closeCallbacks = 0;
    int alive = 0;  // windows not yet destroyed
};

// Counts a window as alive for as long as its callbacks hold it.
struct liveToken {
    explicit liveToken(std::shared_ptr<Record> r) : rec(std::move(r)) { rec->alive++; }
    ~liveToken() { rec->alive--; }
    liveToken(const liveToken&) = delete;
    liveToken& operator=(const liveToken&) = delete;
    std::shared_ptr<Record> rec;
};

// A WM on an offscreen screen with one fake application for every table row's name but
// RadEre's, whose windows fill their content with ContentColor and record their input.
class FakeApps {
  public:
    FakeApps() : wm_(wm::WM::New(framebuffer::FB::NewOffscreen(kW, kH))) {
        for (const internal::App& row : internal::appTable()) {
            if (row.Name != "RadEre") {
                Register(row.Name);
            }
        }
    }

    void Register(const std::string& name) {
        std::shared_ptr<Record> rec = rec_;
        wm_->AddApp(wm::App{
            name, "", [rec, name] {
                auto win = std::make_unique<wm::Window>();
                win->Title = name;
                auto token = std::make_shared<liveToken>(rec);
                rec->made[name]++;
                win->Draw = [name, token](wm::Canvas& c) { c.Fill(ContentColor(name)); };
                win->OnKey = [rec, name](const input::Event& e) {
                    rec->keys.push_back(name + " " + std::to_string(e.Code) + " " +
                                        std::to_string(e.Value));
                };
                win->OnClick = [rec, name](int x, int y) {
                    rec->clicks.push_back(name + " " + std::to_string(x) + " " + std::to_string(y));
                };
                win->OnClose = [rec] { rec->closeCallbacks++; };
                return win;
            }});
    }

    wm::WM* WM() { return wm_.get(); }
    Record& Rec() { return *rec_; }

  private:
    std::shared_ptr<wm::WM> wm_;
    std::shared_ptr<Record> rec_ = std::make_shared<Record>();
};

// The back buffer's pixel as a drawing colour.
inline draw::Color At(const framebuffer::FB& fb, int x, int y) {
    const uint8_t* p =
        fb.BufBytes().data() + static_cast<size_t>(y) * fb.Stride() + static_cast<size_t>(x) * 4;
    return {p[2], p[1], p[0], p[3]};
}

}  // namespace zelko::wmnew::testing
