#pragma once

// The data partition of an installed machine: found by its GPT name, a FAT volume that was
// not cleanly unmounted checked before use, mounted at boot; and the GUID of its disk, which
// names the host and the machine.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"
#include "core/boot/boot.h"
#include "core/hwidentity/hwidentity.h"
#include "storage/blockdev/device.h"
#include "storage/fscheck/image_io.h"

namespace zelko::system {

inline constexpr char kDataMountPoint[] = "/zelko-data";

// Where the disks are seen and where the data partition is mounted; tests point both at
// fixture trees and give a mount function.
struct DataDisks {
    blockdev::Host host;
    std::string mountPoint = kDataMountPoint;
};

// What Resolve needs of the disks: mounting the data partition (its messages go to `errors`,
// which must outlive the result) and checking the state directory's install manifest.
boot::DataPartition NewDataPartition(const DataDisks& disks, base::Writer& errors);

// The GUID, as stored, of the first whole disk whose GPT holds the data partition and whose
// disk GUID is not all zero; nullopt when there is none. Reads the disks on every call.
std::optional<hwidentity::DiskGUID> InstallDiskGUID(const blockdev::Host& host = {});

// The machine facts with the install disk of `host`.
hwidentity::Sources IdentitySources(const blockdev::Host& host = {});

// The device label of the install disk in lower case; "zelko" when there is none.
std::string InstallHostName(const blockdev::Host& host = {});

namespace internal {

// One way to try the mount: the type handed to mount(2) and its option text.
struct mountAttempt {
    std::string fstype;
    std::string data;
    bool operator==(const mountAttempt&) const = default;
};

// Mounts the data partition at disks.mountPoint; gives the mount point, or "" when there is
// no partition (silently) or no attempt mounted it (four lines on `errors`).
std::string mountVuzorUrav(const DataDisks& disks, base::Writer& errors);
// The device path ("/dev/...") of the data partition, or "": the by-name links first, then
// a scan of every disk's GPT.
std::string findVuzorUravPartition(const blockdev::Host& host);
std::string byPartlabel(const blockdev::Host& host, std::string_view name);
std::string scanGPTForLabel(const blockdev::Host& host, std::string_view name);

// The number, counted from 1 with unused slots included, of the GPT entry named `name`
// (without regard to case); 0 when the disk has no usable GPT or no such entry.
int gptPartitionIndex(fscheck::ReaderAt& r, std::string_view name);
// The disk GUID of the primary GPT header; nullopt without one or when it is all zero.
std::optional<hwidentity::DiskGUID> gptDiskGUID(fscheck::ReaderAt& r);
// UTF-16LE up to the first zero unit as UTF-8; a lone surrogate becomes U+FFFD.
std::string decodeUTF16LE(std::string_view bytes);

// Checks an unmounted FAT32 volume whose dirty flag is set and clears the flag when the
// check is clean; reports on `errors` only when the flag was set.
void clearFATDirty(const blockdev::Host& host, const std::string& device, base::Writer& errors);
// Whether the mount table lists `device`, or the node its path resolves to, as a source.
bool deviceMounted(std::string_view table, const std::string& device, const blockdev::Host& host);
// The attempts in order: FAT first when the volume probes as FAT, else ext4 and ext2 first.
std::vector<mountAttempt> dataMountAttempts(const blockdev::Host& host, const std::string& device);

}  // namespace internal

}  // namespace zelko::system
