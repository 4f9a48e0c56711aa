#pragma once

// The FS over the real file system. WriteFile creates or truncates (0644, parents are not
// made); ReplaceFile writes a temporary beside the file, syncs it, renames it over the file
// and syncs the directory; MkdirAll uses 0755; Exists is a successful status query; ReadFile
// reads regular files only, so that a FIFO in the work tree fails a read instead of blocking it.

#include "platform/vcs/fs.h"

namespace zelko::vcs {

class GitOSFS : public FS {
  public:
    bool Exists(std::string_view path) override;
    base::Result<void> MkdirAll(std::string_view path) override;
    base::Result<std::string> ReadFile(std::string_view path) override;
    base::Result<void> WriteFile(std::string_view path, std::string_view bytes) override;
    base::Result<void> ReplaceFile(std::string_view path, std::string_view bytes) override;
    bool ConcurrentReads() const override { return true; }
};

}  // namespace zelko::vcs
