#pragma once

// What the selftest command reads that other parts of the system own: the input devices
// found, the EFI system partition of the default disk (mounted read-only for the length of
// the run), and the update key and record. Start-up sets them; an empty member reads as
// "nothing there" (no devices, no partition, no key, no record).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zelko::shell {

// One input event device.
struct InputDevice {
    std::string path;  // "/dev/input/event3"
    std::string name;
    bool pointer = false;     // reports relative or absolute axes
    bool typingKeys = false;  // has letter keys
};

// The mounted EFI system partition; unmounted when the value goes.
class ESPView {
  public:
    virtual ~ESPView() = default;
    // The size of a file by its path on the partition ("boot/vmlinuz"); none when absent.
    virtual std::optional<int64_t> Size(std::string_view path) = 0;
};

struct SelfTestHooks {
    // The input devices; unset: those under /sys/class/input.
    std::function<std::vector<InputDevice>()> inputs;
    // Mounts the EFI system partition of the default disk read-only, under the machine's ESP
    // lock; the error when it cannot.
    std::function<base::Result<std::unique_ptr<ESPView>>()> openESP;
    // Where the update key comes from ("pinned on this box", "built into this image"), or
    // why there is no usable one.
    std::function<base::Result<std::string>()> otaKeySource;
    // The version of the last applied update; none when there is no update record.
    std::function<std::optional<std::string>()> otaRecordVersion;
    // The short size text of the update commands ("0 B", "1.5 KB", "12.0 MB").
    std::function<std::string(int64_t)> humanBytes;
    // The data partition's mount point and the mount table it is looked up in (tests move
    // them).
    std::string dataRoot = "/zelko-data";
    std::string mountsFile = "/proc/self/mounts";
};

SelfTestHooks CurrentSelfTestHooks();
void SetSelfTestHooks(SelfTestHooks hooks);

// The input event devices of /sys/class/input (`sysRoot` in tests).
std::vector<InputDevice> DiscoverInputs(const std::string& sysRoot = "/sys/class/input");

// Whether `path` is a mount point per `mountsFile`, and its file-system type ("" unknown).
struct MountState {
    bool mounted = false;
    std::string type;
};
MountState mountInfo(const std::string& path, const std::string& mountsFile);

}  // namespace zelko::shell
