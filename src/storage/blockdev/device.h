#pragma once

// What storage the machine has: block devices from sysfs with their partitions, the file
// system at any offset of a device or image, and the mount table. Nothing here writes to a
// device. Sizes count 512-byte sectors unless they say bytes.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "storage/fscheck/image_io.h"

namespace zelko::blockdev {

inline constexpr uint64_t kSectorSize = 512;

// What a probe found at one offset.
struct FS {
    std::string Type;  // empty when nothing was recognised
    std::string Label;
    std::string UUID;
    uint64_t Size = 0;  // bytes
    int64_t Free = 0;   // bytes; -1 when unknown
};

// One row of the mount table, as the kernel lists it (escapes undone in Source and Point).
struct Mount {
    std::string Source;
    std::string Point;
    std::string FSType;
    std::string Opts;

    // True when one of the comma-separated words of Opts is exactly "ro".
    bool ReadOnly() const;
};

// Space of a mounted file system, in bytes.
struct Usage {
    uint64_t Size = 0;
    uint64_t Used = 0;
    uint64_t Avail = 0;

    // The used share in percent, rounded up; 0 when Used + Avail is 0.
    uint64_t UsedPct() const;
};

// One partition, or the one volume of a device that holds a file system without a table.
struct Part {
    std::string Name;
    std::string Path;  // the device node
    int Number = 0;
    uint64_t StartLBA = 0;
    uint64_t Sectors = 0;
    std::string Label;  // GPT partition name
    std::string TypeName;
    std::string PartUUID;
    blockdev::FS FS;
    std::optional<blockdev::Mount> Mount;  // absent when not mounted
    std::optional<blockdev::Usage> Usage;  // absent when unknown
    std::string InitErr;                   // why the device could not be read

    // Sectors times 512, saturating at the largest 64-bit value.
    uint64_t Bytes() const;
};

// One whole disk or image.
struct Device {
    std::string Name;
    std::string Path;
    uint64_t Sectors = 0;
    std::string Model;
    bool Removable = false;
    bool ReadOnly = false;
    bool Rotational = false;
    std::vector<Part> Parts;
    bool HWKnown = false;   // the hardware fields came from sysfs
    bool Image = false;     // an inspected regular file
    std::string PartTable;  // "gpt" when a GPT was read
    std::string DiskGUID;
    bool GPTHealthy = false;
    std::string GPTProblem;

    // Sectors times 512, saturating at the largest 64-bit value.
    uint64_t Bytes() const;
};

// The arguments of one mount(2) call.
struct MountCall {
    std::string Source;
    std::string Target;
    std::string Type;
    unsigned long Flags = 0;
    std::string Data;
};

// Where the kernel's views are read from, and the call that mounts. Tests point the roots at
// fixture trees. Device and part paths always read "/dev/<name>", the names the mount table
// uses; only opening a node goes through Dev.
struct Host {
    std::string Sys = "/sys";
    std::string Dev = "/dev";
    std::string Proc = "/proc";
    // mount(2) when empty.
    std::function<base::Result<void>(const MountCall&)> MountFn;
};

// Every whole disk of Sys/block but the left-out kinds, sorted by name, with partitions,
// file systems and mounts. Only an unreadable Sys/block is an error.
base::Result<std::vector<Device>> List(const Host& host = {});

// False for an empty name or one of the left-out kinds (loop, ram, sr, fd, dm-, zram, md).
bool IsWholeDisk(std::string_view name);

// A sysfs value file's text without surrounding white space; empty when unreadable.
std::string ReadSysText(const std::string& path);
// A sysfs value file as an unsigned decimal; an empty or unreadable file, or one that is no
// number, is an error.
base::Result<uint64_t> ReadSysUint(const std::string& path);

// The file system at byte `offset`; an empty Type when nothing is recognised. Read failures
// only end the search.
FS ProbeFS(fscheck::ReaderAt& r, int64_t offset);

// The table of Proc/self/mounts.
base::Result<std::vector<Mount>> Mounts(const Host& host = {});
std::vector<Mount> ParseMounts(std::string_view table);
// Undoes the octal escapes (\040 and the like) of one mount-table field.
std::string UnescapeMount(std::string_view field);
// Mount points of the non-pseudo file systems, each once, in byte order.
std::vector<std::string> RealMountPoints(const std::vector<Mount>& mounts);
bool IsPseudo(std::string_view fstype);
// The first row with that mount point, or with exactly that source.
std::optional<Mount> MountOf(const std::vector<Mount>& mounts, std::string_view point);
std::optional<Mount> MountOfDevice(const std::vector<Mount>& mounts, std::string_view device);

// Space of the file system mounted at `point`; sizes that overflow 64 bits are errors.
base::Result<Usage> StatFS(const std::string& point);

// "/dev/sda2" for sda and 2; "/dev/nvme0n1p1" when the disk name ends in a digit; empty for
// an empty disk name.
std::string PartitionDevice(std::string_view disk, int number);

}  // namespace zelko::blockdev
