#pragma once

// The chat window's text layout: the conversation as display rows of a fixed width, each
// fenced code block of an answer shown as one marker row, and the last fenced code block.
// Pure functions: no state, no screen.

#include <string>
#include <string_view>
#include <vector>

#include "apps/dezaru/dezaru.h"

namespace zelko::dezaruchat {

// One display row.
struct Line {
    std::string Text;    // at most the width in characters, except marker rows
    std::string Role;    // the role of the turn the row belongs to
    bool Label = false;  // the speaker's name ("you", "brol")
    bool Code = false;   // the marker that stands for a code block
    bool operator==(const Line&) const = default;
};

// The rows of the turns and then of the answer still streaming in (left out when empty), at
// `width` characters (below 1 counts as 1): for each turn its label row, its body and one
// empty row. In the assistant's texts a fenced block becomes one marker row.
std::vector<Line> Transcript(const std::vector<dezaru::Turn>& turns, std::string_view pending,
                             int width);

// The last fenced code block of the assistant's turns and then of the pending answer: its
// language tag (possibly empty) and its lines joined with line feeds. A block without a
// closing fence runs to the end of its text.
struct CodeBlock {
    std::string Tag;
    std::string Code;
    bool Found = false;
    bool operator==(const CodeBlock&) const = default;
};
CodeBlock LastCode(const std::vector<dezaru::Turn>& turns, std::string_view pending);

// The rows of one line of text at n characters (at least one row per line, the text split at
// line feeds first): a row breaks at the last blank that leaves it at most n characters
// long, or after n characters when there is none; trailing blanks of a row and leading blanks
// of the next are dropped.
std::vector<std::string> Wrap(std::string_view text, int n);

// The marker row's text of a block of n lines: "[go code, 3 lines]", "[code, 1 line]".
std::string CodeMarker(std::string_view tag, int n);

}  // namespace zelko::dezaruchat
