#pragma once

// Image references ("name" or "name:tag") as the registry's grammar allows them, checked
// before either part becomes a path.

#include <string>
#include <string_view>

#include "base/error.h"

namespace zelko::container {

struct Reference {
    std::string name;        // as given: "alpine", "library/redis"
    std::string tag;         // "latest" when the reference has none
    std::string repository;  // towards the registry: "library/" in front of a name without "/"
};

// Splits `ref` at its first colon. The name is path components of lower-case letters and
// digits joined by ".", "_", "__" or runs of "-", separated by "/", at most 255 characters;
// the tag is a letter, digit or "_" followed by up to 127 of those, "." and "-". Anything
// else is InvalidArgument: "invalid reference \"x\": <why>".
base::Result<Reference> ParseReference(std::string_view ref);

}  // namespace zelko::container
