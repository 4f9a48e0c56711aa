#pragma once

// Builds a fresh ext2 file system (revision 1, 4096-byte blocks, 128-byte inodes) from a
// small tree of files held in memory and writes it into a region of a disk or image.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "storage/fscheck/image_io.h"

namespace zelko::ext2 {

namespace internal {
struct node;
}

// Every file and directory lies in the first block group, so contents are bounded to about
// 127 MiB and one file to 12 direct blocks plus one indirect block (4,243,456 bytes).
class Builder {
  public:
    Builder();
    ~Builder();
    Builder(Builder&&) noexcept;
    Builder& operator=(Builder&&) noexcept;

    // Adds one regular file, making the directories on the way. The builder keeps a view of
    // `data`: the caller keeps the bytes unchanged until WriteTo returns. Fails, leaving the
    // tree unchanged, on an empty path or component, a name over 255 bytes, "." or "..", a
    // file over 4,243,456 bytes, a name that exists, or a file used as a directory.
    base::Result<void> AddFile(std::string_view path, std::string_view data);

    // Lays the tree out and writes the file system into the `sectors` 512-byte sectors at
    // byte `offset` of `w`, with positioned writes only. Fails before writing when the region
    // is too small or too large for ext2, or the contents do not fit the first group; a
    // failed write returns the writer's error and leaves a partial image. Call it once.
    base::Result<void> WriteTo(fscheck::WriterAt& w, int64_t offset, uint64_t sectors);

  private:
    std::unique_ptr<internal::node> root;
};

// An empty builder: a root directory with no children.
Builder New();

}  // namespace zelko::ext2
