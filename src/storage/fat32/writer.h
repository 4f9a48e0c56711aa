#pragma once

// Builds a FAT32 or FAT16 volume with long names from a small tree of files held in memory
// and writes it straight into a region of a disk or image.

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "storage/fscheck/image_io.h"

namespace zelko::fat32 {

struct Node;

// A tree of files to lay out as one volume. Fill it with AddFile, then write it; each write
// lays the whole tree out afresh, so writing twice gives the same layout.
class Builder {
  public:
    Builder();
    ~Builder();
    Builder(Builder&&) noexcept;
    Builder& operator=(Builder&&) noexcept;

    // Adds one file at a "/"-separated path, making directories on the way (matched without
    // regard to case). The bytes are kept by reference: they must outlive the last write.
    // Errors: "fat32: empty path"; an invalid name (InvalidArgument); a name already in its
    // directory, or a file where a directory is needed (AlreadyExists); a file of 4 GiB or
    // more (OutOfRange). A failed call leaves the tree unchanged.
    base::Result<void> AddFile(std::string_view path, std::string_view data);

    // Writes the tree as FAT32 into `sectors` 512-byte sectors starting at byte `offset`.
    // Geometry and layout errors come before anything is written; a failed write returns the
    // writer's error unchanged and leaves a partial volume.
    base::Result<void> WriteTo(fscheck::WriterAt& w, int64_t offset, uint64_t sectors);
    // The same tree as FAT16 (4 MB to 2 GB regions).
    base::Result<void> WriteFAT16To(fscheck::WriterAt& w, int64_t offset, uint64_t sectors);

  private:
    enum class Kind { FAT32, FAT16 };
    base::Result<void> write(fscheck::WriterAt& w, int64_t offset, uint64_t sectors, Kind kind);

    std::unique_ptr<Node> root_;
};

// An empty builder: a root directory and nothing in it.
Builder New();

// The FAT32 sectors per cluster for a region of that many sectors, times 512.
uint32_t ClusterBytesFor(uint64_t sectors);

}  // namespace zelko::fat32
