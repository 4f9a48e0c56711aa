/*
 * Turns a sector count into the complete layout of a new volume, or an error. The size first picks
 * the cluster size, then the FAT length follows from it, then the data start and cluster count.
 * The final count has to fit the requested FAT type, because that count is what tells the types
 * apart.
 */
#include "storage/fat32/layout.h"

#include <limits>

#include "base/fmt.h"

namespace zelko::fat32::internal {

uint32_t SectorsPerClusterFor(uint64_t s) {
    if (s <= 532480) return 1;
    if (s <= 16777216) return 8;
    if (s <= 33554432) return 16;
    if (s <= 67108864) return 32;
    return 64;
}

uint32_t SectorsPerClusterFAT16(uint64_t s) {
    if (s <= 8400) return 0;
    if (s <= 32680) return 2;
    if (s <= 262144) return 4;
    if (s <= 524288) return 8;
    if (s <= 1048576) return 16;
    if (s <= 2097152) return 32;
    if (s <= 4194304) return 64;
    return 0;
}

base::Result<Geometry> ComputeGeometry(uint64_t s, bool fat16) {
    Geometry g;
    g.fat16 = fat16;
    g.sectors = s;
    if (fat16) {
        g.sectorsPerCluster = SectorsPerClusterFAT16(s);
        if (g.sectorsPerCluster == 0) {
            return base::Errorf("fat32: %d sectors is outside FAT16's range (4 MB - 2 GB)", s)
                .WithCode(base::ErrorCode::OutOfRange);
        }
        g.reserved = 1;
        g.rootSectors = 32;
    } else {
        // The boot sector records the size in 32 bits.
        if (s > std::numeric_limits<uint32_t>::max()) {
            return base::Errorf("fat32: %d sectors is more than FAT32 can record (at most %d)", s,
                                std::numeric_limits<uint32_t>::max())
                .WithCode(base::ErrorCode::OutOfRange);
        }
        g.sectorsPerCluster = SectorsPerClusterFor(s);
        g.reserved = 32;
    }
    uint64_t p = g.sectorsPerCluster;
    // Data sectors served by one FAT sector, plus a share for the FATs themselves: 256 two-byte or
    // 128 four-byte entries, each covering p sectors. For 66589 sectors with p = 1, (66557 + 128)
    // / 129 gives 516.
    uint64_t k = fat16 ? 256 * p + 2 : 128 * p + 1;
    uint64_t head = uint64_t{g.reserved} + g.rootSectors;
    // Without this test and the one on dataStart, the unsigned subtractions would wrap to huge
    // values.
    if (s <= head) return base::Error::New("fat32: region too small", base::ErrorCode::OutOfRange);
    g.fatSectors = (s - head + k - 1) / k;
    g.dataStart = head + 2 * g.fatSectors;
    if (g.dataStart >= s) {
        return base::Error::New("fat32: region too small", base::ErrorCode::OutOfRange);
    }
    g.clusters = (s - g.dataStart) / p;
    if (fat16) {
        if (g.clusters < 4085 || g.clusters > 65524) {
            return base::Errorf("fat32: %d clusters is not a FAT16 volume", g.clusters)
                .WithCode(base::ErrorCode::OutOfRange);
        }
    } else if (g.clusters < 65525) {
        // 66588 sectors give 65524 clusters and stop here; 66589 is the first size accepted.
        return base::Error::New("fat32: region too small for FAT32 (need ~36 MB+)",
                                base::ErrorCode::OutOfRange);
    }
    return g;
}

}  // namespace zelko::fat32::internal
