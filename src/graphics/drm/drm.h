#pragma once

// A display driven through the DRM/KMS interface: the Surface takes over a card as DRM
// master, shows one dumb buffer on a CRTC in the chosen mode and tells the kernel which
// rectangles of it changed.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "base/error.h"

namespace zelko::drm {

class Surface {
  public:
    ~Surface();
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    std::span<uint8_t> Mem;  // the scan-out buffer: Pitch × H bytes or more, XRGB8888
    int W = 0, H = 0;        // the mode's size in pixels
    int Pitch = 0;           // bytes a row
    int Rate = 0;            // the mode's vertical refresh in Hz

    // Tells the kernel that this rectangle of the buffer changed (clipped to the screen).
    void DirtyRect(int x, int y, int w, int h);
    // Shows again what the CRTC showed before Open (when it showed a mode), then releases the
    // buffer and the card. Errors: "drm: close <path>: <cause>"; a closed Surface gives none.
    base::Result<void> Close();

  private:
    friend struct SurfaceAccess;
    Surface() = default;
    struct State;
    std::unique_ptr<State> st_;
};

// Opens a card (empty path: /dev/dri/card0, then /dev/dri/card1) and shows a buffer on it.
// Errors begin "drm: " ("drm: open <path>: <cause>", "drm: <path> busy (a compositor holds DRM
// master)", "drm: no outputs (...)", "drm: set CRTC failed (mode not supported?)", ...).
[[nodiscard]] base::Result<std::unique_ptr<Surface>> Open(std::string_view cardPath);

}  // namespace zelko::drm
