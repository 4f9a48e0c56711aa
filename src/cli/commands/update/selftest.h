#pragma once

// The pieces of selftest that read the machine, for its tests: the input devices of sysfs and
// the mount table. The data partition, the EFI system partition and the update files are
// where the update commands find them (ota::CurrentPlaces); the session's hooks may move the
// devices and the table (SelfTestHooks).

#include <string>
#include <vector>

#include "cli/commands/hooks.h"

namespace zelko::commands::update {

// The input event devices of /sys/class/input (`sysRoot` in tests).
std::vector<InputDevice> DiscoverInputs(const std::string& sysRoot = "/sys/class/input");

// Whether `path` is a mount point per `mountsFile`, and its file-system type ("" unknown).
struct MountState {
    bool mounted = false;
    std::string type;
};
MountState mountInfo(const std::string& path, const std::string& mountsFile);

}  // namespace zelko::commands::update
