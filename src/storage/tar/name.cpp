/*
 * Splits a member name at slashes and resolves "." and ".." on the text alone, so the elements
 * kept cannot reach above the destination.
 */
#include "storage/tar/name.h"

namespace zelko::tar {

Name CheckName(std::string_view member) {
    Name out;
    out.absolute = member.starts_with('/');
    out.backslash = member.find('\\') != std::string_view::npos;
    size_t pos = 0;
    while (pos <= member.size()) {
        size_t end = member.find('/', pos);
        if (end == std::string_view::npos) end = member.size();
        const std::string_view elem = member.substr(pos, end - pos);
        if (elem == "..") {
            // Set even when the ".." stays inside: "a/./b/.." keeps {"a"}.
            out.climbs = true;
            if (!out.elems.empty()) out.elems.pop_back();
        } else if (!elem.empty() && elem != ".") {
            out.elems.emplace_back(elem);
        }
        pos = end + 1;
    }
    return out;
}

}  // namespace zelko::tar
