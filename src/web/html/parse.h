#pragma once

// The forgiving HTML parser: one pass over the text, no implied end tags, no errors.

#include <array>
#include <cstddef>
#include <string_view>

#include "web/html/node.h"

namespace zelko::html {

// Elements that never have content.
inline constexpr std::array<std::string_view, 12> voidTags = {
    "img", "br", "hr", "input", "meta", "link", "col", "area", "base", "source", "embed", "wbr",
};

// Elements open at once below the root. A start tag met when this many are open is appended
// but not opened, so what follows it becomes its sibling: every tree from Parse is at most
// this deep (plus a text child), which keeps recursive walks of it in later stages safe.
inline constexpr size_t kMaxOpenElements = 512;

// Whether `tag` is one of voidTags.
bool IsVoidTag(std::string_view tag);

// The tree of an HTML text, rooted at an element with Tag "#document". Never fails: what cannot
// be read is dropped.
NodePtr Parse(std::string_view text);

}  // namespace zelko::html
