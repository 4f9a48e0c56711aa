#pragma once

// The path functions every file tree shares. "." and ".." are ordinary names: nothing here
// resolves them.

#include <string>
#include <string_view>

namespace zelko::svc {

// An absolute path with one leading "/", no trailing "/" (unless it is "/") and no "//".
std::string cleanPath(std::string_view path);
// The last element: "b" for "/a/b", "/" for "/".
std::string pathBase(std::string_view path);
// The parent: "/a" for "/a/b", "/" for "/a", for "/" and for a text without "/".
std::string pathDir(std::string_view path);

}  // namespace zelko::svc
