#pragma once

// What the graphics, camera and input diagnostics share with their tests: where they find
// their devices and how long their seconds last, behind one record so that tests run them on
// memory framebuffers, scripted event queues and stand-in cameras.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "base/sync.h"
#include "graphics/drm/gpu.h"
#include "graphics/framebuffer/framebuffer.h"
#include "hid/input/input.h"
#include "media/camera/camera.h"

namespace zelko::commands::media::internal {

// The merged input devices as inputdiag's counting mode reads them (input::Reader).
class InputEvents {
  public:
    virtual ~InputEvents() = default;
    virtual std::vector<std::string> Paths() const = 0;
    // The queue; closed when the devices are gone.
    virtual base::Chan<input::Event>& Events() = 0;
    virtual void Close() = 0;
};

struct GraphicsDevices {
    // fbtest: the framebuffer device it draws on and the DRM card it reports.
    std::string framebufferPath = "/dev/fb0";
    std::string drmCard = "/dev/dri/card0";
    std::function<base::Result<std::unique_ptr<framebuffer::FB>>(const std::string& path)>
        openFramebuffer;

    // gpu: the probe and the self-tests of the graphics library.
    std::function<base::Result<drm::GPUInfo>()> probeGPU;
    std::function<base::Result<drm::GEMResult>(int64_t size)> gemSelfTest;
    std::function<base::Result<drm::BLTResult>()> bltSelfTest;
    std::function<std::vector<std::string>()> gpuDiag;

    // inputdiag: the kernel's device list, the class folder the raw mode reads device names
    // from, the folder of its event nodes, and the merged devices of the counting mode.
    std::string procInputDevices = "/proc/bus/input/devices";
    std::string sysClassInput = "/sys/class/input";
    std::string devInput = "/dev/input";
    std::function<base::Result<std::unique_ptr<InputEvents>>()> openInput;

    // cameratest.
    std::function<base::Result<std::unique_ptr<camera::Client>>(const std::string& path)>
        openCamera;

    // How long one of the seconds the commands are given lasts.
    base::Duration second = std::chrono::seconds(1);
};

// The machine's own devices.
GraphicsDevices MachineGraphicsDevices();
// The devices in use: the machine's unless a ScopedGraphicsDevices is alive.
const GraphicsDevices& CurrentGraphicsDevices();

// Replaces the devices for its lifetime; tests only, made and gone while no command runs.
class ScopedGraphicsDevices {
  public:
    explicit ScopedGraphicsDevices(GraphicsDevices d);
    ~ScopedGraphicsDevices();
    ScopedGraphicsDevices(const ScopedGraphicsDevices&) = delete;
    ScopedGraphicsDevices& operator=(const ScopedGraphicsDevices&) = delete;

  private:
    GraphicsDevices saved_;
};

// The raw dump's name of an evdev event type and code: "REL_X", "KEY_0x1e", "T4_C0x4".
std::string evName(uint16_t type, uint16_t code);

}  // namespace zelko::commands::media::internal
