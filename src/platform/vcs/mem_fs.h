#pragma once

// An FS held in memory, for tests and for scratch repositories.

#include <map>
#include <set>
#include <string>

#include "platform/vcs/fs.h"

namespace zelko::vcs {

class MemFS : public FS {
  public:
    bool Exists(std::string_view path) override;
    base::Result<void> MkdirAll(std::string_view path) override;
    base::Result<std::string> ReadFile(std::string_view path) override;
    base::Result<void> WriteFile(std::string_view path, std::string_view bytes) override;
    base::Result<void> ReplaceFile(std::string_view path, std::string_view bytes) override;
    bool ConcurrentReads() const override { return true; }

    // The files and directories held, by path.
    const std::map<std::string, std::string>& files() const { return files_; }
    const std::set<std::string>& dirs() const { return dirs_; }

  private:
    std::map<std::string, std::string> files_;
    std::set<std::string> dirs_;
};

}  // namespace zelko::vcs
