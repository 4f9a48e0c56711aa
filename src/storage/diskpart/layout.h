#pragma once

// The "fulldisk-v1" install layout: protective MBR, GPT with 128 slots, an EFI system
// partition and, when room remains, the data partition; and the wipe of old tables.

#include <cstdint>

#include "base/error.h"
#include "storage/fscheck/image_io.h"

namespace zelko::diskpart {

inline constexpr char kEFIName[] = "Zelko EFI";
inline constexpr char kDataName[] = "VuzorUrav";

// Sizes in sectors of the EFI system partition and the data partition (0: none).
struct Plan {
    uint64_t ESPSectors = 0;
    uint64_t DataSectors = 0;
};

// First and last LBA of both partitions; the data range is 0, 0 when there is none.
struct Placement {
    uint64_t ESPFirst = 0;
    uint64_t ESPLast = 0;
    uint64_t DataFirst = 0;
    uint64_t DataLast = 0;
};

// The layout's sizes for a disk of `sectors` sectors; below 130 sectors it fails with
// "diskpart: disk too small for a GPT".
base::Result<Plan> PlanFullDisk(uint64_t sectors);

// Writes MBR, both headers and both arrays for a disk of `sectors` sectors. The target's
// write errors are returned unchanged; nothing is synced.
base::Result<Placement> WriteGPTInstall(fscheck::WriterAt& dst, uint64_t sectors);

// Zeroes the first and last 2 MiB of the disk, where partition tables live.
base::Result<void> WipeForInstall(fscheck::WriterAt& dst, uint64_t sectors);

}  // namespace zelko::diskpart
