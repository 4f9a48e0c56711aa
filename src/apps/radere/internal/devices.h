#pragma once

// The devices the display stack opens, behind one record of functions so that tests run the
// stack over in-memory screens, fake outputs and no input or console devices.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "graphics/framebuffer/framebuffer.h"

namespace zelko::input {
class Reader;
}

namespace zelko::radere::internal {

// A DRM output as the stack uses it: the scan-out memory and its geometry, the dirty-rectangle
// flush (x, y, w, h) and the release of the card.
struct DRMOutput {
    std::span<uint8_t> mem;
    int w = 0, h = 0, pitch = 0;
    int rateHz = 0;
    std::function<void(int x, int y, int w, int h)> dirtyRect;
    std::function<base::Result<void>()> close;
};

struct Devices {
    // The default fbdev device (framebuffer::FB::Open with an empty path).
    std::function<base::Result<std::unique_ptr<framebuffer::FB>>()> openFBDev;
    // The default DRM card (drm::Open with an empty path).
    std::function<base::Result<DRMOutput>()> openDRM;
    // Whether the best fbdev candidate is a DRM shadow.
    std::function<bool()> bestScanoutIsShadow;
    // The discovered input devices (input::Open with no paths); a null reader is allowed.
    std::function<base::Result<std::unique_ptr<input::Reader>>()> openInput;
    // The console device opened read-write, not as controlling terminal; -1 when it fails.
    std::function<int()> openConsole;
    // KDSETMODE on the console: 0, or -1 on failure.
    std::function<int(int fd, int mode)> setConsoleMode;
    // Where "display.json" lives.
    std::string settingsDir;
};

// The machine's own devices; their settings directory is settingsDirFor this process and its
// ZELKO_STATE_DIR.
Devices MachineDevices();
// Where "display.json" lives: "/zelko-data/.zelko" for process 1 and for a process without a
// state directory; otherwise the state directory itself (a developer's host session).
std::string settingsDirFor(pid_t pid, std::string_view stateDir);
// The devices in use: the machine's unless a ScopedDevices is alive.
const Devices& CurrentDevices();

// Replaces the devices for its lifetime; tests only, made before any stack opens on another
// thread and gone after the last one closes.
class ScopedDevices {
  public:
    explicit ScopedDevices(Devices d);
    ~ScopedDevices();
    ScopedDevices(const ScopedDevices&) = delete;
    ScopedDevices& operator=(const ScopedDevices&) = delete;

  private:
    Devices saved_;
};

}  // namespace zelko::radere::internal
