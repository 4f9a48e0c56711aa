#include "core/svc/fshost/hostfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <optional>
#include <utility>

#include "base/file.h"
#include "base/fmt.h"
#include "base/time.h"
#include "base/utf8.h"
#include "core/svc/fshost/paths.h"

namespace zelko::svc {

namespace {

using base::Error;
using base::ErrorCode;
using base::Fd;
using base::Result;

constexpr mode_t kDirMode = 0755;
constexpr mode_t kNewFileMode = 0644;
constexpr mode_t kDurableMode = 0600;
constexpr char kDefaultProfile[] = "export PS1='$ '\nexport PATH=/bin:/usr/bin\n";

// "<op> <path>: <system text>", as the host's own calls report.
Error sysError(std::string_view op, std::string_view path, int err) {
    std::string context(op);
    context.append(" ").append(path);
    return Error::FromErrno(context, err);
}

// "<op> <a> <b>: <system text>" for the calls that take two names.
Error sysError2(std::string_view op, std::string_view a, std::string_view b, int err) {
    std::string context(op);
    context.append(" ").append(a).append(" ").append(b);
    return Error::FromErrno(context, err);
}

Error escapesRoot() {
    return Error::New("symlink escapes hostfs root", ErrorCode::PermissionDenied);
}

Error treeError(ErrorCode code, std::string_view format, std::string_view path) {
    return Error::New(base::Sprintf(format, path), code);
}

// A failure of OpenBeneath in this tree's terms: a resolution that would leave the root
// (base gives it no errno) is the escape, every other keeps its system text.
Error beneathError(std::string_view op, std::string_view host, const Error& err) {
    if (err.Errno() != 0) return sysError(op, host, err.Errno());
    if (err.Code() == ErrorCode::PermissionDenied) return escapesRoot();
    return err;
}

// Lexical cleaning of an absolute host path: "." dropped, ".." takes the element before it
// and stops at "/", repeated and trailing "/" removed.
std::string cleanHostPath(std::string_view path) {
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        std::string_view part = path.substr(i, j - i);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string out;
    for (std::string_view part : parts) out.append("/").append(part);
    return out.empty() ? "/" : out;
}

bool isWithin(std::string_view path, std::string_view dir) {
    if (dir == "/") return !path.empty() && path[0] == '/';
    return path == dir || (path.size() > dir.size() && path.substr(0, dir.size()) == dir &&
                           path[dir.size()] == '/');
}

// One path of an operation: the tree path, its host path and the part below the disk root.
struct Place {
    std::string tree;
    std::string host;
    std::string rel;  // "" for the disk root itself
};

// The directory that holds a place, open beneath the root, and the leaf's name in it.
struct Parent {
    Fd owned;
    int fd = -1;  // owned, or the root's descriptor
    std::string leaf;
};

std::pair<std::string, std::string> splitRel(const std::string& rel) {
    size_t slash = rel.rfind('/');
    if (slash == std::string::npos) return {"", rel};
    return {rel.substr(0, slash), rel.substr(slash + 1)};
}

Result<Fd> openBeneath(int rootfd, std::string_view rel, std::string_view host, int flags,
                       std::string_view op, mode_t mode = 0) {
    auto fd = base::OpenBeneath(rootfd, rel.empty() ? "." : rel, flags, mode);
    if (!fd.ok()) return beneathError(op, host, fd.error());
    return Fd(*fd);
}

// Resolves the directory part of a place beneath the root; the leaf is left to the *at()
// call, so nothing the leaf names is followed.
Result<Parent> openParent(int rootfd, const Place& p, std::string_view op) {
    Parent out;
    out.fd = rootfd;
    if (p.rel.empty()) {
        out.leaf = ".";
        return out;
    }
    auto [dir, leaf] = splitRel(p.rel);
    out.leaf = leaf;
    if (!dir.empty()) {
        out.owned = TRY(openBeneath(rootfd, dir, p.host, O_PATH | O_DIRECTORY, op));
        out.fd = out.owned.get();
    }
    return out;
}

// Creates `rel` below the root and its missing parents with `mode`, each step resolved
// beneath the root; gives the directory reached.
Result<Fd> mkdirAllBeneath(int rootfd, std::string_view rootPath, const std::string& rel,
                           mode_t mode) {
    Fd cur = TRY(openBeneath(rootfd, "", rootPath, O_PATH | O_DIRECTORY, "mkdir"));
    size_t start = 0;
    while (start < rel.size()) {
        size_t end = rel.find('/', start);
        if (end == std::string::npos) end = rel.size();
        std::string name = rel.substr(start, end - start);
        std::string sub = rel.substr(0, end);
        std::string host = base::JoinPath(rootPath, sub);
        // mkdirat never follows a link at the leaf: an existing link is EEXIST.
        if (::mkdirat(cur.get(), name.c_str(), mode) != 0 && errno != EEXIST)
            return sysError("mkdir", host, errno);
        cur = TRY(openBeneath(rootfd, sub, host, O_PATH | O_DIRECTORY, "mkdir"));
        start = end + 1;
    }
    return cur;
}

// The directory holding a place, created with its missing parents (mode 0755).
Result<Parent> makeParents(int rootfd, std::string_view rootPath, const Place& p) {
    if (p.rel.empty()) return openParent(rootfd, p, "mkdir");
    auto [dir, leaf] = splitRel(p.rel);
    Parent out;
    out.leaf = leaf;
    out.owned = TRY(mkdirAllBeneath(rootfd, rootPath, dir, kDirMode));
    out.fd = out.owned.get();
    return out;
}

Result<struct stat> lstatLeaf(const Parent& parent, std::string_view host) {
    struct stat st {};
    if (::fstatat(parent.fd, parent.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return sysError("lstat", host, errno);
    return st;
}

// Whether anything (a dangling link included) stands at a place; a missing parent counts as
// nothing there, every other failure is returned.
Result<bool> leafExists(int rootfd, const Place& p) {
    auto parent = openParent(rootfd, p, "lstat");
    if (!parent.ok()) {
        if (parent.error().Errno() == ENOENT) return false;
        return parent.error();
    }
    auto st = lstatLeaf(*parent, p.host);
    if (st.ok()) return true;
    if (st.error().Errno() == ENOENT) return false;
    return st.error();
}

// base's WriteAll, with its failure in the host's own terms.
Result<void> writeAll(int fd, std::string_view bytes, std::string_view host) {
    auto wrote = base::WriteAll(fd, bytes, host);
    if (!wrote.ok()) return sysError("write", host, wrote.error().Errno());
    return {};
}

Result<void> closeFd(Fd& fd, std::string_view host) {
    if (::close(fd.release()) != 0) return sysError("close", host, errno);
    return {};
}

// Reads to the end. Anything but a regular file is cut off at the read limit, so that a
// device node cannot make a read endless.
Result<std::string> readAll(int fd, const struct stat& st, std::string_view host) {
    const size_t limit = S_ISREG(st.st_mode) ? SIZE_MAX : base::kDefaultReadLimit;
    std::string out;
    if (S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    while (out.size() < limit) {
        ssize_t n = ::read(fd, buf, std::min(sizeof buf, limit - out.size()));
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) break;  // a pipe with nothing in it
            return sysError("read", host, errno);
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

Result<void> copyBytes(int from, std::string_view fromHost, int to, std::string_view toHost) {
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(from, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) return {};
            return sysError("read", fromHost, errno);
        }
        if (n == 0) return {};
        TRY(writeAll(to, std::string_view(buf, static_cast<size_t>(n)), toHost));
    }
}

// The names in a directory, in byte order.
Result<std::vector<std::string>> listNames(int dirfd, std::string_view host) {
    int fd = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return sysError("open", host, errno);
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        int err = errno;
        ::close(fd);
        return sysError("open", host, err);
    }
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        dirent* ent = ::readdir(dir);
        if (ent == nullptr) {
            int err = errno;
            ::closedir(dir);
            if (err != 0) return sysError("readdirent", host, err);
            break;
        }
        std::string_view name = ent->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// One entry met by a walk: its parent directory, name, path below the walk's start ("" for
// the start) and its own information (links not followed).
struct WalkEntry {
    int dirfd;
    const std::string& name;
    const std::string& sub;
    const std::string& host;
    const struct stat& st;
};
using WalkVisit = std::function<Result<void>(const WalkEntry&)>;

// Visits the entries below the directory `dirfd` in name order, each before what lies below
// it, never following a link. The first failure stops the walk.
Result<void> walkBelow(int dirfd, const std::string& host, const std::string& sub,
                       const WalkVisit& visit) {
    std::vector<std::string> names = TRY(listNames(dirfd, host));
    for (const std::string& name : names) {
        std::string childHost = base::JoinPath(host, name);
        std::string childSub = base::JoinPath(sub, name);
        struct stat st {};
        if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;  // gone since the listing
            return sysError("lstat", childHost, errno);
        }
        TRY(visit(WalkEntry{dirfd, name, childSub, childHost, st}));
        if (!S_ISDIR(st.st_mode)) continue;
        Fd child(::openat(dirfd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!child.valid()) return sysError("open", childHost, errno);
        TRY(walkBelow(child.get(), childHost, childSub, visit));
    }
    return {};
}

// Walks a place and everything below it, the place itself (not followed) first.
Result<void> walkPlace(int rootfd, const Place& p, const WalkVisit& visit) {
    Parent parent = TRY(openParent(rootfd, p, "lstat"));
    struct stat st = TRY(lstatLeaf(parent, p.host));
    const std::string name = pathBase(p.host);
    const std::string start;
    TRY(visit(WalkEntry{parent.fd, name, start, p.host, st}));
    if (!S_ISDIR(st.st_mode)) return {};
    Fd dir(::openat(parent.fd, parent.leaf.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid()) return sysError("open", p.host, errno);
    return walkBelow(dir.get(), p.host, start, visit);
}

// Removes the directory `name` in `parentfd` with everything below it, never following a
// link; keeps going past failures and reports the first.
Result<void> removeTree(int parentfd, const std::string& name, const std::string& host) {
    Fd dir(::openat(parentfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid()) return sysError("open", host, errno);
    std::optional<Error> first;
    auto note = [&first](Error err) {
        if (!first) first = std::move(err);
    };
    auto names = listNames(dir.get(), host);
    if (!names.ok()) return names.error();
    for (const std::string& child : *names) {
        std::string childHost = base::JoinPath(host, child);
        struct stat st {};
        if (::fstatat(dir.get(), child.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) note(sysError("lstat", childHost, errno));
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            auto removed = removeTree(dir.get(), child, childHost);
            if (!removed.ok()) note(removed.error());
        } else if (::unlinkat(dir.get(), child.c_str(), 0) != 0 && errno != ENOENT) {
            note(sysError("unlinkat", childHost, errno));
        }
    }
    if (::unlinkat(parentfd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        note(sysError("unlinkat", host, errno));
    if (first) return *first;
    return {};
}

uint64_t randomSuffix() {
    uint64_t v = 0;
    if (::getrandom(&v, sizeof v, GRND_NONBLOCK) == sizeof v) return v;
    // Before the pool is ready: O_EXCL still keeps the names apart.
    static std::atomic<uint64_t> counter{0};
    return (static_cast<uint64_t>(::getpid()) << 32) ^
           static_cast<uint64_t>(base::MonoNow().time_since_epoch().count()) ^ counter.fetch_add(1);
}

Error notRegular(std::string_view host) {
    return Error::New(base::Sprintf("copy %s: not a regular file", host), ErrorCode::Unsupported);
}

Error copyIntoItself(std::string_view tree) {
    return treeError(ErrorCode::InvalidArgument, "cannot copy a directory into itself: %s", tree);
}

// Copies the open file `src` to the place `dst` below the root (links followed beneath the
// root): created with `perm` when new, an existing file keeping its mode, then truncated.
Result<void> copyFileTo(int src, std::string_view srcHost, int rootfd, const std::string& dstRel,
                        const std::string& dstHost, mode_t perm) {
    struct stat in {
    }, st{};
    if (::fstat(src, &in) != 0) return sysError("stat", srcHost, errno);
    // A device or FIFO has no end to copy up to, and nothing to copy into.
    if (!S_ISREG(in.st_mode)) return notRegular(srcHost);
    Fd out = TRY(openBeneath(rootfd, dstRel, dstHost, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY,
                             "open", perm));
    if (::fstat(out.get(), &st) != 0) return sysError("stat", dstHost, errno);
    if (!S_ISREG(st.st_mode)) return notRegular(dstHost);
    // Truncating the source itself (the same path, a hard link, a link to it) loses it.
    if (in.st_dev == st.st_dev && in.st_ino == st.st_ino)
        return sysError2("copy", srcHost, dstHost, EINVAL);
    if (S_ISREG(st.st_mode) && ::ftruncate(out.get(), 0) != 0)
        return sysError("truncate", dstHost, errno);
    TRY(copyBytes(src, srcHost, out.get(), dstHost));
    return closeFd(out, dstHost);
}

}  // namespace

std::string formatMode(mode_t mode) {
    static constexpr char kLetters[] = "rwx";
    std::string out(9, '-');
    for (int i = 0; i < 9; ++i)
        if (mode & (1u << (8 - i))) out[static_cast<size_t>(i)] = kLetters[i % 3];
    return out;
}

Result<mode_t> parsePerm(std::string_view perm) {
    if (perm.size() != 9)
        return Error::New(base::Sprintf("invalid perm: %q", perm), ErrorCode::InvalidArgument);
    mode_t mode = 0;
    for (size_t i = 0; i < perm.size(); ++i) {
        char c = perm[i];
        if (c == 'r' || c == 'w' || c == 'x') {
            mode |= mode_t{1} << (8 - i);
        } else if (c != '-') {
            // Name the whole character, not its first byte.
            char32_t rune = base::utf8::DecodeRune(perm.substr(i)).rune;
            return Error::New(base::Sprintf("invalid perm char: %c", rune),
                              ErrorCode::InvalidArgument);
        }
    }
    return mode;
}

StatInfo fileStatInfo(std::string_view name, const struct stat& st) {
    StatInfo info;
    info.Name = std::string(name);
    info.IsDir = S_ISDIR(st.st_mode);
    info.Size = static_cast<int64_t>(st.st_size);
    info.Perm = formatMode(st.st_mode);
    if (S_ISLNK(st.st_mode)) info.Perm.insert(0, "l");
    info.Owner = "root";
    info.ModTime =
        base::Format(base::Time::Unix(st.st_mtim.tv_sec), base::LocalZone(), "2006-01-02 15:04:05");
    return info;
}

Result<void> writeLeafDurable(int dirfd, std::string_view dirPath, std::string_view name,
                              std::string_view bytes) {
    const std::string leaf(name);
    const std::string target = base::JoinPath(dirPath, leaf);
    // A rewrite keeps the file's own permission bits; a new file is owner-only.
    mode_t mode = kDurableMode;
    struct stat old {};
    if (::fstatat(dirfd, leaf.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode))
        mode = old.st_mode & 0777;

    Fd fd;
    std::string temp, tempHost;
    for (int attempt = 0; attempt < 100 && !fd.valid(); ++attempt) {
        temp = ".put-" + std::to_string(randomSuffix());
        tempHost = base::JoinPath(dirPath, temp);
        fd.reset(
            ::openat(dirfd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kDurableMode));
        if (!fd.valid() && errno != EEXIST) return sysError("open", tempHost, errno);
    }
    if (!fd.valid()) return sysError("open", tempHost, EEXIST);

    auto fail = [&](Error err) -> Error {
        fd.reset();
        ::unlinkat(dirfd, temp.c_str(), 0);
        return err;
    };
    if (auto wrote = writeAll(fd.get(), bytes, tempHost); !wrote.ok()) return fail(wrote.error());
    if (::fsync(fd.get()) != 0) return fail(sysError("sync", tempHost, errno));
    if (mode != kDurableMode && ::fchmod(fd.get(), mode) != 0)
        return fail(sysError("chmod", tempHost, errno));
    if (::close(fd.release()) != 0) return fail(sysError("close", tempHost, errno));
    if (::renameat(dirfd, temp.c_str(), dirfd, leaf.c_str()) != 0)
        return fail(sysError2("rename", tempHost, target, errno));

    Fd dir(::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return {};
    if (::fsync(dir.get()) != 0) return sysError("sync", dirPath, errno);
    return {};
}

Result<void> writeLeafDurable(std::string_view hostPath, std::string_view bytes) {
    const std::string path = cleanHostPath(hostPath);
    const std::string dir = pathDir(path);
    Fd dirfd(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dirfd.valid()) return sysError("open", dir, errno);
    return writeLeafDurable(dirfd.get(), dir, pathBase(path), bytes);
}

Result<std::shared_ptr<HostFS>> NewHostFS(std::string_view prefix, std::string_view diskDir) {
    std::string cleanPrefix = cleanPath(prefix);
    if (cleanPrefix == "/")
        return Error::New("hostfs: mount prefix must not be /", ErrorCode::InvalidArgument);
    std::string dir(diskDir);
    if (dir.empty() || dir[0] != '/') {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd) == nullptr)
            return Error::FromErrno("hostfs: disk root: getwd", errno);
        dir = base::JoinPath(cwd, dir);
    }
    dir = cleanHostPath(dir);
    if (auto made = base::MkdirAll(dir, kDirMode); !made.ok())
        return Error::Wrap("hostfs: mkdir " + dir, made.error());
    return std::shared_ptr<HostFS>(new HostFS(std::move(cleanPrefix), std::move(dir)));
}

Result<std::string> HostFS::diskPath(std::string_view path) const {
    std::string clean = cleanPath(path);
    if (!isWithin(clean, prefix_))
        return Error::New(base::Sprintf("path outside mount %s: %s", prefix_, clean),
                          ErrorCode::InvalidArgument);
    std::string rest = clean.substr(prefix_.size());
    std::string host = cleanHostPath(diskRoot_ + "/" + (rest.empty() ? "/" : rest));
    if (!isWithin(host, diskRoot_))
        return Error::New("path escapes hostfs root", ErrorCode::PermissionDenied);
    return host;
}

namespace {

// Maps a tree path for `fs`; a NUL byte would cut the name short in the system call.
Result<Place> locate(const HostFS& fs, std::string_view path, std::string_view op) {
    Place p;
    p.tree = cleanPath(path);
    p.host = TRY(fs.diskPath(p.tree));
    if (p.host.find('\0') != std::string::npos) return sysError(op, p.host, EINVAL);
    const std::string& root = fs.diskRoot();
    if (p.host != root) p.rel = p.host.substr(root == "/" ? 1 : root.size() + 1);
    return p;
}

// The disk root, opened afresh: every resolution of the operation starts from it.
Result<Fd> openRoot(const HostFS& fs) {
    Fd fd(::open(fs.diskRoot().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return sysError("open", fs.diskRoot(), errno);
    return fd;
}

constexpr int kFollowRead = O_RDONLY | O_NONBLOCK | O_NOCTTY;

// A rename or hard link: the destination's parents are made, neither leaf is followed, and
// `call` (a system call's result) is retried when interrupted.
Result<void> actOnPair(const HostFS& fs, std::string_view src, std::string_view dst,
                       std::string_view op,
                       const std::function<int(const Parent&, const Parent&)>& call) {
    Place s = TRY(locate(fs, src, op));
    Place d = TRY(locate(fs, dst, op));
    Fd root = TRY(openRoot(fs));
    Parent to = TRY(makeParents(root.get(), fs.diskRoot(), d));
    Parent from = TRY(openParent(root.get(), s, op));
    while (call(from, to) != 0) {
        if (errno == EINTR) continue;
        return sysError2(op, s.host, d.host, errno);
    }
    return {};
}

}  // namespace

Result<void> HostFS::EnsureDefaultProfile() {
    Place p = TRY(locate(*this, prefix_ + "/.profile", "lstat"));
    Fd root = TRY(openRoot(*this));
    if (TRY(leafExists(root.get(), p))) return {};
    auto fd = openBeneath(root.get(), p.rel, p.host, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY, "open",
                          kNewFileMode);
    if (!fd.ok()) {
        if (fd.error().Errno() == EEXIST) return {};  // written meanwhile
        return fd.error();
    }
    TRY(writeAll(fd->get(), kDefaultProfile, p.host));
    return closeFd(*fd, p.host);
}

Result<void> HostFS::Chmod(std::string_view path, std::string_view perm) {
    Place p = TRY(locate(*this, path, "chmod"));
    mode_t mode = TRY(parsePerm(perm));
    Fd root = TRY(openRoot(*this));
    Fd fd = TRY(openBeneath(root.get(), p.rel, p.host, kFollowRead, "chmod"));
    if (::fchmod(fd.get(), mode) != 0) return sysError("chmod", p.host, errno);
    return {};
}

Result<void> HostFS::Copy(std::string_view src, std::string_view dst) {
    Place s = TRY(locate(*this, src, "open"));
    Place d = TRY(locate(*this, dst, "open"));
    Fd root = TRY(openRoot(*this));
    Fd in = TRY(openBeneath(root.get(), s.rel, s.host, kFollowRead, "stat"));
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) return sysError("stat", s.host, errno);

    if (!S_ISDIR(st.st_mode)) {
        TRY(makeParents(root.get(), diskRoot_, d));
        return copyFileTo(in.get(), s.host, root.get(), d.rel, d.host, st.st_mode & 0777);
    }

    // A directory copied below itself would grow while it is walked.
    if (s.rel.empty() || d.rel == s.rel || isWithin(d.rel, s.rel)) return copyIntoItself(d.tree);
    Fd top = TRY(mkdirAllBeneath(root.get(), diskRoot_, d.rel, st.st_mode & 0777));
    struct stat made {};
    if (::fstat(top.get(), &made) != 0) return sysError("stat", d.host, errno);

    const int rootfd = root.get();
    return walkBelow(in.get(), s.host, "", [&](const WalkEntry& e) -> Result<void> {
        const std::string dstRel = base::JoinPath(d.rel, e.sub);
        const std::string dstHost = base::JoinPath(d.host, e.sub);
        const mode_t perm = e.st.st_mode & 0777;
        if (S_ISDIR(e.st.st_mode)) {
            // Reached through a link in the source's path: the copy itself.
            if (e.st.st_dev == made.st_dev && e.st.st_ino == made.st_ino)
                return copyIntoItself(d.tree);
            TRY(mkdirAllBeneath(rootfd, diskRoot_, dstRel, perm));
            return {};
        }
        Fd file;
        if (S_ISLNK(e.st.st_mode)) {
            // A link is copied as what it names, which must lie beneath the root.
            file =
                TRY(openBeneath(rootfd, base::JoinPath(s.rel, e.sub), e.host, kFollowRead, "open"));
        } else {
            file.reset(::openat(e.dirfd, e.name.c_str(), kFollowRead | O_NOFOLLOW | O_CLOEXEC));
            if (!file.valid()) return sysError("open", e.host, errno);
        }
        struct stat target {};
        if (::fstat(file.get(), &target) != 0) return sysError("stat", e.host, errno);
        return copyFileTo(file.get(), e.host, rootfd, dstRel, dstHost, target.st_mode & 0777);
    });
}

Result<DiskUsageInfo> HostFS::DiskUsage(std::string_view path) {
    Place p = TRY(locate(*this, path, "lstat"));
    Fd root = TRY(openRoot(*this));
    DiskUsageInfo usage;
    TRY(walkPlace(root.get(), p, [&usage](const WalkEntry& e) -> Result<void> {
        if (!e.sub.empty()) ++usage.Files;
        if (!S_ISDIR(e.st.st_mode)) usage.Bytes += static_cast<int64_t>(e.st.st_size);
        return {};
    }));
    return usage;
}

Result<std::vector<std::string>> HostFS::Find(std::string_view path, std::string_view pattern) {
    Place p = TRY(locate(*this, path, "lstat"));
    Fd root = TRY(openRoot(*this));
    std::vector<std::string> found;
    TRY(walkPlace(root.get(), p, [&](const WalkEntry& e) -> Result<void> {
        if (e.name.find(pattern) == std::string::npos) return {};
        std::string rel = base::JoinPath(p.rel, e.sub);
        found.push_back(rel.empty() ? prefix_ : prefix_ + "/" + rel);
        return {};
    }));
    return found;
}

Result<void> HostFS::Link(std::string_view src, std::string_view dst) {
    // No AT_SYMLINK_FOLLOW: a link is linked itself.
    return actOnPair(*this, src, dst, "link", [](const Parent& from, const Parent& to) {
        return ::linkat(from.fd, from.leaf.c_str(), to.fd, to.leaf.c_str(), 0);
    });
}

Result<void> HostFS::Mkdir(std::string_view path) {
    Place p = TRY(locate(*this, path, "mkdir"));
    Fd root = TRY(openRoot(*this));
    TRY(mkdirAllBeneath(root.get(), diskRoot_, p.rel, kDirMode));
    return {};
}

Result<void> HostFS::Move(std::string_view src, std::string_view dst) {
    return actOnPair(*this, src, dst, "rename", [](const Parent& from, const Parent& to) {
        return ::renameat(from.fd, from.leaf.c_str(), to.fd, to.leaf.c_str());
    });
}

Result<std::vector<DirEntry>> HostFS::ReadDir(std::string_view path) {
    Place p = TRY(locate(*this, path, "stat"));
    Fd root = TRY(openRoot(*this));
    Fd dir = TRY(openBeneath(root.get(), p.rel, p.host, O_PATH, "stat"));
    struct stat st {};
    if (::fstat(dir.get(), &st) != 0) return sysError("stat", p.host, errno);
    if (!S_ISDIR(st.st_mode))
        return treeError(ErrorCode::InvalidArgument, "not a directory: %s", p.tree);
    std::vector<std::string> names = TRY(listNames(dir.get(), p.host));
    std::vector<DirEntry> entries;
    entries.reserve(names.size());
    for (std::string& name : names) {
        struct stat est {};
        if (::fstatat(dir.get(), name.c_str(), &est, AT_SYMLINK_NOFOLLOW) != 0) continue;
        const bool isDir = S_ISDIR(est.st_mode);
        entries.push_back(
            DirEntry{std::move(name), isDir, isDir ? 0 : static_cast<int64_t>(est.st_size)});
    }
    return entries;
}

Result<std::string> HostFS::ReadFile(std::string_view path) {
    Place p = TRY(locate(*this, path, "lstat"));
    Fd root = TRY(openRoot(*this));
    Parent parent = TRY(openParent(root.get(), p, "lstat"));
    TRY(lstatLeaf(parent, p.host));
    Fd fd = TRY(openBeneath(root.get(), p.rel, p.host, kFollowRead, "open"));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return sysError("stat", p.host, errno);
    if (S_ISDIR(st.st_mode))
        return treeError(ErrorCode::InvalidArgument, "is a directory: %s", p.tree);
    return readAll(fd.get(), st, p.host);
}

Result<std::string> HostFS::Readlink(std::string_view path) {
    Place p = TRY(locate(*this, path, "readlink"));
    Fd root = TRY(openRoot(*this));
    Parent parent = TRY(openParent(root.get(), p, "lstat"));
    struct stat st = TRY(lstatLeaf(parent, p.host));
    if (!S_ISLNK(st.st_mode))
        return treeError(ErrorCode::InvalidArgument, "not a symlink: %s", p.tree);
    std::string target(static_cast<size_t>(std::max<off_t>(st.st_size, 0)) + 256, '\0');
    ssize_t n = ::readlinkat(parent.fd, parent.leaf.c_str(), target.data(), target.size());
    if (n < 0) return sysError("readlink", p.host, errno);
    if (static_cast<size_t>(n) >= target.size()) return sysError("readlink", p.host, EAGAIN);
    target.resize(static_cast<size_t>(n));
    return target;
}

Result<void> HostFS::Remove(std::string_view path) {
    Place p = TRY(locate(*this, path, "remove"));
    // "/home/user/." and "/home/user/a/.." name the root as well.
    if (p.rel.empty()) return Error::New("cannot remove mount root", ErrorCode::PermissionDenied);
    Fd root = TRY(openRoot(*this));
    Parent parent = TRY(openParent(root.get(), p, "lstat"));
    // The leaf is never followed, so a dangling link can be removed too.
    struct stat st = TRY(lstatLeaf(parent, p.host));
    if (S_ISDIR(st.st_mode)) return removeTree(parent.fd, parent.leaf, p.host);
    if (::unlinkat(parent.fd, parent.leaf.c_str(), 0) != 0)
        return sysError("remove", p.host, errno);
    return {};
}

Result<StatInfo> HostFS::Stat(std::string_view path) {
    Place p = TRY(locate(*this, path, "lstat"));
    Fd root = TRY(openRoot(*this));
    Parent parent = TRY(openParent(root.get(), p, "lstat"));
    struct stat st = TRY(lstatLeaf(parent, p.host));
    return fileStatInfo(pathBase(p.host), st);
}

Result<void> HostFS::Symlink(std::string_view target, std::string_view link) {
    Place l = TRY(locate(*this, link, "symlink"));
    if (target.find('\0') != std::string_view::npos)
        return sysError2("symlink", target.substr(0, target.find('\0')), l.host, EINVAL);
    Fd root = TRY(openRoot(*this));
    if (TRY(leafExists(root.get(), l)))
        return treeError(ErrorCode::AlreadyExists, "already exists: %s", l.tree);
    Parent parent = TRY(makeParents(root.get(), diskRoot_, l));
    const std::string text(target);
    while (::symlinkat(text.c_str(), parent.fd, parent.leaf.c_str()) != 0) {
        if (errno == EINTR) continue;
        return sysError2("symlink", text, l.host, errno);
    }
    return {};
}

Result<void> HostFS::Touch(std::string_view path) {
    Place p = TRY(locate(*this, path, "lstat"));
    Fd root = TRY(openRoot(*this));
    if (TRY(leafExists(root.get(), p))) {
        Fd fd = TRY(openBeneath(root.get(), p.rel, p.host, kFollowRead, "chtimes"));
        if (::futimens(fd.get(), nullptr) != 0) return sysError("chtimes", p.host, errno);
        return {};
    }
    TRY(makeParents(root.get(), diskRoot_, p));
    Fd fd = TRY(openBeneath(root.get(), p.rel, p.host, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY,
                            "open", kNewFileMode));
    return closeFd(fd, p.host);
}

Result<void> HostFS::WriteFile(std::string_view path, std::string_view data, bool append) {
    Place p = TRY(locate(*this, path, "open"));
    Fd root = TRY(openRoot(*this));
    Parent parent = TRY(makeParents(root.get(), diskRoot_, p));
    if (!append) return writeLeafDurable(parent.fd, pathDir(p.host), parent.leaf, data);
    Fd fd = TRY(openBeneath(root.get(), p.rel, p.host,
                            O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_NOCTTY, "open",
                            kNewFileMode));
    TRY(writeAll(fd.get(), data, p.host));
    if (::fsync(fd.get()) != 0) return sysError("sync", p.host, errno);
    return closeFd(fd, p.host);
}

}  // namespace zelko::svc
