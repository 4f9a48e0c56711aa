#pragma once

// The synthetic, read-only /proc and /sys tree. The file host mounts one instance at both
// "/proc" and "/sys" and hands it full paths; the shell calls it directly as the service
// "procfs". Every text is made afresh on each request, from the host's own /proc and /sys
// where a path reads the host first, from the kernel's process list, or built in. Nothing
// changes after construction, so the tree takes no lock.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "core/kernel/process_info.h"
#include "core/kernel/types.h"
#include "core/svc/fshost/vfs.h"
#include "core/svc/proto.h"

namespace zelko::kernel {
class Kernel;
}

namespace zelko::svc {

// Where a tree finds the host and the clocks. The defaults are the real ones; tests point
// `root` at a directory holding fake proc/ and sys/ trees and replace the clocks.
struct ProcFSHost {
    // Prefix of every host path read: "" reads the real /proc and /sys.
    std::string root;
    std::function<base::MonoTime()> monoNow = base::MonoNow;
    std::function<base::Time()> wallNow = base::Now;
};

class ProcFS final : public VFS, public Service {
  public:
    // The file at `path`, or nothing when no text exists for it.
    std::optional<std::string> Resolve(std::string_view path) const;
    // The names in the directory at `path`, in listing order, or nothing when it is none.
    std::optional<std::vector<std::string>> ListDir(std::string_view path) const;

    // Read gives a file, List a directory (procfs_ops.h); the argument is the path as a JSON
    // string.
    Msg Handle(Msg request) override;
    std::string Name() const override { return "procfs"; }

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
    friend std::unique_ptr<ProcFS> NewProcFS(kernel::Kernel&, kernel::Handle, ProcFSHost);
    ProcFS(kernel::Kernel& k, kernel::Handle proc, ProcFSHost host);

    std::optional<std::string> resolveProc(std::string_view path) const;
    std::optional<std::string> resolveSys(std::string_view path) const;
    std::optional<std::string> procPid(const std::vector<std::string>& elems) const;
    std::optional<std::vector<kernel::ProcessInfo>> processList() const;
    std::optional<std::string> hostProc(std::string_view name) const;
    std::optional<std::string> hostSys(std::string_view path) const;
    std::optional<std::vector<std::string>> hostSysList(std::string_view path) const;
    double elapsedSeconds() const;
    std::string versionLine() const;
    std::string kernelCmdline() const;
    std::string stat() const;
    std::string sysKernelVersion() const;

    kernel::Kernel& k_;  // outlives the tree (start-up keeps both for the process's life)
    const kernel::Handle proc_;
    const ProcFSHost host_;
    const base::Time bootWall_;
    const base::MonoTime bootMono_;
};

// A tree that issues the process list as `proc` and reads the real host /proc and /sys.
std::unique_ptr<ProcFS> NewProcFS(kernel::Kernel& k, kernel::Handle proc);
// The same with another host root and clocks, for tests.
std::unique_ptr<ProcFS> NewProcFS(kernel::Kernel& k, kernel::Handle proc, ProcFSHost host);

}  // namespace zelko::svc
