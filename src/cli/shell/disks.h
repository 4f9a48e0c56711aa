#pragma once

// The disks the installer can write, as the pick list and the update commands see them:
// every whole disk of sysfs with its size, model and whether a file system on it is mounted.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "storage/blockdev/device.h"

namespace zelko::shell {

// One candidate disk.
struct diskInfo {
    std::string Name;  // the kernel's name: "sda", "nvme0n1"
    std::string Path;  // "/dev/" + Name
    uint64_t Sectors = 0;
    std::string Model;   // may be empty
    bool InUse = false;  // a mounted file system lives on it

    // humanSize of the size in bytes.
    std::string sizeLabel() const;
};

// The whole disks of Sys/block in name order, without the left-out kinds and those of size
// 0; empty when Sys/block cannot be read.
std::vector<diskInfo> listDisks(const blockdev::Host& host = {});

// The names (without "/dev/") of the mount table's sources under /dev; empty when the table
// cannot be read.
std::set<std::string> mountedDevices(const blockdev::Host& host = {});

// "1.5 GiB", "512 MiB", "3 KiB", "512 B".
std::string humanSize(uint64_t bytes);

// The kernel name of partition n of a disk: "sda2", "nvme0n1p2".
std::string partitionName(std::string_view disk, int n);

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

// Why the disk or image at `path` must not be written now, judged by device numbers after
// following the path's links: the device, or one of its partitions, is mounted, used as
// swap or held by another device (device mapper, RAID, a loop device over an image file).
// An error (Unavailable) naming the first such use; success when none is found.
base::Result<void> diskFree(const std::string& path, const blockdev::Host& host = {});

// The system's lower-case text of an errno value ("inappropriate ioctl for device").
std::string errnoText(int err);

// Where the disk commands and the installer look: the kernel's views and, for the install
// payload, the root under which /install and /boot are read (empty: the real root).
struct diskPlaces {
    blockdev::Host host;
    std::string payloadRoot;
};

}  // namespace zelko::shell
