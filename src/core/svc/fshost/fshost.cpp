/*
 * Serves file requests by decoding the argument, cleaning the path, choosing a tree by mount
 * prefix and wrapping the tree's answer in a reply. Handle deals with export and import itself, on
 * the root tree only, and passes the path operations to handlePath. Mounts are added during setup
 * until Seal closes the table; requests then only read it, under a shared lock. A second lock
 * guards the flush function, which the root tree's full journal and an import both trigger.
 */
#include "core/svc/fshost/fshost.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/encoding.h"
#include "core/svc/fshost/hostfs.h"
#include "core/svc/fshost/paths.h"

namespace zelko::svc {

namespace {

// The reply of a tree call without a result.
Msg replyVoid(uint32_t op, const base::Result<void>& r) {
    // Only the message goes into the reply; the error's code is dropped.
    if (!r.ok()) return errorReply(r.error().Message());
    return okReply(op);
}

// The reply of a tree call with a JSON result; an empty list is written as null, as the
// in-memory tree has always answered.
template <typename T>
Msg replyValue(uint32_t op, const base::Result<T>& r) {
    if (!r.ok()) return errorReply(r.error().Message());
    return reply(op, r.value());
}

// The caller passes whether the root tree answered, so an empty list from a mounted tree goes out
// through the ordinary reply instead of as null.
template <typename T>
Msg replyList(uint32_t op, const base::Result<std::vector<T>>& r, bool nullWhenEmpty) {
    if (!r.ok()) return errorReply(r.error().Message());
    if (nullWhenEmpty && r.value().empty()) {
        Msg m = okReply(op);
        m.Data = base::json::RawJSON("null");
        return m;
    }
    return reply(op, r.value());
}

bool isRootTree(VFS& fs, MemFS& root) {
    // Compares addresses, not types, so another in-memory tree mounted somewhere would not count
    // as the root.
    return &fs == static_cast<VFS*>(&root);
}

}  // namespace

FsHost::FsHost() : root_(newMemFS()) {
    // The hook keeps a pointer to this host, so the host must stay at one address; both factories
    // hold it by unique_ptr.
    root_->setJournalFullHook([this] { requestJournalFlush(); });
}

void FsHost::SetJournalFlush(std::function<void()> flush) {
    // The exclusive lock waits for a running flush to end. A flush function must therefore not
    // call SetJournalFlush itself, as it would wait for its own shared lock.
    base::WriterLock lock(flushMu_);
    flush_ = std::move(flush);
}

void FsHost::requestJournalFlush() {
    base::ReaderLock lock(flushMu_);
    if (flush_) flush_();
}

std::unique_ptr<FsHost> NewFsHost() {
    // The constructor is private, so make_unique could not reach it. Should the journal hook fire
    // during seeding, no flush function is set yet and nothing runs.
    std::unique_ptr<FsHost> host(new FsHost());
    host->root_->seed();
    return host;
}

std::unique_ptr<Service> NewFsHostIsolated(std::string_view stateDir, Caller* caller) {
    std::unique_ptr<FsHost> host = NewFsHost();
    host->caller_ = caller;
    host->mountHostFSFromStateDir(stateDir);
    return host;
}

void FsHost::Mount(std::string_view prefix, std::shared_ptr<VFS> fs) {
    base::WriterLock lock(mu_);
    if (sealed_) return;
    mounts_.push_back(vfsMount{cleanPath(prefix), std::move(fs)});
    // Longest prefix first, so that the first match in resolve is also the deepest: a mount at
    // "/home/user/x" is tried before one at "/home/user".
    std::sort(mounts_.begin(), mounts_.end(), [](const vfsMount& a, const vfsMount& b) {
        return a.prefix.size() > b.prefix.size();
    });
}

// One tree serves both prefixes. Trees receive the whole path, prefix included, which is how it
// can tell the two apart.
void FsHost::SetProcFS(std::shared_ptr<VFS> procfs) {
    Mount("/proc", procfs);
    Mount("/sys", procfs);
}

void FsHost::Seal() {
    base::WriterLock lock(mu_);
    sealed_ = true;
}

// The reference is used after the lock is released. That holds because mounts are never removed
// and sorting moves only the table's rows, not the trees they point to.
VFS& FsHost::resolve(std::string_view path) {
    base::ReaderLock lock(mu_);
    for (const vfsMount& m : mounts_) {
        // The character after the prefix must be a slash: "/home/userx" shares ten characters with
        // "/home/user" but has "x" at index 10, so it falls to the root tree. The size test before
        // it keeps that index in range.
        if (path == m.prefix ||
            (path.size() > m.prefix.size() && path.substr(0, m.prefix.size()) == m.prefix &&
             path[m.prefix.size()] == '/'))
            return *m.fs;
    }
    return *root_;
}

base::Result<void> FsHost::ScanFile(std::string_view path,
                                    const std::function<void(std::string_view)>& fn) {
    // The same cleaned text must choose the tree and be read from it, since resolve compares
    // characters only.
    const std::string clean = cleanPath(path);
    return resolve(clean).ScanFile(clean, fn);
}

std::vector<std::string> FsHost::mountPrefixes() const {
    base::ReaderLock lock(mu_);
    std::vector<std::string> out;
    for (const vfsMount& m : mounts_) out.push_back(m.prefix);
    return out;
}

Msg FsHost::Handle(Msg request) {
    const uint32_t op = request.Ordinal;
    if (op == ops::fshost::kExport) return reply(op, exportFS(*this));
    if (op == ops::fshost::kImport) {
        // A null in place of a node is dropped: the tree never holds an entry without one.
        std::map<std::string, std::optional<fsNode>> in;
        if (auto bad = unmarshalArg(request.Data, in)) return *bad;
        std::map<std::string, fsNode> nodes;
        for (auto& [path, node] : in)
            if (node) nodes.emplace_hint(nodes.end(), path, std::move(*node));
        // Counts the entries sent, dropped nulls included: three entries of which one is null
        // answer 3, while two nodes are imported.
        const int64_t count = static_cast<int64_t>(in.size());
        importFS(*this, std::move(nodes));
        // The journal cannot replay a whole-tree replacement: have the flusher save the
        // state now rather than lose the import at the next restart.
        root_->undo().markIncomplete();
        // Asked for after the journal is marked, so that a flush starting here already finds it
        // incomplete.
        requestJournalFlush();
        return reply(op, count);
    }
    // Relies on the path operations being numbered without a break from kReadDir to kWriteBinary;
    // a new one outside that span would be refused here before reaching handlePath.
    if (op < ops::fshost::kReadDir || op > ops::fshost::kWriteBinary)
        return errorReply("unknown fs operation");
    return handlePath(request);
}

// Works in two stages: operations with a structured argument return from the first switch, and the
// rest share one decoding of a bare path below it.
Msg FsHost::handlePath(const Msg& request) {
    const uint32_t op = request.Ordinal;
    switch (op) {
        case ops::fshost::kWriteFile:
        case ops::fshost::kWriteBinary: {
            writeArg a;
            if (auto bad = unmarshalArg(request.Data, a)) return *bad;
            std::string content = std::move(a.content);
            if (op == ops::fshost::kWriteBinary) {
                // Decoded before any tree is touched, so invalid content leaves the file as it
                // was.
                auto decoded = base::Base64Decode(content);
                if (!decoded.ok())
                    return errorReply("invalid base64 content: " + decoded.error().Message());
                content = std::move(decoded).release_value();
            }
            const std::string path = cleanPath(a.path);
            return replyVoid(op, resolve(path).WriteFile(path, content, a.append));
        }
        case ops::fshost::kMove:
        case ops::fshost::kCopy:
        case ops::fshost::kLink: {
            pairArg a;
            if (auto bad = unmarshalArg(request.Data, a)) return *bad;
            const std::string src = cleanPath(a.src), dst = cleanPath(a.dst);
            // The source alone chooses the tree, which then gets both paths: moving "/home/user/a"
            // to "/tmp/a" goes entirely to the tree mounted at /home/user.
            VFS& fs = resolve(src);
            if (op == ops::fshost::kMove) return replyVoid(op, fs.Move(src, dst));
            if (op == ops::fshost::kCopy) return replyVoid(op, fs.Copy(src, dst));
            return replyVoid(op, fs.Link(src, dst));
        }
        case ops::fshost::kFind: {
            findArg a;
            if (auto bad = unmarshalArg(request.Data, a)) return *bad;
            const std::string path = cleanPath(a.path);
            VFS& fs = resolve(path);
            return replyList(op, fs.Find(path, a.pattern), isRootTree(fs, *root_));
        }
        case ops::fshost::kChmod: {
            chmodArg a;
            if (auto bad = unmarshalArg(request.Data, a)) return *bad;
            const std::string path = cleanPath(a.path);
            return replyVoid(op, resolve(path).Chmod(path, a.perm));
        }
        case ops::fshost::kSymlink: {
            symlinkArg a;
            if (auto bad = unmarshalArg(request.Data, a)) return *bad;
            const std::string link = cleanPath(a.link);
            // The link's own path chooses the tree, and the target is handed on as sent, so a
            // relative target stays relative.
            return replyVoid(op, resolve(link).Symlink(a.target, link));
        }
        default:
            break;
    }

    // The operations whose argument is a bare path.
    std::string raw;
    if (auto bad = unmarshalArg(request.Data, raw)) return *bad;
    const std::string path = cleanPath(raw);
    VFS& fs = resolve(path);
    switch (op) {
        case ops::fshost::kReadDir:
            return replyList(op, fs.ReadDir(path), isRootTree(fs, *root_));
        case ops::fshost::kReadFile:
        case ops::fshost::kReadBinary: {
            // Both reads fetch the same bytes; the binary one encodes them, as a JSON string
            // cannot carry arbitrary bytes.
            auto content = fs.ReadFile(path);
            if (!content.ok()) return errorReply(content.error().Message());
            if (op == ops::fshost::kReadBinary)
                return reply(op, base::Base64Encode(content.value()));
            return reply(op, content.value());
        }
        case ops::fshost::kMkdir:
            return replyVoid(op, fs.Mkdir(path));
        case ops::fshost::kRemove:
            return replyVoid(op, fs.Remove(path));
        case ops::fshost::kStat:
            return replyValue(op, fs.Stat(path));
        case ops::fshost::kDiskUsage: {
            auto du = fs.DiskUsage(path);
            if (!du.ok()) return errorReply(du.error().Message());
            return reply(op, diskUsageReply{du.value().Bytes, du.value().Files});
        }
        case ops::fshost::kTouch:
            return replyVoid(op, fs.Touch(path));
        case ops::fshost::kReadlink:
            return replyValue(op, fs.Readlink(path));
        default:
            return errorReply("unknown fs operation");
    }
}

void FsHost::mountHostFSFromStateDir(std::string_view stateDir) {
    // The length of "/zelko-data" is 11; a shorter state directory just yields a shorter piece and
    // does not match.
    if (stateDir.substr(0, 11) != "/zelko-data") return;
    // A home tree that cannot be made leaves /home/user on the root tree.
    auto home = NewHostFS("/home/user", "/zelko-data/home/user");
    if (home.ok()) Mount("/home/user", std::move(home).release_value());
}

std::map<std::string, fsNode> exportFS(FsHost& host) {
    return host.root().exportNodes();
}

void importFS(FsHost& host, std::map<std::string, fsNode> nodes) {
    host.root().importNodes(std::move(nodes));
}

}  // namespace zelko::svc
