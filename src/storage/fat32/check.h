#pragma once

// Recognises a FAT32 volume, checks it read-only into a Report, and manages its dirty flag.

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "storage/fscheck/image_io.h"
#include "storage/fscheck/report.h"

namespace zelko::fat32 {

// What the probe reads from a FAT32 boot sector and its FSInfo sector.
struct Info {
    uint32_t BytesPerSector = 0;
    uint32_t SectorsPerCluster = 0;
    uint32_t ReservedSectors = 0;
    uint32_t NumFATs = 0;
    uint32_t FATSectors = 0;
    uint32_t TotalSectors = 0;
    uint32_t RootCluster = 0;
    uint32_t FSInfoSector = 0;
    uint32_t BackupBootSector = 0;
    uint32_t Clusters = 0;      // 0 when the data region does not start inside the volume
    std::string Label;          // empty when absent or not printable ASCII
    std::string Serial;         // "ABCD-1234", empty without an extended boot signature
    int64_t FreeClusters = -1;  // FSInfo's count; -1 when unknown or unreadable

    // The first sector of the data region, where cluster 2 starts.
    uint64_t dataStart() const;
    uint64_t Bytes() const;
    uint64_t ClusterBytes() const;
    // -1 when FreeClusters is unknown.
    int64_t FreeBytes() const;
};

// The volume at byte `offset`, or nothing when no FAT32 boot sector is there. FAT12 and FAT16
// volumes are not recognised.
std::optional<Info> Probe(fscheck::ReaderAt& r, int64_t offset);

// Whether the volume is mounted now, and whether the caller knows it was not cleanly
// unmounted: both only change how a stale FSInfo free count is judged.
enum class Mounted { No, Yes };
enum class UncleanUnmount { No, Yes };

// Checks the volume without writing. The only error is "fat32: no FAT32 boot sector at
// offset %d" (NotFound); every finding, read failures included, is a line of the report.
base::Result<fscheck::Report> CheckOpts(fscheck::ReaderAt& r, int64_t offset, Mounted mounted,
                                        UncleanUnmount unclean);
// CheckOpts of an unmounted volume not known to be unclean.
base::Result<fscheck::Report> Check(fscheck::ReaderAt& r, int64_t offset);

// Bit 0 of the boot sector's state byte. Errors: no FAT32 boot sector; the reader's own.
base::Result<bool> Dirty(fscheck::ReaderAt& r, int64_t offset);

// Positioned read and write of one volume; an open ImageFile serves as both.
struct ReadWriterAt {
    fscheck::ReaderAt& reader;
    fscheck::WriterAt& writer;
};

struct ClearResult {
    bool Cleared = false;
    fscheck::Report Report;  // why the flag was left alone when not cleared
};

// Clears the dirty flag only when a full check finds no error, first marking FSInfo's free
// count and next-free hint unknown (at most nine bytes written). A check with errors writes
// nothing and returns not cleared with its report. Errors: no FAT32 boot sector; a failed
// read or write of the flag or FSInfo. The volume must not be mounted meanwhile.
base::Result<ClearResult> ClearDirtyIfClean(ReadWriterAt rw, int64_t offset);

}  // namespace zelko::fat32
