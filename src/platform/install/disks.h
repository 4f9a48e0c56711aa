#pragma once

// The disks the installer can write, as its pick list and the update commands see them: every
// whole disk of sysfs with its size, model and whether a file system on it is mounted; and
// whether a disk or image may be written now.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "storage/blockdev/device.h"

namespace zelko::install {

// One candidate disk.
struct Disk {
    std::string Name;  // the kernel's name: "sda", "nvme0n1"
    std::string Path;  // "/dev/" + Name
    uint64_t Sectors = 0;
    std::string Model;   // may be empty
    bool InUse = false;  // a mounted file system lives on it

    // The size in bytes as fscheck::Human writes it: "1.5 GiB", "512 MiB".
    std::string SizeLabel() const;
};

// The whole disks of Sys/block in name order, without the left-out kinds and those of size
// 0; empty when Sys/block cannot be read.
std::vector<Disk> ListDisks(const blockdev::Host& host = {});

// The names (without "/dev/") of the mount table's sources under /dev; empty when the table
// cannot be read.
std::set<std::string> MountedDevices(const blockdev::Host& host = {});

// The kernel name of partition n of a disk: "sda2", "nvme0n1p2".
std::string PartitionName(std::string_view disk, int n);

// Why the disk or image at `path` must not be written now, judged by device numbers after
// following the path's links: the device, or one of its partitions, is mounted, used as
// swap or held by another device (device mapper, RAID, a loop device over an image file).
// An error (Unavailable) "in use: <why>" naming the first such use; success when none is
// found.
base::Result<void> DiskFree(const std::string& path, const blockdev::Host& host = {});

}  // namespace zelko::install
