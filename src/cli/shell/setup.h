#pragma once

// The pieces of the full-disk installer and of its data-partition repair that do not need a
// shell: the payload, the install itself onto any writer, and the texts of the dialogue.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cli/shell/disks.h"
#include "storage/diskpart/layout.h"
#include "storage/fscheck/image_io.h"

namespace zelko::shell {

// The three boot files of the running image, held for the whole run.
struct installPayload {
    std::string bootloader;
    std::string kernel;
    std::string initramfs;
};

// The state file to carry onto the data partition, asked for once the partition table is
// written; empty for none.
using stateFn = std::function<std::string()>;

// A step's text and how far the install is, 0 to 1.
using progressFn = std::function<void(std::string_view step, double fraction)>;

// The data partition of an installed disk: its device path, first LBA and size in sectors.
struct dataExtent {
    std::string path;
    uint64_t first = 0;
    uint64_t sectors = 0;
};

// The bootloader from `bootloader` (or /install, then /boot, under `root`), the kernel and
// the initramfs from /install or /boot; errors name what is missing.
base::Result<installPayload> loadInstallPayload(std::string_view bootloader,
                                                std::string_view root = "");
// The first path that names something other than a directory; empty when none does.
std::string firstReadable(const std::vector<std::string>& paths);

// Wipes `target`, writes the install GPT, the ESP with the boot files and, when the disk
// has room, the data partition with the marker, the state, the product and the manifest.
// Stops at the first error, leaving the disk as far as the finished steps took it.
base::Result<diskpart::Placement> installDiskFull(fscheck::WriterAt& target, uint64_t sectors,
                                                  const stateFn& carry, std::string_view product,
                                                  const progressFn& progress,
                                                  const installPayload& payload,
                                                  std::string_view kind);

// The size of an open disk (BLKGETSIZE64) or image file (its length) in sectors; 0 is an
// error.
base::Result<uint64_t> deviceSectors(int fd);

// Partition 2 of `disk` from Sys/class/block; NotFound when it is missing or empty.
base::Result<dataExtent> dataPartitionExtent(std::string_view disk,
                                             const blockdev::Host& host = {});

// The saved state with its machine binding moved from `from` to `to` (the first
// "machine_id" member naming `from`); unchanged when it names no machine or `from` already
// is `to`.
std::string rebindState(std::string state, std::string_view from, std::string_view to);

// The numbered list of the pick prompt.
std::string renderPickList(const std::vector<diskInfo>& disks);
// "[###.......]": fraction clamped to 0..1, rounded to whole cells.
std::string progressBar(int width, double fraction);

}  // namespace zelko::shell
