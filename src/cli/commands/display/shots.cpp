// The screen commands: screenshot and webshot save what the screen shows as a PNG file of the
// system's own tree, uiscale shows or stores the desktop's UI scale.
//
// A picture comes from the first source that has one: the display stack's active display in
// this process, then the compositor of a desktop running in its own process, then the
// framebuffer device itself. Files are written through the file service in one request, so a
// session in any process writes to the same tree.

#include "cli/commands/display/internal/shots.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>

#include "apps/nuvel/nuvel.h"
#include "apps/radere/radere.h"
#include "base/duration.h"
#include "base/encoding.h"
#include "base/strconv.h"
#include "base/thread_annotations.h"
#include "cli/commands/display/display.h"
#include "core/svc/compositor/client.h"
#include "desktop/wm/window.h"
#include "desktop/wm/wm.h"

namespace zelko::commands::display {

namespace {

base::Mutex browserMu;
BrowserWindowFn browserWindow GUARDED_BY(browserMu);

std::unique_ptr<wm::Window> newBrowserWindow(const std::string& address) {
    BrowserWindowFn fn;
    {
        base::MutexLock lock(browserMu);
        fn = browserWindow;
    }
    if (fn) {
        if (auto w = fn(address)) return w;
    }
    return nuvel::NewBrowserWindow(address);
}

internal::Sources& current() {
    static internal::Sources s = internal::MachineSources();
    return s;
}

base::Error malformedPNG(std::string text) {
    return base::Error::New(std::move(text), base::ErrorCode::Malformed);
}

uint32_t bigEndian32(std::string_view b, size_t at) {
    return uint32_t{static_cast<uint8_t>(b[at])} << 24 |
           uint32_t{static_cast<uint8_t>(b[at + 1])} << 16 |
           uint32_t{static_cast<uint8_t>(b[at + 2])} << 8 |
           uint32_t{static_cast<uint8_t>(b[at + 3])};
}

// A picture of the screen: the PNG and its size, and whether it was taken as pixels (which
// still need encoding) or came encoded from the compositor.
struct shot {
    std::optional<image::RGBA> pixels;
    std::string png;
    int w = 0, h = 0;
};

// What the compositor's screen shows. A failed call comes back unchanged; it only tells the
// caller to look elsewhere.
base::Result<shot> compositorScreenshot(CommandContext& ctx) {
    shot s;
    s.png = TRY(svc::CompositorClient(ctx.caller()).Screenshot());
    auto size = internal::PNGSize(s.png);
    if (!size.ok()) return base::Error::Wrap("compositor sent an unreadable PNG", size.error());
    std::tie(s.w, s.h) = *size;
    return s;
}

// A screen copy gives every pixel it reads alpha 255: a picture in which none has it read
// nothing (a display without its device). An empty picture is left to its encoding.
bool readNothing(const image::RGBA& img) {
    for (size_t i = 3; i < img.pix.size(); i += 4) {
        if (img.pix[i] != 0) return false;
    }
    return !img.pix.empty();
}

// The PNG of a picture taken as pixels; nothing to do for one that came encoded.
base::Result<void> encode(shot& s) {
    if (!s.pixels) return {};
    s.png = TRY(image::EncodePNG(*s.pixels));
    s.w = s.pixels->W();
    s.h = s.pixels->H();
    return {};
}

void printBase64(CommandContext& ctx, std::string_view png) {
    ctx.println("BASE64-BEGIN");
    ctx.println(base::Base64Encode(png));
    ctx.println("BASE64-END");
}

void fail(CommandContext& ctx, std::string_view line) {
    ctx.println(line);
    ctx.setExit(1);
}

void cmdScreenshot(CommandContext& ctx) {
    const Args& args = ctx.args();
    if (args.empty()) return fail(ctx, "usage: screenshot <path.png> [-b64]");
    const std::string path = ctx.absPath(args[0]);
    const bool listing = args.size() > 1 && args[1] == "-b64";

    const internal::Sources& sources = internal::CurrentSources();
    // The device is held until the command ends, whichever way it ends.
    std::unique_ptr<framebuffer::FB> device;
    shot s;
    if (auto pixels = sources.activeSnapshot()) {
        s.pixels = std::move(pixels);
    } else if (auto fromDesktop = compositorScreenshot(ctx); fromDesktop.ok()) {
        s = std::move(fromDesktop).release_value();
    } else if (fromDesktop.error().Code() == base::ErrorCode::PermissionDenied) {
        // The desktop refused this caller its screen: its framebuffer is no way round that.
        return fail(ctx, fromDesktop.error().Message());
    } else {
        auto fb = sources.openFramebuffer();
        if (!fb.ok()) {
            ctx.printf("screenshot: cannot open framebuffer: %v\n", fb.error());
            ctx.setExit(1);
            return;
        }
        device = std::move(fb).release_value();
        s.pixels = device->ScanoutToRGBA();
    }
    if (s.pixels && readNothing(*s.pixels))
        return fail(ctx, "screenshot: the capture read no pixels");
    if (auto done = encode(s); !done.ok()) {
        ctx.printf("screenshot: encode failed: %v\n", done.error());
        ctx.setExit(1);
        return;
    }
    if (auto written = ctx.fs().WriteBinary(path, s.png); !written.ok()) {
        ctx.printf("screenshot: write failed: %s\n", written.error().Message());
        ctx.setExit(1);
        return;
    }
    ctx.printf("screenshot: %dx%d, %d bytes -> %s\n", s.w, s.h, s.png.size(), path);
    if (listing) printBase64(ctx, s.png);
}

constexpr auto kPageWait = std::chrono::seconds(3);

// A wait in seconds, decimals allowed; kPageWait when the text is no such number or not
// above zero.
std::chrono::nanoseconds pageWait(const Args& args) {
    if (args.size() < 3) return kPageWait;
    auto d = base::ParseDuration(args[2] + "s");
    if (!d.ok() || d.value() <= base::Duration::zero()) return kPageWait;
    return d.value();
}

void cmdWebshot(CommandContext& ctx) {
    const Args& args = ctx.args();
    if (args.size() < 2) return fail(ctx, "usage: webshot <url> <path.png> [seconds]");
    const std::string& address = args[0];
    const std::string path = ctx.absPath(args[1]);
    const std::chrono::nanoseconds wait = pageWait(args);

    // NOTE: a desktop whose window manager runs in the compositor's child process has none
    // here; its windows cannot be reached from this session.
    std::shared_ptr<wm::WM> desktop = wm::CurrentWM();
    if (!desktop) return fail(ctx, "webshot: no desktop running (start the GUI first)");
    // The window stays open after the shot; the window manager's tasks load and draw the page
    // while this command waits.
    desktop->Add(std::shared_ptr<wm::Window>(newBrowserWindow(address)));
    desktop.reset();
    const internal::Sources& sources = internal::CurrentSources();
    sources.sleep(wait);

    shot s;
    s.pixels = sources.activeSnapshot();
    if (!s.pixels) return fail(ctx, "webshot: no compositor surface to capture");
    if (auto done = encode(s); !done.ok())
        return fail(ctx, "webshot: encode: " + done.error().Message());
    if (auto written = ctx.fs().WriteBinary(path, s.png); !written.ok())
        return fail(ctx, "webshot: write: " + written.error().Message());
    ctx.printf("webshot: %s → %s (%dx%d, %d bytes)\n", address, path, s.w, s.h, s.png.size());
    printBase64(ctx, s.png);
}

void cmdUIScale(CommandContext& ctx) {
    const Args& args = ctx.args();
    const int was = radere::LoadDisplaySettings();
    if (args.empty()) {
        ctx.printf("ui scale: %dx\n", was);
        ctx.println("  usage: uiscale <1|2|3>   (applies when the desktop next starts)");
        ctx.println("  1x = native panel pixels; 2x = every UI pixel drawn as a 2x2 block");
        ctx.println("  resolution is set before Zelko starts — pick it in the boot menu");
        return;
    }
    // 4 is accepted as well, although the usage names 1 to 3.
    auto n = base::strconv::ParseInt(args[0], 10, 64);
    if (!n.ok() || n.value() < 1 || n.value() > 4)
        return fail(ctx, "uiscale: give a whole number 1-4");
    const int scale = static_cast<int>(n.value());
    // Stored even when unchanged: the file then holds it whatever it held before.
    if (auto saved = radere::SaveDisplaySettings(scale); !saved.ok())
        return fail(ctx, "uiscale: " + saved.error().Message());
    if (scale == was) {
        ctx.printf("ui scale: already %dx\n", scale);
        return;
    }
    ctx.printf("ui scale: %dx → %dx, saved\n", was, scale);
    ctx.println("  restart the desktop to apply (boot menu 9, or reboot)");
    ctx.println("  a scale that would leave less than 640x480 of desktop is refused at open");
}

}  // namespace

void SetBrowserWindow(BrowserWindowFn fn) {
    base::MutexLock lock(browserMu);
    browserWindow = std::move(fn);
}

namespace internal {

Sources MachineSources() {
    Sources s;
    s.activeSnapshot = [] { return radere::ActiveSnapshot(); };
    s.openFramebuffer = [] { return framebuffer::FB::Open(""); };
    s.sleep = [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); };
    return s;
}

const Sources& CurrentSources() {
    return current();
}

ScopedSources::ScopedSources(Sources s) : saved_(std::move(current())) {
    current() = std::move(s);
}

ScopedSources::~ScopedSources() {
    current() = std::move(saved_);
}

base::Result<std::pair<int, int>> PNGSize(std::string_view png) {
    constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
    // The signature, then the IHDR chunk: its length (13), its type, width and height.
    constexpr size_t kHeader = 8 + 4 + 4 + 8;
    if (!png.starts_with(kSignature)) return malformedPNG("png: not a PNG file");
    if (png.size() < kHeader) return malformedPNG("png: truncated header");
    if (bigEndian32(png, 8) != 13 || png.substr(12, 4) != "IHDR")
        return malformedPNG("png: first chunk is not IHDR");
    const uint32_t w = bigEndian32(png, 16), h = bigEndian32(png, 20);
    // The format allows sides up to 2³¹ − 1.
    if (w == 0 || h == 0 || w > INT32_MAX || h > INT32_MAX)
        return malformedPNG(base::Sprintf("png: invalid size %dx%d", w, h));
    return std::pair<int, int>{static_cast<int>(w), static_cast<int>(h)};
}

std::vector<Command> ShotRows() {
    using enum Family;
    return {
        {"screenshot",
         {},
         cmdScreenshot,
         Display,
         {Described("screenshot <path.png>", "Save the screen as a PNG file")}},
        {"uiscale", {}, cmdUIScale, Display, {}, Builtin::No},
        {"webshot", {}, cmdWebshot, Display, {}, Builtin::No},
    };
}

}  // namespace internal

}  // namespace zelko::commands::display
