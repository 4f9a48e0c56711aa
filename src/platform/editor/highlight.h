#pragma once

// Colouring of one line of source text for a terminal: Tarvesh lines and Go lines, each
// coloured run between an SGR code (90 comments, 92 numbers, 93 string and character literals,
// 94 keywords) and SGR 0, every other byte of the line copied as it is. Pure functions: they
// keep no state and may run on any thread at once.

#include <string>
#include <string_view>
#include <vector>

namespace zelko::editor {

// The colour class of a run of a line.
enum class TokenClass { Plain, Comment, Number, String, Keyword };

// One token of a Go line: its bytes [begin, end) and its colour.
struct GoToken {
    size_t begin = 0;
    size_t end = 0;
    TokenClass cls = TokenClass::Plain;
    bool operator==(const GoToken&) const = default;
};

// A Tarvesh line coloured: comments from "#" or "//", strings in double quotes or apostrophes,
// numbers, and the keywords of the language's colour set.
std::string highlightLine(std::string_view line);
// A Go line coloured by its Go tokens; a blank line comes back unchanged.
std::string HighlightGoLine(std::string_view line);
// HighlightGoLine when `language` is exactly "go", otherwise highlightLine.
std::string Highlight(std::string_view line, std::string_view language);

// The tokens of `line` as Go's own scanner finds them when the line is a whole file (a
// leading byte-order mark skipped, the semicolons it would insert left out), in order.
std::vector<GoToken> GoLineTokens(std::string_view line);

}  // namespace zelko::editor
