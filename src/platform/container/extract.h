#pragma once

// Applying an image layer (a tar stream, plain or gzip-compressed) to a root directory: its
// files, directories and links, and its whiteouts, which delete what earlier layers put
// there. Nothing in a layer creates, changes or deletes anything outside the root: every
// step is an *at call on a directory descriptor opened with O_NOFOLLOW beneath the root,
// links inside the tree are read as if the root were "/", and the last element of an entry
// is never followed.

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace zelko::container {

// The most a layer may expand to: the bytes of its files, and 512 for each entry. A small
// compressed layer can otherwise fill the disk it is extracted to.
inline constexpr uint64_t kMaxLayerBytes = uint64_t{1} << 30;

// Reads the layer from `fd` to its end and applies it to the existing directory `root`.
// Stops at the first failure; what was applied until then stays. Errors: the tar reader's
// ("layer: ..."), "layer entry is an absolute path: <name>", "layer entry escapes root:
// <name>", "too many levels of symlinks under <dir>", "<name>: layer expands past its limit
// of <limit> bytes" (OutOfRange; the file cut short is removed), and "<name>: <cause>" for an
// entry that cannot be written.
base::Result<void> ExtractLayer(int fd, std::string_view root, uint64_t limit = kMaxLayerBytes);

// The name check of an entry or a hard link's target: not absolute, no ".." element.
base::Result<void> CheckEntryName(std::string_view name);

}  // namespace zelko::container
