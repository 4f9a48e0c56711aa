#pragma once

// The one check of a tar member's name against leaving the folder it is unpacked into.
// Callers differ in what they do with a name that would climb out (read it beneath the
// destination, or refuse the member); the facts they decide on come from here.

#include <string>
#include <string_view>
#include <vector>

namespace zelko::tar {

// A member name taken apart.
struct Name {
    // The elements rooted at the destination and cleaned lexically: no empty or "." ones,
    // each ".." removing the element before it (and none at the top). Empty: the name is the
    // destination itself.
    std::vector<std::string> elems;
    bool absolute = false;   // it begins with "/"
    bool climbs = false;     // it has a ".." element
    bool backslash = false;  // it holds a backslash, which no path on this system means
};

Name CheckName(std::string_view member);

}  // namespace zelko::tar
