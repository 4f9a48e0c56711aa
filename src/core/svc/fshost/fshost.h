#pragma once

// The service "fshost": every file operation of the system, routed by the longest mount
// prefix that covers its path to the root in-memory tree or to a mounted tree.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/thread_annotations.h"
#include "core/svc/fshost/memfs.h"
#include "core/svc/fshost/ops.h"
#include "core/svc/fshost/vfs.h"
#include "core/svc/proto.h"

namespace zelko::svc {

// One row of the mount table.
struct vfsMount {
    std::string prefix;  // cleaned absolute path
    std::shared_ptr<VFS> fs;
};

class FsHost final : public Service {
  public:
    // The operations of fshost_ops.h; a failure is a reply with operation 0 and the tree's text.
    Msg Handle(Msg request) override;
    std::string Name() const override { return "fshost"; }

    // Adds a tree at `prefix` (cleaned); dropped silently once sealed.
    void Mount(std::string_view prefix, std::shared_ptr<VFS> fs);
    // Mounts the synthetic tree at /proc and at /sys.
    void SetProcFS(std::shared_ptr<VFS> procfs);
    // Freezes the mount table for good.
    void Seal();
    // The tree that serves a cleaned path: the deepest covering mount, else the root tree.
    VFS& resolve(std::string_view path);
    // Calls `fn` once with the bytes that reading `path` (cleaned here) gives, in place under
    // its tree's lock, for a reader in this process that need not copy them; `fn` must not
    // call back into the file host. The errors are the read operation's.
    base::Result<void> ScanFile(std::string_view path,
                                const std::function<void(std::string_view)>& fn);

    // Straight to the root tree, whatever is mounted.
    base::Result<void> EnsureDir(std::string_view path) { return root_->EnsureDir(path); }
    base::Result<void> EnsureFile(std::string_view path, std::string_view content) {
        return root_->EnsureFile(path, content);
    }

    MemFS& root() { return *root_; }
    // The mount prefixes, in table order (longest first).
    std::vector<std::string> mountPrefixes() const;

    // What runs when the journal must reach the disk now: the root tree's ring is full, or
    // an import (kImport) left the journal incomplete. Null runs nothing. Returns once a run in
    // progress has ended, so what the old function refers to may go away after it.
    void SetJournalFlush(std::function<void()> flush) EXCLUDES(flushMu_);

  private:
    friend std::unique_ptr<FsHost> NewFsHost();
    friend std::unique_ptr<Service> NewFsHostIsolated(std::string_view stateDir, Caller* caller);
    FsHost();

    Msg handlePath(const Msg& request);
    void mountHostFSFromStateDir(std::string_view stateDir);
    void requestJournalFlush() EXCLUDES(flushMu_);

    std::unique_ptr<MemFS> root_;
    // Held shared while the flush runs, so that replacing it waits for the run.
    base::SharedMutex flushMu_;
    std::function<void()> flush_ GUARDED_BY(flushMu_);
    mutable base::SharedMutex mu_;
    std::vector<vfsMount> mounts_ GUARDED_BY(mu_);
    bool sealed_ GUARDED_BY(mu_) = false;
    Caller* caller_ = nullptr;
};

// A host over a freshly seeded root tree; no mounts, not sealed.
std::unique_ptr<FsHost> NewFsHost();

// The file host of a child process: a seeded tree of its own, no saved state, and the home
// tree mounted at /home/user when `stateDir` lies under /zelko-data.
std::unique_ptr<Service> NewFsHostIsolated(std::string_view stateDir, Caller* caller);

// Every node of the root tree, copied (the export operation). Mounted trees are not included.
std::map<std::string, fsNode> exportFS(FsHost& host);
// The map becomes the root tree's whole map (the import operation); the ring and the transaction
// counter stay as they are.
void importFS(FsHost& host, std::map<std::string, fsNode> nodes);

}  // namespace zelko::svc
