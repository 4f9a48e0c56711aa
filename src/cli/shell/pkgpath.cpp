// The program folders of packages installed on the data disk, put on PATH (with the
// toolchain's caches when the toolchain is among them) as a session starts.

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/file.h"
#include "cli/shell/shell.h"
#include "core/svc/pkgmgr/client.h"

namespace zelko::shell {

namespace internal {

// The install root of a session: the parent of a state directory on the data disk.
std::string installRootFor(std::string_view stateDir) {
    constexpr std::string_view kDataRoot = "/zelko-data";
    if (stateDir != kDataRoot && !stateDir.starts_with(std::string(kDataRoot) + "/")) return {};
    const size_t slash = stateDir.rfind('/');
    return slash == 0 ? std::string("/") : std::string(stateDir.substr(0, slash));
}

// "<root>/<name>/bin" of every folder entry of `root` that has one, in name order. Entries
// that are not folders (a link counts as none), start with "." or are the package manager's
// own "pkg" are not packages.
std::vector<std::string> installedBinDirs(std::string_view root) {
    std::vector<std::string> names;
    const std::string rootPath(root);
    if (DIR* dir = ::opendir(rootPath.c_str())) {
        while (const dirent* e = ::readdir(dir)) {
            const std::string_view name(e->d_name);
            if (name.empty() || name.front() == '.' || name == "pkg") continue;
            struct stat st {};
            const std::string path = rootPath + "/" + std::string(name);
            if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
            names.emplace_back(name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> out;
    for (const std::string& name : names) {
        std::string bin = rootPath + "/" + name + "/bin";
        struct stat st {};
        if (::stat(bin.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) out.push_back(std::move(bin));
    }
    return out;
}

bool pathContains(std::string_view path, std::string_view dir) {
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t end = path.find(':', pos);
        if (end == std::string_view::npos) end = path.size();
        if (path.substr(pos, end - pos) == dir) return true;
        pos = end + 1;
    }
    return false;
}

// `path` with each of `dirs` appended that it does not hold yet. No empty element is made:
// one would put the working directory on PATH.
std::string appendPaths(std::string_view path, const std::vector<std::string>& dirs) {
    std::string out(path);
    for (const std::string& dir : dirs) {
        if (pathContains(out, dir)) continue;
        if (!out.empty()) out += ':';
        out += dir;
    }
    return out;
}

std::string withPackagePaths(std::string_view path, std::string_view root) {
    return appendPaths(path, installedBinDirs(root));
}

bool hasBuildToolchain(const std::vector<std::string>& binDirs) {
    for (const std::string& dir : binDirs) {
        struct stat st {};
        const std::string driver = dir + "/" + std::string(svc::kToolchainPackage);
        if (::stat(driver.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return true;
    }
    return false;
}

// The toolchain's caches: the compiler cache and the compiler's module cache, each in a
// folder of its own under the install root.
struct buildCache {
    std::string_view variable;
    std::string_view folder;
};
inline constexpr buildCache kBuildCaches[] = {
    {"CCACHE_DIR", "ccache"},
    {"CLANG_MODULE_CACHE_PATH", "clang-module-cache"},
};

// The cache variables to set when the toolchain is among `binDirs`: each one `isSet` does not
// know, pointed at its folder under `root` once that folder is made (0755).
std::vector<std::pair<std::string, std::string>> buildCachesAtDisk(
    const std::string& root, const std::vector<std::string>& binDirs,
    const std::function<bool(const std::string&)>& isSet) {
    std::vector<std::pair<std::string, std::string>> out;
    if (!hasBuildToolchain(binDirs)) return out;
    for (const buildCache& cache : kBuildCaches) {
        std::string name(cache.variable);
        if (isSet(name)) continue;  // set, even when empty
        std::string folder = root + "/" + std::string(cache.folder);
        if (base::MkdirAll(folder, 0755).ok()) out.emplace_back(std::move(name), std::move(folder));
    }
    return out;
}

}  // namespace internal

void Shell::addInstalledPackagesToPath() {
    const std::string root = internal::installRootFor(stateDir_);
    if (root.empty()) return;
    const std::vector<std::string> dirs = internal::installedBinDirs(root);
    if (dirs.empty()) return;
    setVar("PATH", internal::appendPaths(getVar("PATH"), dirs));
    auto isSet = [this](const std::string& name) { return env_.count(name) > 0; };
    for (auto& [name, folder] : internal::buildCachesAtDisk(root, dirs, isSet))
        setVar(name, std::move(folder));
}

}  // namespace zelko::shell
