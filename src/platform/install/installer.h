#pragma once

// The full-disk installer and the data-partition repair, without a dialogue: the payload,
// the install itself onto any writer, the data partition's image, the target's exclusive
// open and the saved state bound to the disk it goes to. The dialogue and its texts are the
// setup command's.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/install/data_fs.h"
#include "storage/blockdev/device.h"
#include "storage/diskpart/layout.h"
#include "storage/fscheck/image_io.h"

namespace zelko::install {

// The three boot files of the running image, held for the whole run.
struct Payload {
    std::string Bootloader;
    std::string Kernel;
    std::string Initramfs;
};

// The state file to carry onto the data partition, asked for once the partition table is
// written; empty for none.
using StateFn = std::function<std::string()>;

// A step's text and how far the install is, 0 to 1.
using ProgressFn = std::function<void(std::string_view step, double fraction)>;

// The data partition of an installed disk: its device path, first LBA and size in sectors.
struct DataExtent {
    std::string Path;
    uint64_t First = 0;
    uint64_t Sectors = 0;
};

// The largest data partition the repair formats, in sectors.
inline constexpr uint64_t kMaxRepairSectors = 4294967295u;

// The bootloader from `bootloader` (or /install, then /boot, under `root`), the kernel and
// the initramfs from /install or /boot; errors name what is missing.
base::Result<Payload> LoadPayload(std::string_view bootloader, std::string_view root = "");
// The first path that names something other than a directory; empty when none does.
std::string FirstReadable(const std::vector<std::string>& paths);

// A data partition of `kind` holding the install marker and, unless it is empty, the state
// file; the builder's error for an unknown kind. As with AddFile, the state's bytes must stay
// until the image is written.
base::Result<std::unique_ptr<DataFS>> NewDataImage(std::string_view kind, std::string_view state);

// Wipes `target`, writes the install GPT, the ESP with the boot files and, when the disk
// has room, the data partition with the marker, the state, the product and the manifest
// naming `version`. Stops at the first error, leaving the disk as far as the finished steps
// took it.
base::Result<diskpart::Placement> InstallDisk(fscheck::WriterAt& target, uint64_t sectors,
                                              const StateFn& carry, std::string_view product,
                                              const ProgressFn& progress, const Payload& payload,
                                              std::string_view kind, std::string_view version);

// The size of an open disk (BLKGETSIZE64) or image file (its length) in sectors; 0 is an
// error.
base::Result<uint64_t> DeviceSectors(int fd);

// Partition 2 of `disk` from Sys/class/block; NotFound when it is missing or empty.
base::Result<DataExtent> DataPartitionExtent(std::string_view disk,
                                             const blockdev::Host& host = {});

// The disk or image at `path` opened for writing, exclusively, once DiskFree found nothing
// using it; DiskFree's error, or the open's.
base::Result<std::unique_ptr<fscheck::ImageFile>> OpenTarget(const std::string& path,
                                                             const blockdev::Host& host = {});

// BLKRRPART on the open disk: the kernel reads its partition table again. The ioctl's errno
// error when it keeps the old one (an image file never changes it).
base::Result<void> RereadPartitions(int fd);

// The saved state with its machine binding moved from `from` to `to` (the first
// "machine_id" member naming `from`); unchanged when it names no machine or `from` already
// is `to`.
std::string RebindState(std::string state, std::string_view from, std::string_view to);

// The state bound, in place of `machineID`, to the machine id the installed system takes
// from the GUID of `disk`; unchanged when the state is empty or the disk has no GPT.
std::string BindToDisk(std::string state, std::string_view machineID, fscheck::ReaderAt& disk);

}  // namespace zelko::install
