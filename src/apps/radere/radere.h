#pragma once

// The display stack: everything a graphical front end opens together (a display over fbdev
// or a DRM dumb buffer, the input devices, the text console held in graphics mode), the
// saved display scale, and the process's active display that screenshots are taken from.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "graphics/framebuffer/framebuffer.h"
#include "graphics/image/image.h"

namespace zelko::input {
class Reader;
}

namespace zelko::radere {

// Which display device to use: automatic, DRM/KMS only, or fbdev first.
using DisplayMode = int;
inline constexpr DisplayMode kModeAuto = 0;
inline constexpr DisplayMode kModeDRM = 1;
inline constexpr DisplayMode kModeFBDev = 2;

inline constexpr std::string_view kBackendFB = "radere-fb";
inline constexpr std::string_view kBackendDRM = "radere-drm";

// The framebuffer colour of r, g, b.
constexpr framebuffer::Color RGB(uint8_t r, uint8_t g, uint8_t b) {
    return framebuffer::RGB(r, g, b);
}

// How the compositor's debug data describes the output.
struct Output {
    std::string Name;
    int Width = 0, Height = 0;
    double RateHz = 0;
    double Scale = 1.0;
};

// One opened screen. Its FB is shared: the active display record, a stack and a caller that
// handed the FB in may each hold it.
struct Display {
    std::shared_ptr<framebuffer::FB> fb;
    std::string backend;  // "radere-fb" or "radere-drm"
    double rateHz = 0;    // the DRM mode's refresh rate; 0 for fbdev

    framebuffer::FB* FB() const { return fb.get(); }
    // `backend`, or "radere-fb" when it is empty.
    std::string Backend() const;
    // The FB's size; (0, 0) without one.
    std::pair<int, int> Size() const;
    void Flush();
    void Clear(framebuffer::Color c);
    // Closes the FB (which keeps working as a RAM buffer); a display that was the active one
    // no longer is. The FB's close error.
    base::Result<void> Close();
    // Name "RadEre virtual · eDP-1", the FB's size, `rateHz`, scale 1.
    Output OutputInfo() const;
};

struct InputDeviceInfo {
    std::string ID, Name, Kind;
};

// The multiplexed input devices of a stack.
class Input {
  public:
    Input();
    // `dev` may be null: an Input without devices.
    explicit Input(std::unique_ptr<input::Reader> dev);
    ~Input();
    Input(Input&&) noexcept;
    Input& operator=(Input&&) noexcept;

    // The reader; null when there is none.
    input::Reader* Device() const { return dev_.get(); }
    // One row an open device, as the reader lists them; empty without a reader.
    std::vector<InputDeviceInfo> DeviceList() const;
    // Closes the reader and drops it; a second call does nothing.
    void Close();

  private:
    std::unique_ptr<input::Reader> dev_;
};

// The text console held in graphics mode, so that console output does not scribble over the
// display; released (back to text mode) by Release or when it goes.
class ConsoleGuard {
  public:
    ~ConsoleGuard() { Release(); }
    ConsoleGuard(const ConsoleGuard&) = delete;
    ConsoleGuard& operator=(const ConsoleGuard&) = delete;

    // "/dev/tty0" switched to graphics mode; null when it cannot be opened or switched.
    static std::unique_ptr<ConsoleGuard> Grab();
    // The console descriptor; -1 once released.
    int Fd() const { return fd_; }
    // Back to text mode and closed; a second call does nothing.
    void Release();

  private:
    explicit ConsoleGuard(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// A display, its input and the console, opened for one front-end session.
struct Stack {
    std::shared_ptr<radere::Display> display;
    radere::Input input;
    std::unique_ptr<ConsoleGuard> console;  // null: the console is not held

    // Closes the input, then the display's FB, then releases the console, clearing each;
    // the first error met. A display that was the active one no longer is.
    base::Result<void> Close();
};

// Opens a display (OpenDisplay, whose error comes back unchanged), applies the saved scale,
// opens the input devices (on failure the display is closed and the input's error returned)
// and holds the console when it can.
[[nodiscard]] base::Result<Stack> Open(DisplayMode mode);
// A stack around an FB that is already open (the boot screen, the screen kept after a
// cancelled login): as Open without the display step; an input failure leaves the FB open,
// and the display is not recorded as active. A null FB is Open(kModeAuto).
[[nodiscard]] base::Result<Stack> OpenWithFB(std::shared_ptr<framebuffer::FB> fb);
// A display by mode, which becomes the active display. Errors: "radere: drm: <cause>" for
// DRM alone; both failing, "radere: no display: fbdev (<cause>); drm (<cause>)", or drm
// first when the best fbdev candidate is a DRM shadow and the mode is automatic.
[[nodiscard]] base::Result<std::shared_ptr<Display>> OpenDisplay(DisplayMode mode);
// Opens a display in automatic mode and closes its FB again: no error means a graphical
// front end can run.
[[nodiscard]] base::Result<void> ProbeDisplay();

// What the active display's screen shows; none when no display with an FB was opened, or
// when it has been closed since.
std::optional<image::RGBA> ActiveSnapshot();

// The saved display settings, "display.json" in "/zelko-data/.zelko" (in a host session with
// a state directory of its own, in that directory).
struct DisplaySettings {
    int Scale = 0;  // JSON "scale"
};
// The saved scale: 1 when the file is missing, unreadable, not such a JSON object, or holds
// a scale below 1.
int LoadDisplaySettings();
// The scale a settings file's text gives, as LoadDisplaySettings reads it.
int ParseDisplaySettings(std::string_view text);
// Stores n (1 for n ≤ 0), replacing the file by rename; the directory is made when missing.
// The errors of making the directory, writing and renaming, as they come.
[[nodiscard]] base::Result<void> SaveDisplaySettings(int n);

}  // namespace zelko::radere
