/*
 * Provides Linux file access that reports failures as an Error naming the operation and path.
 * Paths pass through cString before a system call, which would stop at an embedded NUL. Durable
 * writes go through a temporary file, a sync, a rename and a directory sync, and the destructor
 * removes a temporary that was not renamed. Appends write in place and sync on Commit. OpenBeneath
 * confines a lookup to a root directory with openat2, and falls back to a name-by-name walk when
 * the kernel lacks that call. A test hook can make write, sync and rename steps fail.
 */
#include "base/file.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <vector>

#include "base/thread_annotations.h"

namespace zelko::base {

void Fd::reset(int fd) {
    // Resetting to the descriptor already held must not close it, or fd_ would name a closed file.
    if (fd_ >= 0 && fd_ != fd) ::close(fd_);  // NOTE: never retry close on EINTR on Linux
    fd_ = fd;
}

namespace {

// Error text "file: <op> <path>: <cause>".
Error fileError(std::string_view op, std::string_view path, int err) {
    std::string context = "file: ";
    context.append(op).append(" ").append(path);
    return Error::FromErrno(context, err);
}

Error escapeError(std::string_view path) {
    std::string text = "file: open ";
    text.append(path).append(": path escapes its root");
    return Error::New(std::move(text), ErrorCode::PermissionDenied);
}

bool hasNul(std::string_view s) {
    return s.find('\0') != std::string_view::npos;
}

// Gives an owned, NUL-terminated copy, so that c_str() shows the system the whole path. The error
// text quotes the path only up to its first NUL.
Result<std::string> cString(std::string_view op, std::string_view path) {
    if (hasNul(path)) {
        std::string text = "file: ";
        text.append(op).append(" ").append(path.substr(0, path.find('\0')));
        text.append(": path contains a NUL byte");
        return Error::New(std::move(text), ErrorCode::InvalidArgument);
    }
    return std::string(path);
}

Mutex faultMu;
// Lets injectedFault return without taking the mutex while no hook is set.
std::atomic<bool> faultSet{false};
internal::FileFaultHook& faultHookLocked() REQUIRES(faultMu) {
    static internal::FileFaultHook hook;
    return hook;
}

// The errno a test asks `step` on `path` to fail with; 0 when it should run.
int injectedFault(FileStep step, std::string_view path) {
    if (!faultSet.load(std::memory_order_acquire)) return 0;
    MutexLock lock(faultMu);
    // The hook may have been cleared between the flag check and the lock, so it is tested again;
    // it runs with faultMu held.
    return faultHookLocked() ? faultHookLocked()(step, path) : 0;
}

Result<void> writeAll(int fd, std::string_view bytes, std::string_view path) {
    if (int err = injectedFault(FileStep::Write, path)) return fileError("write", path, err);
    return WriteAll(fd, bytes, path);
}

// The directory holding `path` and the name inside it.
std::pair<std::string, std::string> splitPath(const std::string& path) {
    // "a/b" gives {"a", "b"}, "/b" gives {"/", "b"} and "b" gives {".", "b"}. A trailing slash
    // leaves the name empty, which Create refuses.
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    std::string dir = path.substr(0, slash);
    if (dir.empty()) dir = "/";
    return {dir, path.substr(slash + 1)};
}

uint64_t randomSuffix() {
    uint64_t v = 0;
    if (::getrandom(&v, sizeof v, GRND_NONBLOCK) == sizeof v) return v;
    // Early boot before the pool is ready: uniqueness still comes from O_EXCL.
    static std::atomic<uint64_t> counter{0};
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // The counter helps separate calls in one process that read the same clock value, and the pid
    // helps separate processes.
    return (static_cast<uint64_t>(ts.tv_nsec) << 20) ^ (static_cast<uint64_t>(::getpid()) << 40) ^
           counter.fetch_add(1);
}

Result<void> syncFd(int fd, std::string_view path) {
    if (int err = injectedFault(FileStep::Sync, path)) return fileError("sync", path, err);
    if (::fsync(fd) != 0) return fileError("sync", path, errno);
    return {};
}

}  // namespace

Result<void> WriteAll(int fd, std::string_view bytes, std::string_view path) {
    while (!bytes.empty()) {
        // A write may take only part: if 4 of 10 bytes go through, the next round starts at the
        // fifth.
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fileError("write", path, errno);
        }
        // A write that makes no progress would otherwise loop forever.
        if (n == 0) return fileError("write", path, EIO);
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

Result<void> WriteFileDurable(std::string_view path, std::string_view bytes, mode_t mode) {
    std::string target = TRY(cString("write", path));
    // For "/etc/app.conf" the temporary is ".app.conf-" and a number, beside the target.
    return WriteFileDurable(path, bytes, mode, TempName{"." + splitPath(target).second + "-"});
}

Result<void> WriteFileDurable(std::string_view path, std::string_view bytes, mode_t mode,
                              const TempName& temp) {
    DurableFile file = TRY(DurableFile::Create(path, temp));
    TRY(file.Write(bytes));
    return file.Commit(mode);
}

Result<DurableFile> DurableFile::Create(std::string_view path, const TempName& temp) {
    std::string target = TRY(cString("write", path));
    auto [dir, base] = splitPath(target);
    if (base.empty() || base == "." || base == "..") return fileError("write", target, EISDIR);
    // A slash would place the temporary in another directory, perhaps on another file system.
    if (temp.prefix.find('/') != std::string::npos || temp.suffix.find('/') != std::string::npos)
        return Error::New("file: write " + target + ": temporary name holds a slash",
                          ErrorCode::InvalidArgument);

    DurableFile f;
    f.target_ = target;
    f.dir_ = dir;
    f.base_ = base;
    // The directory is held open so that creation, rename and cleanup act on the same one even if
    // its path is moved meanwhile.
    f.dirfd_.reset(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!f.dirfd_.valid()) return fileError("open", dir, errno);

    // A fresh temporary in the target's directory, so the rename cannot cross devices.
    for (int attempt = 0; attempt < 100 && !f.fd_.valid(); ++attempt) {
        f.temp_ = temp.prefix + std::to_string(randomSuffix()) + temp.suffix;
        // O_EXCL refuses a name that exists, and EEXIST draws a new suffix, up to 100 times. Mode
        // 0600 keeps the content to the owner until Commit sets the requested mode.
        f.fd_.reset(::openat(f.dirfd_.get(), f.temp_.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!f.fd_.valid() && errno != EEXIST) return fileError("create", target, errno);
    }
    if (!f.fd_.valid()) return fileError("create", target, EEXIST);
    return f;
}

DurableFile::~DurableFile() {
    fd_.reset();
    // Commit empties temp_ after the rename, so a name still there belongs to a file never put in
    // place.
    if (!temp_.empty() && dirfd_.valid()) ::unlinkat(dirfd_.get(), temp_.c_str(), 0);
}

Result<void> DurableFile::Write(std::string_view bytes) {
    if (!fd_.valid()) return fileError("write", target_, EBADF);
    return writeAll(fd_.get(), bytes, target_);
}

Result<void> DurableFile::Commit(mode_t mode) {
    if (!fd_.valid()) return fileError("write", target_, EBADF);
    // Content, sync, mode, close: any failure leaves the target as it was.
    TRY(syncFd(fd_.get(), target_));
    if (::fchmod(fd_.get(), mode) != 0) return fileError("chmod", target_, errno);
    // Closed by hand because reset() drops the result, and close can report a late write error.
    if (::close(fd_.release()) != 0) return fileError("close", target_, errno);

    // Put it in place and make the new directory entry durable.
    if (int err = injectedFault(FileStep::Rename, target_))
        return fileError("rename", target_, err);
    // Both names are relative to dirfd_, and the rename replaces an existing target in one step: a
    // reader sees the old file or the new one.
    if (::renameat(dirfd_.get(), temp_.c_str(), dirfd_.get(), base_.c_str()) != 0)
        return fileError("rename", target_, errno);
    // Cleared before the directory sync, since the temporary name is gone. If that sync fails, the
    // error is returned with the new content already in place.
    temp_.clear();
    return syncFd(dirfd_.get(), dir_);
}

Result<void> AppendSynced(std::string_view path, std::string_view bytes, mode_t mode) {
    SyncedAppend file = TRY(SyncedAppend::Open(path, mode));
    TRY(file.Write(bytes));
    return file.Commit();
}

Result<SyncedAppend> SyncedAppend::Open(std::string_view path, mode_t mode) {
    SyncedAppend f;
    f.target_ = TRY(cString("append", path));
    const int flags = O_WRONLY | O_APPEND | O_CLOEXEC;
    f.fd_.reset(::open(f.target_.c_str(), flags));
    // Opening in two steps tells whether this call created the file, which a plain O_CREAT would
    // not; Commit needs to know.
    if (!f.fd_.valid() && errno == ENOENT) {
        f.fd_.reset(::open(f.target_.c_str(), flags | O_CREAT | O_EXCL, mode));
        if (f.fd_.valid()) {
            f.created_ = true;
        } else if (errno == EEXIST) {  // another writer created it first
            f.fd_.reset(::open(f.target_.c_str(), flags));
        }
    }
    if (!f.fd_.valid()) return fileError("open", f.target_, errno);
    return f;
}

Result<void> SyncedAppend::Write(std::string_view bytes) {
    if (!fd_.valid()) return fileError("append", target_, EBADF);
    return writeAll(fd_.get(), bytes, target_);
}

Result<void> SyncedAppend::Commit() {
    if (!fd_.valid()) return fileError("append", target_, EBADF);
    if (int err = injectedFault(FileStep::Sync, target_)) return fileError("sync", target_, err);
    if (::fdatasync(fd_.get()) != 0) return fileError("sync", target_, errno);
    if (::close(fd_.release()) != 0) return fileError("close", target_, errno);
    if (created_) {
        // A new file's name must survive a crash too, or its records are lost with it.
        std::string dir = splitPath(target_).first;
        Fd dirfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!dirfd.valid()) return fileError("open", dir, errno);
        TRY(syncFd(dirfd.get(), dir));
    }
    return {};
}

Result<void> WriteFile(std::string_view path, std::string_view bytes, mode_t mode) {
    std::string target = TRY(cString("write", path));
    // Truncates in place and does not sync: a failure or crash can leave the file empty or
    // partial, unlike WriteFileDurable. mode applies only when the file is created, less the
    // umask.
    Fd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (!fd.valid()) return fileError("open", target, errno);
    TRY(writeAll(fd.get(), bytes, target));
    if (::close(fd.release()) != 0) return fileError("close", target, errno);
    return {};
}

namespace {

// The rest of an open file, at most `limit` bytes.
Result<std::string> readAll(const Fd& fd, const std::string& target, size_t limit) {
    char buf[65536];
    std::string out;
    // The file's size reserves room for a large read; a read bounded by one piece needs no
    // stat for it.
    if (limit > sizeof buf) {
        struct stat st {};
        size_t hint = 0;
        if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
            hint = static_cast<size_t>(st.st_size);
        // The size is only a hint, since the file may change while being read; min() keeps a huge
        // file from reserving far past limit.
        out.reserve(std::min(hint, limit) + 1);
    }
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fileError("read", target, errno);
        }
        if (n == 0) break;
        // Checked before appending, so out never exceeds limit. With limit 100, a file of exactly
        // 100 bytes passes and one of 101 fails.
        if (out.size() + static_cast<size_t>(n) > limit)
            return Error::New(
                "file: read " + target + ": larger than " + std::to_string(limit) + " bytes",
                ErrorCode::OutOfRange);
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

}  // namespace

Result<std::string> ReadFile(std::string_view path, size_t limit) {
    std::string target = TRY(cString("read", path));
    Fd fd(::open(target.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return fileError("open", target, errno);
    return readAll(fd, target, limit);
}

Result<std::string> ReadRegularFile(std::string_view path, size_t limit) {
    Fd fd = TRY(OpenRegularFile(path));
    return readAll(fd, std::string(path), limit);
}

Result<Fd> OpenRegularFile(std::string_view path) {
    std::string target = TRY(cString("open", path));
    // O_NONBLOCK keeps the open from waiting on a FIFO without a writer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one.
    Fd fd(::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid()) return fileError("open", target, errno);
    struct stat st {};
    // Checked on the open descriptor, so the file tested is the file returned even if the path is
    // replaced.
    if (::fstat(fd.get(), &st) != 0) return fileError("stat", target, errno);
    if (!S_ISREG(st.st_mode))
        return Error::New("file: open " + target + ": not a regular file", ErrorCode::Unsupported);
    // Reads block as usual from here on.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return fileError("open", target, errno);
    return fd;
}

Result<void> MkdirAll(std::string_view path, mode_t mode) {
    std::string target = TRY(cString("mkdir", path));
    if (target.empty()) return fileError("mkdir", target, ENOENT);
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return fileError("mkdir", target, ENOTDIR);
    }
    for (size_t end = 0; end != std::string::npos;) {
        // "a/b/c" is made as "a", "a/b" and "a/b/c"; at the last one find returns npos, substr
        // takes the whole string and the loop ends.
        end = target.find('/', end + 1);
        std::string prefix = target.substr(0, end);
        if (prefix.empty() || prefix.back() == '/') continue;  // "/" itself or "a//b"
        if (::mkdir(prefix.c_str(), mode) == 0) continue;
        int err = errno;
        // EEXIST is fine if the name is a directory, whether it was there before or another
        // process made it just now.
        if (err != EEXIST) return fileError("mkdir", prefix, err);
        if (::stat(prefix.c_str(), &st) != 0) return fileError("mkdir", prefix, errno);
        if (!S_ISDIR(st.st_mode)) return fileError("mkdir", prefix, ENOTDIR);
    }
    return {};
}

// The views point into path and live no longer than its storage. "a//./b/" gives "a" and "b"; ".."
// is kept for the caller to judge.
std::vector<std::string_view> PathElements(std::string_view path) {
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        std::string_view part = path.substr(i, j - i);
        if (!part.empty() && part != ".") parts.push_back(part);
        i = j + 1;
    }
    return parts;
}

namespace {

std::atomic<bool> g_noOpenat2{false};

void pushComponents(std::deque<std::string>& out, std::string_view path, bool front) {
    std::vector<std::string_view> parts = PathElements(path);
    // Inserting at the front keeps the order: "a/b" before a remaining "c" gives a, b, c. The
    // deque owns copies, so they outlive the text the views point into.
    out.insert(front ? out.begin() : out.end(), parts.begin(), parts.end());
}

Result<std::string> readLink(int fd, std::string_view path) {
    std::string target(4096, '\0');
    ssize_t n = ::readlinkat(fd, "", target.data(), target.size());
    if (n < 0) return fileError("open", path, errno);
    // A full buffer may mean a cut target, so it is refused rather than followed.
    if (static_cast<size_t>(n) >= target.size()) return fileError("open", path, ENAMETOOLONG);
    target.resize(static_cast<size_t>(n));
    return target;
}

}  // namespace

namespace internal {

void SetFileFaultHook(FileFaultHook hook) {
    MutexLock lock(faultMu);
    faultHookLocked() = std::move(hook);
    faultSet.store(static_cast<bool>(faultHookLocked()), std::memory_order_release);
}

// Opens path one name at a time from rootfd, resolving symlinks itself so that an absolute target
// is refused, as is a ".." from the path or from a link. The caller owns the returned descriptor;
// rootfd is only borrowed.
Result<int> OpenBeneathByWalk(int rootfd, std::string_view path, int flags, mode_t mode) {
    std::string rel = TRY(cString("open", path));
    if (rel.empty()) return fileError("open", rel, ENOENT);
    if (rel[0] == '/') return escapeError(rel);
    // PathElements drops a trailing slash, so the demand that the result be a directory is carried
    // by O_DIRECTORY.
    if (rel.back() == '/') {
        if (flags & O_CREAT) return fileError("open", rel, EISDIR);
        flags |= O_DIRECTORY;
    }
    std::deque<std::string> parts;
    pushComponents(parts, rel, false);

    constexpr int kMaxLinks = 40;
    int links = 0;
    Fd owned;
    int cur = rootfd;
    // Splices a relative symlink's target in front of what is left of the walk.
    auto follow = [&](int linkfd) -> Result<void> {
        // The count covers the whole walk, which ends link cycles: the 40th link is followed and
        // the 41st fails.
        if (++links > kMaxLinks) return fileError("open", rel, ELOOP);
        std::string target = TRY(readLink(linkfd, rel));
        if (target.empty()) return fileError("open", rel, ENOENT);
        if (target[0] == '/') return escapeError(rel);
        pushComponents(parts, target, true);
        return {};
    };

    while (!parts.empty()) {
        std::string part = std::move(parts.front());
        parts.pop_front();
        if (part == "..") return escapeError(rel);
        // Spliced link targets count too: a final link to "a/b" makes "b" the last name.
        const bool last = parts.empty();
        // O_NOFOLLOW, or O_CREAT|O_EXCL (which never follows): open the name itself.
        if (last && ((flags & O_NOFOLLOW) || ((flags & O_CREAT) && (flags & O_EXCL)))) {
            int fd = ::openat(cur, part.c_str(), flags | O_CLOEXEC, mode);
            if (fd < 0) return fileError("open", rel, errno);
            return fd;
        }
        Fd probe(::openat(cur, part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (probe.valid() && ::fstat(probe.get(), &st) != 0) return fileError("open", rel, errno);
        if (probe.valid() && S_ISLNK(st.st_mode)) {
            TRY(follow(probe.get()));
            continue;
        }
        // A missing last name has an invalid probe and still comes here, so that O_CREAT can
        // create it.
        if (last) {
            // O_NOFOLLOW: if the name turned into a symlink since the probe, this fails.
            int fd = ::openat(cur, part.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
            if (fd < 0) return fileError("open", rel, errno);
            return fd;
        }
        if (!probe.valid()) return fileError("open", rel, errno);
        if (!S_ISDIR(st.st_mode)) return fileError("open", rel, ENOTDIR);
        // The next directory was opened relative to the current one, which may be closed only now;
        // rootfd never enters owned and so stays open.
        owned = std::move(probe);
        cur = owned.get();
    }
    // Only "." components (or a symlink to one): the directory reached itself.
    int fd = ::openat(cur, ".", flags | O_CLOEXEC, mode);
    if (fd < 0) return fileError("open", rel, errno);
    return fd;
}

}  // namespace internal

Result<int> OpenBeneath(int rootfd, std::string_view path, int flags, mode_t mode) {
    std::string rel = TRY(cString("open", path));
    if (!g_noOpenat2.load(std::memory_order_relaxed)) {
        open_how how{};
        how.flags = static_cast<uint64_t>(static_cast<unsigned>(flags | O_CLOEXEC));
        // The kernel refuses a mode without O_CREAT or O_TMPFILE.
        if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) how.mode = mode;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        for (int attempt = 0; attempt < 32; ++attempt) {
            long fd = ::syscall(SYS_openat2, rootfd, rel.c_str(), &how, sizeof how);
            if (fd >= 0) return static_cast<int>(fd);
            int err = errno;
            // EAGAIN: a concurrent rename raced with the check for "..".
            if (err == EINTR || err == EAGAIN) continue;
            if (err == ENOSYS) {
                g_noOpenat2.store(true, std::memory_order_relaxed);
                break;
            }
            if (err == EXDEV) return escapeError(rel);
            return fileError("open", rel, err);
        }
        // A flag still clear means the attempts ran out, not that the call is missing, so the walk
        // is not tried.
        if (!g_noOpenat2.load(std::memory_order_relaxed)) return fileError("open", rel, EAGAIN);
    }
    return internal::OpenBeneathByWalk(rootfd, rel, flags, mode);
}

Result<int> OpenBeneath(std::string_view root, std::string_view path, int flags, mode_t mode) {
    std::string dir = TRY(cString("open", root));
    Fd rootfd(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!rootfd.valid()) return fileError("open", dir, errno);
    return OpenBeneath(rootfd.get(), path, flags, mode);
}

std::string JoinPath(std::string_view dir, std::string_view name) {
    std::string out(dir);
    if (name.empty()) return out;
    // An empty dir gets no slash, since that would turn a relative name into a rooted one.
    if (!out.empty() && out.back() != '/') out += '/';
    return out.append(name);
}

std::string CleanPath(std::string_view path) {
    const bool rooted = !path.empty() && path[0] == '/';
    std::vector<std::string_view> parts;
    for (std::string_view part : PathElements(path)) {
        if (part == "..") {
            // A ".." removes the name before it, but not another ".."; above the root it vanishes.
            // "a/../../b" gives "../b" and "/../a" gives "/a".
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (!rooted) {
                parts.push_back(part);
            }
            continue;
        }
        parts.push_back(part);
    }
    std::string out = rooted ? "/" : "";
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k > 0) out += '/';
        out.append(parts[k]);
    }
    return out.empty() ? "." : out;
}

Result<std::string> ResolveBeneath(std::string_view root, std::string_view path) {
    TRY(cString("resolve", root));
    TRY(cString("resolve", path));
    std::string base = CleanPath(root);
    // The leading slash makes CleanPath drop a ".." that would climb out: root "/srv" with "../x"
    // gives "/srv/x". This works on the text alone; symlinks are not looked at.
    std::string inner = CleanPath("/" + std::string(path));
    if (inner == "/") return base;
    if (base == "/") return inner;
    return base + inner;
}

}  // namespace zelko::base
