#pragma once

// Recognises ext2, ext3 and ext4 file systems and checks an ext2 file system read-only.

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "storage/fscheck/image_io.h"
#include "storage/fscheck/report.h"

namespace zelko::ext2 {

// What the probe reads from a superblock.
struct Super {
    std::string Label;  // volume name, trimmed
    std::string UUID;   // 8-4-4-4-12 lower-case hex; empty when all zero
    uint32_t BlockSize = 0;
    uint32_t Blocks = 0;
    uint32_t FreeBlocks = 0;
    uint32_t Inodes = 0;
    uint32_t FreeInodes = 0;
    uint32_t BlocksPerGroup = 0;
    uint32_t InodesPerGroup = 0;
    uint32_t FirstDataBlock = 0;
    uint16_t InodeSize = 0;
    uint16_t State = 0;
    uint32_t RevLevel = 0;
    uint32_t FeatureIncompat = 0;
    uint32_t FeatureROCompat = 0;
    uint32_t Groups = 0;

    uint64_t Bytes() const { return uint64_t{Blocks} * BlockSize; }
    uint64_t FreeBytes() const { return uint64_t{FreeBlocks} * BlockSize; }
    // "ext4" when an ext4-only incompatible feature is set, else "ext2".
    std::string Name() const;
    // True when the file system was cleanly unmounted.
    bool Clean() const { return State == 1; }
};

// The superblock at byte `offset` + 1024 of `r`, or nothing when there is no ext2-family
// superblock there (read failure, wrong magic, block-size shift above 16).
std::optional<Super> Probe(fscheck::ReaderAt& r, int64_t offset);

enum class Mounted { No, Yes };

// Checks the file system at `offset` without writing. Fails only when there is no
// superblock ("ext2: no ext2 superblock at offset N"); every finding is a report line.
// `mounted` says the caller knows it is mounted now: an unclean state is then not a fault.
base::Result<fscheck::Report> CheckOpts(fscheck::ReaderAt& r, int64_t offset, Mounted mounted);

// CheckOpts of a file system that is not mounted.
base::Result<fscheck::Report> Check(fscheck::ReaderAt& r, int64_t offset);

}  // namespace zelko::ext2
