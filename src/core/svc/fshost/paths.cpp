#include "core/svc/fshost/paths.h"

namespace zelko::svc {

namespace {

std::string_view trimTrailingSlashes(std::string_view p) {
    while (!p.empty() && p.back() == '/') p.remove_suffix(1);
    return p;
}

}  // namespace

std::string cleanPath(std::string_view path) {
    std::string p(trimTrailingSlashes(path));
    if (p.empty()) return "/";
    if (p.front() != '/') p.insert(p.begin(), '/');
    // Folding in one pass gives what replacing "//" until none is left gives.
    std::string out;
    out.reserve(p.size());
    for (char c : p) {
        if (c == '/' && !out.empty() && out.back() == '/') continue;
        out += c;
    }
    return out;
}

std::string pathBase(std::string_view path) {
    if (path == "/") return "/";
    std::string_view p = trimTrailingSlashes(path);
    size_t slash = p.rfind('/');
    return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

std::string pathDir(std::string_view path) {
    if (path == "/") return "/";
    std::string_view p = trimTrailingSlashes(path);
    size_t slash = p.rfind('/');
    if (slash == std::string_view::npos || slash == 0) return "/";
    return std::string(p.substr(0, slash));
}

}  // namespace zelko::svc
