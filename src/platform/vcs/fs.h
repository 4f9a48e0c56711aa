#pragma once

// The file interface the repository store works through, so that one store runs over the
// real disk, the file service or memory. Paths are slash-separated texts that the store has
// already joined and cleaned.

#include <string>
#include <string_view>

#include "base/error.h"

namespace zelko::vcs {

class FS {
  public:
    virtual ~FS() = default;

    // True when anything exists at the path.
    virtual bool Exists(std::string_view path) = 0;
    // The directory and its missing parents exist afterwards.
    virtual base::Result<void> MkdirAll(std::string_view path) = 0;
    // The whole file; an error when it is missing or unreadable.
    virtual base::Result<std::string> ReadFile(std::string_view path) = 0;
    // The file holds exactly these bytes afterwards (created or replaced).
    virtual base::Result<void> WriteFile(std::string_view path, std::string_view bytes) = 0;
    // As WriteFile, but a crash or failure at any moment leaves the file with its old bytes
    // or the new ones, never a part: the store writes HEAD, refs, the branch list and the
    // index this way. An adapter over a disk writes a temporary beside the file, syncs it
    // and renames it over the file.
    virtual base::Result<void> ReplaceFile(std::string_view path, std::string_view bytes) = 0;
    // Whether ReadFile may run on several threads at once while nothing writes; the store
    // then reads the work tree's files for a status side by side.
    virtual bool ConcurrentReads() const { return false; }
};

}  // namespace zelko::vcs
