#pragma once

// What the selftest command looks at that start-up may move: the input devices found and the
// mount table. The data partition, the EFI system partition and the update files are where
// the update commands find them (ota::CurrentPlaces).

#include <functional>
#include <string>
#include <vector>

namespace zelko::commands::update {

// One input event device.
struct InputDevice {
    std::string path;  // "/dev/input/event3"
    std::string name;
    bool pointer = false;     // reports relative or absolute axes
    bool typingKeys = false;  // has letter keys
};

struct SelfTestHooks {
    // The input devices; unset: those under /sys/class/input.
    std::function<std::vector<InputDevice>()> inputs;
    // The mount table the data partition is looked up in (tests move it).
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

}  // namespace zelko::commands::update
