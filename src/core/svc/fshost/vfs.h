#pragma once

// The interface every file tree implements, and the two records its listings and stats
// return. Paths reach a tree already cleaned (cleanPath); each error is a one-line text the
// file host passes back to the client unchanged.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace zelko::svc {

// One entry of a directory listing.
struct DirEntry {
    std::string Name;  // last path element
    bool IsDir = false;
    int64_t Size = 0;  // content length; 0 for directories

    bool operator==(const DirEntry&) const = default;
};
ZELKO_JSON_FIELDS(DirEntry, (Name, "name"), (IsDir, "is_dir"), (Size, "size"))

// The result of a stat.
struct StatInfo {
    std::string Name;  // last path element, "/" for the root
    bool IsDir = false;
    int64_t Size = 0;
    std::string Perm;     // ls form: "rw-r--r--", "lrwxrwxrwx", "crw-rw-rw-"
    std::string Owner;    // account name
    std::string ModTime;  // "2006-01-02 15:04:05" in local time for the in-memory tree

    bool operator==(const StatInfo&) const = default;
};
ZELKO_JSON_FIELDS(StatInfo, (Name, "name"), (IsDir, "is_dir"), (Size, "size"), (Perm, "perm"),
                  (Owner, "owner"), (ModTime, "mtime"))

// What DiskUsage counts below a path.
struct DiskUsageInfo {
    int64_t Bytes = 0;  // sum of sizes
    int64_t Files = 0;  // nodes, directories and the path itself included
};

// A file tree. Every method is safe to call from many threads at once.
class VFS {
  public:
    virtual ~VFS() = default;

    virtual base::Result<void> Chmod(std::string_view path, std::string_view perm) = 0;
    virtual base::Result<void> Copy(std::string_view src, std::string_view dst) = 0;
    virtual base::Result<DiskUsageInfo> DiskUsage(std::string_view path) = 0;
    // Paths below `path` (itself included) whose last element holds `pattern`.
    virtual base::Result<std::vector<std::string>> Find(std::string_view path,
                                                        std::string_view pattern) = 0;
    virtual base::Result<void> Link(std::string_view src, std::string_view dst) = 0;
    virtual base::Result<void> Mkdir(std::string_view path) = 0;
    virtual base::Result<void> Move(std::string_view src, std::string_view dst) = 0;
    virtual base::Result<std::vector<DirEntry>> ReadDir(std::string_view path) = 0;
    virtual base::Result<std::string> ReadFile(std::string_view path) = 0;
    // Calls `fn` once with the bytes ReadFile would give. A tree that holds them in memory
    // passes them in place, under its lock, so `fn` must not call back into the tree.
    virtual base::Result<void> ScanFile(std::string_view path,
                                        const std::function<void(std::string_view)>& fn) {
        const std::string content = TRY(ReadFile(path));
        fn(content);
        return {};
    }
    virtual base::Result<std::string> Readlink(std::string_view path) = 0;
    virtual base::Result<void> Remove(std::string_view path) = 0;
    virtual base::Result<StatInfo> Stat(std::string_view path) = 0;
    virtual base::Result<void> Symlink(std::string_view target, std::string_view link) = 0;
    virtual base::Result<void> Touch(std::string_view path) = 0;
    virtual base::Result<void> WriteFile(std::string_view path, std::string_view data,
                                         bool append) = 0;
};

}  // namespace zelko::svc
