// The lossless WebP decoder beside dwebp: one 12-megapixel (4000 × 3000) photo-like picture,
// generated here and encoded by `cwebp -lossless` before timing (not kept). An item is one
// whole decode to RGBA in memory. Ours: webp::Decode of the file's bytes, already read,
// into non-premultiplied RGBA. dwebp's: `dwebp -quiet -pam <file> -o /dev/null`, so its
// figure adds starting the process, reading the file and writing the PAM to /dev/null.
// Before timing, ours is checked against dwebp's PAM of the same file, pixel for pixel.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/fmt.h"
#include "base/proc.h"
#include "media/webp/webp.h"

namespace {

using namespace zelko;

const char* kCwebp = "/usr/bin/cwebp";
const char* kDwebp = "/usr/bin/dwebp";
constexpr int kW = 4000, kH = 3000;

base::Result<void> run(const std::vector<std::string>& argv) {
    base::SpawnOptions opts;
    opts.path = argv[0];
    opts.argv = argv;
    auto child = TRY(base::Spawn(opts));
    auto st = TRY(child.Wait());
    if (!st.Success()) return base::Errorf("%s failed", argv[0]);
    return {};
}

// Smooth shapes and gradients under fine grain, opaque: it compresses as photographs do,
// with predictors, colour transforms, references and a colour cache all in use.
std::string photoPPM() {
    std::string out = base::Sprintf("P6\n%d %d\n255\n", kW, kH);
    const size_t head = out.size();
    out.resize(head + size_t{3} * kW * kH);
    std::mt19937 rng(20261228);
    std::uniform_int_distribution<int> grain(-4, 4);
    auto clamp = [](double v) { return static_cast<char>(v < 0 ? 0 : v > 255 ? 255 : v); };
    size_t at = head;
    for (int y = 0; y < kH; y++) {
        for (int x = 0; x < kW; x++) {
            const double fx = x / 400.0, fy = y / 300.0;
            const double shade = 0.5 + 0.5 * std::sin(fx * 1.3 + std::cos(fy * 0.7) * 2.0);
            const double sky = 120 + 80 * std::cos(fy * 0.9 + fx * 0.2);
            out[at++] = clamp(sky * shade + 40 * std::sin(fx * 3.1) + grain(rng));
            out[at++] = clamp(90 + 100 * shade + 30 * std::cos(fy * 2.3) + grain(rng));
            out[at++] = clamp(200 - 90 * shade + 20 * std::sin((fx + fy) * 4.0) + grain(rng));
        }
    }
    return out;
}

struct picture {
    std::string dir;
    std::string path;   // the .webp
    std::string bytes;  // its contents
    std::string err;    // why there is none
};

base::Result<picture> makePicture() {
    char tmpl[] = "/tmp/webp_bench_XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return base::Error::FromErrno("mkdtemp", errno);
    picture p;
    p.dir = tmpl;
    p.path = p.dir + "/photo.webp";
    const std::string ppm = p.dir + "/photo.ppm", pam = p.dir + "/photo.pam";
    TRY(base::WriteFile(ppm, photoPPM(), 0600));
    TRY(run({kCwebp, "-quiet", "-lossless", ppm, "-o", p.path}));
    p.bytes = TRY(base::ReadFile(p.path, size_t{1} << 30));
    // The same pixels as the reference decoder, or the timing means nothing.
    TRY(run({kDwebp, "-quiet", "-pam", p.path, "-o", pam}));
    const std::string want = TRY(base::ReadFile(pam, size_t{1} << 30));
    const webp::NRGBA img = TRY(webp::Decode(p.bytes));
    const size_t n = img.Pix.size();
    if (want.size() < n ||
        want.compare(want.size() - n, n, reinterpret_cast<const char*>(img.Pix.data()), n) != 0) {
        return base::Errorf("webp: pixels differ from dwebp's");
    }
    ::unlink(ppm.c_str());
    ::unlink(pam.c_str());
    return p;
}

const picture& thePicture() {
    static const picture p = [] {
        auto made = makePicture();
        if (!made.ok()) return picture{"", "", "", made.error().Message()};
        return *made;
    }();
    return p;
}

void DecodeOurs(benchmark::State& state) {
    const picture& p = thePicture();
    if (!p.err.empty()) return state.SkipWithError(p.err.c_str());
    for (auto _ : state) {
        auto img = webp::Decode(p.bytes);
        if (!img.ok()) return state.SkipWithError(img.error().Message().c_str());
        benchmark::DoNotOptimize(img->Pix.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["file_bytes"] = static_cast<double>(p.bytes.size());
}

void DecodeLinux(benchmark::State& state) {
    const picture& p = thePicture();
    if (!p.err.empty()) return state.SkipWithError(p.err.c_str());
    for (auto _ : state) {
        auto r = run({kDwebp, "-quiet", "-pam", p.path, "-o", "/dev/null"});
        if (!r.ok()) return state.SkipWithError(r.error().Message().c_str());
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["file_bytes"] = static_cast<double>(p.bytes.size());
}

BENCHMARK(DecodeOurs)->Name("WebPLossless12MP/ours")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeLinux)
    ->Name("WebPLossless12MP/linux")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const picture& p = thePicture();
    if (!p.dir.empty()) {
        ::unlink(p.path.c_str());
        ::rmdir(p.dir.c_str());
    }
    return 0;
}
