#pragma once
// What the desktop's tests share: a machine on which no display stack opens.
#include <memory>

#include "apps/radere/internal/devices.h"
#include "base/error.h"
#include "graphics/framebuffer/framebuffer.h"
#include "hid/input/input.h"

namespace zelko::system::internal {

// Devices of a machine with no display and no input: nothing a session could open.
inline radere::internal::Devices noDisplayDevices() {
    radere::internal::Devices d;
    d.openFBDev = []() -> base::Result<std::unique_ptr<framebuffer::FB>> {
        return base::Error::New("framebuffer: no device");
    };
    d.openDRM = []() -> base::Result<radere::internal::DRMOutput> {
        return base::Error::New("drm: no card");
    };
    d.bestScanoutIsShadow = [] { return false; };
    d.openInput = []() -> base::Result<std::unique_ptr<input::Reader>> {
        return base::Error::New("input: no devices");
    };
    d.openConsole = [] { return -1; };
    d.setConsoleMode = [](int, int) { return -1; };
    d.settingsDir = "/nonexistent";
    return d;
}

}  // namespace zelko::system::internal
