// VirIvidi's frame at the window's content size (818 × 453) with the particle pool full and
// the light pass running, and one world save through the file-backed store. In process: the
// game's model draws onto an offscreen canvas, as the window's Draw does. There is no
// reference program; the figures are the frame budget's (18 ms at 55 Hz) and the save's.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "apps/kivsave/kivsave.h"
#include "apps/virividi/internal/craft.h"
#include "base/time.h"
#include "desktop/wm/window.h"
#include "graphics/draw/particles.h"
#include "graphics/framebuffer/framebuffer.h"
#include "hid/input/keys.h"
#include "storage/objstore/store.h"

namespace {

using namespace zelko;
using virividi::internal::craftApp;

constexpr int kW = 818, kH = 453;

struct tempDir {
    tempDir() {
        std::string tmpl = "/tmp/virividi_bench.XXXXXX";
        path = ::mkdtemp(tmpl.data());
    }
    ~tempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string path;
};

virividi::internal::StoreMaker storeIn(const std::string& dir) {
    return [dir]() -> base::Result<kivsave::Store> {
        return kivsave::New(objstore::NewFS(dir), "games");
    };
}

// Tops the pool up to 1,000 live particles that outlive the run.
void fillDust(craftApp& app) {
    draw::Particle p;
    p.X = 400;
    p.Y = 200;
    p.VX = 3;
    p.VY = -2;
    p.Life = p.MaxLife = 1e6;
    p.R = 139;
    p.G = 94;
    p.B = 60;
    p.Size = 2;
    while (app.dust->Active() < draw::ParticleSystem::kPoolSize) app.dust->Emit(p);
}

// One frame a 1/55 s tick of a clock the benchmark moves: a physics step, the drawing with
// the light pass (the ground is in view) and the full pool, the player walking, jumping and
// firing so blocks break and the world is saved on the saver task every two seconds.
void BM_Frame(benchmark::State& state) {
    tempDir dir;
    base::MonoTime now = base::MonoNow();
    craftApp app([&now] { return now; }, storeIn(dir.path));
    app.start();
    app.key({input::kEvKey, input::kKeyRight, 1});
    app.key({input::kEvKey, virividi::internal::kKeyG, 1});
    app.key({input::kEvKey, virividi::internal::kKeySpace, 1});
    auto fb = framebuffer::FB::NewOffscreen(kW, kH);
    wm::Canvas canvas(fb.get(), 0, 0, kW, kH);
    std::vector<double> ms;
    for (auto _ : state) {
        fillDust(app);
        now += std::chrono::microseconds(1'000'000 / 55);
        const auto t0 = std::chrono::steady_clock::now();
        app.frame(canvas);
        const auto t1 = std::chrono::steady_clock::now();
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        // Back and forth across the world, so the view keeps changing.
        if (app.px > 240) app.key({input::kEvKey, input::kKeyRight, 0});
        if (app.px < 20) app.key({input::kEvKey, input::kKeyRight, 1});
        benchmark::DoNotOptimize(fb->BufBytes().data());
    }
    app.waitSaves();
    std::sort(ms.begin(), ms.end());
    auto pct = [&ms](double p) {
        return ms.empty() ? 0.0 : ms[std::min(ms.size() - 1, static_cast<size_t>(p * ms.size()))];
    };
    state.counters["p50_ms"] = pct(0.50);
    state.counters["p95_ms"] = pct(0.95);
    state.counters["max_ms"] = ms.empty() ? 0.0 : ms.back();
    state.counters["particles"] = app.dust->Active();
    state.counters["saves"] = app.writes;
}
BENCHMARK(BM_Frame)->Name("VirIvidiFrame/ours")->Iterations(2000)->Unit(benchmark::kMillisecond);

// One save as the saver task writes it: the record encoded, put durably (synced temporary,
// rename, digest, history link) and the history trimmed.
void BM_Save(benchmark::State& state) {
    tempDir dir;
    base::MonoTime now = base::MonoNow();
    craftApp app([&now] { return now; }, storeIn(dir.path));
    app.generate();
    virividi::internal::craftSaveData d;
    d.Version = 1;
    d.World.assign(virividi::internal::kWorldBytes, 3);
    d.PX = app.px;
    d.PY = app.py;
    d.HP = 20;
    const auto store = storeIn(dir.path);
    for (auto _ : state) {
        auto o = virividi::internal::writeSave(store, d);
        if (!o.err.empty()) state.SkipWithError(o.err.c_str());
    }
}
BENCHMARK(BM_Save)->Name("VirIvidiSave/ours")->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
