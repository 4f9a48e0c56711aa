/*
 * Turns conversation texts into display rows and picks out the newest code block. Transcript and
 * LastCode cut texts with the same line splitter and fence test, so the marker rows and the
 * extracted block agree on where a block starts and ends. Rows are appended to one vector handed
 * down from Transcript, while LastCode hands down one block that each later block replaces. The
 * string views in between point into the caller's texts and are copied before a result is
 * returned.
 */
#include "apps/dezaruchat/transcript.h"

#include <algorithm>
#include <cstddef>

#include "base/fmt.h"
#include "base/strconv.h"
#include "base/utf8.h"

namespace zelko::dezaruchat {

namespace {

constexpr std::string_view kFence = "```";

// The text's lines, split at line feeds; an empty text is one empty line.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> out;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            out.push_back(text.substr(start));
            return out;
        }
        out.push_back(text.substr(start, end - start));
        // After a final line feed start equals text.size(), which find and substr accept, so "a\n"
        // gives "a" and an empty line.
        start = end + 1;
    }
}

// The same test opens and closes a block: inside a block, a line such as "```go" ends it. An
// indented fence does not count.
bool isFence(std::string_view line) {
    return line.substr(0, kFence.size()) == kFence;
}

std::string tagOf(std::string_view fence) {
    return std::string(base::strconv::TrimSpace(fence.substr(kFence.size())));
}

// The byte offset of every character of `s`, and s.size() at the end.
std::vector<size_t> runeStarts(std::string_view s) {
    std::vector<size_t> at;
    size_t i = 0;
    while (i < s.size()) {
        at.push_back(i);
        const base::utf8::Decoded d = base::utf8::DecodeRune(s.substr(i));
        // At least one byte is passed each round, so the loop ends whatever size is decoded.
        i += static_cast<size_t>(std::max(d.size, 1));
    }
    at.push_back(s.size());
    return at;
}

// One line (no line feed in it) at n characters, n ≥ 1.
void wrapLine(std::string_view line, size_t n, std::vector<std::string>& out) {
    const std::vector<size_t> at = runeStarts(line);
    const size_t count = at.size() - 1;
    const auto blankAt = [&](size_t i) { return line[at[i]] == ' '; };
    size_t pos = 0;  // the first character of the rest, in characters
    // More than n characters remain, so pos + n is a valid index and the blank just beyond the row
    // can be the break.
    while (count - pos > n) {
        size_t cut = n;
        // Stopping at 1 keeps the cut above 0, so each round moves pos forward.
        for (size_t b = n; b >= 1; b--) {
            if (blankAt(pos + b)) {
                cut = b;
                break;
            }
        }
        // "ab   cd" at 3 cuts at 3; end drops to 2 for the row "ab", and pos skips on to 5,
        // leaving "cd".
        size_t end = pos + cut;
        while (end > pos && blankAt(end - 1)) end--;
        out.emplace_back(line.substr(at[pos], at[end] - at[pos]));
        pos += cut;
        while (pos < count && blankAt(pos)) pos++;
    }
    // An empty line also gets its row here, since at[0] is then the end offset 0.
    out.emplace_back(line.substr(at[pos]));
}

void plain(std::string_view role, std::string_view text, int width, std::vector<Line>& out) {
    for (std::string& row : Wrap(text, width))
        out.push_back(Line{std::move(row), std::string(role)});
}

void body(std::string_view role, std::string_view text, int width, std::vector<Line>& out) {
    // This is only a quick way out; backquotes in mid-line pass it and are sorted out line by line
    // below.
    if (role != "assistant" || text.find(kFence) == std::string_view::npos) {
        plain(role, text, width, out);
        return;
    }
    const std::vector<std::string_view> lines = splitLines(text);
    size_t i = 0;
    while (i < lines.size()) {
        if (!isFence(lines[i])) {
            plain(role, lines[i], width, out);
            i++;
            continue;
        }
        const std::string tag = tagOf(lines[i]);
        size_t end = i + 1;
        while (end < lines.size() && !isFence(lines[end])) end++;
        out.push_back(
            Line{CodeMarker(tag, static_cast<int>(end - i - 1)), std::string(role), false, true});
        i = end + 1;  // past the closing fence, or past the end
    }
}

void turnRows(std::string_view role, std::string_view text, int width, std::vector<Line>& out) {
    out.push_back(Line{role == "assistant" ? "brol" : "you", std::string(role), true, false});
    body(role, text, width, out);
    out.push_back(Line{"", std::string(role)});
}

// Every block of one text replaces `found`'s block in turn.
void lastBlockOf(std::string_view text, CodeBlock& found) {
    const std::vector<std::string_view> lines = splitLines(text);
    size_t i = 0;
    while (i < lines.size()) {
        if (!isFence(lines[i])) {
            i++;
            continue;
        }
        CodeBlock b{tagOf(lines[i]), "", true};
        size_t end = i + 1;
        for (; end < lines.size() && !isFence(lines[end]); end++) {
            // The separator goes before every line but the first, so empty lines survive and no
            // line feed trails.
            if (end > i + 1) b.Code += '\n';
            b.Code += lines[end];
        }
        found = std::move(b);
        i = end + 1;
    }
}

}  // namespace

std::vector<std::string> Wrap(std::string_view text, int n) {
    // The clamp comes before the cast, because a negative n would turn into a huge width.
    const size_t width = static_cast<size_t>(std::max(n, 1));
    std::vector<std::string> out;
    for (std::string_view line : splitLines(text)) wrapLine(line, width, out);
    return out;
}

std::string CodeMarker(std::string_view tag, int n) {
    const char* unit = n == 1 ? "line" : "lines";
    if (tag.empty()) return base::Sprintf("[code, %d %s]", n, unit);
    return base::Sprintf("[%s code, %d %s]", tag, n, unit);
}

std::vector<Line> Transcript(const std::vector<dezaru::Turn>& turns, std::string_view pending,
                             int width) {
    width = std::max(width, 1);
    std::vector<Line> out;
    for (const dezaru::Turn& t : turns) turnRows(t.Role, t.Text, width, out);
    if (!pending.empty()) turnRows("assistant", pending, width, out);
    return out;
}

CodeBlock LastCode(const std::vector<dezaru::Turn>& turns, std::string_view pending) {
    CodeBlock found;
    for (const dezaru::Turn& t : turns) {
        if (t.Role == "assistant") lastBlockOf(t.Text, found);
    }
    // Scanned last, so a block still streaming in replaces one from a finished turn.
    lastBlockOf(pending, found);
    return found;
}

}  // namespace zelko::dezaruchat
