/*
 * Implements the in-memory tree: lookups hold the read lock, changes hold the write lock, and
 * journal records are pushed while that lock is still held. A typical change checks its
 * preconditions, takes an id from bumpTid, builds a node stamped with it and passes it to
 * storeLocked, which journals and stores it; Remove, Move, Chmod and a Touch of an existing node
 * push their records themselves. Directories keep no list of children, so listing and subtree work
 * rest on the sorted order and text prefixes of the path keys. applyRecord and importNodes rebuild
 * a tree without journalling.
 */
#include "core/svc/fshost/memfs.h"

#include <utility>

#include "base/crypto.h"
#include "base/fmt.h"
#include "base/time.h"
#include "core/svc/fshost/paths.h"

namespace zelko::svc {

namespace {

using base::Error;
using base::ErrorCode;
using base::Result;

// Bounds link following so that a cycle ends; the node reached after the last hop is used even if
// it is itself a link.
constexpr int kMaxSymlinkHops = 10;

constexpr char kDirPerm[] = "rwxr-xr-x";
constexpr char kFilePerm[] = "rw-r--r--";
constexpr char kLinkPerm[] = "lrwxrwxrwx";
constexpr char kDevicePerm[] = "crw-rw-rw-";
constexpr char kOwner[] = "root";

// `format` needs exactly one %s, which receives the path.
Error fail(ErrorCode code, std::string_view format, std::string_view path) {
    return Error::New(base::Sprintf(format, path), code);
}
Error notFound(std::string_view path) {
    return fail(ErrorCode::NotFound, "not found: %s", path);
}
Error isDirectory(std::string_view path) {
    return fail(ErrorCode::InvalidArgument, "is a directory: %s", path);
}

int64_t nowUnix() {
    return base::Now().Unix();
}

// Leaves ModifyTid at its default: a caller that journals the node sets it before storeLocked,
// which takes the record's id from there.
fsNode dirNode(std::string name, int64_t mtime) {
    fsNode n;
    n.Name = std::move(name);
    n.IsDir = true;
    n.Perm = kDirPerm;
    n.Owner = kOwner;
    n.ModTime = mtime;
    return n;
}

fsNode fileNode(std::string name, std::string content, int64_t mtime) {
    fsNode n;
    n.Name = std::move(name);
    // The size is read before `content` is moved into the node; the other order would measure a
    // moved-from string.
    n.Size = static_cast<int64_t>(content.size());
    n.Content = std::move(content);
    n.Perm = kFilePerm;
    n.Owner = kOwner;
    n.ModTime = mtime;
    return n;
}

// The key below `src` that `key` moves or copies to under `dst`.
std::string rebase(const std::string& key, std::string_view src, std::string_view dst) {
    // With src "/tmp/src" and dst "/tmp/target", "/tmp/src/sub" becomes "/tmp/target/sub" and src
    // itself becomes dst. `key` must start with `src`, as the keys from subtreeLocked do; a
    // shorter key would make substr throw.
    return std::string(dst) + key.substr(src.size());
}

// Strictly below: `dir` itself does not count, and the slash test keeps "/tmp/d-old" from passing
// as a child of "/tmp/d". With dir "/" a second slash would have to follow, so scopeLocked tests
// for the root separately.
bool isBelow(std::string_view path, std::string_view dir) {
    return path.size() > dir.size() + 1 && path.substr(0, dir.size()) == dir &&
           path[dir.size()] == '/';
}

}  // namespace

// Runs the journal-full hook once the tree's lock is released: declared before the lock in
// every changing operation, it is destroyed after it.
class MemFS::journalNotice {
  public:
    explicit journalNotice(MemFS& fs) : fs_(fs) {}
    ~journalNotice() {
        // This runs after failed operations too, and again after each further operation while the
        // ring stays full. A tree without a hook skips the call.
        if (fs_.fullHook_ && fs_.undo_.size() == undoFIFO::kSlots) fs_.fullHook_();
    }
    journalNotice(const journalNotice&) = delete;
    journalNotice& operator=(const journalNotice&) = delete;

  private:
    MemFS& fs_;
};

std::unique_ptr<MemFS> newMemFS() {
    return std::make_unique<MemFS>();
}

Result<std::string> readDevice(std::string_view kind) {
    if (kind == "zero") return std::string(64, '\0');
    if (kind == "random" || kind == "urandom") return base::crypto::RandomBytes(32);
    return std::string();
}

void MemFS::seed() {
    const int64_t now = nowUnix();
    // Parents are listed by hand, because storing a key directly creates no directory above it.
    for (const char* path :
         {"/", "/bin", "/etc", "/dev", "/tmp", "/var", "/var/log", "/proc", "/sys", "/home",
          "/home/user", "/usr", "/usr/lib", "/usr/share", "/boot", "/svc", "/root"})
        nodes_[path] = dirNode(pathBase(path), now);

    static const std::pair<const char*, const char*> kDevices[] = {
        {"/dev/null", "null"},       {"/dev/zero", "zero"},  {"/dev/random", "random"},
        {"/dev/urandom", "urandom"}, {"/dev/stdin", "null"}, {"/dev/stdout", "null"},
        {"/dev/stderr", "null"},     {"/dev/tty", "null"},   {"/dev/console", "null"},
    };
    // Device nodes hold no Content; a non-empty DevType is what makes ReadFile and ScanFile
    // produce bytes at read time.
    for (const auto& [path, kind] : kDevices) {
        fsNode n;
        n.Name = pathBase(path);
        n.Perm = kDevicePerm;
        n.Owner = kOwner;
        n.ModTime = now;
        n.DevType = kind;
        nodes_[path] = std::move(n);
    }

    static const std::pair<const char*, const char*> kFiles[] = {
        {"/etc/hostname", "zelko"},
        {"/etc/os-release",
         "NAME=Zelko\nVERSION=1.0\nID=zelko\nARCH=capability-microkernel\nKIVLINUX=1\n"
         "PRETTY_NAME=\"Zelko (KivLinux)\"\n"},
        {"/etc/passwd",
         "root:x:0:0:root:/root:/bin/sh\nuser:x:1000:1000:user:/home/user:/bin/sh\n"},
        {"/etc/fstab",
         "# <device>  <mount>  <type>  <options>  <dump>  <pass>\n"
         "rootfs      /        pellarfs defaults   0       1\n"
         "devfs       /dev     devfs    defaults   0       0\n"
         "procfs      /proc    procfs   defaults   0       0\n"
         "sysfs       /sys     sysfs    defaults   0       0\n"
         "tmpfs       /tmp     tmpfs    rw,size=256M  0    0\n"},
        {"/var/log/syslog", "[boot] system initialized\n"},
        {"/root/.profile", "export PS1='# '\nexport PATH=/bin:/usr/bin:/sbin\n"},
    };
    for (const auto& [path, content] : kFiles)
        nodes_[path] = fileNode(pathBase(path), content, now);
}

std::string MemFS::resolveSymlinkLocked(std::string path) {
    // Only the whole path is looked up, so a link standing for a directory in the middle of it is
    // not followed.
    for (int hop = 0; hop < kMaxSymlinkHops; ++hop) {
        auto it = nodes_.find(path);
        if (it == nodes_.end() || it->second.Link.empty()) break;
        std::string target = it->second.Link;
        // A relative target counts from the link's own directory: "hostname" in "/etc/rel" gives
        // "/etc/hostname". For a link directly under the root the join yields a double slash,
        // which the cleaning below removes so that the result matches a key.
        if (target.front() != '/') target = pathDir(path) + "/" + target;
        path = cleanPath(target);
    }
    return path;
}

void MemFS::storeLocked(const std::string& path, fsNode node, undoOp op) {
    // The push comes first because the next line moves `node` away.
    undo_.push(node.ModifyTid, op, path, node, {});
    nodes_[path] = std::move(node);
}

std::vector<std::string> MemFS::subtreeLocked(const std::string& path) {
    std::vector<std::string> keys;
    if (nodes_.count(path)) keys.push_back(path);
    // The scan starts at the prefix with its slash, not just after `path`: "/tmp/d-x" sorts
    // between "/tmp/d" and "/tmp/d/" and would end the loop early. Keys are copied, so callers may
    // erase nodes while they walk the result.
    const std::string prefix = path + "/";
    for (auto it = nodes_.lower_bound(prefix);
         it != nodes_.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it)
        keys.push_back(it->first);
    return keys;
}

std::vector<const std::pair<const std::string, fsNode>*> MemFS::scopeLocked(
    const std::string& path) {
    // The pointers lead into the map and hold only while the caller keeps the lock. A path with
    // nothing at or below it yields an empty list, so Find and DiskUsage report no error for a
    // missing path.
    std::vector<const std::pair<const std::string, fsNode>*> out;
    for (const auto& entry : nodes_)
        if (path == "/" || entry.first == path || isBelow(entry.first, path)) out.push_back(&entry);
    return out;
}

Result<const fsNode*> MemFS::fileLocked(std::string_view path) {
    // Errors name the path the links led to, not the one asked for. A chain cut off by the hop
    // limit returns a link node, whose empty Content then reads as an empty file.
    const std::string reached = resolveSymlinkLocked(std::string(path));
    auto it = nodes_.find(reached);
    if (it == nodes_.end()) return notFound(reached);
    if (it->second.IsDir) return isDirectory(reached);
    return &it->second;
}

Result<std::string> MemFS::ReadFile(std::string_view path) {
    base::ReaderLock lock(mu_);
    const fsNode* n = TRY(fileLocked(path));
    if (!n->DevType.empty()) return readDevice(n->DevType);
    // Returned by value, since the node may change or vanish once the lock is released.
    return n->Content;
}

Result<void> MemFS::ScanFile(std::string_view path,
                             const std::function<void(std::string_view)>& fn) {
    base::ReaderLock lock(mu_);
    const fsNode* n = TRY(fileLocked(path));
    if (!n->DevType.empty()) {
        fn(TRY(readDevice(n->DevType)));
    } else {
        // The callback sees the stored bytes without a copy but runs under the read lock: it must
        // not keep the view or call a changing operation, which would wait for this very lock.
        fn(n->Content);
    }
    return {};
}

Result<std::vector<DirEntry>> MemFS::ReadDir(std::string_view path) {
    base::ReaderLock lock(mu_);
    auto it = nodes_.find(path);
    // A missing path and a plain file give the same error. A link to a directory ends here too, as
    // links are not followed.
    if (it == nodes_.end() || !it->second.IsDir)
        return fail(ErrorCode::InvalidArgument, "not a directory: %s", path);
    const std::string prefix = path == "/" ? "/" : std::string(path) + "/";
    std::vector<DirEntry> out;
    for (auto c = nodes_.lower_bound(prefix);
         c != nodes_.end() && c->first.compare(0, prefix.size(), prefix) == 0; ++c) {
        // For "/var" the prefix is "/var/": "/var/log" has no further slash and is listed, while
        // "/var/log/syslog" has one and is skipped. The equality test serves "/", whose prefix is
        // its own key.
        if (c->first == path || c->first.find('/', prefix.size()) != std::string::npos) continue;
        out.push_back(DirEntry{c->second.Name, c->second.IsDir, c->second.Size});
    }
    return out;
}

Result<StatInfo> MemFS::Stat(std::string_view path) {
    base::ReaderLock lock(mu_);
    // The path's own node is described, so for a link this is the link and not its target.
    auto it = nodes_.find(path);
    if (it == nodes_.end()) return notFound(path);
    const fsNode& n = it->second;
    return StatInfo{
        n.Name,
        n.IsDir,
        n.Size,
        n.Perm,
        n.Owner,
        base::Format(base::Time::Unix(n.ModTime), base::LocalZone(), "2006-01-02 15:04:05")};
}

Result<std::string> MemFS::Readlink(std::string_view path) {
    base::ReaderLock lock(mu_);
    auto it = nodes_.find(path);
    if (it == nodes_.end()) return notFound(path);
    if (it->second.Link.empty()) return fail(ErrorCode::InvalidArgument, "not a symlink: %s", path);
    return it->second.Link;
}

Result<std::vector<std::string>> MemFS::Find(std::string_view path, std::string_view pattern) {
    base::ReaderLock lock(mu_);
    std::vector<std::string> out;
    for (const auto* entry : scopeLocked(std::string(path)))
        if (entry->second.Name.find(pattern) != std::string::npos) out.push_back(entry->first);
    return out;
}

Result<DiskUsageInfo> MemFS::DiskUsage(std::string_view path) {
    base::ReaderLock lock(mu_);
    DiskUsageInfo du;
    for (const auto* entry : scopeLocked(std::string(path))) {
        du.Bytes += entry->second.Size;
        // Nodes of every kind count, directories and devices included.
        ++du.Files;
    }
    return du;
}

Result<void> MemFS::WriteFile(std::string_view path, std::string_view data, bool append) {
    journalNotice notice(*this);
    base::WriterLock lock(mu_);
    const std::string parent = pathDir(path);
    if (!nodes_.count(parent))
        return fail(ErrorCode::NotFound, "parent directory not found: %s", parent);
    if (!nodes_.at(parent).IsDir)
        return fail(ErrorCode::InvalidArgument, "not a directory: %s", parent);
    const std::string key(path);
    auto it = nodes_.find(key);
    if (it != nodes_.end() && it->second.IsDir) return isDirectory(path);
    std::string content;
    if (append && it != nodes_.end()) content = it->second.Content;
    content += data;
    // A fresh node even when appending: a link or device at this path becomes a plain file, and
    // the permissions return to the default.
    fsNode n = fileNode(pathBase(path), std::move(content), nowUnix());
    // Taken after the checks, so a refused write uses up no id.
    n.ModifyTid = bumpTid();
    storeLocked(key, std::move(n), undoOp::Write);
    return {};
}

// Walks the path one segment at a time and creates what is missing, each directory with its own id
// and record. Empty segments are skipped, so "/a//b" visits "/a" and then "/a/b". The root is not
// visited: on an empty tree "/" stays absent.
Result<void> MemFS::mkdirLocked(std::string_view path, bool stopAtNonDir) {
    const int64_t now = nowUnix();
    std::string prefix;
    size_t pos = 0;
    while (pos < path.size()) {
        size_t end = path.find('/', pos);
        if (end == std::string_view::npos) end = path.size();
        if (end > pos) {
            prefix += "/";
            prefix += path.substr(pos, end - pos);
            auto it = nodes_.find(prefix);
            if (it == nodes_.end()) {
                fsNode n = dirNode(pathBase(prefix), now);
                n.ModifyTid = bumpTid();
                storeLocked(prefix, std::move(n), undoOp::Mkdir);
            } else if (stopAtNonDir && !it->second.IsDir) {
                return fail(ErrorCode::AlreadyExists, "%s exists and is not a directory", prefix);
            }
        }
        pos = end + 1;
    }
    return {};
}

Result<void> MemFS::Mkdir(std::string_view path) {
    journalNotice notice(*this);
    base::WriterLock lock(mu_);
    // A file in the way is an error, not a success that leaves a directory below a file.
    return mkdirLocked(path, true);
}

Result<void> MemFS::EnsureDir(std::string_view path) {
    journalNotice notice(*this);
    base::WriterLock lock(mu_);
    return mkdirLocked(cleanPath(path), true);
}

Result<void> MemFS::EnsureFile(std::string_view path, std::string_view content) {
    // Cleaned up front so that the lookup, the parent and the stored name agree.
    const std::string key = cleanPath(path);
    journalNotice notice(*this);
    base::WriterLock lock(mu_);
    auto it = nodes_.find(key);
    if (it != nodes_.end()) {
        if (it->second.IsDir) return isDirectory(key);
        // Any non-directory counts as present, a link or a device included. It is left as it
        // stands and no id is taken.
        return {};
    }
    const std::string parent = pathDir(key);
    if (!nodes_.count(parent))
        return fail(ErrorCode::NotFound, "parent directory not found: %s", parent);
    if (!nodes_.at(parent).IsDir)
        return fail(ErrorCode::InvalidArgument, "not a directory: %s", parent);
    fsNode n = fileNode(pathBase(key), std::string(content), nowUnix());
    n.ModifyTid = bumpTid();
    storeLocked(key, std::move(n), undoOp::Write);
    return {};
}

Result<void> MemFS::Remove(std::string_view path) {
    if (path == "/") return Error::New("cannot remove root", ErrorCode::InvalidArgument);
    journalNotice notice(*this);
    base::WriterLock lock(mu_);
    const std::string key(path);
    if (!nodes_.count(key)) return notFound(path);
    const uint64_t tid = bumpTid();
    // The keys are copies, so erasing does not disturb the loop. Replay deletes one path per
    // record, which is why each key gets its own.
    for (const std::string& k : subtreeLocked(key)) {
        nodes_.erase(k);
        undo_.push(tid, undoOp::Delete, k, std::nullopt, {});
    }
    return {};
}

Result<void> MemFS::transplant(std::string_view src, std::string_view dst, bool keepSource) {
    // NOTE: the root has no subtree under the key rule ("//..."), so moving it would only
    // drop the "/" node and leave every listing of the tree failing.
    if (!keepSource && src == "/")
        return Error::New("cannot move root", ErrorCode::InvalidArgument);
    journalNotice notice(*this);
    base::WriterLock lock(mu_);
    const std::string from(src);
    if (!nodes_.count(from)) return notFound(src);
    // Placed after the existence check and before the directory check: a missing path still fails,
    // and a directory moved onto itself succeeds without an id or a record.
    if (!keepSource && src == dst) return {};
    auto at = nodes_.find(dst);
    if (at != nodes_.end() && at->second.IsDir) return isDirectory(dst);
    // Such a destination would be left without its parent, and the copy would chase itself.
    if (isBelow(dst, src))
        return fail(ErrorCode::InvalidArgument,
                    keepSource ? "cannot copy into its own subtree: %s"
                               : "cannot move into its own subtree: %s",
                    dst);

    const std::vector<std::string> keys = subtreeLocked(from);
    std::vector<std::pair<std::string, fsNode>> moved;
    moved.reserve(keys.size());
    // Nodes are copied before anything is erased, and `moved[i]` stays paired with `keys[i]` for
    // the journal below.
    for (const std::string& k : keys) moved.emplace_back(rebase(k, src, dst), nodes_.at(k));

    const uint64_t tid = bumpTid();
    const int64_t now = nowUnix();
    // The old keys go first: a new key may equal an old one when the destination is an
    // ancestor's sibling file, and that node must survive.
    if (!keepSource)
        for (const std::string& k : keys) nodes_.erase(k);
    for (size_t i = 0; i < moved.size(); ++i) {
        auto& [key, node] = moved[i];
        node.Name = pathBase(key);
        node.ModifyTid = tid;
        if (keepSource) {
            // A copy counts as newly modified, while a moved node keeps its ModTime.
            node.ModTime = now;
            storeLocked(key, std::move(node), undoOp::Write);
        } else {
            // The record takes its copy of `node` before the next line moves it into the tree.
            undo_.push(tid, undoOp::Move, keys[i], node, key);
            nodes_[key] = std::move(node);
        }
    }
    return {};
}

Result<void> MemFS::Move(std::string_view src, std::string_view dst) {
    return transplant(src, dst, false);
}

Result<void> MemFS::Copy(std::string_view src, std::string_view dst) {
    return transplant(src, dst, true);
}

Result<void> MemFS::Touch(std::string_view path) {
    journalNotice notice(*this);
    base::WriterLock lock(mu_);
    const uint64_t tid = bumpTid();
    const std::string key(path);
    auto it = nodes_.find(key);
    if (it != nodes_.end()) {
        it->second.ModTime = nowUnix();
        it->second.ModifyTid = tid;
        // The record carries the whole node, so replay needs only a plain store, for a directory
        // as well.
        undo_.push(tid, undoOp::Write, key, it->second, {});
        return {};
    }
    const std::string parent = pathDir(path);
    if (!nodes_.count(parent)) return fail(ErrorCode::NotFound, "parent not found: %s", parent);
    if (!nodes_.at(parent).IsDir)
        return fail(ErrorCode::InvalidArgument, "not a directory: %s", parent);
    fsNode n = fileNode(pathBase(path), {}, nowUnix());
    n.ModifyTid = tid;
    storeLocked(key, std::move(n), undoOp::Write);
    return {};
}

Result<void> MemFS::Chmod(std::string_view path, std::string_view perm) {
    journalNotice notice(*this);
    base::WriterLock lock(mu_);
    auto it = nodes_.find(path);
    if (it == nodes_.end()) return notFound(path);
    const uint64_t tid = bumpTid();
    it->second.Perm = perm;
    it->second.ModifyTid = tid;
    // The record carries just the new Perm. applyRecord merges it into the stored node and takes
    // the id from the record, since ModifyTid is not set here.
    fsNode change;
    change.Perm = perm;
    undo_.push(tid, undoOp::Chmod, it->first, std::move(change), {});
    return {};
}

Result<void> MemFS::Symlink(std::string_view target, std::string_view link) {
    journalNotice notice(*this);
    base::WriterLock lock(mu_);
    const std::string key(link);
    // Unlike WriteFile, this refuses to replace anything. The target is stored as given and need
    // not exist.
    if (nodes_.count(key)) return fail(ErrorCode::AlreadyExists, "already exists: %s", link);
    fsNode n;
    n.Name = pathBase(link);
    n.Link = target;
    n.Perm = kLinkPerm;
    n.Owner = kOwner;
    n.ModTime = nowUnix();
    n.ModifyTid = bumpTid();
    storeLocked(key, std::move(n), undoOp::Write);
    return {};
}

Result<void> MemFS::Link(std::string_view src, std::string_view dst) {
    journalNotice notice(*this);
    base::WriterLock lock(mu_);
    auto it = nodes_.find(src);
    if (it == nodes_.end()) return notFound(src);
    if (it->second.IsDir)
        return Error::New("cannot hard link directory", ErrorCode::InvalidArgument);
    auto at = nodes_.find(dst);
    if (at != nodes_.end() && at->second.IsDir) return isDirectory(dst);
    const uint64_t tid = bumpTid();
    // Counted before the copy, so the new node carries the raised number. It has its own Content,
    // and later writes to one path do not show at the other.
    ++it->second.Links;
    fsNode n = it->second;
    n.Name = pathBase(dst);
    n.ModifyTid = tid;
    storeLocked(std::string(dst), std::move(n), undoOp::Write);
    return {};
}

void MemFS::raiseLastTid(uint64_t tid) {
    uint64_t cur = nextTid_.load();
    // A failed exchange reloads `cur`, so the loop retries with the newer value or stops once
    // another thread has reached `tid`. With the counter at 7, a `tid` of 5 changes nothing.
    while (cur < tid && !nextTid_.compare_exchange_weak(cur, tid)) {
    }
}

void MemFS::visitNodes(const std::function<void(const std::string&, const fsNode&)>& fn) const {
    base::ReaderLock lock(mu_);
    for (const auto& [path, node] : nodes_) fn(path, node);
}

std::map<std::string, fsNode> MemFS::exportNodes() const {
    base::ReaderLock lock(mu_);
    // The two maps differ in comparator type, so the copy goes by range.
    return std::map<std::string, fsNode>(nodes_.begin(), nodes_.end());
}

void MemFS::importNodes(std::map<std::string, fsNode> nodes) {
    std::map<std::string, fsNode, std::less<>> fresh;
    // Built before the lock is taken, so other threads wait only for two swaps. Map keys are const
    // and get copied, while nodes are moved; the input is already sorted, so the end hint keeps
    // each insert cheap.
    for (auto& [path, node] : nodes) fresh.emplace_hint(fresh.end(), path, std::move(node));
    std::map<std::string, fsNode, std::less<>> old;
    {
        base::WriterLock lock(mu_);
        old.swap(nodes_);
        nodes_.swap(fresh);
    }
    // `old` is freed here, outside the lock.
}

void MemFS::applyRecord(const undoRecord& r) {
    // The transaction counter is not raised from the record; that is a separate call to
    // raiseLastTid.
    base::WriterLock lock(mu_);
    switch (r.Op) {
        case undoOp::Write:
        case undoOp::Mkdir:
            if (r.Node) nodes_[r.Path] = *r.Node;
            break;
        case undoOp::Delete:
            nodes_.erase(r.Path);
            break;
        case undoOp::Move:
            if (r.Node && !r.Dst.empty()) {
                fsNode n = *r.Node;
                n.Name = pathBase(r.Dst);
                nodes_[r.Dst] = std::move(n);
                // With equal paths, erasing would drop the node just stored.
                if (r.Dst != r.Path) nodes_.erase(r.Path);
            }
            break;
        case undoOp::Chmod:
            if (r.Node) {
                auto it = nodes_.find(r.Path);
                if (it != nodes_.end()) {
                    it->second.Perm = r.Node->Perm;
                    it->second.ModifyTid = r.Tid;
                }
            }
            break;
    }
}

}  // namespace zelko::svc
