#pragma once

// The system's manual pages: constant data compiled into the program, one page per shell
// command name, in a registry filled once at start-up and only read afterwards.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"

namespace zelko::man {

struct Page {
    std::string Name;  // the command name, lower case; the registry key
    int Section = 1;
    std::string Synopsis;
    std::string Desc;      // lines separated by "\n"; the first is the NAME line
    std::string Options;   // option lines, often empty
    std::string Examples;  // one example command per line, may be empty
    std::string SeeAlso;   // related names, comma-separated
};

// The page of `name`, in any letter case.
std::optional<Page> Lookup(std::string_view name);
// Every page name in ascending byte order.
std::vector<std::string> List();
// Pages whose name or whole description holds `query` (case ignored), by name.
std::vector<Page> Search(std::string_view query);
// The page in the fixed terminal layout, or the not-found line, written to `out`.
void Display(std::string_view name, base::Writer& out);
// The text before the first newline, or all of it.
std::string firstLine(std::string_view text);

}  // namespace zelko::man
