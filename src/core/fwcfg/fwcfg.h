#pragma once

// Named items of the virtual machine's firmware-configuration device, as Linux shows them in
// sysfs: the file "raw" in the item's directory, so a virtual machine can be given settings
// without touching the kernel command line.

#include <string>
#include <string_view>

namespace zelko::fwcfg {

// Where the kernel lists the items by name.
inline constexpr std::string_view kByNameRoot = "/sys/firmware/qemu_fw_cfg/by_name";

// Items are small settings; anything larger is not one of ours.
inline constexpr size_t kMaxItemSize = 4096;

// The content of the item "opt/zelko.tz" and the like, white space trimmed at both ends;
// "" when the item is absent, unreadable or larger than kMaxItemSize.
std::string Read(std::string_view name);

// The same under another by-name directory (tests, and hosts that mount sysfs elsewhere).
// A name that would lead outside `root` reads as "".
std::string ReadFrom(std::string_view root, std::string_view name);

}  // namespace zelko::fwcfg
