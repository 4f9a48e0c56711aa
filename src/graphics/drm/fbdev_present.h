#pragma once

// The dirty-framebuffer presenter for fbdev devices that are only a shadow of a DRM card's
// framebuffer: what is written to the device's memory reaches the screen after a
// DIRTYFB call on the card.

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/error.h"

namespace zelko::drm {

namespace internal {
class Kernel;
}

// True when an fbdev driver name, in lower case, contains "simple", "drm", "virtio" or
// "bochs": the device shows a shadow copy that needs DIRTYFB.
bool ShadowFBDriver(std::string_view driverName);

// Holds /dev/dri/card0 as DRM master and marks its primary framebuffer dirty.
class FBDEVPresent {
  public:
    ~FBDEVPresent();
    FBDEVPresent(const FBDEVPresent&) = delete;
    FBDEVPresent& operator=(const FBDEVPresent&) = delete;

    // One changed rectangle; nothing for an empty one or a closed presenter.
    void DirtyRect(int x, int y, int w, int h);
    // The whole framebuffer; nothing for a closed presenter.
    void DirtyFull();
    // Drops DRM master and closes the card; a second call does nothing.
    void Close();

  private:
    friend base::Result<std::unique_ptr<FBDEVPresent>> OpenFBDEVPresent();
    FBDEVPresent(internal::Kernel& kernel, int fd, uint32_t fbID)
        : kernel_(&kernel), fd_(fd), fbID_(fbID) {}

    internal::Kernel* const kernel_;  // the kernel the card was opened on, for every later call
    int fd_ = -1;
    uint32_t fbID_ = 0;
};

// Opens card 0, takes DRM master and finds its primary framebuffer. Errors: the card's open
// error unchanged; "drm: set master: <cause>"; "drm: no primary fb: <cause>".
[[nodiscard]] base::Result<std::unique_ptr<FBDEVPresent>> OpenFBDEVPresent();

}  // namespace zelko::drm
