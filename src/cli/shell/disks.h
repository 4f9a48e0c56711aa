#pragma once

// What the disk, install and update commands print, where they look, and the disk the
// update commands take when none is named.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "storage/blockdev/device.h"

namespace zelko::shell {

// "1.5 GiB", "512 MiB", "3 KiB", "512 B".
std::string humanSize(uint64_t bytes);

// The disk commands' formatting. pad: blanks appended up to `width` characters. indent:
// every non-empty line prefixed, trailing line ends dropped, empty lines kept bare.
std::string pad(std::string_view text, size_t width);
std::string indent(std::string_view text, std::string_view prefix);
// The df size column: duHuman when human, else whole KiB.
std::string fmtBlocks(uint64_t bytes, bool human);
// The lsblk size column: a plain byte count, else duHuman.
std::string diskSize(uint64_t bytes, bool inBytes);
// The model, "read-only" and, for a listed device, "ssd" or "spinning", joined by ", ".
std::string diskNote(const blockdev::Device& dev);
std::string renderLsblk(const std::vector<blockdev::Device>& devices, bool inBytes);
// The blkid lines; empty when no partition has a file system or a GPT name.
std::string renderBlkid(const std::vector<blockdev::Device>& devices);
std::string renderMountTable(const std::vector<blockdev::Mount>& mounts);

// The system's lower-case text of an errno value ("inappropriate ioctl for device").
std::string errnoText(int err);

// "1023 B", "1.0 KB", "1024.0 KB", "1.0 MB".
std::string humanBytes(int64_t n);

// One disk as the default-disk choice sees it.
struct DiskUse {
    std::string Name;
    bool InUse = false;  // the disk or one of its partitions is mounted
};
// The first disk in use, else the first disk, else "nvme0n1".
std::string defaultDiskOf(const std::vector<DiskUse>& disks);
// defaultDiskOf the installer's disk list.
std::string defaultDisk();

// Where the disk commands and the installer look: the kernel's views and, for the install
// payload, the root under which /install and /boot are read (empty: the real root).
struct diskPlaces {
    blockdev::Host host;
    std::string payloadRoot;
};

}  // namespace zelko::shell
