#pragma once

// Reading tar archives, plain or gzip-compressed, from the real file system: listing their
// member names and unpacking them into a real folder. No member ever lands outside the
// destination and nothing is created or written through a symbolic link.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zelko::tar {

// The member names read so far; `error` is set when reading stopped before the end.
struct Listing {
    std::vector<std::string> names;
    std::optional<base::Error> error;
};

// The names of the members in archive order.
Listing List(std::string_view archivePath);

// What an extraction did: the link members that were refused or could not be made, and the
// first failure, which ended it (the members written before it stay).
struct ExtractResult {
    int64_t skippedLinks = 0;
    std::optional<base::Error> error;
};

// The most bytes of member data one extraction writes.
inline constexpr int64_t kMaxExtractBytes = int64_t{4} << 30;

// Unpacks the archive into `dest`, which must exist. Member names are mapped by
// SafeExtractPath; refused members and members below an existing symbolic link are skipped
// silently. Files get their nine permission bits; folders are made 0755; hard links only to
// members inside, symbolic links only with a relative target that stays inside.
ExtractResult Extract(std::string_view archivePath, std::string_view dest,
                      int64_t maxBytes = kMaxExtractBytes);

// The member's path inside `dest`: the name rooted at "/" and cleaned lexically, then joined
// under `dest`. Refused: a name holding a backslash, and one that names `dest` itself.
base::Result<std::string> SafeExtractPath(std::string_view dest, std::string_view member);

}  // namespace zelko::tar
