#pragma once

// For tests of the highlighters: a coloured line with its SGR sequences taken out.

#include <string>
#include <string_view>

namespace zelko::editor::testing {

inline std::string StripColour(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\x1b' && s.substr(i, 2) == "\x1b[") {
            const size_t m = s.find('m', i);
            if (m != std::string_view::npos) {
                i = m;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

}  // namespace zelko::editor::testing
