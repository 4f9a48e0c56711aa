#pragma once

// Helpers shared by the files of the package.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/blockdev/device.h"

namespace zelko::blockdev::internal {

// s without leading and trailing blanks, tabs and line ends.
std::string_view Trim(std::string_view s);
// s split at runs of blanks and tabs, with no empty fields.
std::vector<std::string_view> Fields(std::string_view s);
// s split at newlines; the pieces keep no line end.
std::vector<std::string_view> Lines(std::string_view s);
// The words joined with `sep` between them.
template <typename List>
std::string Join(const List& words, std::string_view sep) {
    std::string out;
    for (const auto& w : words) {
        if (!out.empty()) out += sep;
        out += w;
    }
    return out;
}
// The last component of a path ("disk.img" of "/tmp/disk.img").
std::string BaseName(std::string_view path);
// lba * 512 as a byte offset, or nothing when it does not fit a signed 64-bit offset.
std::optional<int64_t> LBAOffset(uint64_t lba);
// The one part of a device without partitions: the whole device.
Part WholePart(const Device& dev);
// The first row whose Source is the part's Path becomes its Mount, with its space.
void AttachMount(Part& part, const std::vector<Mount>& mounts);
// The types of a /proc/filesystems text that need a block device, in its order.
std::vector<std::string> ParseFSTypes(std::string_view text);

}  // namespace zelko::blockdev::internal
