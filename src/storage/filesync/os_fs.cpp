/*
 * Implements the FS interface on a directory of the local disk and builds its manifest, a list of
 * regular files with size and hash. Manifest opens the top and lets walk descend from that
 * descriptor, reading files whole through readAll. osFS holds only the path of its root and opens
 * it anew for each call; its reads and writes first clean the path and then open it beneath the
 * root.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/file.h"
#include "base/fmt.h"
#include "storage/filesync/sync.h"

namespace zelko::filesync {

namespace {

constexpr size_t kChunk = 64u << 10;

// Leaves `fd` open for the caller to close; `path` serves only the error messages.
base::Result<std::string> readAll(int fd, std::string_view path) {
    std::string out;
    char buf[kChunk];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return base::Error::FromErrno(base::Sprintf("filesync: read %s", path), errno);
        if (n == 0) return out;
        // Counts the bytes actually read, so a file that grows meanwhile is caught too, and checks
        // before appending so that `out` never passes the limit.
        if (out.size() + static_cast<size_t>(n) > static_cast<size_t>(kMaxFileSize)) {
            return base::Errorf("filesync: %s is larger than %d bytes", path, kMaxFileSize)
                .WithCode(base::ErrorCode::OutOfRange);
        }
        out.append(buf, static_cast<size_t>(n));
    }
}

// Walks `rel` (below the top `dirfd` names) in lexical order, appending regular files.
base::Result<void> walk(int dirfd, const std::string& top, const std::string& rel,
                        std::vector<FileInfo>& out) {
    // fdopendir takes over the descriptor it is given and closedir closes it, so the top is
    // duplicated to keep the caller's `dirfd` open.
    int fd = rel.empty()
                 ? ::dup(dirfd)
                 : ::openat(dirfd, rel.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return base::Error::FromErrno(base::Sprintf("filesync: open %s/%s", top, rel), errno);
    }
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        // Saved because close may overwrite errno. When fdopendir fails, the descriptor is still
        // ours to close.
        int err = errno;
        ::close(fd);
        return base::Error::FromErrno(base::Sprintf("filesync: open %s/%s", top, rel), err);
    }
    // The names are collected and the directory closed before descending, so a deep tree does not
    // hold one open directory per level.
    std::vector<std::string> names;
    while (dirent* d = ::readdir(dir)) {
        std::string name = d->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
    }
    ::closedir(dir);
    // Sorts within one directory, not by whole path: a directory "a" holding "b" is listed as a/b
    // before a file a.txt, though "a.txt" sorts before "a/b" as a string.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        std::string path = rel.empty() ? name : rel + "/" + name;
        struct stat st;
        // Links are examined and not followed. They are neither directory nor regular file, so
        // they are left out without an error, as are sockets and pipes. Empty directories leave no
        // trace either.
        if (::fstatat(dirfd, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            return base::Error::FromErrno(base::Sprintf("filesync: stat %s/%s", top, path), errno);
        }
        if (S_ISDIR(st.st_mode)) {
            TRY(walk(dirfd, top, path, out));
        } else if (S_ISREG(st.st_mode)) {
            int f = ::openat(dirfd, path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            if (f < 0) {
                return base::Error::FromErrno(base::Sprintf("filesync: open %s/%s", top, path),
                                              errno);
            }
            auto data = readAll(f, path);
            ::close(f);
            if (!data.ok()) return data.error();
            // The size is that of the bytes read, not of the stat result, so it fits the hash even
            // if the file changed in between.
            out.push_back({path, static_cast<int64_t>(data->size()), Hash(*data)});
        }
    }
    return {};
}

// "/" in front, cleaned lexically, so no ".." step climbs above the top; "" for the top.
base::Result<std::string> cleanRelative(std::string_view path) {
    std::string joined = TRY(base::ResolveBeneath("/", path));
    // Drops the leading slash, which turns "/" into the empty string that stands for the top.
    return joined.substr(1);
}

class osFS final : public FS {
  public:
    explicit osFS(std::string root) : root_(std::move(root)) {}

    base::Result<std::vector<FileInfo>> List() override { return Manifest(root_); }

    base::Result<std::string> ReadFile(std::string_view path) override {
        std::string rel = TRY(cleanRelative(path));
        base::Fd fd(TRY(base::OpenBeneath(root_, rel, O_RDONLY | O_NOFOLLOW)));
        return readAll(fd.get(), rel);
    }

    base::Result<void> WriteFile(std::string_view path, std::string_view data) override {
        std::string rel = TRY(cleanRelative(path));
        if (rel.empty()) {
            return base::Errorf("filesync: %q names the top directory", path)
                .WithCode(base::ErrorCode::InvalidArgument);
        }
        // The parent directories and the file are all opened from this one descriptor, so they
        // land in the same tree even if root_ is renamed meanwhile.
        base::Fd top(TRY(base::OpenBeneath(root_, ".", O_RDONLY | O_DIRECTORY)));
        // Parents are made one step at a time beneath the top, so a link cannot redirect them.
        for (size_t slash = rel.find('/'); slash != std::string::npos;
             slash = rel.find('/', slash + 1)) {
            // For a/b/c.txt this is "a" and then "a/b"; the file name itself is not among the
            // steps.
            std::string dir = rel.substr(0, slash);
            auto opened = base::OpenBeneath(top.get(), dir, O_RDONLY | O_DIRECTORY);
            if (opened.ok()) {
                ::close(*opened);
                continue;
            }
            // Only a missing directory is created. Another failure, such as a file in its place,
            // is returned.
            if (!base::IsNotFound(opened.error())) return opened.error();
            // Splits "a/b" into parent "a" and leaf "b", so that mkdirat gets a single name; "a"
            // alone has "." as its parent.
            size_t cut = dir.rfind('/');
            std::string parent = cut == std::string::npos ? "." : dir.substr(0, cut);
            std::string leaf = cut == std::string::npos ? dir : dir.substr(cut + 1);
            base::Fd pfd(TRY(base::OpenBeneath(top.get(), parent, O_RDONLY | O_DIRECTORY)));
            // EEXIST is accepted because someone else may have made the directory since the check;
            // if it is something else, a later open fails.
            if (::mkdirat(pfd.get(), leaf.c_str(), 0755) != 0 && errno != EEXIST) {
                return base::Error::FromErrno(base::Sprintf("filesync: mkdir %s", dir), errno);
            }
        }
        // Opening already empties an existing file, so empty data gives an empty file, and a write
        // that fails later leaves only the part written so far.
        base::Fd fd(TRY(
            base::OpenBeneath(top.get(), rel, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644)));
        while (!data.empty()) {
            ssize_t n = ::write(fd.get(), data.data(), data.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0)
                return base::Error::FromErrno(base::Sprintf("filesync: write %s", rel), errno);
            // write may accept fewer bytes than asked, so the loop goes on with the rest.
            data.remove_prefix(static_cast<size_t>(n));
        }
        return {};
    }

  private:
    std::string root_;
};

}  // namespace

// An error anywhere in the tree fails the whole call; no partial list is returned.
base::Result<std::vector<FileInfo>> Manifest(const std::string& dir) {
    base::Fd top(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!top.valid()) return base::Error::FromErrno(base::Sprintf("filesync: open %s", dir), errno);
    std::vector<FileInfo> out;
    TRY(walk(top.get(), dir, "", out));
    return out;
}

// Does not touch the disk: a root that does not exist shows up only in the first call that opens
// it.
std::unique_ptr<FS> OSDir(std::string root) {
    return std::make_unique<osFS>(std::move(root));
}

}  // namespace zelko::filesync
