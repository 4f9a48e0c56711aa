#pragma once

// The container store on disk: pulled images under images/<name>/<tag>, containers' run
// directories under run/<id>.

#include <string>
#include <string_view>

#include "base/error.h"

namespace zelko::container {

// "/zelko-data/containers", or the directory ZELKO_CONTAINER_STORE names.
std::string StoreRoot();

// Makes sure the store at `root` exists and can hold symbolic links; where it cannot (a
// FAT file system), mounts a tmpfs over it. Errors: the creation error as is, or "<root>
// cannot hold symlinks and tmpfs fallback failed: <cause>". One check runs at a time.
base::Result<void> EnsureStore(std::string_view root);

// The image directory of `ref` under `root`: images/<name>/<tag>. A reference outside the
// registry's grammar is refused (reference.h) and never becomes a path.
base::Result<std::string> ImageRootfs(std::string_view root, std::string_view ref);

}  // namespace zelko::container
