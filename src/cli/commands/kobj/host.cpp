// The Linux host underneath: its kernel ring buffer (dmesg) and its files (linux ls, cat):
// /proc and /sys for every account, the rest for root and the owner.
//
// A command that fails (a usage line, an unknown verb, a host error) sets status 1. The host
// readers never block: directories and regular files only, opened non-blocking, and every
// read is bounded.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/file.h"
#include "base/fmt.h"
#include "base/io.h"
#include "base/strconv.h"
#include "base/strings.h"
#include "cli/commands/command.h"
#include "cli/commands/kobj/internal.h"

namespace zelko::commands::kobj {

namespace {

// syslog(2): read the whole ring buffer without clearing it.
constexpr int kSyslogReadAll = 3;
constexpr int kRingBufferSize = 256 * 1024;
// The most a host file read may take, and the most entries a host listing holds.
constexpr size_t kHostReadLimit = size_t{4} << 20;
constexpr size_t kHostListLimit = 100000;

void fail(CommandContext& ctx, std::string_view line) {
    ctx.println(line);
    ctx.setExit(1);
}

// The system's lower-case text of an errno value ("operation not permitted").
std::string errnoText(int err) {
    constexpr std::string_view kContext = "errno";
    return base::Error::FromErrno(kContext, err).Message().substr(kContext.size() + 2);
}

// The host path `fd` was opened at, as the kernel resolved it (every link followed); "" when
// the kernel does not say.
std::string openedPath(int fd) {
    char buf[4096];
    const ssize_t n = ::readlink(base::Sprintf("/proc/self/fd/%d", fd).c_str(), buf, sizeof buf);
    return n > 0 && static_cast<size_t>(n) < sizeof buf ? std::string(buf, static_cast<size_t>(n))
                                                        : std::string();
}

bool within(std::string_view path, std::string_view dir) {
    return path == dir ||
           (path.starts_with(dir) && path.size() > dir.size() && path[dir.size()] == '/');
}

// Whether the session may read what `fd` opened at `path`: the kernel's own views (/proc and
// /sys) are open to every account, the rest of the host to root and the owner only, and no
// process's environment to anyone (PID 1's holds the boot secrets). Checked on the opened
// file, so a link cannot change what was checked.
base::Result<void> mayRead(CommandContext& ctx, int fd, const std::string& path) {
    const std::string real = openedPath(fd);
    if (within(real, "/proc") && real.ends_with("/environ"))
        return base::Error::New(path + ": a process's environment is not shown",
                                base::ErrorCode::PermissionDenied);
    if (within(real, "/proc") || within(real, "/sys") || ctx.isRootOrOwner()) return {};
    return base::Error::New(std::string(svc::kNotRootOrOwner), base::ErrorCode::PermissionDenied);
}

// The whole regular file at `path` on the host, never blocking and never more than the limit.
base::Result<std::string> readHostFile(CommandContext& ctx, const std::string& path) {
    base::Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) return base::Error::FromErrno("open " + path, errno);
    TRY(mayRead(ctx, fd.get(), path));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return base::Error::FromErrno("stat " + path, errno);
    if (S_ISDIR(st.st_mode)) return base::Error::FromErrno("read " + path, EISDIR);
    if (!S_ISREG(st.st_mode))
        return base::Error::New("read " + path + ": not a regular file",
                                base::ErrorCode::Unsupported);
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return base::Error::FromErrno("read " + path, errno);
        }
        if (n == 0) return out;
        if (out.size() + static_cast<size_t>(n) > kHostReadLimit)
            return base::Error::New(
                base::Sprintf("read %s: larger than %d bytes", path, kHostReadLimit),
                base::ErrorCode::OutOfRange);
        out.append(buf, static_cast<size_t>(n));
    }
}

struct hostEntry {
    std::string name;
    bool isDir = false;
    int64_t size = 0;
};

// The entries of the host directory `path`, sorted by name in byte order; `cut` tells
// whether the listing stopped at the limit.
base::Result<std::vector<hostEntry>> listHostDir(CommandContext& ctx, const std::string& path,
                                                 bool& cut) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return base::Error::FromErrno("open " + path, errno);
    if (auto allowed = mayRead(ctx, fd, path); !allowed.ok()) {
        ::close(fd);
        return allowed.error();
    }
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int err = errno;
        ::close(fd);
        return base::Error::FromErrno("open " + path, err);
    }
    struct closer {
        DIR* d;
        ~closer() { ::closedir(d); }
    } guard{dir};
    std::vector<hostEntry> entries;
    cut = false;
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(dir);
        if (!e) {
            if (errno != 0) return base::Error::FromErrno("readdirent " + path, errno);
            break;
        }
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        if (entries.size() == kHostListLimit) {
            cut = true;
            break;
        }
        hostEntry entry{std::string(name), e->d_type == DT_DIR, 0};
        struct stat st {};
        if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            entry.isDir = S_ISDIR(st.st_mode);
            entry.size = st.st_size;
        }
        entries.push_back(std::move(entry));
    }
    std::sort(entries.begin(), entries.end(),
              [](const hostEntry& a, const hostEntry& b) { return a.name < b.name; });
    return entries;
}

void linuxLS(CommandContext& ctx, const Args& args) {
    const std::string path = args.empty() ? "/" : args[0];
    bool cut = false;
    auto entries = listHostDir(ctx, path, cut);
    if (!entries.ok()) return fail(ctx, "linux ls: " + entries.error().Message());
    for (const hostEntry& e : entries.value())
        ctx.printf("%s %10d  %s\n", e.isDir ? "d" : "-", e.size, e.name);
    if (cut) ctx.printf("linux ls: listing cut at %d entries\n", kHostListLimit);
}

void linuxCat(CommandContext& ctx, const Args& args) {
    if (args.empty()) return fail(ctx, "usage: linux cat <file>");
    auto text = readHostFile(ctx, args[0]);
    if (!text.ok()) return fail(ctx, "linux cat: " + text.error().Message());
    ctx.print(text.value());
}

// The host's ring buffer, as dmesg and "linux dmesg" print it.
void hostDmesg(CommandContext& ctx, const Args& args) {
    std::string buf(kRingBufferSize, '\0');
    const long n = ::syscall(SYS_syslog, kSyslogReadAll, buf.data(), kRingBufferSize);
    if (n < 0) {
        const int err = errno;
        ctx.printf("dmesg: syscall(%d, %d, buf, %d) -> n=%d errno=%d (%s)\n", SYS_syslog,
                   kSyslogReadAll, kRingBufferSize, n, err, errnoText(err));
        return ctx.setExit(1);
    }
    buf.resize(static_cast<size_t>(std::min<long>(n, kRingBufferSize)));
    ctx.print(internal::dmesgLines(buf, args));
}

}  // namespace

void internal::cmdDmesg(CommandContext& ctx) {
    hostDmesg(ctx, ctx.args());
}

void internal::cmdLinux(CommandContext& ctx) {
    const Args& args = ctx.args();
    if (args.empty()) return fail(ctx, "usage: linux <ls|cat|dmesg> [args]");
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (args[0] == "ls") return linuxLS(ctx, rest);
    if (args[0] == "cat") return linuxCat(ctx, rest);
    if (args[0] == "dmesg") return hostDmesg(ctx, rest);
    fail(ctx, "linux: unknown subcommand " + args[0] + " \u2014 want ls|cat|dmesg");
}

// The lines of the ring buffer that dmesg prints for `args`.
std::string internal::dmesgLines(std::string_view buffer, const Args& args) {
    while (!buffer.empty() && buffer.back() == '\n') buffer.remove_suffix(1);
    std::vector<std::string_view> lines;
    for (size_t start = 0;;) {
        const size_t end = buffer.find('\n', start);
        lines.push_back(buffer.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    size_t first = 0;
    std::string filter;
    if (args.size() == 1) {
        auto count = base::strconv::ParseInt(args[0], 10, 64);
        if (count.ok() && count.value() > 0) {
            const auto n = static_cast<uint64_t>(count.value());
            first = n >= lines.size() ? 0 : lines.size() - n;
        } else {
            filter = base::strings::ToLowerASCII(args[0]);
        }
    } else if (!args.empty()) {
        filter = base::strings::ToLowerASCII(args[0]);
    }
    std::string out;
    for (size_t i = first; i < lines.size(); ++i) {
        if (!filter.empty() &&
            base::strings::ToLowerASCII(lines[i]).find(filter) == std::string::npos)
            continue;
        out.append(lines[i]).append("\n");
    }
    return out;
}

}  // namespace zelko::commands::kobj
