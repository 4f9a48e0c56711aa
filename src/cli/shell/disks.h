#pragma once

// The disks the installer can write, as the pick list and the update commands see them:
// every whole disk of sysfs with its size, model and whether a file system on it is mounted.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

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

}  // namespace zelko::shell
