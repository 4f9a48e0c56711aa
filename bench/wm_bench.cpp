// The compositor's paint paths on a 1920×1080 offscreen screen:
// - wm_compose_<n>win: a full compose and present (wallpaper copy, home tiles, menu bar, n
//   plain windows of 640×480 whose Draw fills their content, HUD, dock, scene copy, flush)
//   beside its reference, three whole-frame copies of the same buffers (the wallpaper copy,
//   the scene copy and the flush into the device memory that a compose with nothing on it
//   costs at least);
// - wm_pointer: one pointer-only present (two 42×42 boxes restored from the scene, the
//   pointer drawn, two boxes flushed), moving 3 pixels each time;
// - wm_drag_800x600: one drag step of an 800×600 window moved 4 pixels (the underlay over the
//   old and new place, the shadow, the pixmap, the flush of the touched rectangle);
// - wm_idle: the desktop's input task and compositor left alone for 30 s: CPU time as a share
//   of one core, and context switches (wake-ups) per second.
// Items are frames (or steps).

#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "base/sync.h"
#include "desktop/wm/wm.h"
#include "graphics/framebuffer/framebuffer.h"

namespace {

using namespace zelko;

constexpr int kW = 1920, kH = 1080;
constexpr size_t kBytes = size_t{kW} * kH * 4;

// Device memory of a 1920×1080 screen: a shared mapping, as a DRM dumb buffer or a shadow
// fbdev device is, every page faulted in before timing. It outlives every desktop.
std::span<uint8_t> deviceMemory() {
    static uint8_t* const mem = [] {
        auto* p = static_cast<uint8_t*>(
            ::mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
        std::memset(p, 0, kBytes);
        return p;
    }();
    return {mem, kBytes};
}

// A desktop whose screen flushes into the device memory: the flush is part of the work.
std::shared_ptr<wm::WM> desktop(int windows, int ww = 640, int wh = 480) {
    auto fb = std::shared_ptr<framebuffer::FB>(
        framebuffer::FB::NewMemFB(deviceMemory(), kW, kH, kW * 4, nullptr));
    auto m = wm::WM::New(fb);
    for (const char* name : {"Editor", "Terminal", "Source", "Packages", "Monitor", "Settings"}) {
        m->AddApp(wm::App{name, "", nullptr});
    }
    for (int i = 0; i < windows; ++i) {
        auto w = std::make_shared<wm::Window>();
        w->X = 60 + 50 * (i % 20);
        w->Y = 60 + 20 * (i % 20);
        w->W = ww;
        w->H = wh;
        w->Title = "Window " + std::to_string(i);
        const framebuffer::Color c = 0xff000000u | static_cast<uint32_t>(0x203040 + i * 0x0a0604);
        w->Draw = [c](wm::Canvas& cv) { cv.Fill(c); };
        m->Add(w);
    }
    base::MutexLock lock(m->mu);
    m->render();  // the wallpaper drawn once, the scene made
    return m;
}

template <int N>
void BM_Compose_Ours(benchmark::State& state) {
    auto m = desktop(N);
    base::MutexLock lock(m->mu);
    for (auto _ : state) {
        m->markDirty(wm::kDirtyAll);
        m->render();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Compose_ThreeCopies(benchmark::State& state) {
    std::vector<uint8_t> wall(kBytes, 0x20), back(kBytes, 0), scene(kBytes, 0);
    uint8_t* dev = deviceMemory().data();
    for (auto _ : state) {
        std::memcpy(back.data(), wall.data(), kBytes);
        std::memcpy(scene.data(), back.data(), kBytes);
        std::memcpy(dev, back.data(), kBytes);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Pointer(benchmark::State& state) {
    auto m = desktop(5);
    base::MutexLock lock(m->mu);
    int step = 3;
    for (auto _ : state) {
        if (m->cx + step >= kW - 30 || m->cx + step < 30) step = -step;
        m->cx += step;
        m->renderPointer();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Drag(benchmark::State& state) {
    auto m = desktop(5);
    auto w = std::make_shared<wm::Window>();
    w->X = 400;
    w->Y = 200;
    w->W = 800;
    w->H = 600;
    w->Title = "Dragged";
    w->Draw = [](wm::Canvas& cv) { cv.Fill(0xff406080); };
    m->Add(w);
    base::MutexLock lock(m->mu);
    m->render();
    m->cx = w->X + 300;
    m->cy = w->Y + 10;
    m->dragging = true;
    m->dragDX = m->cx - w->X;
    m->dragDY = m->cy - w->Y;
    m->beginDrag();
    int step = 4;
    for (auto _ : state) {
        if (w->X + step > kW - 850 || w->X + step < 50) step = -step;
        m->cx += step;
        m->dragFollow();
        m->renderDrag();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

double cpuSeconds(const rusage& r) {
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

void BM_Idle(benchmark::State& state) {
    constexpr auto kIdle = std::chrono::seconds(30);
    for (auto _ : state) {
        auto m = desktop(5);
        base::Chan<input::Event> events(64);
        std::thread desk([&] { m->Run(events, {0, 0}); });
        std::this_thread::sleep_for(std::chrono::seconds(1));  // the first compose and card
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        std::this_thread::sleep_for(kIdle);
        getrusage(RUSAGE_SELF, &after);
        events.Close();
        desk.join();
        const double secs = std::chrono::duration<double>(kIdle).count();
        state.counters["cpu_pct"] = (cpuSeconds(after) - cpuSeconds(before)) / secs * 100;
        state.counters["wakeups_per_s"] =
            static_cast<double>((after.ru_nvcsw - before.ru_nvcsw) +
                                (after.ru_nivcsw - before.ru_nivcsw)) /
            secs;
    }
}

}  // namespace

BENCHMARK(BM_Compose_Ours<0>)->Name("wm_compose_0win/ours")->UseRealTime();
BENCHMARK(BM_Compose_ThreeCopies)->Name("wm_compose_0win/linux")->UseRealTime();
BENCHMARK(BM_Compose_Ours<5>)->Name("wm_compose_5win/ours")->UseRealTime();
BENCHMARK(BM_Compose_ThreeCopies)->Name("wm_compose_5win/linux")->UseRealTime();
BENCHMARK(BM_Compose_Ours<20>)->Name("wm_compose_20win/ours")->UseRealTime();
BENCHMARK(BM_Compose_ThreeCopies)->Name("wm_compose_20win/linux")->UseRealTime();
BENCHMARK(BM_Pointer)->Name("wm_pointer_1080p/ours")->UseRealTime();
BENCHMARK(BM_Drag)->Name("wm_drag_800x600/ours")->UseRealTime();
BENCHMARK(BM_Idle)
    ->Name("wm_idle_30s/ours")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
