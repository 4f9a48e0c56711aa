#pragma once

// The in-memory root tree: a flat map from cleaned absolute path to node. Every change takes
// the next transaction id (shared by all paths of one removal, move or copy) and pushes one
// journal record per changed path into the tree's ring.
//
// Lock order: mu_ (the tree), then the ring's own lock.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/thread_annotations.h"
#include "core/svc/fshost/undo.h"
#include "core/svc/fshost/vfs.h"

namespace zelko::svc {

class MemFS final : public VFS {
  public:
    // Called after a change when the ring is full, outside every lock of the tree, so that a
    // flusher can drain it before records are overwritten. Set before the tree is shared.
    using JournalFullHook = std::function<void()>;

    MemFS() = default;

    // Fills a new tree with the standard tree; seeded nodes carry transaction id 0 and push
    // no records. Call once, before the tree is shared.
    void seed() NO_THREAD_SAFETY_ANALYSIS;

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
    base::Result<void> ScanFile(std::string_view path,
                                const std::function<void(std::string_view)>& fn) override;
    base::Result<std::string> Readlink(std::string_view path) override;
    base::Result<void> Remove(std::string_view path) override;
    base::Result<StatInfo> Stat(std::string_view path) override;
    base::Result<void> Symlink(std::string_view target, std::string_view link) override;
    base::Result<void> Touch(std::string_view path) override;
    base::Result<void> WriteFile(std::string_view path, std::string_view data,
                                 bool append) override;

    // Mkdir that cleans its path and stops at a prefix that is not a directory ("%s exists
    // and is not a directory"); directories made before the stop remain.
    base::Result<void> EnsureDir(std::string_view path);
    // Creates a file with `content` unless a non-directory already stands at the cleaned
    // path; fails with "is a directory: %s" or "parent directory not found: %s".
    base::Result<void> EnsureFile(std::string_view path, std::string_view content);

    // The last transaction id handed out (0 for a new tree).
    uint64_t lastTid() const { return nextTid_.load(); }
    // Sets the counter (restoring a checkpoint), or raises it without ever lowering it.
    void setLastTid(uint64_t tid) { nextTid_.store(tid); }
    void raiseLastTid(uint64_t tid);

    // Calls `fn` for every node in path order, under the read lock: `fn` must not call back
    // into the tree.
    void visitNodes(const std::function<void(const std::string&, const fsNode&)>& fn) const;
    // A copy of every node, under the read lock.
    std::map<std::string, fsNode> exportNodes() const;
    // The map becomes the tree's whole map, under the write lock; nothing is journalled.
    void importNodes(std::map<std::string, fsNode> nodes);
    // Redoes one journal record under the write lock, pushing nothing: writes and created
    // directories store the node, deletes remove the path only, moves store the node at Dst
    // (named after it) and delete the path, permission changes set Perm and ModifyTid of an
    // existing path. Records without the node or destination they need change nothing.
    void applyRecord(const undoRecord& record);
    // The tree's journal ring.
    undoFIFO& undo() { return undo_; }
    void setJournalFullHook(JournalFullHook hook) { fullHook_ = std::move(hook); }

  private:
    uint64_t bumpTid() { return nextTid_.fetch_add(1) + 1; }
    // The path after following at most 10 symbolic links.
    std::string resolveSymlinkLocked(std::string path) REQUIRES_SHARED(mu_);
    // The file node that reading `path` reaches: not a directory, links followed.
    base::Result<const fsNode*> fileLocked(std::string_view path) REQUIRES_SHARED(mu_);
    // Stores `node` at `path` and pushes its record.
    void storeLocked(const std::string& path, fsNode node, undoOp op) REQUIRES(mu_);
    base::Result<void> mkdirLocked(std::string_view path, bool stopAtNonDir) REQUIRES(mu_);
    // `path` and every key below it, in key order.
    std::vector<std::string> subtreeLocked(const std::string& path) REQUIRES_SHARED(mu_);
    // Keys that Find and DiskUsage cover: the subtree, or every key for "/".
    std::vector<const std::pair<const std::string, fsNode>*> scopeLocked(const std::string& path)
        REQUIRES_SHARED(mu_);
    base::Result<void> transplant(std::string_view src, std::string_view dst, bool keepSource);
    class journalNotice;

    mutable base::SharedMutex mu_;
    std::atomic<uint64_t> nextTid_{0};
    undoFIFO undo_;
    std::map<std::string, fsNode, std::less<>> nodes_ GUARDED_BY(mu_);
    JournalFullHook fullHook_;
};

// An empty tree: no nodes, an empty ring, transaction counter 0.
std::unique_ptr<MemFS> newMemFS();

// What reading a device node of `kind` gives: nothing for "null" (and unknown kinds), 64 zero
// bytes for "zero", 32 fresh random bytes for "random" and "urandom".
base::Result<std::string> readDevice(std::string_view kind);

}  // namespace zelko::svc
