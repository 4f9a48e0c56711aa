#include "platform/container/extract.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/fmt.h"
#include "storage/tar/name.h"
#include "storage/tar/reader.h"

namespace zelko::container {

namespace {

using base::Error;
using base::Fd;
using base::Result;

constexpr int kMaxLinks = 40;
// Deeper trees than this are not removed by a whiteout (the removal recurses).
constexpr int kMaxRemoveDepth = 1024;
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// What each entry counts against the layer's limit besides its data: its header block.
constexpr uint64_t kEntryBytes = 512;

// What is left of the layer's limit as its entries are applied.
class expansion {
  public:
    explicit expansion(uint64_t limit) : limit_(limit), left_(limit) {}
    // Counts `n` more bytes; OutOfRange when they pass the limit.
    Result<void> take(uint64_t n) {
        if (n > left_)
            return Error::New(base::Sprintf("layer expands past its limit of %d bytes", limit_),
                              base::ErrorCode::OutOfRange);
        left_ -= n;
        return {};
    }

  private:
    const uint64_t limit_;
    uint64_t left_;
};

// The elements of `path` without empty and "." ones.
std::vector<std::string> elements(std::string_view path) {
    std::vector<std::string> out;
    for (std::string_view e : base::PathElements(path)) out.emplace_back(e);
    return out;
}

std::string joined(std::string_view root, const std::vector<std::string>& elems) {
    std::string out(root);
    for (const std::string& e : elems) out += "/" + e;
    return out;
}

// "a/b/c" from its elements.
std::string relative(const std::vector<std::string>& elems) {
    std::string out;
    for (const std::string& e : elems) out += (out.empty() ? "" : "/") + e;
    return out;
}

// A directory inside the root: its elements as read with links resolved, and a descriptor
// of the deepest of them that exists (the root itself when none does).
struct scopedDir {
    std::vector<std::string> elems;
    std::vector<Fd> open;  // open[i] is elems[i], for as long as they exist
};

int deepest(const scopedDir& d, int root) {
    return d.open.empty() ? root : d.open.back().get();
}

// Resolves `rel` inside the root with its symbolic links read as if the root were "/". Every
// look is an fstatat or readlinkat on a descriptor opened with O_NOFOLLOW, never a path.
Result<scopedDir> scopedPath(int root, std::string_view rel) {
    scopedDir d;
    std::deque<std::string> queue;
    for (std::string& e : elements(rel)) queue.push_back(std::move(e));
    int links = 0;
    while (!queue.empty()) {
        std::string e = std::move(queue.front());
        queue.pop_front();
        if (e == "..") {
            if (!d.elems.empty()) {
                if (d.open.size() == d.elems.size()) d.open.pop_back();
                d.elems.pop_back();
            }
            continue;
        }
        // Beneath a missing directory everything is missing.
        const bool parentExists = d.open.size() == d.elems.size();
        struct stat st {};
        if (!parentExists ||
            ::fstatat(deepest(d, root), e.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            d.elems.push_back(std::move(e));
            continue;
        }
        if (S_ISLNK(st.st_mode)) {
            if (++links > kMaxLinks)
                return Error::New(base::Sprintf("too many levels of symlinks under %s", rel));
            std::string target(static_cast<size_t>(st.st_size) + 1, '\0');
            ssize_t n = ::readlinkat(deepest(d, root), e.c_str(), target.data(), target.size());
            if (n < 0) return Error::FromErrno("readlink " + relative(d.elems) + "/" + e, errno);
            target.resize(static_cast<size_t>(n));
            if (target.starts_with("/")) {
                d.elems.clear();
                d.open.clear();
            }
            std::vector<std::string> parts = elements(target);
            queue.insert(queue.begin(), parts.begin(), parts.end());
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            Fd fd(::openat(deepest(d, root), e.c_str(), kDirFlags));
            d.elems.push_back(std::move(e));
            if (fd.valid()) d.open.push_back(std::move(fd));
            continue;
        }
        // Not a directory: counted as missing, so making it fails beneath it.
        d.elems.push_back(std::move(e));
    }
    return d;
}

// The descriptor of the directory `d`, making the missing elements (0755) one at a time,
// each opened with O_NOFOLLOW so that no link is ever passed through.
Result<Fd> makeDir(int root, scopedDir& d, std::string_view rootPath) {
    Fd cur(::fcntl(deepest(d, root), F_DUPFD_CLOEXEC, 0));
    if (!cur.valid()) return Error::FromErrno("dup", errno);
    for (size_t i = d.open.size(); i < d.elems.size(); ++i) {
        const char* name = d.elems[i].c_str();
        if (::mkdirat(cur.get(), name, 0755) != 0 && errno != EEXIST) {
            const std::vector<std::string> upto(d.elems.begin(), d.elems.begin() + i + 1);
            return Error::FromErrno("mkdir " + joined(rootPath, upto), errno);
        }
        Fd next(::openat(cur.get(), name, kDirFlags));
        if (!next.valid()) {
            const std::vector<std::string> upto(d.elems.begin(), d.elems.begin() + i + 1);
            return Error::FromErrno("mkdir " + joined(rootPath, upto), errno);
        }
        cur = std::move(next);
    }
    return cur;
}

// The descriptor of `d` when all of it exists and is a directory.
Fd existingDir(int root, const scopedDir& d) {
    if (d.open.size() != d.elems.size()) return Fd();
    return Fd(::fcntl(deepest(d, root), F_DUPFD_CLOEXEC, 0));
}

// Removes `name` in `dir` with everything beneath it, never following a link. A missing
// name is no error.
Result<void> removeAllAt(int dir, const std::string& name, int depth = 0) {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return {};
        return Error::FromErrno("remove " + name, errno);
    }
    if (!S_ISDIR(st.st_mode)) {
        if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT)
            return Error::FromErrno("remove " + name, errno);
        return {};
    }
    if (depth >= kMaxRemoveDepth) return Error::New("remove " + name + ": tree too deep");
    Fd fd(::openat(dir, name.c_str(), kDirFlags));
    if (!fd.valid()) return Error::FromErrno("remove " + name, errno);
    DIR* listing = ::fdopendir(fd.get());
    if (listing == nullptr) return Error::FromErrno("remove " + name, errno);
    const int inner = fd.release();
    std::vector<std::string> children;
    while (dirent* de = ::readdir(listing)) {
        std::string child = de->d_name;
        if (child != "." && child != "..") children.push_back(std::move(child));
    }
    Result<void> first;
    for (const std::string& child : children) {
        auto r = removeAllAt(inner, child, depth + 1);
        if (!r.ok() && first.ok()) first = r;
    }
    ::closedir(listing);
    TRY(first);
    if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        return Error::FromErrno("remove " + name, errno);
    return {};
}

// What an earlier entry or layer left at the target goes first (a failure is ignored).
void clearTarget(int dir, const std::string& name) {
    if (::unlinkat(dir, name.c_str(), 0) != 0 && errno == EISDIR)
        (void)::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
}

// The tar reader's failure in the layer's words.
Error layerError(const Error& read) {
    if (read.Code() == base::ErrorCode::NoMemory)
        return Error::New("layer: out of memory", base::ErrorCode::NoMemory);
    return Error::New(
        "layer: " + (read.Message().empty() ? std::string("unreadable archive") : read.Message()),
        base::ErrorCode::Malformed);
}

Result<void> copyData(tar::Reader& reader, int out, const std::string& target, expansion& left) {
    std::string buf(64 << 10, '\0');
    for (;;) {
        auto n = reader.Read(buf);
        if (!n.ok()) return layerError(n.error());
        if (*n == 0) return {};
        TRY(left.take(*n));
        TRY(base::WriteAll(out, std::string_view(buf.data(), *n), target));
    }
}

// Writes one entry into the directory `dir` under `name`.
Result<void> extractEntry(tar::Reader& reader, const tar::Member& entry, int root,
                          std::string_view rootPath, int dir, const std::string& name,
                          const std::string& target, expansion& left) {
    const mode_t perm = entry.perm & 0777;
    if (entry.hardlink) {
        const std::string& link = *entry.hardlink;
        TRY(CheckEntryName(link));
        std::vector<std::string> src = elements(link);
        if (src.empty()) return Error::New(base::Sprintf("link %s %s: is the root", link, target));
        const std::string srcName = src.back();
        src.pop_back();
        scopedDir srcDir = TRY(scopedPath(root, relative(src)));
        Fd srcFd = existingDir(root, srcDir);
        clearTarget(dir, name);
        if (!srcFd.valid() || ::linkat(srcFd.get(), srcName.c_str(), dir, name.c_str(), 0) != 0) {
            const int err = srcFd.valid() ? errno : ENOENT;
            return Error::FromErrno(
                base::Sprintf("link %s %s", joined(rootPath, srcDir.elems) + "/" + srcName, target),
                err);
        }
        return {};
    }
    switch (entry.type) {
        case tar::Type::Regular: {
            clearTarget(dir, name);
            Fd out(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            perm));
            if (!out.valid()) return Error::FromErrno("open " + target, errno);
            if (auto copied = copyData(reader, out.get(), target, left); !copied.ok()) {
                // A file cut short at the limit is not left looking whole.
                if (copied.error().Code() == base::ErrorCode::OutOfRange)
                    (void)::unlinkat(dir, name.c_str(), 0);
                return copied;
            }
            if (::close(out.release()) != 0) return Error::FromErrno("close " + target, errno);
            return {};
        }
        case tar::Type::Symlink: {
            const std::string to = entry.symlink.value_or("");
            clearTarget(dir, name);
            if (::symlinkat(to.c_str(), dir, name.c_str()) != 0)
                return Error::FromErrno(base::Sprintf("symlink %s %s", to, target), errno);
            return {};
        }
        case tar::Type::Directory: {
            struct stat st {};
            if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
                (void)::unlinkat(dir, name.c_str(), 0);
            if (::mkdirat(dir, name.c_str(), perm) != 0) {
                const int err = errno;
                if (err == EEXIST && ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISDIR(st.st_mode))
                    return {};
                return Error::FromErrno("mkdir " + target, err);
            }
            return {};
        }
        case tar::Type::Other:
            // Devices, FIFOs and sockets have no place in an image's tree.
            return {};
    }
    return {};
}

}  // namespace

Result<void> CheckEntryName(std::string_view name) {
    const tar::Name checked = tar::CheckName(name);
    if (checked.absolute)
        return Error::New(base::Sprintf("layer entry is an absolute path: %s", name),
                          base::ErrorCode::InvalidArgument);
    if (checked.climbs)
        return Error::New(base::Sprintf("layer entry escapes root: %s", name),
                          base::ErrorCode::InvalidArgument);
    return {};
}

Result<void> ExtractLayer(int fd, std::string_view rootPath, uint64_t limit) {
    Fd root(::open(std::string(rootPath).c_str(), kDirFlags));
    if (!root.valid()) return Error::FromErrno("open " + std::string(rootPath), errno);
    auto opened = tar::Reader::Open(fd);
    if (!opened.ok()) return layerError(opened.error());
    tar::Reader& reader = *opened;
    expansion left(limit);

    for (;;) {
        auto next = reader.Next();
        if (!next.ok()) return layerError(next.error());
        if (!*next) return {};
        const tar::Member& entry = **next;
        if (!entry.name) return Error::New("layer: entry without a name");
        const std::string stored = *entry.name;
        if (auto counted = left.take(kEntryBytes); !counted.ok())
            return Error::Wrap(stored, counted.error());
        TRY(CheckEntryName(stored));
        std::vector<std::string> elems = elements(stored);
        if (elems.empty()) continue;  // the root itself
        const std::string last = elems.back();
        elems.pop_back();
        scopedDir dir = TRY(scopedPath(root.get(), relative(elems)));

        if (last.starts_with(".wh.")) {
            const std::string victim = last.substr(4);
            // "." or ".." would name the directory itself or the one above it.
            if (victim == "." || victim == "..")
                return Error::New(base::Sprintf("layer entry escapes root: %s", stored),
                                  base::ErrorCode::InvalidArgument);
            Fd in = existingDir(root.get(), dir);
            if (!in.valid() || victim.empty()) continue;
            if (last == ".wh..wh..opq") {
                // Everything the directory holds now goes; one that cannot be listed stays.
                Fd listFd(::openat(in.get(), ".", kDirFlags));
                DIR* listing = listFd.valid() ? ::fdopendir(listFd.get()) : nullptr;
                if (listing == nullptr) continue;
                listFd.release();
                std::vector<std::string> children;
                while (dirent* de = ::readdir(listing)) {
                    std::string child = de->d_name;
                    if (child != "." && child != "..") children.push_back(std::move(child));
                }
                ::closedir(listing);
                for (const std::string& child : children) {
                    if (auto rm = removeAllAt(in.get(), child); !rm.ok())
                        return Error::Wrap(stored, rm.error());
                }
                continue;
            }
            if (auto rm = removeAllAt(in.get(), victim); !rm.ok())
                return Error::Wrap(stored, rm.error());
            continue;
        }

        const std::string target = joined(rootPath, dir.elems) + "/" + last;
        auto parent = makeDir(root.get(), dir, rootPath);
        if (!parent.ok()) return Error::Wrap(stored, parent.error());
        if (auto w = extractEntry(reader, entry, root.get(), rootPath, parent->get(), last, target,
                                  left);
            !w.ok())
            return Error::Wrap(stored, w.error());
    }
}

}  // namespace zelko::container
