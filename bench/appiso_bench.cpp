// An application in a process of its own against the same application in process, both drawn
// into a 640×480 content canvas the way the compositor draws a window:
// - appiso_key/<side>: one key press until the canvas shows what it changed. In process: the
//   window's OnKey, then its Draw on the canvas. Isolated: the proxy window's OnKey (the key
//   queued to the app's process), the app's OnKey and a frame rendered there into the shared
//   surface, the compositor's NeedsRedraw and Draw blitting it onto the canvas (the compositor
//   polls NeedsRedraw without pause, so the figure leaves out the window manager's paint
//   pacing, which is the same for both sides). p50/p99 in µs.
// - appiso_key_text/<side>: the same with a window that also writes 50 lines of 70 characters
//   of 8×8 text over its content, as a terminal or an editor does.
// - appiso_keys100/<side>: 100 key presses in a row, then until the canvas shows the last one;
//   items are keys.
// - appiso_anim/<side>: an animated window (60 ticks a second) looked at by a compositor that
//   paints at 60 Hz for 3 s; "fps" counts the paints that showed a new frame.
// This program is also the app's process: run again with ZELKO_SVC set, it serves the app.

#include <benchmark/benchmark.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "core/svc/service_mode.h"
#include "desktop/appiso/app.h"
#include "desktop/wm/window.h"
#include "graphics/framebuffer/framebuffer.h"
#include "hid/input/input.h"
#include "platform/appmanifest/manifest.h"

namespace {

using namespace zelko;

constexpr int kW = 640, kH = 480;

framebuffer::Color colourFor(int code) {
    return framebuffer::RGB(static_cast<uint8_t>(code * 37), static_cast<uint8_t>(code * 11),
                            static_cast<uint8_t>(200 - code));
}

// Fills its content with a colour that each key press picks from the key's code; a text
// window then writes 50 lines of 70 characters over it, as a terminal or an editor does.
std::unique_ptr<wm::Window> keyWindow(bool text) {
    auto w = std::make_unique<wm::Window>();
    auto colour = std::make_shared<framebuffer::Color>(colourFor(0));
    w->Title = "Keys";
    w->OnKey = [colour](const input::Event& ev) { *colour = colourFor(ev.Code); };
    w->Draw = [colour, text](wm::Canvas& c) {
        c.Fill(*colour);
        if (!text) return;
        static const std::string line(70, 'x');
        for (int y = 0; y < 50; ++y)
            c.Text(8, 40 + 8 * y, line, framebuffer::RGB(0xe0, 0xe0, 0xe0), 1);
    };
    return w;
}

// Fills its content with a colour of its own for every frame.
std::unique_ptr<wm::Window> animWindow(wm::WM*) {
    auto w = std::make_unique<wm::Window>();
    auto frame = std::make_shared<uint32_t>(0);
    w->Title = "Anim";
    w->Animated = true;
    w->AnimHz = 60;
    w->Draw = [frame](wm::Canvas& c) { c.Fill(framebuffer::RGB(0, ++*frame & 0xff, 0x40)); };
    return w;
}

enum class Kind { Fill, Text, Anim };

appmanifest::Manifest manifest(std::string service, Kind kind) {
    const bool animated = kind == Kind::Anim;
    appmanifest::Manifest m;
    m.Name = animated ? "Anim" : kind == Kind::Text ? "Text" : "Keys";
    m.Service = std::move(service);
    m.Desc = "a benchmark window";
    m.Isolate = true;
    m.W = kW;
    m.H = kH;
    m.Animated = animated;
    m.AnimHz = animated ? 60 : 0;
    if (animated)
        m.New = animWindow;
    else
        m.New = [text = kind == Kind::Text](wm::WM*) { return keyWindow(text); };
    return m;
}

void registerApps() {
    appiso::InstallHooks();
    appmanifest::ProcessRegistry().Register({manifest("benchkeys", Kind::Fill),
                                             manifest("benchtext", Kind::Text),
                                             manifest("benchanim", Kind::Anim)});
}

struct Screen {
    std::unique_ptr<framebuffer::FB> fb = framebuffer::FB::NewOffscreen(kW, kH);
    wm::Canvas canvas{fb.get(), 0, 0, kW, kH};
    // The colour of the canvas's top-left pixel, alpha left out.
    uint32_t at00() const {
        return static_cast<uint32_t>(fb->BufBytes()[0]) |
               static_cast<uint32_t>(fb->BufBytes()[1]) << 8 |
               static_cast<uint32_t>(fb->BufBytes()[2]) << 16;
    }
    static uint32_t want(framebuffer::Color c) { return c & 0xffffff; }
};

// Draws the window whenever it asks until the canvas's corner reads `want`; false after 5 s.
bool paintUntil(wm::Window& w, Screen& s, uint32_t want) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        if (w.NeedsRedraw && !w.NeedsRedraw()) continue;
        w.Draw(s.canvas);
        if (s.at00() == want) return true;
    }
    return false;
}

std::shared_ptr<wm::Window> window(bool isolated, Kind kind) {
    if (!isolated) return std::shared_ptr<wm::Window>(manifest("", kind).New(nullptr));
    const char* service = kind == Kind::Anim   ? "benchanim"
                          : kind == Kind::Text ? "benchtext"
                                               : "benchkeys";
    auto w = appiso::Launch(nullptr, 1920, 1080, *appmanifest::ProcessRegistry().Lookup(service));
    // A window is drawn once when it opens, which asks the app for frames of its size.
    Screen s;
    if (w) w->Draw(s.canvas);
    return w;
}

void reportLatency(benchmark::State& state, std::vector<double>& us) {
    if (us.empty()) return;
    std::sort(us.begin(), us.end());
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

void key(benchmark::State& state, bool isolated, Kind kind) {
    auto w = window(isolated, kind);
    Screen s;
    if (!w || !paintUntil(*w, s, s.want(colourFor(0)))) {
        state.SkipWithError("the app showed no first frame");
        return;
    }
    std::vector<double> us;
    uint16_t code = 0;
    for (auto _ : state) {
        code = static_cast<uint16_t>(code % 100 + 1);
        const uint32_t want = s.want(colourFor(code));
        const auto t0 = std::chrono::steady_clock::now();
        w->OnKey(input::Event{1, code, 1});
        if (!paintUntil(*w, s, want)) {
            state.SkipWithError("a key's frame never came");
            break;
        }
        us.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
                .count());
    }
    reportLatency(state, us);
    state.SetItemsProcessed(state.iterations());
    if (isolated) appiso::StopAll();
}

void keys100(benchmark::State& state, bool isolated) {
    auto w = window(isolated, Kind::Fill);
    Screen s;
    if (!w || !paintUntil(*w, s, s.want(colourFor(0)))) {
        state.SkipWithError("the app showed no first frame");
        return;
    }
    uint16_t last = 0;
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i) {
            last = static_cast<uint16_t>(last % 100 + 1);
            w->OnKey(input::Event{1, last, 1});
        }
        if (!paintUntil(*w, s, s.want(colourFor(last)))) {
            state.SkipWithError("the last key's frame never came");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * 100);
    if (isolated) appiso::StopAll();
}

void anim(benchmark::State& state, bool isolated) {
    auto w = window(isolated, Kind::Anim);
    Screen s;
    if (!w) {
        state.SkipWithError("no window");
        return;
    }
    const auto period = std::chrono::nanoseconds(1'000'000'000 / 60);
    double fps = 0;
    for (auto _ : state) {
        int shown = 0;
        uint32_t prev = s.at00();
        const auto start = std::chrono::steady_clock::now();
        auto next = start;
        while (next - start < std::chrono::seconds(3)) {
            next += period;
            std::this_thread::sleep_until(next);
            if (w->NeedsRedraw && !w->NeedsRedraw()) continue;
            w->Draw(s.canvas);
            const uint32_t now = s.at00();
            if (now != prev) ++shown;
            prev = now;
        }
        fps = shown / 3.0;
    }
    state.counters["fps"] = fps;
    if (isolated) appiso::StopAll();
}

void KeyInproc(benchmark::State& state) {
    key(state, false, Kind::Fill);
}
void KeyIsolated(benchmark::State& state) {
    key(state, true, Kind::Fill);
}
void KeyTextInproc(benchmark::State& state) {
    key(state, false, Kind::Text);
}
void KeyTextIsolated(benchmark::State& state) {
    key(state, true, Kind::Text);
}
void Keys100Inproc(benchmark::State& state) {
    keys100(state, false);
}
void Keys100Isolated(benchmark::State& state) {
    keys100(state, true);
}
void AnimInproc(benchmark::State& state) {
    anim(state, false);
}
void AnimIsolated(benchmark::State& state) {
    anim(state, true);
}
BENCHMARK(KeyInproc)->Name("appiso_key/inproc")->UseRealTime();
BENCHMARK(KeyIsolated)->Name("appiso_key/isolated")->UseRealTime();
BENCHMARK(KeyTextInproc)->Name("appiso_key_text/inproc")->UseRealTime();
BENCHMARK(KeyTextIsolated)->Name("appiso_key_text/isolated")->UseRealTime();
BENCHMARK(Keys100Inproc)->Name("appiso_keys100/inproc")->UseRealTime();
BENCHMARK(Keys100Isolated)->Name("appiso_keys100/isolated")->UseRealTime();
BENCHMARK(AnimInproc)->Name("appiso_anim/inproc")->Iterations(1)->UseRealTime();
BENCHMARK(AnimIsolated)->Name("appiso_anim/isolated")->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    registerApps();
    if (const char* name = std::getenv("ZELKO_SVC"); name != nullptr && *name != '\0') {
        const char* sock = std::getenv("ZELKO_SVC_SOCK");
        return zelko::svc::RunServiceMode(
            name, sock == nullptr ? "" : sock,
            [](std::string_view n, zelko::svc::Caller* caller, std::string_view arg) {
                return zelko::appmanifest::ProcessRegistry().BuildApp(n, caller, arg);
            });
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
