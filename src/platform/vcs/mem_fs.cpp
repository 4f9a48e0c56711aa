/*
 * Keeps a file tree in two containers keyed by path text: a map from path to bytes and a set of
 * directories. Lookups compare the text exactly, so "a" and "./a" are different entries. Writing a
 * file needs no parent directory to be present.
 */
#include "platform/vcs/mem_fs.h"

#include "base/fmt.h"

namespace zelko::vcs {

namespace {

// "/w/a" gives "/w", "/w" gives "/" and "a" gives the empty text; the last two end the climb in
// MkdirAll.
std::string parentOf(std::string_view path) {
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return "";
    return std::string(path.substr(0, slash == 0 ? 1 : slash));
}

}  // namespace

bool MemFS::Exists(std::string_view path) {
    std::string p(path);
    return files_.count(p) > 0 || dirs_.count(p) > 0;
}

base::Result<void> MemFS::MkdirAll(std::string_view path) {
    std::string p(path);
    // Climbs one parent at a time; the root and "." are not entered in dirs_.
    while (!p.empty() && p != "/" && p != ".") {
        if (files_.count(p) > 0) return base::Errorf("mkdir %s: not a directory", p);
        dirs_.insert(p);
        p = parentOf(p);
    }
    return {};
}

base::Result<std::string> MemFS::ReadFile(std::string_view path) {
    auto it = files_.find(std::string(path));
    if (it == files_.end())
        return base::Error::New(base::Sprintf("open %s: no such file or directory", path),
                                base::ErrorCode::NotFound);
    return it->second;
}

base::Result<void> MemFS::WriteFile(std::string_view path, std::string_view bytes) {
    std::string p(path);
    if (dirs_.count(p) > 0) return base::Errorf("open %s: is a directory", p);
    files_[p] = std::string(bytes);
    return {};
}

base::Result<void> MemFS::ReplaceFile(std::string_view path, std::string_view bytes) {
    // One assignment: a reader never sees a part of the new bytes.
    return WriteFile(path, bytes);
}

}  // namespace zelko::vcs
