#pragma once

// GUID partition tables: reading one from a disk or image with its checksum and backup
// checks, and the text forms of GUIDs and partition types. Sectors are 512 bytes.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "storage/fscheck/image_io.h"

namespace zelko::diskpart {

inline constexpr uint64_t kSectorSize = 512;

// A GUID as its 16 stored bytes.
using GUID = std::array<uint8_t, 16>;

// One used slot of a partition array.
struct Partition {
    int Index = 0;  // slot position counted from 1, empty slots included
    GUID TypeGUID{};
    GUID PartGUID{};
    uint64_t FirstLBA = 0;
    uint64_t LastLBA = 0;
    uint64_t Attrs = 0;
    std::string Name;

    // The partition type's name, or its GUID text when the type is not known.
    std::string TypeName() const;
    // LastLBA - FirstLBA + 1, or 0 when LastLBA is below FirstLBA.
    uint64_t Sectors() const;
};

// The primary header with its used slots and the results of the integrity checks.
struct Table {
    GUID DiskGUID{};
    uint64_t FirstUsable = 0;
    uint64_t LastUsable = 0;
    uint64_t MyLBA = 0;
    uint64_t AltLBA = 0;
    uint32_t NumEntries = 0;
    uint32_t EntrySize = 0;
    std::vector<Partition> Parts;
    bool HeaderCRCOK = false;
    bool EntriesCRCOK = false;
    bool BackupOK = false;
    bool BackupAgrees = false;

    std::string DiskGUIDString() const;
    // Both checksums match and the backup header is valid and agrees.
    bool Healthy() const;
};

// Reads the table whose primary header is at LBA 1; nothing is written. Fails with
// "diskpart: no GPT found" (NotFound), an implausible header size or array (Malformed), or
// an unreadable array; damaged checksums and backups only clear the table's flags.
base::Result<Table> ReadTable(fscheck::ReaderAt& src);

// Upper-case 8-4-4-4-12 text, the first three groups little-endian as stored.
std::string FormatGUID(const GUID& guid);

}  // namespace zelko::diskpart
