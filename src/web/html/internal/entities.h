#pragma once

// The named character references and the code page that numeric references in 0x80..0x9F
// are read through.

#include <array>
#include <string_view>

namespace zelko::html::internal {

struct Entity {
    std::string_view name;   // without the '&'; ends in ';' except for the legacy forms
    std::string_view value;  // UTF-8, one or two code points
};

// Sorted by name bytes (entity_table.cpp, written by gen_entities.py).
extern const std::array<Entity, 2231> kEntities;
// Code points of the bytes 0x80..0x9F.
extern const std::array<char32_t, 32> kWindows1252;

}  // namespace zelko::html::internal
