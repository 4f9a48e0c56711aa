// Listing and unpacking over the tar reader. Extraction never resolves a path through the file
// system in one go: from a descriptor of the destination it opens one cleaned element at a
// time with O_NOFOLLOW, so neither "..", an absolute name nor a symbolic link already on disk
// can lead out, and every leaf is made with the *at calls on the descriptor of its own folder.

#include "storage/tar/archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <span>
#include <utility>

#include "base/file.h"
#include "storage/tar/name.h"
#include "storage/tar/reader.h"

namespace zelko::tar {

namespace {

using base::Error;
using base::ErrorCode;
using base::Fd;
using base::Result;
using Elements = std::vector<std::string>;

constexpr std::string_view kBadName = "tar: member name is not a path on this system";
constexpr std::string_view kEscapes = "tar: member escapes the destination directory";

// Calls `f` with each element of a slash-separated path, empty ones included.
template <typename F>
void forEachElement(std::string_view path, F&& f) {
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t end = path.find('/', pos);
        if (end == std::string_view::npos) end = path.size();
        f(path.substr(pos, end - pos));
        pos = end + 1;
    }
}

// A member's name read beneath the destination: a leading "/" and ".." at the top go.
Result<Elements> memberElements(std::string_view member) {
    Name name = CheckName(member);
    if (name.backslash) return Error::New(std::string(kBadName), ErrorCode::InvalidArgument);
    if (name.elems.empty()) return Error::New(std::string(kEscapes), ErrorCode::PermissionDenied);
    return std::move(name.elems);
}

std::string joinUnder(std::string_view dest, std::span<const std::string> elems) {
    std::string out(dest);
    for (const std::string& e : elems) {
        if (out.empty() || out.back() != '/') out += '/';
        out += e;
    }
    return out;
}

// A symbolic link's text, read from the link's own folder, stays inside the destination:
// relative, and never climbing above the root.
bool linkStaysInside(const Elements& linkElems, std::string_view text) {
    if (text.empty() || text.front() == '/') return false;
    size_t depth = linkElems.size() - 1;
    bool inside = true;
    forEachElement(text, [&](std::string_view elem) {
        if (elem == "..") {
            if (depth == 0)
                inside = false;
            else
                --depth;
        } else if (!elem.empty() && elem != ".") {
            ++depth;
        }
    });
    return inside;
}

// The reader's texts begin with a capital; the system's errors are lower-case.
Error archiveError(const Error& read, std::string_view path) {
    if (read.Code() == ErrorCode::NoMemory)
        return Error::New("archive: out of memory", ErrorCode::NoMemory);
    std::string msg = read.Message().empty() ? "unknown archive error" : read.Message();
    if (!msg.empty() && msg[0] >= 'A' && msg[0] <= 'Z' &&
        !(msg.size() > 1 && msg[1] >= 'A' && msg[1] <= 'Z'))
        msg[0] = static_cast<char>(msg[0] - 'A' + 'a');
    return Error::New("archive: " + std::string(path) + ": " + msg, ErrorCode::Malformed);
}

// The archive reader over its file; the reader goes before the descriptor it reads.
struct openArchive {
    Fd fd;
    std::optional<Reader> reader;
    std::string path;
};

Result<openArchive> open(std::string_view path) {
    openArchive out;
    out.path = std::string(path);
    out.fd.reset(::open(out.path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!out.fd.valid()) return Error::FromErrno("archive: open " + out.path, errno);
    auto reader = Reader::Open(out.fd.get());
    if (!reader.ok()) return archiveError(reader.error(), path);
    out.reader.emplace(std::move(*reader));
    return out;
}

// The next header; nothing at the end of the archive.
Result<std::optional<Member>> nextEntry(openArchive& ar) {
    auto m = ar.reader->Next();
    if (!m.ok()) return archiveError(m.error(), ar.path);
    return m;
}

// Where a walk below the destination stopped: at an existing symbolic link (the member is
// skipped), or at an error.
enum class walkStop { Link, Failed };
struct walkResult {
    Fd dir;
    std::optional<walkStop> stop;
    std::optional<Error> error;
};

// Opens the folders `elems` one element at a time below `root`, making missing ones (0755)
// when `create`. O_NOFOLLOW on every element: a symbolic link is never passed through.
walkResult walk(int root, std::string_view dest, std::span<const std::string> elems, bool create) {
    walkResult out;
    int cur = root;
    for (size_t i = 0; i < elems.size(); ++i) {
        const char* name = elems[i].c_str();
        if (create && ::mkdirat(cur, name, 0755) != 0 && errno != EEXIST) {
            out.stop = walkStop::Failed;
            out.error =
                Error::FromErrno("archive: mkdir " + joinUnder(dest, elems.first(i + 1)), errno);
            return out;
        }
        const int fd = ::openat(cur, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            const int err = errno;
            struct stat st {};
            if (::fstatat(cur, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
                out.stop = walkStop::Link;
            } else {
                out.stop = walkStop::Failed;
                out.error =
                    Error::FromErrno("archive: open " + joinUnder(dest, elems.first(i + 1)), err);
            }
            return out;
        }
        out.dir.reset(fd);
        cur = fd;
    }
    if (elems.empty()) {
        out.dir.reset(::fcntl(root, F_DUPFD_CLOEXEC, 0));
        if (!out.dir.valid()) {
            out.stop = walkStop::Failed;
            out.error = Error::FromErrno("archive: open " + std::string(dest), errno);
        }
    }
    return out;
}

std::span<const std::string> parents(const Elements& elems) {
    return std::span<const std::string>(elems).first(elems.size() - 1);
}

// Whatever stands at the path goes (an empty folder included); failure is not an error.
void removeAt(int dir, const std::string& name) {
    if (::unlinkat(dir, name.c_str(), 0) != 0 && (errno == EISDIR || errno == EPERM))
        (void)::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
}

bool isSymlinkAt(int dir, const std::string& name) {
    struct stat st {};
    return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

class extractor {
  public:
    extractor(openArchive& ar, int root, std::string_view dest, int64_t maxBytes)
        : ar_(ar), root_(root), dest_(dest), maxBytes_(maxBytes) {}

    ExtractResult run() {
        ExtractResult out;
        for (;;) {
            auto entry = nextEntry(ar_);
            if (!entry.ok()) {
                out.error = entry.error();
                break;
            }
            if (!*entry) break;
            auto r = member(**entry);
            if (!r.ok()) {
                out.error = r.error();
                break;
            }
        }
        out.skippedLinks = skipped_;
        return out;
    }

  private:
    Result<void> member(const Member& m) {
        if (!m.name) return {};
        auto elems = memberElements(*m.name);
        if (!elems.ok()) return {};  // refused names are skipped without a word
        if (m.hardlink) return hardLink(*elems, *m.hardlink);
        switch (m.type) {
            case Type::Regular:
                return regular(*elems, m);
            case Type::Directory: {
                walkResult w = walk(root_, dest_, *elems, true);
                if (w.stop == walkStop::Failed) return *w.error;
                return {};
            }
            case Type::Symlink:
                return symLink(*elems, m.symlink);
            case Type::Other:
                return {};  // devices, FIFOs, sockets: never made
        }
        return {};
    }

    Result<void> regular(const Elements& elems, const Member& m) {
        walkResult parent = walk(root_, dest_, parents(elems), true);
        if (parent.stop == walkStop::Link) return {};
        if (parent.stop) return *parent.error;
        const int dir = parent.dir.get();
        const std::string& leaf = elems.back();
        const std::string shown = joinUnder(dest_, elems);
        // Whatever stands at the path goes first, so the data never reaches another name's
        // file: a link, a FIFO, or a hard link that shares its inode with a file outside.
        struct stat existing {};
        if (::fstatat(dir, leaf.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
            !S_ISDIR(existing.st_mode))
            (void)::unlinkat(dir, leaf.c_str(), 0);
        const mode_t perm = m.perm & 0777;
        Fd fd(::openat(dir, leaf.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, perm));
        if (!fd.valid()) return Error::FromErrno("archive: create " + shown, errno);
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) return Error::FromErrno("archive: stat " + shown, errno);
        if (!S_ISREG(st.st_mode))
            return Error::New("archive: create " + shown + ": not a regular file", ErrorCode::Io);
        if (::ftruncate(fd.get(), 0) != 0)
            return Error::FromErrno("archive: truncate " + shown, errno);
        return copyData(fd.get(), shown, m);
    }

    // The member's data straight from the decompressor into the file, block by block;
    // sparse members keep their holes.
    Result<void> copyData(int fd, const std::string& shown, const Member& m) {
        for (;;) {
            auto block = ar_.reader->NextBlock();
            if (!block.ok()) return archiveError(block.error(), ar_.path);
            if (!*block) break;
            size_t size = (*block)->data.size();
            int64_t offset = (*block)->offset;
            TRY(charge(static_cast<int64_t>(size), offset));
            const char* p = (*block)->data.data();
            while (size > 0) {
                const ssize_t n = ::pwrite(fd, p, size, offset);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    return Error::FromErrno("archive: write " + shown, errno);
                }
                p += n;
                size -= static_cast<size_t>(n);
                offset += n;
            }
        }
        if (m.size) {
            const int64_t size = *m.size;
            TRY(charge(0, size));
            struct stat st {};
            if (::fstat(fd, &st) == 0 && st.st_size < size && ::ftruncate(fd, size) != 0)
                return Error::FromErrno("archive: write " + shown, errno);
        }
        return {};
    }

    // Counts written bytes against the limit; a member may not reach past it either.
    Result<void> charge(int64_t bytes, int64_t end) {
        total_ += bytes;
        if (total_ > maxBytes_ || end < 0 || end > maxBytes_)
            return Error::New("archive: " + ar_.path + ": extraction exceeds the limit of " +
                                  std::to_string(maxBytes_) + " bytes",
                              ErrorCode::OutOfRange);
        return {};
    }

    Result<void> hardLink(const Elements& elems, const std::string& target) {
        auto targetElems = memberElements(target);
        if (!targetElems.ok()) return {};
        walkResult parent = walk(root_, dest_, parents(elems), true);
        if (parent.stop == walkStop::Link) return {};
        if (parent.stop) return *parent.error;
        removeAt(parent.dir.get(), elems.back());
        walkResult from = walk(root_, dest_, parents(*targetElems), false);
        if (from.stop == walkStop::Link) return {};
        if (from.stop) {
            ++skipped_;  // the target's folder is missing: the link cannot be made
            return {};
        }
        // A hard link to a symbolic link would read its text from another folder.
        if (isSymlinkAt(from.dir.get(), targetElems->back())) return {};
        if (::linkat(from.dir.get(), targetElems->back().c_str(), parent.dir.get(),
                     elems.back().c_str(), 0) != 0)
            ++skipped_;
        return {};
    }

    Result<void> symLink(const Elements& elems, const std::optional<std::string>& text) {
        if (!text || !linkStaysInside(elems, *text)) {
            ++skipped_;
            return {};
        }
        walkResult parent = walk(root_, dest_, parents(elems), true);
        if (parent.stop == walkStop::Link) return {};
        if (parent.stop) return *parent.error;
        removeAt(parent.dir.get(), elems.back());
        if (::symlinkat(text->c_str(), parent.dir.get(), elems.back().c_str()) != 0) ++skipped_;
        return {};
    }

    openArchive& ar_;
    const int root_;
    const std::string dest_;
    const int64_t maxBytes_;
    int64_t total_ = 0;
    int64_t skipped_ = 0;
};

}  // namespace

Result<std::string> SafeExtractPath(std::string_view dest, std::string_view member) {
    Elements elems = TRY(memberElements(member));
    return joinUnder(dest, elems);
}

Listing List(std::string_view archivePath) {
    Listing out;
    auto ar = open(archivePath);
    if (!ar.ok()) {
        out.error = ar.error();
        return out;
    }
    for (;;) {
        auto entry = nextEntry(*ar);
        if (!entry.ok()) {
            out.error = entry.error();
            break;
        }
        if (!*entry) break;
        out.names.push_back((*entry)->name.value_or(""));
    }
    return out;
}

ExtractResult Extract(std::string_view archivePath, std::string_view dest, int64_t maxBytes) {
    ExtractResult out;
    auto ar = open(archivePath);
    if (!ar.ok()) {
        out.error = ar.error();
        return out;
    }
    const std::string destPath(dest);
    Fd root(::open(destPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.valid()) {
        out.error = Error::FromErrno("archive: open " + destPath, errno);
        return out;
    }
    return extractor(*ar, root.get(), dest, maxBytes).run();
}

}  // namespace zelko::tar
