// The fractal window's render: the starting view at the window's content size (338 × 293, the
// 340 × 320 window less its frame) and at a 1920 × 1080 screen, the largest a maximised window
// gets; and the view after one click, as the window zooms. Render runs on the caller's thread
// (the compositor, under the window manager's lock), so its time is the pause a zoom or a
// resize costs. The reference is the plain escape loop, every pixel iterated until it
// escapes or reaches MaxIter and coloured on its own: the same image, without short cuts.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string>

#include "apps/games/fractal.h"
#include "graphics/image/image.h"

namespace {

using zelko::games::fractal::palette;
using zelko::games::fractal::View;

// The window's starting view.
constexpr View kStart{-0.5, 0, 1.5, 160};

View zoomedOnce() {
    View v = kStart;
    v.ZoomAt(100, 90, 338, 293);  // a click near the top of the main cardioid
    return v;
}

// The reference: the plain escape loop and the colour of every pixel, computed on its own.
zelko::image::RGBA plainRender(const View& v, int w, int h) {
    zelko::image::RGBA img = zelko::image::RGBA::New(w, h);
    const double aspect = static_cast<double>(h) / w;
    for (int y = 0; y < h; y++) {
        const double im = v.CenterIm + (2.0 * y / h - 1) * v.Scale * aspect;
        for (int x = 0; x < w; x++) {
            const double re = v.CenterRe + (2.0 * x / w - 1) * v.Scale;
            double zr = 0, zi = 0;
            int n = 0;
            while (n < v.MaxIter) {
                if (zr * zr + zi * zi > 4) break;
                const double nr = zr * zr - zi * zi + re;
                zi = 2 * zr * zi + im;
                zr = nr;
                n++;
            }
            const std::array<uint8_t, 4> c = palette(n, v.MaxIter);
            uint8_t* p = img.At(x, y);
            p[0] = c[0];
            p[1] = c[1];
            p[2] = c[2];
            p[3] = c[3];
        }
    }
    return img;
}

void BM_Render(benchmark::State& state, View v, int w, int h, bool plain) {
    for (auto _ : state) {
        zelko::image::RGBA img = plain ? plainRender(v, w, h) : v.Render(w, h);
        benchmark::DoNotOptimize(img.pix.data());
    }
    state.SetItemsProcessed(state.iterations() * w * h);  // pixels
}

}  // namespace

// Each case as "<name>/ours" beside its reference "<name>/linux", the pair scripts/bench.sh
// compares (the reference here is the plain loop above, not another program).
int main(int argc, char** argv) {
    const struct {
        const char* name;
        View view;
        int w, h;
    } cases[] = {
        {"start_338x293", kStart, 338, 293},
        {"start_1920x1080", kStart, 1920, 1080},
        {"zoomed_338x293", zoomedOnce(), 338, 293},
        {"zoomed_1920x1080", zoomedOnce(), 1920, 1080},
    };
    for (const auto& c : cases) {
        for (bool plain : {false, true}) {
            const std::string name = std::string(c.name) + (plain ? "/linux" : "/ours");
            benchmark::RegisterBenchmark(name.c_str(), BM_Render, c.view, c.w, c.h, plain)
                ->Unit(benchmark::kMillisecond)
                ->MinTime(1);
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
