#pragma once

// The disk-backed home tree: a file tree kept in a real host directory and mounted at a
// prefix of the system's tree, so that what a user keeps there survives a restart. Nothing
// outside the disk root is ever read, written, listed or changed: paths are checked
// lexically, then resolved beneath a descriptor of the root so that no symbolic link leads
// out, also when one is swapped in while an operation runs.

#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/svc/fshost/vfs.h"

namespace zelko::svc {

class HostFS final : public VFS {
  public:
    // Writes "export PS1='$ '" and "export PATH=/bin:/usr/bin" to ".profile" at the mount
    // root (mode 0644) unless something already stands there.
    base::Result<void> EnsureDefaultProfile();

    // The host path of a tree path; fails with "path outside mount %s: %s" or "path escapes
    // hostfs root". Symbolic links are not looked at here.
    base::Result<std::string> diskPath(std::string_view path) const;

    const std::string& prefix() const { return prefix_; }
    const std::string& diskRoot() const { return diskRoot_; }

    base::Result<void> Chmod(std::string_view path, std::string_view perm) override;
    base::Result<void> Copy(std::string_view src, std::string_view dst) override;
    base::Result<DiskUsageInfo> DiskUsage(std::string_view path) override;
    base::Result<std::vector<std::string>> Find(std::string_view path,
                                                std::string_view pattern) override;
    base::Result<void> Link(std::string_view src, std::string_view dst) override;
    base::Result<void> Mkdir(std::string_view path) override;
    base::Result<void> Move(std::string_view src, std::string_view dst) override;
    base::Result<std::vector<DirEntry>> ReadDir(std::string_view path) override;
    base::Result<std::string> ReadFile(std::string_view path) override;
    base::Result<std::string> Readlink(std::string_view path) override;
    base::Result<void> Remove(std::string_view path) override;
    base::Result<StatInfo> Stat(std::string_view path) override;
    base::Result<void> Symlink(std::string_view target, std::string_view link) override;
    base::Result<void> Touch(std::string_view path) override;
    base::Result<void> WriteFile(std::string_view path, std::string_view data,
                                 bool append) override;

  private:
    friend base::Result<std::shared_ptr<HostFS>> NewHostFS(std::string_view prefix,
                                                           std::string_view diskDir);
    HostFS(std::string prefix, std::string diskRoot)
        : prefix_(std::move(prefix)), diskRoot_(std::move(diskRoot)) {}

    const std::string prefix_;    // cleaned tree path, never "/"
    const std::string diskRoot_;  // absolute, lexically cleaned host directory
};

// A tree over `diskDir` (made absolute and created with its parents, mode 0755) mounted at
// `prefix`. Fails with "hostfs: mount prefix must not be /", "hostfs: disk root: <cause>"
// or "hostfs: mkdir <dir>: <cause>".
base::Result<std::shared_ptr<HostFS>> NewHostFS(std::string_view prefix, std::string_view diskDir);

// Replaces the file `name` in the directory `dirfd` (whose host path is `dirPath`) with
// `bytes`: a ".put-" temporary beside it is written, synced and renamed over it, then the
// directory is synced. A reader sees the old content or the new, never a mixture, and no
// temporary remains after a failure. A regular file keeps its permission bits; anything
// else (nothing, a link) is replaced by a file of mode 0600.
base::Result<void> writeLeafDurable(int dirfd, std::string_view dirPath, std::string_view name,
                                    std::string_view bytes);
// The same for a host path, whose directory is trusted as it stands.
base::Result<void> writeLeafDurable(std::string_view hostPath, std::string_view bytes);

// "rwxr-x---" for 0750: read, write and execute of owner, group and others.
std::string formatMode(mode_t mode);
// The nine-letter text back to mode bits: any of "r", "w", "x" sets the bit of its position,
// "-" clears it. Fails with "invalid perm: %q" or "invalid perm char: %c".
base::Result<mode_t> parsePerm(std::string_view perm);
// A stat result as the tree reports it; links (not followed) read "l" + nine letters.
StatInfo fileStatInfo(std::string_view name, const struct stat& st);

}  // namespace zelko::svc
