/*
 * Turns an item name into a path under a by-name directory and returns the file's trimmed text,
 * with "" standing for every failure.
 */
#include "core/fwcfg/fwcfg.h"

#include "base/error.h"
#include "base/file.h"
#include "base/strconv.h"

namespace zelko::fwcfg {

namespace {

// Item names are plain relative paths such as "opt/zelko.tz".
bool plainName(std::string_view name) {
    if (name.empty() || name.front() == '/') return false;
    size_t start = 0;
    // The bound is <= so that a trailing slash is seen: in "opt/a/" start reaches 6, the size, and
    // the empty last part is refused.
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        std::string_view part = name.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    // The system call would end the path at a NUL and so open another one.
    return name.find('\0') == std::string_view::npos;
}

}  // namespace

std::string Read(std::string_view name) {
    return ReadFrom(kByNameRoot, name);
}

std::string ReadFrom(std::string_view root, std::string_view name) {
    if (!plainName(name)) return "";
    std::string path(root);
    path += '/';
    path += name;
    path += "/raw";
    base::Result<std::string> content = base::ReadFile(path, kMaxItemSize);
    if (!content.ok()) return "";
    return std::string(base::strconv::TrimSpace(*content));
}

}  // namespace zelko::fwcfg
