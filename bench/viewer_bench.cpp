// The image viewer opening a 12-megapixel (4000 × 3000) JPEG, beside djpeg decoding the same
// file. The picture is made by ImageMagick before timing (a plasma fractal at quality 90, in a
// folder of this run's own, removed at the end) and checked against djpeg's PPM pixel for
// pixel, or the timing means nothing.
//
// The pair "ViewerOpenJPEG12MP/ours" and "/linux" is one process per open on both sides:
// ours is this program started again with "--open <file>", which reads the file from disk,
// decodes it as the viewer's load task does (decodeToRGBA: the picture-format registry, then
// the JPEG decoder into the viewer's RGBA pixels) and fits it to the viewer's window as its
// first draw does; the reference is `djpeg -outfile /dev/null <file>`, which decodes to a PPM
// written to /dev/null. "ViewerOpenJPEG12MP-in-process/ours" does the same decode and fit on
// bytes already read, as the desktop does in its own process; it has no reference.
// "ViewerFit/ours" times the fit alone.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "apps/media/internal/viewer.h"
#include "apps/media/media.h"
#include "base/file.h"
#include "base/fmt.h"
#include "base/proc.h"
#include "child_bench.h"
#include "graphics/image/image.h"

namespace zelko::bench {
namespace {

constexpr const char* kConvert = "/usr/bin/convert";
constexpr const char* kDjpeg = "/usr/bin/djpeg";
constexpr int kW = 4000, kH = 3000;
// The area the viewer fits a picture into: its 480 × 360 window less the 20-pixel title bar
// and the 14-pixel status line.
constexpr int kAreaW = 480, kAreaH = 360 - 34;
constexpr size_t kReadLimit = size_t{1} << 30;

// What the viewer's open gives the window: the picture decoded, then fitted for the screen.
base::Result<image::RGBA> openPicture(std::string_view bytes) {
    image::RGBA img = TRY(mediaapps::internal::decodeToRGBA(bytes));
    image::RGBA shown = mediaapps::FitImage(img, kAreaW, kAreaH);
    benchmark::DoNotOptimize(shown.pix.data());
    return img;
}

// The child: one open of the file from disk; prints the picture's size and the fitted size.
int runOpen(const char* path) {
    base::Result<std::string> bytes = base::ReadFile(path, kReadLimit);
    if (!bytes.ok()) {
        std::fprintf(stderr, "%s\n", bytes.error().Message().c_str());
        return 1;
    }
    base::Result<image::RGBA> img = mediaapps::internal::decodeToRGBA(*bytes);
    if (!img.ok()) {
        std::fprintf(stderr, "%s\n", img.error().Message().c_str());
        return 1;
    }
    const image::RGBA shown = mediaapps::FitImage(*img, kAreaW, kAreaH);
    std::printf("%dx%d shown at %dx%d\n", img->W(), img->H(), shown.W(), shown.H());
    return 0;
}

base::Result<void> run(const std::vector<std::string>& argv) {
    base::SpawnOptions opts;
    opts.path = argv[0];
    opts.argv = argv;
    auto child = TRY(base::Spawn(opts));
    auto st = TRY(child.Wait());
    if (!st.Success()) return base::Errorf("%s failed", argv[0]);
    return {};
}

struct picture {
    std::string dir;
    std::string path;   // the .jpg
    std::string bytes;  // its contents
    std::string err;    // why there is none
};

// Makes the picture in a new folder named in p.dir (set before anything can fail, so that
// the caller can remove it whatever happens).
base::Result<void> makePicture(picture& p) {
    char tmpl[] = "/tmp/viewer_bench_XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return base::Error::FromErrno("mkdtemp", errno);
    p.dir = tmpl;
    p.path = p.dir + "/photo.jpg";
    const std::string ppm = p.dir + "/photo.ppm";
    TRY(run({kConvert, "-seed", "20261229", "-size", base::Sprintf("%dx%d", kW, kH),
             "plasma:", "-quality", "90", p.path}));
    p.bytes = TRY(base::ReadFile(p.path, kReadLimit));
    // The same pixels as the reference decoder: the PPM's RGB against ours, opaque.
    TRY(run({kDjpeg, "-outfile", ppm, p.path}));
    const std::string want = TRY(base::ReadFile(ppm, kReadLimit));
    ::unlink(ppm.c_str());
    const image::RGBA img = TRY(openPicture(p.bytes));
    const size_t n = size_t{3} * kW * kH;
    if (img.W() != kW || img.H() != kH || want.size() < n) {
        return base::Errorf("viewer: a %dx%d picture, not %dx%d", img.W(), img.H(), kW, kH);
    }
    const char* rgb = want.data() + (want.size() - n);
    for (size_t i = 0, j = 0; i < n; i += 3, j += 4) {
        if (rgb[i] != static_cast<char>(img.pix[j]) ||
            rgb[i + 1] != static_cast<char>(img.pix[j + 1]) ||
            rgb[i + 2] != static_cast<char>(img.pix[j + 2]) || img.pix[j + 3] != 255) {
            return base::Errorf("viewer: pixel %zu differs from djpeg's", i / 3);
        }
    }
    return {};
}

// The folder of the picture, once made; main removes it at the end.
std::string pictureDir;

const picture& thePicture() {
    static const picture p = [] {
        picture made;
        base::Result<void> ok = makePicture(made);
        pictureDir = made.dir;
        if (!ok.ok()) made.err = ok.error().Message();
        return made;
    }();
    return p;
}

struct program {
    const char* name;
};
constexpr program kPrograms[] = {{"ViewerOpenJPEG12MP"}};

void openProcess(benchmark::State& state, const program&, bool ours) {
    const picture& p = thePicture();
    if (!p.err.empty()) return state.SkipWithError(p.err.c_str());
    static std::string firstOurs, firstDjpeg;
    if (ours) {
        const mediaapps::internal::fitted f = mediaapps::internal::fitSize(kW, kH, kAreaW, kAreaH);
        timeRuns(state, {selfPath(), "--open", p.path},
                 base::Sprintf("%dx%d shown at %dx%d\n", kW, kH, f.w, f.h).c_str(), firstOurs);
    } else {
        timeRuns(state, {kDjpeg, "-outfile", "/dev/null", p.path}, "", firstDjpeg);
    }
    state.counters["file_bytes"] = static_cast<double>(p.bytes.size());
}

void openInProcess(benchmark::State& state) {
    const picture& p = thePicture();
    if (!p.err.empty()) return state.SkipWithError(p.err.c_str());
    for (auto _ : state) {
        auto img = openPicture(p.bytes);
        if (!img.ok()) return state.SkipWithError(img.error().Message().c_str());
        benchmark::DoNotOptimize(img->pix.data());
    }
    state.SetItemsProcessed(state.iterations());
}

void fitOnly(benchmark::State& state) {
    const picture& p = thePicture();
    if (!p.err.empty()) return state.SkipWithError(p.err.c_str());
    const base::Result<image::RGBA> img = mediaapps::internal::decodeToRGBA(p.bytes);
    if (!img.ok()) return state.SkipWithError(img.error().Message().c_str());
    for (auto _ : state) {
        image::RGBA shown = mediaapps::FitImage(*img, kAreaW, kAreaH);
        benchmark::DoNotOptimize(shown.pix.data());
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace
}  // namespace zelko::bench

int main(int argc, char** argv) {
    using namespace zelko::bench;
    if (argc == 3 && std::string(argv[1]) == "--open") return runOpen(argv[2]);
    benchmark::RegisterBenchmark("ViewerOpenJPEG12MP-in-process/ours", openInProcess)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("ViewerFit/ours", fitOnly)->Unit(benchmark::kMillisecond);
    const int rc = runSides(argc, argv, kPrograms, openProcess);
    if (!pictureDir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(pictureDir, ec);
    }
    return rc;
}
