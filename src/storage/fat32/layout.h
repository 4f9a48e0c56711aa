#pragma once

// Volume geometry of the FAT writer and the little-endian field helpers that the writer and
// the checker share.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zelko::fat32::internal {

// Where everything of one volume lies, in 512-byte sectors.
struct Geometry {
    bool fat16 = false;
    uint64_t sectors = 0;            // S, the region's size
    uint32_t sectorsPerCluster = 0;  // P
    uint32_t reserved = 0;           // R
    uint32_t rootSectors = 0;        // D: the fixed FAT16 root, 0 on FAT32
    uint64_t fatSectors = 0;         // F, one copy
    uint64_t dataStart = 0;          // O, where cluster 2 starts
    uint64_t clusters = 0;           // N
};

// FAT32 sectors per cluster for a region of `sectors` sectors.
uint32_t SectorsPerClusterFor(uint64_t sectors);
// FAT16 sectors per cluster, 0 when FAT16 cannot cover that many sectors.
uint32_t SectorsPerClusterFAT16(uint64_t sectors);

// The geometry of a new volume, or the error that refuses the region.
base::Result<Geometry> ComputeGeometry(uint64_t sectors, bool fat16);

inline void Put16(std::string& b, uint64_t at, uint16_t v) {
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>(v >> 8);
}
inline void Put32(std::string& b, uint64_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
inline uint16_t Get16(std::string_view b, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1])
                                                                   << 8);
}
inline uint32_t Get32(std::string_view b, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b[at + i]);
    return v;
}

}  // namespace zelko::fat32::internal
