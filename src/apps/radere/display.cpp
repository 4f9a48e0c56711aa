// The display: fbdev or a DRM dumb buffer behind one FB, chosen by mode, and the process's
// active display.
#include <fcntl.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "apps/radere/internal/devices.h"
#include "apps/radere/radere.h"
#include "base/fmt.h"
#include "base/thread_annotations.h"
#include "graphics/drm/drm.h"
#include "hid/input/input.h"

namespace zelko::radere {

namespace internal {

namespace {

base::Result<DRMOutput> openMachineDRM() {
    std::shared_ptr<drm::Surface> s = TRY(drm::Open(""));
    DRMOutput out;
    out.mem = s->Mem;
    out.w = s->W;
    out.h = s->H;
    out.pitch = s->Pitch;
    out.rateHz = s->Rate;
    out.dirtyRect = [s](int x, int y, int w, int h) { s->DirtyRect(x, y, w, h); };
    out.close = [s] { return s->Close(); };
    return out;
}

Devices& current() {
    static Devices d = MachineDevices();
    return d;
}

}  // namespace

Devices MachineDevices() {
    Devices d;
    d.openFBDev = [] { return framebuffer::FB::Open(""); };
    d.openDRM = openMachineDRM;
    d.bestScanoutIsShadow = framebuffer::BestScanoutIsShadow;
    d.openInput = []() -> base::Result<std::unique_ptr<input::Reader>> { return input::Open({}); };
    d.openConsole = [] { return ::open("/dev/tty0", O_RDWR | O_NOCTTY | O_CLOEXEC); };
    d.setConsoleMode = [](int fd, int mode) {
        return ::ioctl(fd, KDSETMODE, static_cast<unsigned long>(mode));
    };
    const char* stateDir = std::getenv("ZELKO_STATE_DIR");
    d.settingsDir = settingsDirFor(::getpid(), stateDir == nullptr ? "" : stateDir);
    return d;
}

std::string settingsDirFor(pid_t pid, std::string_view stateDir) {
    // Without a state directory of its own a process cannot tell a host from the machine it
    // was started on, and the machine's processes must all read the one file.
    if (pid == 1 || stateDir.empty()) return "/zelko-data/.zelko";
    return std::string(stateDir);
}

const Devices& CurrentDevices() {
    return current();
}

ScopedDevices::ScopedDevices(Devices d) : saved_(std::move(current())) {
    current() = std::move(d);
}

ScopedDevices::~ScopedDevices() {
    current() = std::move(saved_);
}

}  // namespace internal

namespace {

// The active display. Display::Close takes the lock too, so a snapshot never reads device
// memory that a close is unmapping.
struct activeRecord {
    base::Mutex mu;
    std::shared_ptr<Display> display GUARDED_BY(mu);
};

activeRecord& active() {
    static activeRecord a;
    return a;
}

base::Result<std::shared_ptr<Display>> fbdevDisplay() {
    std::shared_ptr<framebuffer::FB> fb = TRY(internal::CurrentDevices().openFBDev());
    return std::make_shared<Display>(Display{std::move(fb), std::string(kBackendFB), 0});
}

base::Result<std::shared_ptr<Display>> drmDisplay() {
    auto out = internal::CurrentDevices().openDRM();
    if (!out.ok()) return base::Error::Wrap("radere: drm", out.error());
    std::shared_ptr<framebuffer::FB> fb =
        framebuffer::FB::NewMemFB(out->mem, out->w, out->h, out->pitch, out->close);
    // The FB presents half-open boxes; the card takes a corner and a size.
    fb->SetPresentDirtyFn([dirty = out->dirtyRect](int x0, int y0, int x1, int y1) {
        dirty(x0, y0, x1 - x0, y1 - y0);
    });
    return std::make_shared<Display>(
        Display{std::move(fb), std::string(kBackendDRM), static_cast<double>(out->rateHz)});
}

using opener = base::Result<std::shared_ptr<Display>> (*)();

// The first display of the two that opens; both failing name each cause in the order tried.
base::Result<std::shared_ptr<Display>> firstOf(opener first, std::string_view firstName,
                                               opener second, std::string_view secondName) {
    auto a = first();
    if (a.ok()) return a;
    auto b = second();
    if (b.ok()) return b;
    return base::Error::WithCause(base::Sprintf("radere: no display: %s (%v); %s (%v)", firstName,
                                                a.error(), secondName, b.error()),
                                  a.error())
        .WithCode(base::ErrorCode::Unavailable);
}

}  // namespace

std::string Display::Backend() const {
    return backend.empty() ? std::string(kBackendFB) : backend;
}

std::pair<int, int> Display::Size() const {
    return fb ? fb->Size() : std::pair<int, int>{0, 0};
}

void Display::Flush() {
    if (fb) fb->Flush();
}

void Display::Clear(framebuffer::Color c) {
    if (fb) fb->Clear(c);
}

base::Result<void> Display::Close() {
    if (!fb) return {};
    activeRecord& a = active();
    base::MutexLock lock(a.mu);
    // A closed display shows nothing any more: screenshots look elsewhere. The record may hold
    // the last reference to this display, which goes only once the close is done.
    std::shared_ptr<Display> recorded;
    if (a.display.get() == this) recorded = std::move(a.display);
    return fb->Close();
}

Output Display::OutputInfo() const {
    const auto [w, h] = Size();
    return Output{"RadEre virtual · eDP-1", w, h, rateHz, 1.0};
}

base::Result<std::shared_ptr<Display>> OpenDisplay(DisplayMode mode) {
    base::Result<std::shared_ptr<Display>> d = base::Error::New("radere: no display");
    if (mode == kModeDRM) {
        d = drmDisplay();
    } else if (mode == kModeAuto && internal::CurrentDevices().bestScanoutIsShadow()) {
        // A shadow fbdev device would work, but only DRM presents without copying it.
        d = firstOf(drmDisplay, "drm", fbdevDisplay, "fbdev");
    } else {
        d = firstOf(fbdevDisplay, "fbdev", drmDisplay, "drm");
    }
    if (!d.ok()) return d;
    activeRecord& a = active();
    base::MutexLock lock(a.mu);
    a.display = d.value();
    return d;
}

base::Result<void> ProbeDisplay() {
    std::shared_ptr<Display> d = TRY(OpenDisplay(kModeAuto));
    return d->Close();
}

std::optional<image::RGBA> ActiveSnapshot() {
    activeRecord& a = active();
    base::MutexLock lock(a.mu);
    // An FB closed by another holder of it reads no device either.
    if (!a.display || !a.display->fb || !a.display->fb->HasDevice()) return std::nullopt;
    return a.display->fb->ScanoutToRGBA();
}

}  // namespace zelko::radere
