// The hardware self-tests of the console: fbtest draws timed patterns on the framebuffer,
// gpu runs the graphics processor's probe and self-tests, inputdiag counts or dumps input
// events over a window, cameratest captures one frame.

#include <fcntl.h>
#include <glob.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/file.h"
#include "base/fmt.h"
#include "base/strconv.h"
#include "base/sync.h"
#include "base/thread_annotations.h"
#include "cli/commands/media/internal/graphics.h"
#include "cli/commands/media/media.h"

namespace zelko::commands::media {

namespace {

using Clock = std::chrono::steady_clock;
using framebuffer::Color;
using internal::GraphicsDevices;

internal::GraphicsDevices& current() {
    static internal::GraphicsDevices d = internal::MachineGraphicsDevices();
    return d;
}

// `n` of the commands' seconds; no count a person types overflows the clock.
base::Duration seconds(const GraphicsDevices& dev, int64_t n) {
    return dev.second * std::clamp<int64_t>(n, 0, int64_t{1} << 30);
}

// Waits `d`, ending early when the running line is to stop.
void pause(CommandContext& ctx, base::Duration d) {
    const auto end = Clock::now() + d;
    while (!ctx.stopRequested()) {
        const auto left = end - Clock::now();
        if (left <= base::Duration::zero()) return;
        std::this_thread::sleep_for(std::min<base::Duration>(left, std::chrono::milliseconds(50)));
    }
}

// The decimal integer a word begins with, blanks before it skipped and anything after it
// ignored; none when no digits come first.
// --- fbtest -------------------------------------------------------------------------------

constexpr Color kBlack = 0xff000000, kWhite = 0xffffffff;

// A bar sweeping across the screen, one frame after another with no pacing.
void sweep(CommandContext& ctx, framebuffer::FB& fb, base::Duration length) {
    const int w = fb.W(), h = fb.H();
    const int bar = std::max(w / 24, 8);
    const int step = w / 60;
    int x = 0;
    const auto end = Clock::now() + length;
    while (Clock::now() < end && !ctx.stopRequested()) {
        fb.Clear(0xff0a1a2a);
        fb.FillRect(x, 0, bar, h, kWhite);
        fb.Flush();
        x += step;
        if (x > w) x = -bar;  // enters again from the left edge
    }
}

// The whole screen black and white in turn, as fast as the device takes it.
void flip(CommandContext& ctx, framebuffer::FB& fb, base::Duration length) {
    bool white = false;
    const auto end = Clock::now() + length;
    while (Clock::now() < end && !ctx.stopRequested()) {
        fb.Clear(white ? kWhite : kBlack);
        fb.Flush();
        white = !white;
    }
}

// Red to green to blue and back to red across the screen, one column a pixel.
void gradient(framebuffer::FB& fb) {
    const int w = fb.W(), h = fb.H();
    for (int x = 0; x < w; x++) {
        const int t = static_cast<int>(int64_t{x} * 765 / w);
        int r, g, b;
        if (t < 255) {
            r = 255 - t, g = t, b = 0;
        } else if (t < 510) {
            r = 0, g = 510 - t, b = t - 255;
        } else {
            r = t - 510, g = 0, b = 765 - t;
        }
        fb.FillRect(x, 0, 1, h,
                    framebuffer::RGB(static_cast<uint8_t>(r), static_cast<uint8_t>(g),
                                     static_cast<uint8_t>(b)));
    }
    fb.Flush();
}

void grid(framebuffer::FB& fb) {
    const int w = fb.W(), h = fb.H();
    constexpr Color kLine = 0xff308060;
    fb.Clear(0xff050a10);
    for (int x = 0; x < w; x += 16) fb.FillRect(x, 0, 1, h, kLine);
    for (int y = 0; y < h; y += 16) fb.FillRect(0, y, w, 1, kLine);
    fb.Flush();
}

void cmdFBTest(CommandContext& ctx) {
    const GraphicsDevices& dev = internal::CurrentGraphicsDevices();
    const Args& args = ctx.args();
    int perPattern = 5;
    if (!args.empty()) {
        auto n = base::strconv::Atoi(args[0]);
        if (n.ok() && *n > 0) perPattern = *n;
    }

    auto opened = dev.openFramebuffer(dev.framebufferPath);
    if (!opened.ok()) {
        ctx.printf("fbtest: cannot open /dev/fb0: %v\n", opened.error());
        ctx.println(
            "fbtest: run this from the console shell, not under the desktop (it owns the fb).");
        ctx.setExit(1);
        return;
    }
    std::unique_ptr<framebuffer::FB> fb = std::move(opened).release_value();
    struct stat st {};
    const bool card = ::stat(dev.drmCard.c_str(), &st) == 0;
    ctx.printf("fbtest: kivbox-fb %dx%d  /dev/dri/card0: %v\n", fb->W(), fb->H(), card);
    ctx.printf("fbtest: %ds/pattern — watch the screen. Bars for tearing, gradient for color.\n",
               perPattern);

    const base::Duration length = seconds(dev, perPattern);
    sweep(ctx, *fb, length);
    flip(ctx, *fb, length);
    gradient(*fb);
    pause(ctx, length);
    grid(*fb);
    pause(ctx, length);

    fb->Clear(kBlack);
    fb->Flush();
    ctx.println("fbtest: done. On real hardware, no tearing on the bars = vsync OK.");
    (void)fb->Close();
}

// --- gpu ----------------------------------------------------------------------------------

void gpuProbe(CommandContext& ctx, const GraphicsDevices& dev) {
    auto info = dev.probeGPU();
    if (!info.ok()) {
        ctx.println("gpu: " + info.error().Message());
        ctx.setExit(1);
        return;
    }
    ctx.println(info->String());
    if (info->HasLLC)
        ctx.println("  LLC: shared last-level cache with the CPU (cheap CPU↔GPU buffers)");
    ctx.println("  gpu alloc   allocate a real GEM buffer + verify an mmap roundtrip");
    ctx.println("  gpu blit    copy one buffer to another on the GPU blitter engine");
}

void gpuAlloc(CommandContext& ctx, const GraphicsDevices& dev) {
    auto r = dev.gemSelfTest(65536);
    if (!r.ok()) {
        ctx.println("gpu alloc: " + r.error().Message());
        ctx.setExit(1);
        return;
    }
    ctx.printf("GEM buffer: handle %d · %d KB on %s\n", r->Handle, r->Size / 1024, r->DevicePath);
    if (r->Correct) {
        ctx.println("  mmap roundtrip: verified — real CPU-writable GPU memory (zero-copy ready)");
        return;
    }
    if (r->AllZero) {
        ctx.println("  mmap roundtrip: MISMATCH — mapping did not take the write");
    } else {
        ctx.printf("  mmap roundtrip: MISMATCH — first wrong byte at %d\n", r->FirstWrong);
    }
    ctx.setExit(1);
}

void gpuBlit(CommandContext& ctx, const GraphicsDevices& dev) {
    auto r = dev.bltSelfTest();
    if (!r.ok()) {
        ctx.println("gpu blit: " + r.error().Message());
        ctx.setExit(1);
        return;
    }
    ctx.printf("BLT %dx%d on %s: %s — %s\n", r->Width, r->Height, r->DevicePath,
               r->Correct ? "OK" : "FAIL", r->Detail);
    if (!r->Correct) ctx.setExit(1);
}

void cmdGPU(CommandContext& ctx) {
    const GraphicsDevices& dev = internal::CurrentGraphicsDevices();
    const Args& args = ctx.args();
    const std::string_view which = args.empty() ? std::string_view() : args[0];
    if (which == "alloc") return gpuAlloc(ctx, dev);
    if (which == "blit") return gpuBlit(ctx, dev);
    if (which == "diag") {
        for (const std::string& line : dev.gpuDiag()) ctx.println(line);
        return;
    }
    gpuProbe(ctx, dev);
}

// --- inputdiag ----------------------------------------------------------------------------

constexpr int kRawLineCap = 400;
constexpr auto kRawReadDeadline = std::chrono::milliseconds(300);
constexpr auto kQueuePoll = std::chrono::milliseconds(10);

// The merged devices of the input library.
class readerEvents final : public internal::InputEvents {
  public:
    explicit readerEvents(std::unique_ptr<input::Reader> r) : r_(std::move(r)) {}
    std::vector<std::string> Paths() const override { return r_->Paths(); }
    base::Chan<input::Event>& Events() override { return r_->Events(); }
    void Close() override { r_->Close(); }

  private:
    std::unique_ptr<input::Reader> r_;
};

void inputdiagCount(CommandContext& ctx, const GraphicsDevices& dev, int64_t secs) {
    ctx.println("=== Zelko inputdiag (metal) ===");
    ctx.printf("Move mouse / touch screen for %d seconds. Output is serial-only evidence.\n\n",
               secs);
    if (auto list = base::ReadFile(dev.procInputDevices); list.ok()) {
        ctx.println("--- /proc/bus/input/devices (N/H/EV) ---");
        std::string_view rest = *list;
        while (!rest.empty()) {
            const size_t nl = rest.find('\n');
            const std::string_view line = rest.substr(0, nl);
            rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
            if (line.starts_with("N: ") || line.starts_with("H: Handlers=") ||
                line.starts_with("B: EV="))
                ctx.println(line);
        }
        ctx.println("");
    }

    auto opened = dev.openInput();
    if (!opened.ok()) {
        ctx.println("input.Open: " + opened.error().Message());
        ctx.setExit(1);
        return;
    }
    std::unique_ptr<internal::InputEvents> in = std::move(opened).release_value();
    ctx.println("--- opened nodes ---");
    for (const std::string& p : in->Paths()) ctx.println("  " + p);
    ctx.println("");

    int64_t rel = 0, abs = 0, key = 0, syn = 0, other = 0;
    int lastX = 0, lastY = 0;
    input::Pointer ptr;
    ptr.MaxX = 4096;
    ptr.MaxY = 4096;
    const auto end = Clock::now() + seconds(dev, secs);
    while (Clock::now() < end && !ctx.stopRequested()) {
        // Never blocks on the queue: look, and sleep briefly when it is empty.
        auto got = in->Events().RecvFor(base::Duration::zero());
        if (got.status == base::RecvStatus::Closed) break;
        if (!got.ok()) {
            std::this_thread::sleep_for(kQueuePoll);
            continue;
        }
        const input::Event& e = *got.value;
        ptr.Apply(e);
        switch (e.Type) {
            case input::kEvSyn:
                syn++;
                break;
            case input::kEvKey:
                key++;
                break;
            case input::kEvRel:
                rel++;
                break;
            case input::kEvAbs:
                abs++;
                break;
            default:
                other++;
                break;
        }
        if (e.Type == input::kEvRel || e.Type == input::kEvAbs) {
            if (e.Code == 0) lastX = ptr.X;
            if (e.Code == 1) lastY = ptr.Y;
        }
    }
    in->Close();

    ctx.println("--- event counts ---");
    ctx.printf("  EV_REL: %d   EV_ABS: %d   EV_KEY: %d   EV_SYN: %d   other: %d\n", rel, abs, key,
               syn, other);
    ctx.printf("  last pointer (scaled): (%d, %d)\n", lastX, lastY);
    ctx.println("");
    if (rel + abs > 0) {
        ctx.println("PASS: pointer events received.");
        return;
    }
    ctx.println("FAIL: no pointer motion events — mouse/touch not reaching Zelko.");
    ctx.println("  Check USB, run again, paste this log when reporting bugs.");
    ctx.setExit(1);
}

// The lines of the raw dump, shared by its readers: one lock guards the count and the
// output, so that lines of different nodes never interleave and the cap holds across them.
class rawPrinter {
  public:
    explicit rawPrinter(CommandContext& ctx) : ctx_(ctx) {}

    void event(const std::string& label, uint16_t type, uint16_t code, int32_t value)
        EXCLUDES(mu_) {
        base::MutexLock lock(mu_);
        if (lines_ >= kRawLineCap) return;
        ctx_.printf("[%s] %s = %d\n", label, internal::evName(type, code), value);
        lines_++;
    }
    int count() EXCLUDES(mu_) {
        base::MutexLock lock(mu_);
        return lines_;
    }

  private:
    CommandContext& ctx_;
    base::Mutex mu_;
    int lines_ GUARDED_BY(mu_) = 0;
};

// Reads whole kernel input events from one node until the window ends.
void readRawNode(int fd, const std::string& label, Clock::time_point end, rawPrinter& out,
                 const base::CancelToken& stop) {
    constexpr size_t kEventSize = 24;  // time stamp, type, code, value
    constexpr uint16_t kEvMsc = 4;
    while (!stop.IsCanceled()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0) return;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(std::min(left, kRawReadDeadline).count())) <= 0)
            continue;
        uint8_t ev[kEventSize];
        const ssize_t n = ::read(fd, ev, sizeof ev);
        if (n != static_cast<ssize_t>(kEventSize)) {
            // A node that keeps failing (gone, hung up) is tried again, but not in a spin.
            if (n >= 0 || (errno != EAGAIN && errno != EINTR))
                std::this_thread::sleep_for(kQueuePoll);
            continue;
        }
        const auto type = static_cast<uint16_t>(ev[16] | ev[17] << 8);
        const auto code = static_cast<uint16_t>(ev[18] | ev[19] << 8);
        const auto value = static_cast<int32_t>(uint32_t{ev[20]} | uint32_t{ev[21]} << 8 |
                                                uint32_t{ev[22]} << 16 | uint32_t{ev[23]} << 24);
        if (type == kEvMsc) continue;
        out.event(label, type, code, value);
    }
}

std::vector<std::string> eventNodes(const std::string& dir) {
    std::vector<std::string> paths;
    glob_t g{};
    const std::string pattern = base::JoinPath(dir, "event*");
    if (::glob(pattern.c_str(), 0, nullptr, &g) == 0) {
        for (size_t i = 0; i < g.gl_pathc; i++) paths.emplace_back(g.gl_pathv[i]);
    }
    ::globfree(&g);
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::string trimmed(std::string_view s) {
    const size_t b = s.find_first_not_of(" \t\r\n\v\f");
    if (b == std::string_view::npos) return "";
    const size_t e = s.find_last_not_of(" \t\r\n\v\f");
    return std::string(s.substr(b, e - b + 1));
}

void inputdiagRaw(CommandContext& ctx, const GraphicsDevices& dev, int64_t secs) {
    ctx.println("=== Zelko inputdiag RAW (metal) ===");
    ctx.printf("Move ONE device at a time for %d seconds. Raw per-node events.\n\n", secs);

    std::map<std::string, std::string> names;
    for (int n = 0; n < 32; n++) {
        const std::string node = "event" + std::to_string(n);
        auto name = base::ReadFile(base::JoinPath(dev.sysClassInput, node + "/device/name"));
        if (name.ok()) names[node] = trimmed(*name);
    }

    const auto end = Clock::now() + seconds(dev, secs);
    struct opened {
        base::Fd fd;
        std::string label;
    };
    std::vector<opened> nodes;
    for (const std::string& path : eventNodes(dev.devInput)) {
        base::Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        if (!fd.valid()) continue;
        std::string node = path.substr(path.rfind('/') + 1);
        std::string label = node;
        if (auto it = names.find(node); it != names.end() && !it->second.empty())
            label += " " + base::strconv::Quote(it->second);
        nodes.push_back({std::move(fd), std::move(label)});
    }

    // Each reader ends by itself when the window has passed: its waits never reach past it.
    rawPrinter out(ctx);
    std::vector<base::Task> readers;
    for (const opened& n : nodes) {
        auto t = base::Task::Start("inputdiag-raw", [&out, &n, end](base::CancelToken& stop) {
            readRawNode(n.fd.get(), n.label, end, out, stop);
        });
        if (t.ok()) readers.push_back(std::move(t).release_value());
    }
    for (base::Task& t : readers) t.Join();
    readers.clear();
    nodes.clear();
    ctx.println("");

    const int lines = out.count();
    if (lines == 0) {
        ctx.println("FAIL: no events — move a device during the window.");
        ctx.setExit(1);
        return;
    }
    if (lines >= kRawLineCap) ctx.printf("(capped at %d lines)\n", kRawLineCap);
    ctx.println("done — paste this when reporting the jitter.");
}

void cmdInputdiag(CommandContext& ctx) {
    const GraphicsDevices& dev = internal::CurrentGraphicsDevices();
    const Args& args = ctx.args();
    size_t next = 0;
    const bool raw = !args.empty() && args[0] == "raw";
    if (raw) next = 1;
    int64_t secs = 15;
    if (next < args.size()) {
        const auto n = base::strconv::LeadingInt(args[next]);
        if (!n || *n <= 0) {
            ctx.println("usage: inputdiag [raw] [seconds]");
            ctx.setExit(1);
            return;
        }
        secs = *n;
    }
    if (raw) return inputdiagRaw(ctx, dev, secs);
    inputdiagCount(ctx, dev, secs);
}

// --- cameratest ---------------------------------------------------------------------------

base::Result<void> cameraTest(CommandContext& ctx, camera::Client& cam) {
    const camera::Info& info = cam.info();
    ctx.printf("cameratest: driver=%q card=%q capabilities=0x%08x device_caps=0x%08x\n",
               info.driver, info.card, info.caps, info.deviceCaps);
    const camera::Format f = TRY(cam.SetPreferredFormat(640, 360, {}));
    ctx.printf("cameratest: %s negotiated %dx%d %s (fourcc=0x%08x)\n", cam.path(), f.width,
               f.height, camera::FourCCString(f.pixfmt), f.pixfmt);
    TRY(cam.Start(4));
    const camera::Frame frame = TRY(cam.CaptureFrame());

    const size_t len = frame.Data.size();
    const size_t nonzero =
        len - static_cast<size_t>(std::count(frame.Data.begin(), frame.Data.end(), uint8_t{0}));
    ctx.printf(
        "cameratest: captured %d bytes, %d/%d nonzero (%.1f%%)\n", len, nonzero, len,
        100.0 * static_cast<double>(nonzero) / static_cast<double>(std::max<size_t>(len, 1)));

    const image::RGBA img = TRY(frame.ToRGBA());
    uint64_t sum[3] = {0, 0, 0};
    for (int y = img.bounds.y0; y < img.bounds.y1; y++) {
        const uint8_t* p = img.At(img.bounds.x0, y);
        for (int x = 0; x < img.W(); x++, p += 4) {
            sum[0] += p[0];
            sum[1] += p[1];
            sum[2] += p[2];
        }
    }
    const uint64_t pixels = std::max<uint64_t>(img.pix.size() / 4, 1);
    ctx.printf("cameratest: decoded %dx%d RGBA, mean rgb=(%d,%d,%d)\n", img.W(), img.H(),
               sum[0] / pixels, sum[1] / pixels, sum[2] / pixels);
    return {};
}

void cmdCameraTest(CommandContext& ctx) {
    const GraphicsDevices& dev = internal::CurrentGraphicsDevices();
    const Args& args = ctx.args();
    const std::string path = args.empty() ? "/dev/video0" : args[0];
    auto opened = dev.openCamera(path);
    if (!opened.ok()) {
        ctx.println("cameratest: " + opened.error().Message());
        ctx.setExit(1);
        return;
    }
    std::unique_ptr<camera::Client> cam = std::move(opened).release_value();
    auto done = cameraTest(ctx, *cam);
    (void)cam->Close();
    if (!done.ok()) {
        ctx.println("cameratest: " + done.error().Message());
        ctx.setExit(1);
    }
}

}  // namespace

namespace internal {

std::string evName(uint16_t type, uint16_t code) {
    switch (type) {
        case 0:
            return "SYN";
        case 1:
            switch (code) {
                case 272:
                    return "BTN_LEFT";
                case 273:
                    return "BTN_RIGHT";
                case 274:
                    return "BTN_MIDDLE";
                case 325:
                    return "BTN_TOOL_FINGER";
                case 330:
                    return "BTN_TOUCH";
                case 333:
                    return "BTN_TOOL_DOUBLETAP";
                case 334:
                    return "BTN_TOOL_TRIPLETAP";
                default:
                    return base::Sprintf("KEY_0x%x", code);
            }
        case 2:
            switch (code) {
                case 0:
                    return "REL_X";
                case 1:
                    return "REL_Y";
                case 8:
                    return "REL_WHEEL";
                default:
                    return base::Sprintf("REL_0x%x", code);
            }
        case 3:
            switch (code) {
                case 0:
                    return "ABS_X";
                case 1:
                    return "ABS_Y";
                case 47:
                    return "ABS_MT_SLOT";
                case 53:
                    return "ABS_MT_X";
                case 54:
                    return "ABS_MT_Y";
                case 57:
                    return "ABS_MT_TRACKID";
                default:
                    return base::Sprintf("ABS_0x%x", code);
            }
        default:
            return base::Sprintf("T%d_C0x%x", type, code);
    }
}

GraphicsDevices MachineGraphicsDevices() {
    GraphicsDevices d;
    d.openFramebuffer = [](const std::string& path) { return framebuffer::FB::Open(path); };
    d.probeGPU = [] { return drm::ProbeGPU(); };
    d.gemSelfTest = [](int64_t size) { return drm::GEMSelfTest(size); };
    d.bltSelfTest = [] { return drm::BLTSelfTest(); };
    d.gpuDiag = [] { return drm::GPUDiag(); };
    d.openInput = []() -> base::Result<std::unique_ptr<InputEvents>> {
        auto r = input::Open({});
        if (!r.ok()) return std::move(r).error();
        return std::unique_ptr<InputEvents>(
            std::make_unique<readerEvents>(std::move(r).release_value()));
    };
    d.openCamera = [](const std::string& path) { return camera::Client::Open(path); };
    return d;
}

const GraphicsDevices& CurrentGraphicsDevices() {
    return current();
}

ScopedGraphicsDevices::ScopedGraphicsDevices(GraphicsDevices d) : saved_(std::move(current())) {
    current() = std::move(d);
}

ScopedGraphicsDevices::~ScopedGraphicsDevices() {
    current() = std::move(saved_);
}

std::vector<Command> GraphicsRows() {
    using enum Family;
    return {
        {"cameratest",
         {},
         cmdCameraTest,
         Display,
         {Described("cameratest [dev]", "Capture one frame from a camera")}},
        {"gpu", {}, cmdGPU, Display},
        {"inputdiag", {}, cmdInputdiag, Display},
        {"fbtest", {"display-test"}, cmdFBTest, Display, {}, Builtin::No},
    };
}

}  // namespace internal

}  // namespace zelko::commands::media
