// The guest side of the QEMU display test, run from the console shell as a host program:
//   display_check fb <seconds>     the framebuffer device (FB::Open with no path)
//   display_check drm <seconds>    the display stack's DRM display (a dumb buffer under an FB)
//   display_check auto <seconds>   the display the stack opens in its automatic mode
//   display_check input <seconds>  the merged input queue
// The two screen modes first print what they opened, "fb: <w>x<h> stride <bytes> bpp24 <0|1>"
// (the FB's size, the device's line length, whether it packs pixels in three bytes) or "drm:
// <w>x<h> pitch <bytes> rate <hz>" (the mode the DRM output set), which the test holds against
// fbset and modetest; then they draw the test pattern, flush, print "drawn <w>x<h>" and "scanout
// <crc>" (what reading the device memory back gives) and hold the screen for the given time
// (the test takes its screenshot meanwhile); then they change a small part, flush, print
// "changed" and the scanout again, hold the screen as long again and close. The automatic
// mode prints "auto: <back end> <w>x<h>" and closes the display at once. The input mode
// prints the reader's devices and "listening", then each event it reads as "ev <type> <code>
// <value>" and, at each report of a device, the pointer folded from the events so far as
// "ptr <x> <y> <left>", for the given time or until Escape is let go; then the reader's
// devices once more. tests/e2e/qemu_display.py expects the same pattern and lines.

#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "apps/radere/radere.h"
#include "base/error.h"
#include "base/fmt.h"
#include "graphics/framebuffer/framebuffer.h"
#include "graphics/image/image.h"
#include "hid/input/input.h"

using namespace zelko;

namespace {

using framebuffer::RGB;

// Eight bars across the screen, each of its own colour with red, green and blue apart so that
// swapped channels show; a block of one-pixel checks, white where x + y is odd, near the
// bottom-right corner, where a wrong stride or offset shows first.
constexpr framebuffer::Color kBars[8] = {
    RGB(0xff, 0x00, 0x00), RGB(0x00, 0xff, 0x00), RGB(0x00, 0x00, 0xff), RGB(0xff, 0xff, 0x00),
    RGB(0x00, 0xff, 0xff), RGB(0xff, 0x00, 0xff), RGB(0x80, 0x40, 0x20), RGB(0x20, 0x40, 0x80)};
constexpr int kChecks = 64;       // the block's side
constexpr int kChecksEdge = 100;  // from the right and bottom edges to the block's corner

void drawPattern(framebuffer::FB& fb) {
    const int w = fb.W(), h = fb.H();
    for (int i = 0; i < 8; ++i) fb.FillRect(i * w / 8, 0, (i + 1) * w / 8 - i * w / 8, h, kBars[i]);
    const int x0 = w - kChecksEdge, y0 = h - kChecksEdge;
    for (int y = y0; y < y0 + kChecks; ++y) {
        for (int x = x0; x < x0 + kChecks; ++x) {
            fb.PutPixel(x, y, (x + y) & 1 ? RGB(0xff, 0xff, 0xff) : RGB(0, 0, 0));
        }
    }
    fb.Flush();
}

// A small change flushed on its own, so that only a part of the screen is presented: a box a
// third of the way in and the screen's last pixel.
constexpr framebuffer::Color kBox = RGB(0x12, 0x34, 0x56);
constexpr int kBoxW = 48, kBoxH = 32;

void drawChange(framebuffer::FB& fb) {
    fb.FillRect(fb.W() / 3, fb.H() / 3, kBoxW, kBoxH, kBox);
    fb.PutPixel(fb.W() - 1, fb.H() - 1, RGB(0xff, 0xff, 0xff));
    fb.Flush();
}

void say(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

// What the screenshot commands see, device memory read back: the CRC-32 of its red, green
// and blue bytes, row after row, as the test computes it over the pattern it expects.
void sayScanout(const framebuffer::FB& fb) {
    const image::RGBA img = fb.ScanoutToRGBA();
    std::vector<uint8_t> row(static_cast<size_t>(img.W()) * 3);
    uLong crc = crc32(0, nullptr, 0);
    for (int y = 0; y < img.H(); ++y) {
        const uint8_t* p = img.At(0, y);
        for (size_t x = 0; x < static_cast<size_t>(img.W()); ++x) {
            std::memcpy(&row[x * 3], p + x * 4, 3);
        }
        crc = crc32(crc, row.data(), static_cast<uInt>(row.size()));
    }
    say(base::Sprintf("scanout %08x\n", static_cast<uint32_t>(crc)));
}

base::Result<void> show(framebuffer::FB& fb, int seconds) {
    drawPattern(fb);
    say(base::Sprintf("drawn %dx%d\n", fb.W(), fb.H()));
    sayScanout(fb);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    drawChange(fb);
    say("changed\n");
    sayScanout(fb);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    TRY(fb.Close());
    say("released\n");
    return {};
}

// Both hold the text console in graphics mode while the pattern shows, as every graphical
// front end does: otherwise the kernel's console cursor blinks into the picture.
base::Result<void> runFB(int seconds) {
    const auto console = radere::ConsoleGuard::Grab();
    auto fb = TRY(framebuffer::FB::Open(""));
    say(base::Sprintf("fb: %dx%d stride %d bpp24 %d\n", fb->W(), fb->H(), fb->HwStride(),
                      fb->Bpp24() ? 1 : 0));
    return show(*fb, seconds);
}

base::Result<void> runDRM(int seconds) {
    const auto console = radere::ConsoleGuard::Grab();
    const std::shared_ptr<radere::Display> display = TRY(radere::OpenDisplay(radere::kModeDRM));
    if (display->Backend() != radere::kBackendDRM) {
        return base::Errorf("the DRM display's back end is %q", display->Backend());
    }
    const framebuffer::FB& fb = *display->FB();
    say(base::Sprintf("drm: %dx%d pitch %d rate %g\n", fb.W(), fb.H(), fb.HwStride(),
                      display->rateHz));
    return show(*display->FB(), seconds);
}

// The display the stack picks by itself, named by its back end, and closed again.
base::Result<void> runAuto() {
    const std::shared_ptr<radere::Display> display = TRY(radere::OpenDisplay(radere::kModeAuto));
    const auto [w, h] = display->Size();
    say(base::Sprintf("auto: %s %dx%d\n", display->Backend(), w, h));
    return display->Close();
}

constexpr uint16_t kKeyEsc = 1;

base::Result<void> runInput(int seconds) {
    auto reader = TRY(input::Open({}));
    reader->LogDevices();
    const auto [absX, absY] = reader->AbsMax();
    // A 1024×768 screen, the pointer at its centre.
    input::Pointer ptr{
        .X = 512, .Y = 384, .MaxX = 1023, .MaxY = 767, .AbsMaxX = absX, .AbsMaxY = absY};
    say("listening\n");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (auto now = std::chrono::steady_clock::now(); now < deadline;
         now = std::chrono::steady_clock::now()) {
        auto got = reader->Events().RecvFor(deadline - now);
        if (!got.ok()) break;
        const input::Event e = *got.value;
        ptr.Apply(e);
        if (e.Type == input::kEvSyn) {
            say(base::Sprintf("ptr %d %d %d\n", ptr.X, ptr.Y, ptr.Left ? 1 : 0));
            continue;
        }
        say(base::Sprintf("ev %d %d %d\n", e.Type, e.Code, e.Value));
        if (e.Type == input::kEvKey && e.Code == kKeyEsc && e.Value == 0) break;
    }
    // Again, with the devices the hot-plug watcher added meanwhile.
    reader->LogDevices();
    reader->Close();
    say("released\n");
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc == 3 ? argv[1] : "";
    char* end = nullptr;
    const long given = argc == 3 ? std::strtol(argv[2], &end, 10) : 0;
    if (argc != 3 || *end != '\0' || given < 1 || given > 600 ||
        (mode != "fb" && mode != "drm" && mode != "auto" && mode != "input")) {
        std::fprintf(stderr, "usage: display_check fb|drm|auto|input <seconds 1-600>\n");
        return 2;
    }
    const int seconds = static_cast<int>(given);
    const base::Result<void> r = mode == "fb"     ? runFB(seconds)
                                 : mode == "drm"  ? runDRM(seconds)
                                 : mode == "auto" ? runAuto()
                                                  : runInput(seconds);
    if (!r.ok()) {
        say("display_check: " + r.error().Message() + "\n");
        return 1;
    }
    return 0;
}
