/*
 * Decides whether a file request stays inside a set of granted folders. `FoldersAllow` has
 * `FsRequestPaths` decode the request into its paths, then asks `FolderCovers` about each path
 * against each folder. Whatever cannot be judged, be it an unknown operation, an argument that
 * does not decode or a path that is not absolute, is refused. The decision works on path text
 * alone.
 */
#include "core/svc/folder_grant.h"

#include <algorithm>

#include "base/file.h"
#include "core/svc/fshost/ops.h"

namespace zelko::svc {

namespace fsops = ops::fshost;

namespace {

// An argument decoded as the file host decodes it, into the same records, so that the
// paths judged here are the ones the host acts on.
template <typename T>
std::optional<T> decode(const base::json::RawJSON& data) {
    T arg{};
    if (!base::json::Unmarshal(data.str(), arg).ok()) return std::nullopt;
    return arg;
}

// Operations are grouped by the shape of their argument. Each success yields one or two paths, so
// the `all_of` in `FoldersAllow` never passes on an empty list.
std::optional<std::vector<std::string>> namedPaths(uint32_t op, const base::json::RawJSON& data) {
    switch (op) {
        case fsops::kWriteFile:
        case fsops::kWriteBinary:
            if (auto a = decode<writeArg>(data)) return std::vector<std::string>{a->path};
            return std::nullopt;
        case fsops::kMove:
        case fsops::kCopy:
            if (auto a = decode<pairArg>(data)) return std::vector<std::string>{a->src, a->dst};
            return std::nullopt;
        case fsops::kFind:
            if (auto a = decode<findArg>(data)) return std::vector<std::string>{a->path};
            return std::nullopt;
        case fsops::kChmod:
            if (auto a = decode<chmodArg>(data)) return std::vector<std::string>{a->path};
            return std::nullopt;
        case fsops::kReadDir:
        case fsops::kReadFile:
        case fsops::kMkdir:
        case fsops::kRemove:
        case fsops::kStat:
        case fsops::kDiskUsage:
        case fsops::kTouch:
        case fsops::kReadlink:
        case fsops::kReadBinary:
            if (auto p = decode<std::string>(data)) return std::vector<std::string>{*p};
            return std::nullopt;
        // A new operation is refused until it gets a case here.
        default:
            return std::nullopt;
    }
}

// `clean` (lexically clean, absolute) is `dir` or below it.
bool within(std::string_view clean, std::string_view dir) {
    // The root needs its own case: in "/a" the character after "/" is "a", not a slash.
    if (dir == "/") return true;
    // The slash test keeps "/home/ab" out of "/home/a". `substr` shortens itself on a shorter
    // `clean`, so the comparison fails before the index is read.
    return clean.substr(0, dir.size()) == dir &&
           (clean.size() == dir.size() || clean[dir.size()] == '/');
}

// The non-empty elements of `path` between its slashes, "." and ".." kept as names.
std::vector<std::string_view> literalElements(std::string_view path) {
    // The views point into `path`, which must outlive them. "/a//b/../c" gives a, b, .., c.
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        if (j > i) out.push_back(path.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

}  // namespace

std::optional<std::vector<std::string>> FsRequestPaths(uint32_t op,
                                                       const base::json::RawJSON& data) {
    auto paths = namedPaths(op, data);
    if (!paths) return std::nullopt;
    for (const std::string& p : *paths) {
        // A JSON string can hold a NUL, at which C path calls would stop, so the path used would
        // be shorter than the one judged.
        if (p.empty() || p[0] != '/' || p.find('\0') != std::string::npos) return std::nullopt;
    }
    return paths;
}

// `dir` is compared as given, so it must be clean and absolute, without a trailing slash. The
// cleaned path must lie in it, and the path as written must also begin with its elements. For
// "/a/b", "/a/b/../c" fails the first test; "/a/x/../b/f" passes it but fails the second, as x may
// be a symbolic link and ".." then leads elsewhere.
bool FolderCovers(std::string_view dir, std::string_view path) {
    if (path.empty() || path[0] != '/') return false;
    if (!within(base::CleanPath(path), dir)) return false;
    const std::vector<std::string_view> want = literalElements(dir);
    const std::vector<std::string_view> got = literalElements(path);
    // The size test comes first because this form of `std::equal` does not check the end of `got`.
    return got.size() >= want.size() && std::equal(want.begin(), want.end(), got.begin());
}

bool FoldersAllow(const std::vector<FolderGrant>& folders, uint32_t op,
                  const base::json::RawJSON& data) {
    const auto paths = FsRequestPaths(op, data);
    if (!paths) return false;
    const bool read =
        std::find(fsops::kReads.begin(), fsops::kReads.end(), op) != fsops::kReads.end();
    // Every path needs a covering folder, but not the same one: a move may go from one granted
    // folder to another. Unless the operation is a read, each of those folders must have `rw`. No
    // folders means no access.
    return std::all_of(paths->begin(), paths->end(), [&](const std::string& path) {
        return std::any_of(folders.begin(), folders.end(), [&](const FolderGrant& f) {
            return (read || f.rw) && FolderCovers(f.dir, path);
        });
    });
}

}  // namespace zelko::svc
