#pragma once

// The data partition's file system, chosen by kind: an image builder behind one small
// interface, and the matching read-only checker.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "storage/fscheck/image_io.h"
#include "storage/fscheck/report.h"

namespace zelko::install {

// An image builder for the data partition.
class DataFS {
  public:
    virtual ~DataFS() = default;
    // Adds a file, making its parent directories; the bytes are kept until WriteTo returns.
    virtual base::Result<void> AddFile(std::string_view path, std::string_view data) = 0;
    // Writes the whole file system into the partition at `offset` of `sectors` sectors.
    virtual base::Result<void> WriteTo(fscheck::WriterAt& w, int64_t offset, uint64_t sectors) = 0;
};

// "ext2" for an empty kind, else the kind unchanged.
std::string DataFSName(std::string_view kind);

// A fresh, empty builder for "ext2" (also "") or "fat32"; any other kind gives
// "install: unknown data filesystem %q (want ext2 or fat32)".
base::Result<std::unique_ptr<DataFS>> NewDataFS(std::string_view kind);

// Runs the kind's checker over the unmounted volume at `offset` and fills `report`; the
// checker's error (no file system found) is returned with a report of no lines. Another
// kind gives "install: no checker for %q".
base::Result<void> CheckDataFS(std::string_view kind, fscheck::ReaderAt& r, int64_t offset,
                               fscheck::Report& report);

}  // namespace zelko::install
