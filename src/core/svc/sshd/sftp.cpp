#include "core/svc/sshd/sftp.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file.h"
#include "base/fmt.h"
#include "base/time.h"
#include "core/svc/sshd/sftp_ops.h"

namespace zelko::svc {

namespace {

using base::Error;
using base::Fd;
using base::Result;

using namespace ops::sftp;

constexpr uint32_t kAttrsWritten = kAttrSize | kAttrPerm | kAttrTimes;

constexpr uint32_t kMaxPacket = 1 << 20;
constexpr uint32_t kReadLimit = 65536;
constexpr size_t kDirBatch = 64;
// Files and directories one session holds open at once: each is a descriptor of the server.
constexpr size_t kMaxHandles = 256;
constexpr std::string_view kTooManyHandles = "too many open handles";
constexpr int64_t kRecentSeconds = int64_t{180} * 24 * 3600;

// A request's fields. A string that does not fit leaves the body exhausted: it reads as
// empty, and so does everything after it.
class Body {
  public:
    explicit Body(std::string_view bytes) : rest_(bytes) {}

    size_t left() const { return rest_.size(); }
    uint32_t u32() {
        if (rest_.size() < 4) return exhaust(), 0;
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<uint8_t>(rest_[i]);
        rest_.remove_prefix(4);
        return v;
    }
    uint64_t u64() {
        uint64_t hi = u32();
        return hi << 32 | u32();
    }
    bool skip(size_t n) {
        if (rest_.size() < n) return exhaust(), false;
        rest_.remove_prefix(n);
        return true;
    }
    std::string_view str() {
        if (rest_.size() < 4) return exhaust(), std::string_view();
        Body peek(rest_);
        uint32_t n = peek.u32();
        if (peek.left() < n) return exhaust(), std::string_view();
        std::string_view s = peek.rest_.substr(0, n);
        rest_ = peek.rest_.substr(n);
        return s;
    }

  private:
    void exhaust() { rest_ = {}; }
    std::string_view rest_;
};

// The permissions an attribute block carries, if any.
std::optional<uint32_t> attrPerm(Body& b) {
    uint32_t flags = b.u32();
    if ((flags & kAttrSize) && !b.skip(8)) return std::nullopt;
    if ((flags & kAttrOwner) && !b.skip(8)) return std::nullopt;
    if (!(flags & kAttrPerm) || b.left() < 4) return std::nullopt;
    return b.u32() & 07777;
}

// Builds one reply packet; the length word is filled in by take().
class Packet {
  public:
    Packet(uint8_t type, std::optional<uint32_t> id) {
        buf_.assign(4, '\0');
        buf_.push_back(static_cast<char>(type));
        if (id) u32(*id);
    }
    Packet& u32(uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) buf_.push_back(static_cast<char>(v >> shift));
        return *this;
    }
    Packet& u64(uint64_t v) {
        u32(static_cast<uint32_t>(v >> 32));
        return u32(static_cast<uint32_t>(v));
    }
    Packet& str(std::string_view s) {
        u32(static_cast<uint32_t>(s.size()));
        buf_.append(s);
        return *this;
    }
    // Room for `n` bytes of string data, to be filled in place and cut with finishStr.
    char* reserveStr(size_t n) {
        strAt_ = buf_.size();
        buf_.resize(buf_.size() + 4 + n);
        return buf_.data() + strAt_ + 4;
    }
    void finishStr(size_t used) {
        buf_.resize(strAt_ + 4 + used);
        for (int i = 0; i < 4; ++i) buf_[strAt_ + i] = static_cast<char>(used >> (24 - 8 * i));
    }
    std::string take() {
        uint32_t n = static_cast<uint32_t>(buf_.size() - 4);
        for (int i = 0; i < 4; ++i) buf_[i] = static_cast<char>(n >> (24 - 8 * i));
        return std::move(buf_);
    }

  private:
    std::string buf_;
    size_t strAt_ = 0;
};

uint32_t modeBits(mode_t mode) {
    uint32_t type = S_ISDIR(mode) ? 0040000 : S_ISLNK(mode) ? 0120000 : 0100000;
    return type | (mode & 0777);
}

void writeAttrs(Packet& p, const struct stat& st) {
    uint32_t mtime = static_cast<uint32_t>(st.st_mtim.tv_sec);
    p.u32(kAttrsWritten).u64(static_cast<uint64_t>(st.st_size)).u32(modeBits(st.st_mode));
    p.u32(mtime).u32(mtime);
}

std::string modeText(mode_t mode) {
    std::string s;
    if (S_ISDIR(mode)) s += 'd';
    if (S_ISLNK(mode)) s += 'L';
    if (S_ISBLK(mode) || S_ISCHR(mode)) s += 'D';
    if (S_ISFIFO(mode)) s += 'p';
    if (S_ISSOCK(mode)) s += 'S';
    if (mode & S_ISUID) s += 'u';
    if (mode & S_ISGID) s += 'g';
    if (S_ISCHR(mode)) s += 'c';
    if (mode & S_ISVTX) s += 't';
    if (s.empty()) s = "-";
    static constexpr char kRwx[] = "rwxrwxrwx";
    for (int i = 0; i < 9; ++i) s += (mode & (0400 >> i)) ? kRwx[i] : '-';
    return s;
}

// The "ls -l" line of a directory entry; `now` decides whether the date shows a time or a
// year.
std::string longName(std::string_view name, const struct stat& st, int64_t now) {
    base::Time mtime = base::Time::Unix(st.st_mtim.tv_sec);
    bool old = now - st.st_mtim.tv_sec > kRecentSeconds;
    std::string date =
        base::Format(mtime, base::LocalZone(), old ? "Jan _2  2006" : "Jan _2 15:04");
    return base::Sprintf("%s %3d %-8s %-8s %8d %s %s", modeText(st.st_mode), 1, "root", "root",
                         static_cast<int64_t>(st.st_size), date, name);
}

// Reads whole packets from the channel through a buffer of its own.
class PacketReader {
  public:
    explicit PacketReader(base::Reader& in) : in_(in), buf_(kBufSize, '\0') {}

    // Fills `n` bytes; false at the end of input (before or inside them).
    Result<bool> readFull(char* dst, size_t n) {
        while (n > 0) {
            if (pos_ == end_) {
                // A large read goes straight to its destination.
                if (n >= kBufSize) {
                    size_t got = TRY(in_.Read(dst, n));
                    if (got == 0) return false;
                    dst += got;
                    n -= got;
                    continue;
                }
                pos_ = 0;
                end_ = TRY(in_.Read(buf_.data(), kBufSize));
                if (end_ == 0) return false;
            }
            size_t take = std::min(n, end_ - pos_);
            std::memcpy(dst, buf_.data() + pos_, take);
            pos_ += take;
            dst += take;
            n -= take;
        }
        return true;
    }

  private:
    static constexpr size_t kBufSize = 256 << 10;
    base::Reader& in_;
    std::string buf_;
    size_t pos_ = 0;
    size_t end_ = 0;
};

struct OpenFile {
    Fd fd;
    bool append = false;
};

struct OpenDir {
    Fd fd;  // the directory itself: entries are looked at beneath it
    std::vector<std::string> left;
    size_t next = 0;
};

// A reply status: code and text.
struct Status {
    uint32_t code;
    std::string text;
};

Status statusOf(const Error& err) {
    switch (err.Code()) {
        case base::ErrorCode::NotFound:
            return {kNoSuchFile, err.Message()};
        case base::ErrorCode::PermissionDenied:
            return {kPermissionDenied, err.Message()};
        default:
            return {kFailure, err.Message()};
    }
}

// "<op> <path>: <cause>" from an errno.
Error opError(std::string_view op, std::string_view path, int err) {
    std::string context(op);
    context.append(" ").append(path);
    return Error::FromErrno(context, err);
}

// The same text for an error of the confined open: its errno, or its own reason (a path that
// leads out of the root, a NUL byte) under the client's path.
Error openError(std::string_view op, std::string_view path, const Error& err) {
    if (err.Errno() != 0) return opError(op, path, err.Errno());
    std::string_view msg = err.Message();
    size_t colon = msg.rfind(": ");
    std::string text(op);
    text.append(" ").append(path).append(": ").append(
        colon == std::string_view::npos ? msg : msg.substr(colon + 2));
    return Error::New(std::move(text), err.Code());
}

class Session {
  public:
    Session(base::Writer& out, const SFTPAccount& account, Fd root)
        : out_(out), user_(account.user), root_(std::move(root)) {}
    ~Session() { closeAll(); }

    // Answers one packet; an error ends the session.
    Result<void> handle(uint8_t type, Body body);
    void closeAll() {
        files_.clear();
        dirs_.clear();
    }

  private:
    // The client's path as the session sees it: rooted, cleaned, with "/home/<user>" folded
    // onto "/".
    std::string clean(std::string_view path) const;
    // `vpath` (a cleaned path) opened beneath the root.
    Result<Fd> openAt(std::string_view op, const std::string& vpath, int flags, mode_t mode = 0);
    // The directory holding `vpath` and the last name in it.
    struct Parent {
        Fd dir;
        std::string name;
    };
    // `shown` is what an error names, when it is not `vpath` itself.
    Result<Parent> parentOf(std::string_view op, const std::string& vpath,
                            std::string_view shown = {});

    Result<void> send(Packet p) { return out_.Write(p.take()); }
    Result<void> sendStatus(uint32_t id, uint32_t code, std::string_view text) {
        return send(std::move(Packet(kStatus, id).u32(code).str(text).str("")));
    }
    Result<void> sendStatus(uint32_t id, const Status& s) { return sendStatus(id, s.code, s.text); }
    Result<void> sendError(uint32_t id, const Error& err) { return sendStatus(id, statusOf(err)); }
    Result<void> sendOk(uint32_t id) { return sendStatus(id, kOk, ""); }
    Result<void> sendDone(uint32_t id, Result<void> r) {
        return r.ok() ? sendOk(id) : sendError(id, r.error());
    }
    Result<void> sendName(uint32_t id, std::string_view name) {
        return send(std::move(Packet(kName, id).u32(1).str(name).str(name).u32(0)));
    }
    // The next handle text: "f1", "d2", ...; one counter for files and directories.
    std::string newHandle(char kind) { return kind + std::to_string(++counter_); }
    Result<void> sendHandle(uint32_t id, std::string_view handle) {
        return send(std::move(Packet(kHandle, id).str(handle)));
    }
    Result<void> sendAttrs(uint32_t id, const struct stat& st) {
        Packet p(kAttrs, id);
        writeAttrs(p, st);
        return send(std::move(p));
    }

    Result<void> open(uint32_t id, Body& b);
    Result<void> close(uint32_t id, Body& b);
    Result<void> read(uint32_t id, Body& b);
    Result<void> write(uint32_t id, Body& b);
    Result<void> stat(uint32_t id, Body& b, bool follow);
    Result<void> setstat(uint32_t id, Body& b);
    Result<void> opendir(uint32_t id, Body& b);
    Result<void> readdir(uint32_t id, Body& b);
    Result<void> remove(const std::string& vpath);
    Result<void> mkdirAll(const std::string& vpath);
    Result<void> rename(const std::string& from, const std::string& to);
    Result<void> readlink(uint32_t id, Body& b);
    Result<void> symlink(std::string_view target, const std::string& link);

    // Whether the session holds as many open files and directories as it may.
    bool atHandleCap() const { return files_.size() + dirs_.size() >= kMaxHandles; }
    OpenFile* file(std::string_view handle) {
        auto it = files_.find(std::string(handle));
        return it == files_.end() ? nullptr : &it->second;
    }

    base::Writer& out_;
    const std::string user_;
    const Fd root_;
    std::map<std::string, OpenFile, std::less<>> files_;
    std::map<std::string, OpenDir, std::less<>> dirs_;
    uint64_t counter_ = 0;
};

std::string Session::clean(std::string_view path) const {
    std::string p = base::CleanPath(std::string("/").append(path));
    if (!user_.empty() && user_.find('/') == std::string::npos) {
        std::string home = "/home/" + user_;
        if (p == home) return "/";
        if (p.compare(0, home.size() + 1, home + "/") == 0) return p.substr(home.size());
    }
    return p;
}

Result<Fd> Session::openAt(std::string_view op, const std::string& vpath, int flags, mode_t mode) {
    std::string rel = vpath == "/" ? "." : vpath.substr(1);
    auto fd = base::OpenBeneath(root_.get(), rel, flags, mode);
    if (!fd.ok()) return openError(op, vpath, fd.error());
    return Fd(*fd);
}

Result<Session::Parent> Session::parentOf(std::string_view op, const std::string& vpath,
                                          std::string_view shown) {
    if (shown.empty()) shown = vpath;
    // NOTE: the name goes to the kernel as a C string: a NUL byte would cut it short.
    if (vpath.find('\0') != std::string::npos) return opError(op, shown, EINVAL);
    size_t slash = vpath.rfind('/');
    std::string dir = vpath == "/" ? "." : vpath.substr(1, slash == 0 ? 0 : slash - 1);
    if (dir.empty()) dir = ".";
    auto fd = base::OpenBeneath(root_.get(), dir, O_PATH | O_DIRECTORY);
    if (!fd.ok()) return openError(op, shown, fd.error());
    return Parent{Fd(*fd), vpath == "/" ? "." : vpath.substr(slash + 1)};
}

Result<void> Session::handle(uint8_t type, Body body) {
    if (type == kInit) return send(std::move(Packet(kVersion, std::nullopt).u32(3)));
    uint32_t id = body.u32();
    switch (type) {
        case kOpen:
            return open(id, body);
        case kClose:
            return close(id, body);
        case kRead:
            return read(id, body);
        case kWrite:
            return write(id, body);
        case kLstat:
            return stat(id, body, false);
        case kStat:
            return stat(id, body, true);
        case kFstat: {
            OpenFile* f = file(body.str());
            if (!f) return sendStatus(id, kFailure, "unknown handle");
            struct stat st {};
            if (::fstat(f->fd.get(), &st) != 0)
                return sendError(id, opError("stat", "handle", errno));
            return sendAttrs(id, st);
        }
        case kSetstat:
            return setstat(id, body);
        case kFsetstat: {
            OpenFile* f = file(body.str());
            std::optional<uint32_t> perm = attrPerm(body);
            if (!f || !perm) return sendOk(id);
            if (::fchmod(f->fd.get(), *perm & 0777) != 0)
                return sendError(id, opError("chmod", "handle", errno));
            return sendOk(id);
        }
        case kOpendir:
            return opendir(id, body);
        case kReaddir:
            return readdir(id, body);
        case kRemove:
        case kRmdir:
            return sendDone(id, remove(clean(body.str())));
        case kMkdir:
            return sendDone(id, mkdirAll(clean(body.str())));
        case kRealpath:
            return sendName(id, clean(body.str()));
        case kRename: {
            std::string from = clean(body.str());
            return sendDone(id, rename(from, clean(body.str())));
        }
        case kReadlink:
            return readlink(id, body);
        case kSymlink: {
            std::string target(body.str());
            return sendDone(id, symlink(target, clean(body.str())));
        }
        default:
            return sendStatus(id, kOpUnsupported,
                              base::Sprintf("sftp: unsupported request %d", int{type}));
    }
}

Result<void> Session::open(uint32_t id, Body& b) {
    std::string vpath = clean(b.str());
    if (b.left() < 4) return sendStatus(id, kFailure, "short OPEN");
    uint32_t pflags = b.u32();
    std::optional<uint32_t> perm = attrPerm(b);
    int flags = O_RDONLY;
    if ((pflags & kOpenRead) && (pflags & kOpenWrite))
        flags = O_RDWR;
    else if (pflags & kOpenWrite)
        flags = O_WRONLY;
    if (pflags & kOpenCreate) flags |= O_CREAT;
    if (pflags & kOpenTruncate) flags |= O_TRUNC;
    if (pflags & kOpenAppend) flags |= O_APPEND;
    if (pflags & kOpenExclusive) flags |= O_EXCL;
    if (atHandleCap()) return sendStatus(id, kFailure, kTooManyHandles);
    // Without blocking: a FIFO or a device in the tree must not hold the session.
    auto fd = openAt("open", vpath, flags | O_NOCTTY | O_NONBLOCK, perm ? (*perm & 0777) : 0644);
    if (!fd.ok()) return sendError(id, fd.error());
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0) return sendError(id, opError("open", vpath, errno));
    if (!S_ISREG(st.st_mode))
        return sendStatus(id, kFailure, base::Sprintf("open %s: not a regular file", vpath));
    std::string handle = newHandle('f');
    files_[handle] = OpenFile{std::move(*fd), (pflags & kOpenAppend) != 0};
    return sendHandle(id, handle);
}

Result<void> Session::close(uint32_t id, Body& b) {
    std::string_view handle = b.str();
    if (auto it = files_.find(handle); it != files_.end()) {
        int fd = it->second.fd.release();
        files_.erase(it);
        if (::close(fd) != 0 && errno != EINTR)
            return sendError(id, opError("close", handle, errno));
        return sendOk(id);
    }
    if (auto it = dirs_.find(handle); it != dirs_.end()) {
        dirs_.erase(it);
        return sendOk(id);
    }
    return sendStatus(id, kFailure, "unknown handle");
}

Result<void> Session::read(uint32_t id, Body& b) {
    std::string_view handle = b.str();
    if (b.left() < 12) return sendStatus(id, kFailure, "short READ");
    uint64_t offset = b.u64();
    uint32_t want = std::min(b.u32(), kReadLimit);
    OpenFile* f = file(handle);
    if (!f) return sendStatus(id, kFailure, "unknown handle");
    Packet p(kData, id);
    char* dst = p.reserveStr(want);
    size_t got = 0;
    while (got < want) {
        if (offset + got > static_cast<uint64_t>(INT64_MAX)) {
            if (got == 0) return sendError(id, opError("read", handle, EINVAL));
            break;
        }
        ssize_t n = ::pread(f->fd.get(), dst + got, want - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            if (got == 0) return sendError(id, opError("read", handle, errno));
            break;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    if (got == 0) return sendStatus(id, kEof, "eof");
    p.finishStr(got);
    return send(std::move(p));
}

Result<void> Session::write(uint32_t id, Body& b) {
    std::string_view handle = b.str();
    if (b.left() < 12) return sendStatus(id, kFailure, "short WRITE");
    uint64_t offset = b.u64();
    std::string_view data = b.str();
    OpenFile* f = file(handle);
    if (!f) return sendStatus(id, kFailure, "unknown handle");
    while (!data.empty()) {
        // NOTE: on an append handle the kernel writes at the end whatever the offset says.
        ssize_t n =
            f->append ? ::write(f->fd.get(), data.data(), data.size())
                      : ::pwrite(f->fd.get(), data.data(), data.size(), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return sendError(id, opError("write", handle, errno));
        if (n == 0) return sendError(id, opError("write", handle, EIO));
        data.remove_prefix(static_cast<size_t>(n));
        offset += static_cast<uint64_t>(n);
    }
    return sendOk(id);
}

Result<void> Session::stat(uint32_t id, Body& b, bool follow) {
    std::string vpath = clean(b.str());
    const char* op = follow ? "stat" : "lstat";
    auto fd = openAt(op, vpath, O_PATH | (follow ? 0 : O_NOFOLLOW));
    if (!fd.ok()) return sendError(id, fd.error());
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0) return sendError(id, opError(op, vpath, errno));
    return sendAttrs(id, st);
}

Result<void> Session::setstat(uint32_t id, Body& b) {
    std::string vpath = clean(b.str());
    std::optional<uint32_t> perm = attrPerm(b);
    if (!perm) return sendOk(id);
    // Follows a final link as chmod does, but only beneath the root: the change is made
    // through the descriptor that the confined open found.
    auto fd = openAt("chmod", vpath, O_PATH);
    if (!fd.ok()) return sendError(id, fd.error());
    std::string proc = "/proc/self/fd/" + std::to_string(fd->get());
    if (::chmod(proc.c_str(), *perm & 0777) != 0)
        return sendError(id, opError("chmod", vpath, errno));
    return sendOk(id);
}

Result<void> Session::opendir(uint32_t id, Body& b) {
    std::string vpath = clean(b.str());
    if (atHandleCap()) return sendStatus(id, kFailure, kTooManyHandles);
    auto fd = openAt("open", vpath, O_RDONLY | O_DIRECTORY | O_NONBLOCK);
    if (!fd.ok()) return sendError(id, fd.error());
    int listfd = ::dup(fd->get());
    DIR* d = listfd < 0 ? nullptr : ::fdopendir(listfd);
    if (!d) {
        int err = errno;
        if (listfd >= 0) ::close(listfd);
        return sendError(id, opError("open", vpath, err));
    }
    OpenDir dir{std::move(*fd), {}, 0};
    errno = 0;
    while (struct dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        if (name != "." && name != "..") dir.left.emplace_back(name);
    }
    int err = errno;
    ::closedir(d);
    if (err != 0) return sendError(id, opError("readdirent", vpath, err));
    std::sort(dir.left.begin(), dir.left.end());
    std::string handle = newHandle('d');
    dirs_[handle] = std::move(dir);
    return sendHandle(id, handle);
}

Result<void> Session::readdir(uint32_t id, Body& b) {
    auto it = dirs_.find(b.str());
    if (it == dirs_.end()) return sendStatus(id, kFailure, "unknown handle");
    OpenDir& dir = it->second;
    if (dir.next == dir.left.size()) return sendStatus(id, kEof, "eof");
    size_t n = std::min(kDirBatch, dir.left.size() - dir.next);
    Packet p(kName, id);
    p.u32(static_cast<uint32_t>(n));
    int64_t now = base::Now().Unix();
    for (size_t i = 0; i < n; ++i) {
        const std::string& name = dir.left[dir.next++];
        struct stat st {};
        p.str(name);
        if (::fstatat(dir.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            p.str(name).u32(0);
            continue;
        }
        p.str(longName(name, st, now));
        writeAttrs(p, st);
    }
    return send(std::move(p));
}

Result<void> Session::remove(const std::string& vpath) {
    Parent at = TRY(parentOf("remove", vpath));
    if (::unlinkat(at.dir.get(), at.name.c_str(), 0) == 0) return {};
    int unlinkErr = errno;
    if (::unlinkat(at.dir.get(), at.name.c_str(), AT_REMOVEDIR) == 0) return {};
    int rmdirErr = errno;
    // rmdir of a file says ENOTDIR: then unlink's error is the one that matters.
    return opError("remove", vpath, rmdirErr == ENOTDIR ? unlinkErr : rmdirErr);
}

Result<void> Session::mkdirAll(const std::string& vpath) {
    if (openAt("mkdir", vpath, O_PATH | O_DIRECTORY).ok()) return {};
    // Each missing directory from the top down, each created beneath the root.
    for (size_t end = 1; end <= vpath.size(); ++end) {
        if (end != vpath.size() && vpath[end] != '/') continue;
        std::string prefix = vpath.substr(0, end);
        Parent at = TRY(parentOf("mkdir", prefix));
        if (::mkdirat(at.dir.get(), at.name.c_str(), 0755) == 0) continue;
        int err = errno;
        if (err != EEXIST) return opError("mkdir", prefix, err);
        // Something is there: a directory (or a link to one beneath the root) will do.
        TRY(openAt("mkdir", prefix, O_PATH | O_DIRECTORY));
    }
    return {};
}

Result<void> Session::rename(const std::string& from, const std::string& to) {
    const std::string both = from + " " + to;
    Parent src = TRY(parentOf("rename", from, both));
    Parent dst = TRY(parentOf("rename", to, both));
    if (::renameat(src.dir.get(), src.name.c_str(), dst.dir.get(), dst.name.c_str()) != 0)
        return opError("rename", both, errno);
    return {};
}

Result<void> Session::readlink(uint32_t id, Body& b) {
    std::string vpath = clean(b.str());
    auto at = parentOf("readlink", vpath);
    if (!at.ok()) return sendError(id, at.error());
    std::string target(4096, '\0');
    ssize_t n = ::readlinkat(at->dir.get(), at->name.c_str(), target.data(), target.size());
    if (n < 0) return sendError(id, opError("readlink", vpath, errno));
    if (static_cast<size_t>(n) >= target.size())
        return sendError(id, opError("readlink", vpath, ENAMETOOLONG));
    target.resize(static_cast<size_t>(n));
    return sendName(id, target);
}

Result<void> Session::symlink(std::string_view target, const std::string& link) {
    const std::string t(target);
    const std::string both = t + " " + link;
    Parent at = TRY(parentOf("symlink", link, both));
    if (t.find('\0') != std::string::npos) return opError("symlink", both, EINVAL);
    if (::symlinkat(t.c_str(), at.dir.get(), at.name.c_str()) != 0)
        return opError("symlink", both, errno);
    return {};
}

}  // namespace

base::Result<void> ServeSFTP(base::Reader& in, base::Writer& out, const SFTPAccount& account) {
    Fd root(::open(account.home.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root.valid()) return opError("sftp: home", account.home, errno);
    Session session(out, account, std::move(root));
    PacketReader reader(in);
    std::string packet;
    try {
        for (;;) {
            // 1. The length word; the end of input here or anywhere in a packet is the end.
            char head[4];
            if (!TRY(reader.readFull(head, 4))) return {};
            uint32_t len = Body(std::string_view(head, 4)).u32();
            if (len == 0 || len > kMaxPacket)
                return Error::New(base::Sprintf("sftp: bad packet length %d", len),
                                  base::ErrorCode::Malformed);
            // 2. The packet: its type, then its id (or version) and fields.
            packet.resize(len);
            if (!TRY(reader.readFull(packet.data(), len))) return {};
            uint8_t type = static_cast<uint8_t>(packet[0]);
            if (len < 5) {
                if (type == kInit)
                    return Error::New("sftp: short INIT", base::ErrorCode::Malformed);
                return Error::New(base::Sprintf("sftp: short packet type %d", int{type}),
                                  base::ErrorCode::Malformed);
            }
            // 3. One reply; only a failed write to the channel ends the session.
            TRY(session.handle(type, Body(std::string_view(packet).substr(1))));
        }
    } catch (const std::bad_alloc&) {
        return Error::New("sftp: out of memory", base::ErrorCode::NoMemory);
    }
}

}  // namespace zelko::svc
