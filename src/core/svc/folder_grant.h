#pragma once

// Grants of file-host folders: the paths a file-host request names, and whether folders an
// application was granted (each with everything below it) cover them. The broker's grant
// table asks this for the file-host requests that no grant of the whole host lets through.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace zelko::svc {

// One folder of the file host granted to an application, read-only or read-write.
struct FolderGrant {
    std::string dir;  // absolute and lexically clean
    bool rw = false;
};

// The paths a file-host request of operation `op` names in `data`, as sent. None when a
// folder cannot confine the operation (Symlink and Link, whose link may lead anywhere; Export
// and Import, which take the whole tree; any operation the file host does not declare), when
// `data` does not decode as the operation's argument, or when a path is not absolute or holds
// a NUL byte.
std::optional<std::vector<std::string>> FsRequestPaths(uint32_t op,
                                                       const base::json::RawJSON& data);

// Whether the absolute `path` names the clean folder `dir` or something below it, on whole
// elements ("/etc/nuvel" covers "/etc/nuvel/x", not "/etc/nuvelx"). The path must lie inside
// in both readings the file host has: its own tree takes "." and ".." as ordinary names, a host
// folder mounted in it resolves them lexically. A relative path is never covered.
bool FolderCovers(std::string_view dir, std::string_view path);

// Whether `folders` let a file-host request through: every path it names lies in a granted
// folder, a read-write one unless the operation is one of the file host's reads.
bool FoldersAllow(const std::vector<FolderGrant>& folders, uint32_t op,
                  const base::json::RawJSON& data);

}  // namespace zelko::svc
