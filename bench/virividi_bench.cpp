// VirIvidi's frame at the window's content size (818 × 453) with the particle pool full and
// the light pass running, and one world save through the file-backed store. There is no
// reference program; the figures are the frame budget's (18 ms at 55 Hz) and the save's.
// - VirIvidiFrame/ours: in process. The game's model draws onto an offscreen canvas, as the
//   window's Draw does, one frame after the other.
// - VirIvidiFramePaced/ours: the same with one frame period's pause after each frame, as the
//   isolated process's render loop paces its frames: like with like for the isolated form.
// - VirIvidiFrameIsolated/ours: as the desktop runs the game, in an application process of
//   its own started through the isolation package with the catalogue's form (820 × 480,
//   animated at 55 Hz), drawing into the shared surface; this process is the compositor's
//   side, whose proxy window blits each new frame onto an 818 × 453 canvas. The app's
//   process times each frame where it renders it (the clock's tick and the window's Draw into
//   the surface's back buffer) and reports the times when the run ends; the compositor's
//   side times from the start of that frame in the app's process until the canvas shows it
//   (both processes read the same monotonic clock), and apart from that the handoff, from the
//   end of the frame's Draw until the canvas shows it. The compositor polls the proxy's
//   NeedsRedraw without pause, so the figure leaves out the window manager's paint pacing.
//   One iteration is one new frame on the canvas, so the time per iteration is the frame
//   interval the compositor sees.
// - VirIvidiSave/ours: one save as the saver task writes it.
// This program is also the game's process: run again with ZELKO_SVC set, it serves the game.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "apps/kivsave/kivsave.h"
#include "apps/virividi/internal/craft.h"
#include "base/time.h"
#include "core/svc/service_mode.h"
#include "desktop/appiso/app.h"
#include "desktop/wm/window.h"
#include "graphics/draw/particles.h"
#include "graphics/framebuffer/framebuffer.h"
#include "hid/input/keys.h"
#include "platform/appmanifest/manifest.h"
#include "storage/objstore/store.h"

namespace {

using namespace zelko;
using virividi::internal::craftApp;

constexpr int kW = 818, kH = 453;
constexpr int kIsoFrames = 2000;
constexpr const char* kService = "virividibench";
// The folder the game's process saves into and writes its frame times to, made by the
// compositor's side of the benchmark and handed down in the environment.
constexpr const char* kDirEnv = "ZELKO_VIRIVIDI_BENCH_DIR";
// The app's process marks each frame's top-left two pixels: the frame's number, then this
// colour, so that the compositor's side knows which frame its canvas shows.
constexpr framebuffer::Color kMark = 0xff5ac3a5;

struct tempDir {
    tempDir() {
        std::string tmpl = "/tmp/virividi_bench.XXXXXX";
        if (::mkdtemp(tmpl.data()) != nullptr) path = tmpl;
    }
    ~tempDir() {
        if (path.empty()) return;
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    tempDir(const tempDir&) = delete;
    tempDir& operator=(const tempDir&) = delete;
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

// The player walks right, fires and jumps for the whole run.
void pressKeys(craftApp& app) {
    app.key({input::kEvKey, input::kKeyRight, 1});
    app.key({input::kEvKey, virividi::internal::kKeyG, 1});
    app.key({input::kEvKey, virividi::internal::kKeySpace, 1});
}

// Back and forth across the world, so the view keeps changing.
void turnAtEdges(craftApp& app) {
    if (app.px > 240) app.key({input::kEvKey, input::kKeyRight, 0});
    if (app.px < 20) app.key({input::kEvKey, input::kKeyRight, 1});
}

// The value at fraction p of sorted times; 0 for none.
double pct(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) return 0.0;
    return sorted[std::min(sorted.size() - 1, static_cast<size_t>(p * sorted.size()))];
}

// p50, p95 and max of `ms` as counters named with `prefix`.
void report(benchmark::State& state, const std::string& prefix, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    state.counters[prefix + "p50_ms"] = pct(ms, 0.50);
    state.counters[prefix + "p95_ms"] = pct(ms, 0.95);
    state.counters[prefix + "max_ms"] = ms.empty() ? 0.0 : ms.back();
}

// The game's frame period at 55 Hz.
constexpr auto kPeriod = std::chrono::microseconds(1'000'000 / 55);

// One frame a 1/55 s tick of a clock the benchmark moves: a physics step, the drawing with
// the light pass (the ground is in view) and the full pool, the player walking, jumping and
// firing so blocks break and the world is saved on the saver task every two seconds. With
// `pause` the benchmark sleeps that long after each frame, as the isolated process's render
// loop waits one period after each pass; without it the frames come back to back.
void frames(benchmark::State& state, std::chrono::microseconds pause) {
    tempDir dir;
    base::MonoTime now = base::MonoNow();
    craftApp app([&now] { return now; }, storeIn(dir.path));
    app.start();
    pressKeys(app);
    auto fb = framebuffer::FB::NewOffscreen(kW, kH);
    wm::Canvas canvas(fb.get(), 0, 0, kW, kH);
    std::vector<double> ms;
    for (auto _ : state) {
        fillDust(app);
        now += kPeriod;
        const auto t0 = std::chrono::steady_clock::now();
        app.frame(canvas);
        const auto t1 = std::chrono::steady_clock::now();
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        turnAtEdges(app);
        benchmark::DoNotOptimize(fb->BufBytes().data());
        if (pause.count() > 0) std::this_thread::sleep_for(pause);
    }
    app.waitSaves();
    report(state, "", std::move(ms));
    state.counters["particles"] = app.dust->Active();
    state.counters["saves"] = app.writes;
}

void BM_Frame(benchmark::State& state) {
    frames(state, std::chrono::microseconds(0));
}
void BM_FramePaced(benchmark::State& state) {
    frames(state, kPeriod);
}
BENCHMARK(BM_Frame)->Name("VirIvidiFrame/ours")->Iterations(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FramePaced)
    ->Name("VirIvidiFramePaced/ours")
    ->Iterations(2000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// ---- the isolated form

int64_t monoNs(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// What the game's process keeps of its frames: the clock it moves, and when each frame began
// and ended. Only the render task touches it, under the app service's lock.
struct isoFrames {
    std::string dir;
    base::MonoTime now = base::MonoNow();
    std::vector<int64_t> start, end;  // steady-clock nanoseconds, of the first kIsoFrames
    uint32_t drawn = 0;
    bool written = false;
};

// Writes the frame times to <dir>/frames, through a temporary file so that the compositor's
// side never reads half of it: "<particles> <saves> <frames>", then "<start> <end>" a line.
void writeFrames(const isoFrames& f, const craftApp& app) {
    const std::string tmp = f.dir + "/frames.tmp";
    {
        std::ofstream out(tmp);
        out << app.dust->Active() << ' ' << app.writes << ' ' << f.start.size() << '\n';
        for (size_t i = 0; i < f.start.size(); ++i) out << f.start[i] << ' ' << f.end[i] << '\n';
    }
    std::error_code ec;
    std::filesystem::rename(tmp, f.dir + "/frames", ec);
}

// The game's window in its own process: the catalogue's window over a game on a clock this
// benchmark moves (the same clock seam the in-process frame uses), saving into the folder of
// the run. Its Draw is the window's own, between the same top-up and tick as in process, and
// timed; once kIsoFrames frames are drawn it writes their times and goes on drawing.
std::unique_ptr<wm::Window> isoWindow() {
    auto f = std::make_shared<isoFrames>();
    const char* dir = std::getenv(kDirEnv);
    f->dir = dir == nullptr ? "" : dir;
    if (f->dir.empty()) return nullptr;
    f->start.reserve(kIsoFrames);
    f->end.reserve(kIsoFrames);
    auto app = std::make_shared<craftApp>([f] { return f->now; }, storeIn(f->dir + "/store"));
    app->start();
    pressKeys(*app);
    std::unique_ptr<wm::Window> w = virividi::internal::craftWindow(app);
    std::function<void(wm::Canvas&)> draw = std::move(w->Draw);
    w->Draw = [f, app, draw](wm::Canvas& c) {
        if (f->start.size() >= kIsoFrames && !f->written) {
            writeFrames(*f, *app);
            f->written = true;
        }
        fillDust(*app);
        f->now += kPeriod;
        const auto t0 = std::chrono::steady_clock::now();
        draw(c);
        const auto t1 = std::chrono::steady_clock::now();
        turnAtEdges(*app);
        c.Pixel(0, 0, 0xff000000 | (f->drawn++ & 0xffffff));
        c.Pixel(1, 0, kMark);
        if (f->start.size() < kIsoFrames) {
            f->start.push_back(monoNs(t0));
            f->end.push_back(monoNs(t1));
        }
    };
    return w;
}

appmanifest::Manifest isoManifest() {
    svc::Capability surface;
    surface.Type = "protocol";
    surface.Name = "zelko.ui.app.Surface";
    surface.From = "compositor";
    appmanifest::Manifest m;
    m.Name = "VirIvidi";
    m.Service = kService;
    m.Desc = "the game's frame benchmark";
    m.Category = "games";
    m.Isolate = true;
    m.W = 820;
    m.H = 480;
    m.Animated = true;
    m.AnimHz = 55;
    m.Use = {surface};
    m.New = [](wm::WM*) { return isoWindow(); };
    return m;
}

struct screen {
    std::unique_ptr<framebuffer::FB> fb = framebuffer::FB::NewOffscreen(kW, kH);
    wm::Canvas canvas{fb.get(), 0, 0, kW, kH};
    uint32_t pixel(int x) const {
        const auto px = fb->BufBytes().subspan(static_cast<size_t>(x) * 4, 4);
        return static_cast<uint32_t>(px[0]) | static_cast<uint32_t>(px[1]) << 8 |
               static_cast<uint32_t>(px[2]) << 16;
    }
    // The number of the app's frame the canvas shows; none before the first.
    std::optional<uint32_t> frame() const {
        if (pixel(1) != (kMark & 0xffffff)) return std::nullopt;
        return pixel(0);
    }
};

// Paints the proxy window whenever it asks until the canvas shows a frame numbered above
// `after` (any frame when none), and gives that number; none after 5 s.
std::optional<uint32_t> nextFrame(wm::Window& w, screen& s, std::optional<uint32_t> after) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        if (w.NeedsRedraw && !w.NeedsRedraw()) continue;
        w.Draw(s.canvas);
        const std::optional<uint32_t> got = s.frame();
        if (got && (!after || *got > *after)) return got;
    }
    return std::nullopt;
}

// The frame times the game's process wrote, with its particle and save counts.
struct isoReport {
    int64_t particles = 0, saves = 0;
    std::vector<int64_t> start, end;
};

std::optional<isoReport> readFrames(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    isoReport r;
    size_t n = 0;
    if (!(in >> r.particles >> r.saves >> n) || n > kIsoFrames) return std::nullopt;
    r.start.resize(n);
    r.end.resize(n);
    for (size_t i = 0; i < n; ++i) {
        if (!(in >> r.start[i] >> r.end[i])) return std::nullopt;
    }
    return r;
}

void BM_FrameIsolated(benchmark::State& state) {
    tempDir dir;
    if (dir.path.empty() || ::setenv(kDirEnv, dir.path.c_str(), 1) != 0) {
        state.SkipWithError("no folder for the run");
        return;
    }
    const std::optional<appmanifest::Manifest> mf = appmanifest::ProcessRegistry().Lookup(kService);
    auto w = mf ? appiso::Launch(nullptr, 1920, 1080, *mf) : nullptr;
    screen s;
    // The window is drawn once when it opens, which asks the app for frames of its size.
    if (w) w->Draw(s.canvas);
    std::optional<uint32_t> last = w ? nextFrame(*w, s, std::nullopt) : std::nullopt;
    if (!last) {
        state.SkipWithError("the game showed no first frame");
        if (w) appiso::StopAll();
        return;
    }
    // When each frame number was first on the canvas; frames the canvas skipped stay 0.
    std::vector<int64_t> shown(kIsoFrames, 0);
    if (*last < kIsoFrames) shown[*last] = monoNs(std::chrono::steady_clock::now());
    for (auto _ : state) {
        last = nextFrame(*w, s, last);
        if (!last) {
            state.SkipWithError("a frame never came");
            break;
        }
        if (*last < kIsoFrames) shown[*last] = monoNs(std::chrono::steady_clock::now());
    }
    // The game writes its times once it has drawn them all; it draws only while looked at.
    std::optional<isoReport> r;
    const std::string path = dir.path + "/frames";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!r && std::chrono::steady_clock::now() < deadline) {
        if (nextFrame(*w, s, last)) r = readFrames(path);
    }
    appiso::StopAll();
    if (!r) {
        state.SkipWithError("the game's process wrote no frame times");
        return;
    }
    std::vector<double> frame, onCanvas, handoff;
    int64_t skipped = 0;
    for (size_t i = 0; i < r->start.size(); ++i) {
        frame.push_back(static_cast<double>(r->end[i] - r->start[i]) / 1e6);
        if (i >= shown.size() || shown[i] == 0) {
            skipped++;
            continue;
        }
        onCanvas.push_back(static_cast<double>(shown[i] - r->start[i]) / 1e6);
        handoff.push_back(static_cast<double>(shown[i] - r->end[i]) / 1e6);
    }
    report(state, "", std::move(frame));
    report(state, "shown_", std::move(onCanvas));
    report(state, "handoff_", std::move(handoff));
    state.counters["frames"] = static_cast<double>(r->start.size());
    state.counters["skipped"] = static_cast<double>(skipped);
    state.counters["particles"] = static_cast<double>(r->particles);
    state.counters["saves"] = static_cast<double>(r->saves);
}
// The first frame is on the canvas before the loop; the loop waits for the other ones.
BENCHMARK(BM_FrameIsolated)
    ->Name("VirIvidiFrameIsolated/ours")
    ->Iterations(kIsoFrames - 1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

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

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    appiso::InstallHooks();
    appmanifest::ProcessRegistry().Register({isoManifest()});
    if (const char* name = std::getenv("ZELKO_SVC"); name != nullptr && *name != '\0') {
        const char* sock = std::getenv("ZELKO_SVC_SOCK");
        return svc::RunServiceMode(
            name, sock == nullptr ? "" : sock,
            [](std::string_view n, svc::Caller* caller, std::string_view arg) {
                return appmanifest::ProcessRegistry().BuildApp(n, caller, arg);
            });
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
