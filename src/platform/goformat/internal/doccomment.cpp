// Doc comments in their canonical form: a "//" comment group, or one "/*" comment over several
// lines, that starts a line at the left margin and sits right above the next token is read as
// paragraphs, headings, lists and code blocks, and written back with one blank comment line
// between blocks, code indented by one tab, list markers normalised and directives moved to
// the end. A "/*" comment keeps its marks on lines of their own around the text.

#include <cctype>

#include "platform/goformat/internal/syntax.h"

namespace zelko::goformat::internal {

namespace {

bool IsBlank(std::string_view s) {
    for (char c : s) {
        if (c != ' ' && c != '\t' && c != '\r') return false;
    }
    return true;
}

bool IsIndented(std::string_view s) {
    return !s.empty() && (s[0] == ' ' || s[0] == '\t');
}

std::string_view TrimLeft(std::string_view s) {
    while (!s.empty() && (s[0] == ' ' || s[0] == '\t')) s.remove_prefix(1);
    return s;
}

std::string_view TrimRightSpace(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// "//go:build", "//line ", "//export " and the like keep their exact text.
bool IsDirective(std::string_view after) {
    for (std::string_view p : {"line ", "extern ", "export "}) {
        if (after.substr(0, p.size()) == p) return true;
    }
    size_t i = 0;
    while (i < after.size() && (std::islower(static_cast<unsigned char>(after[i])) ||
                                std::isdigit(static_cast<unsigned char>(after[i])))) {
        i++;
    }
    return i > 0 && i + 1 < after.size() && after[i] == ':' &&
           (std::islower(static_cast<unsigned char>(after[i + 1])) ||
            std::isdigit(static_cast<unsigned char>(after[i + 1])));
}

struct Marker {
    bool ok = false;
    bool numbered = false;
    std::string number;
    std::string_view text;  // after the marker and its blank
};

Marker ListMarker(std::string_view line) {
    std::string_view s = TrimLeft(line);
    Marker m;
    if (s.empty()) return m;
    if ((s[0] == '-' || s[0] == '*' || s[0] == '+') && s.size() > 1 &&
        (s[1] == ' ' || s[1] == '\t')) {
        m.ok = true;
        m.text = TrimLeft(s.substr(1));
        return m;
    }
    if (s.substr(0, 3) == "\xE2\x80\xA2" && s.size() > 3 && (s[3] == ' ' || s[3] == '\t')) {
        m.ok = true;
        m.text = TrimLeft(s.substr(3));
        return m;
    }
    size_t i = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) i++;
    if (i > 0 && i < 9 && i + 1 < s.size() && (s[i] == '.' || s[i] == ')') &&
        (s[i + 1] == ' ' || s[i + 1] == '\t')) {
        m.ok = true;
        m.numbered = true;
        m.number = std::string(s.substr(0, i));
        m.text = TrimLeft(s.substr(i + 1));
    }
    return m;
}

bool IsOldHeading(std::string_view line) {
    if (line.empty() || !std::isupper(static_cast<unsigned char>(line[0]))) return false;
    unsigned char last = static_cast<unsigned char>(line.back());
    if (!std::isalnum(last) && last != ')') return false;
    for (size_t i = 0; i < line.size(); i++) {
        unsigned char c = static_cast<unsigned char>(line[i]);
        if (std::isalnum(c) || c == ' ' || c == '(' || c == ')' || c == ',' || c == '-' ||
            c >= 0x80)
            continue;
        if (c == '\'' && i + 1 < line.size() && line[i + 1] == 's' &&
            (i + 2 == line.size() || line[i + 2] == ' ')) {
            continue;
        }
        return false;
    }
    return true;
}

// Text outside code writes `` and '' as typographic quotes.
std::string SmartQuotes(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); i++) {
        if (i + 1 < s.size() && s[i] == '`' && s[i + 1] == '`' &&
            (i + 2 >= s.size() || s[i + 2] != '`') && (i == 0 || s[i - 1] != '`')) {
            out += "\xE2\x80\x9C";
            i++;
        } else if (i + 1 < s.size() && s[i] == '\'' && s[i + 1] == '\'') {
            out += "\xE2\x80\x9D";
            i++;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

enum class BlockKind { Paragraph, Heading, Code, List };

struct Block {
    BlockKind kind = BlockKind::Paragraph;
    std::vector<std::string> lines;  // paragraph/code lines, or for a list: rendered lines
    bool blankBefore = false;        // the source had a blank line before it
    bool loose = false;              // a list whose items are set apart by blank lines
};

// The doc comment's text, one line a string, as blocks in their canonical form; none when the
// text is blank.
std::vector<Block> ParseDoc(std::vector<std::string> text) {
    bool any = false;
    for (const auto& l : text) any = any || !IsBlank(l);
    if (!any) return {};

    // Indentation that every line shares is no indentation at all.
    {
        std::string common;
        bool set = false;
        for (const auto& l : text) {
            if (IsBlank(l)) continue;
            size_t w = 0;
            while (w < l.size() && (l[w] == ' ' || l[w] == '\t')) w++;
            if (!set) {
                common = l.substr(0, w);
                set = true;
            } else {
                size_t c = 0;
                while (c < common.size() && c < w && common[c] == l[c]) c++;
                common.resize(c);
            }
        }
        // NOTE: a comment that is one indented list stays a list
        bool list = false;
        for (const auto& l : text) {
            if (IsBlank(l)) continue;
            list = ListMarker(l).ok;
            break;
        }
        if (!common.empty() && !list) {
            for (auto& l : text) {
                if (!IsBlank(l)) l = l.substr(common.size());
            }
        }
    }

    std::vector<Block> blocks;
    size_t i = 0;
    const size_t n = text.size();
    // "if x {" at the margin, indented lines and "}" at the margin again: code written flush left
    auto codeAt = [&](size_t k) -> size_t {
        if (IsIndented(text[k]) || IsBlank(text[k])) return 0;
        char last = text[k].back();
        if ((last != '{' && last != '(') || k + 1 >= n || !IsIndented(text[k + 1])) return 0;
        size_t j = k + 1;
        while (true) {
            while (j < n && (IsIndented(text[j]) || IsBlank(text[j]))) j++;
            if (j >= n || (text[j][0] != '}' && text[j][0] != ')')) return 0;
            // NOTE: "} else {" ends the block too; what follows is a block of its own
            return j + 1;
        }
    };
    // An unindented list needs an indented line among its first lines: "- a" then "  more".
    auto startsList = [&](size_t k) {
        if (IsIndented(text[k]) || !ListMarker(text[k]).ok) return false;
        for (size_t j = k + 1; j < n && !IsBlank(text[j]); j++) {
            if (IsIndented(text[j])) return true;
            if (!ListMarker(text[j]).ok) return false;
        }
        return false;
    };
    while (i < n) {
        bool blank = false;
        while (i < n && IsBlank(text[i])) {
            i++;
            blank = true;
        }
        if (i >= n) break;
        Block b;
        b.blankBefore = blank;
        if (size_t end = codeAt(i); end > 0) {
            b.kind = BlockKind::Code;
            for (size_t k = i; k < end; k++)
                b.lines.push_back(IsBlank(text[k]) ? "" : "\t" + text[k]);
            blocks.push_back(std::move(b));
            i = end;
            continue;
        }
        if (IsIndented(text[i]) || startsList(i)) {
            // an indented span: blank lines inside it belong to it
            size_t j = i + 1;
            size_t end = i + 1;
            bool unindentedList = !IsIndented(text[i]);
            while (j < n) {
                if (IsBlank(text[j])) {
                    j++;
                    continue;
                }
                if (IsIndented(text[j]) || (unindentedList && ListMarker(text[j]).ok)) {
                    j++;
                    end = j;
                    continue;
                }
                break;
            }
            // an unindented closing brace or parenthesis ends the code above it
            if (!unindentedList && end < n && end == j && (text[end] == "}" || text[end] == ")") &&
                !ListMarker(text[i]).ok) {
                end++;
            }
            Marker first = ListMarker(text[i]);
            if (first.ok) {
                b.kind = BlockKind::List;
                // a blank line anywhere in the list puts one between every pair of items
                // and one before the list
                bool blankBetween = false;
                for (size_t k = i + 1; k < end; k++)
                    blankBetween = blankBetween || IsBlank(text[k]);
                b.loose = blankBetween;
                bool firstItem = true;
                for (size_t k = i; k < end; k++) {
                    if (IsBlank(text[k])) continue;
                    bool blankBefore = k > i && IsBlank(text[k - 1]);
                    Marker m = ListMarker(text[k]);
                    if (m.ok && m.numbered == first.numbered) {
                        if (!firstItem && blankBetween) b.lines.emplace_back();
                        firstItem = false;
                        if (m.numbered) {
                            std::string pad = m.number.size() < 2 ? " " : "";
                            b.lines.push_back(pad + m.number + ". " + std::string(m.text));
                        } else {
                            b.lines.push_back("  - " + std::string(m.text));
                        }
                    } else {
                        if (blankBefore) b.lines.emplace_back();
                        b.lines.push_back("    " + std::string(TrimLeft(text[k])));
                    }
                }
            } else {
                b.kind = BlockKind::Code;
                std::string prefix;
                bool set = false;
                for (size_t k = i; k < end; k++) {
                    if (IsBlank(text[k])) continue;
                    std::string_view l = text[k];
                    size_t w = 0;
                    while (w < l.size() && (l[w] == ' ' || l[w] == '\t')) w++;
                    if (!set) {
                        prefix = std::string(l.substr(0, w));
                        set = true;
                    } else {
                        size_t c = 0;
                        while (c < prefix.size() && c < w && prefix[c] == l[c]) c++;
                        prefix.resize(c);
                    }
                }
                for (size_t k = i; k < end; k++) {
                    if (IsBlank(text[k])) {
                        b.lines.emplace_back();
                    } else {
                        b.lines.push_back("\t" + text[k].substr(prefix.size()));
                    }
                }
            }
            blocks.push_back(std::move(b));
            i = end;
            continue;
        }
        // a paragraph: unindented lines up to a blank line, an indented line or a list
        size_t j = i;
        while (j < n && !IsBlank(text[j]) && !IsIndented(text[j]) &&
               (j == i || (!startsList(j) && codeAt(j) == 0))) {
            b.lines.push_back(text[j]);
            j++;
        }
        bool blankAfter = j >= n || IsBlank(text[j]);
        if (b.lines.size() == 1 && b.lines[0].size() > 2 && b.lines[0].substr(0, 2) == "# " &&
            (blank || blocks.empty()) && blankAfter) {
            b.kind = BlockKind::Heading;
        }
        blocks.push_back(std::move(b));
        i = j;
    }
    // Old-style headings: a lone capitalised line between two paragraphs.
    for (size_t k = 1; k + 1 < blocks.size(); k++) {
        Block& b = blocks[k];
        if (b.kind != BlockKind::Paragraph || b.lines.size() != 1 || !b.blankBefore) continue;
        if (!blocks[k + 1].blankBefore || blocks[k + 1].kind != BlockKind::Paragraph) continue;
        if (IsOldHeading(b.lines[0])) {
            b.kind = BlockKind::Heading;
            b.lines[0] = "# " + b.lines[0];
        }
    }

    return blocks;
}

// The blocks as comment lines: "//" before each, or, inside a "/*" comment, bare lines.
std::vector<std::string> PrintDoc(const std::vector<Block>& blocks, std::string_view mark) {
    const std::string blankLine(mark);
    const std::string textMark = mark.empty() ? "" : std::string(mark) + " ";
    std::vector<std::string> out;
    for (size_t k = 0; k < blocks.size(); k++) {
        const Block& b = blocks[k];
        if (k > 0) {
            bool blank = b.blankBefore || b.loose || b.kind == BlockKind::Code ||
                         b.kind == BlockKind::Heading || blocks[k - 1].kind == BlockKind::Code ||
                         blocks[k - 1].kind == BlockKind::Heading ||
                         blocks[k - 1].kind == BlockKind::List;
            if (blank) out.push_back(blankLine);
        }
        for (const auto& l : b.lines) {
            if (l.empty()) {
                out.push_back(blankLine);
            } else if (b.kind == BlockKind::Code) {
                out.push_back(std::string(mark) + l);
            } else {
                out.push_back(textMark + SmartQuotes(l));
            }
        }
    }
    return out;
}

// Whether every line of a "/*" comment after its first starts with a star: the old framed
// style, which reads badly as a doc comment and is left alone.
bool AllStars(std::string_view comment) {
    for (size_t i = 0; i < comment.size(); i++) {
        if (comment[i] != '\n') continue;
        size_t j = i + 1;
        while (j < comment.size() && (comment[j] == ' ' || comment[j] == '\t')) j++;
        if (j < comment.size() && comment[j] != '*') return false;
    }
    return true;
}

}  // namespace

std::vector<std::string> FormatDocComment(const std::vector<std::string_view>& comments) {
    if (comments.size() == 1 && comments[0].substr(0, 2) == "/*") {
        // One block comment over several lines: its text between the marks, in the canonical
        // form, inside "/*" and "*/" lines of their own.
        std::string_view c = comments[0];
        if (c.find('\n') == std::string_view::npos || c.size() < 4 || AllStars(c)) return {};
        std::vector<std::string> text;
        std::string_view body = c.substr(2, c.size() - 4);
        for (size_t start = 0;;) {
            const size_t nl = body.find('\n', start);
            text.emplace_back(TrimRightSpace(body.substr(start, nl - start)));
            if (nl == std::string_view::npos) break;
            start = nl + 1;
        }
        std::vector<Block> blocks = ParseDoc(std::move(text));
        if (blocks.empty()) return {};
        std::vector<std::string> out{"/*"};
        for (auto& l : PrintDoc(blocks, "")) out.push_back(std::move(l));
        out.emplace_back("*/");
        return out;
    }
    std::vector<std::string> text;
    std::vector<std::string> directives;
    for (std::string_view c : comments) {
        if (c.substr(0, 2) != "//") return {};
        std::string_view after = c.substr(2);
        if (IsDirective(after)) {
            directives.emplace_back(TrimRightSpace(c));
            continue;
        }
        if (!after.empty() && after[0] == ' ') after.remove_prefix(1);
        text.emplace_back(TrimRightSpace(after));
    }
    std::vector<std::string> out = PrintDoc(ParseDoc(std::move(text)), "//");
    if (out.empty()) return {};
    if (!directives.empty()) {
        out.emplace_back("//");
        for (auto& d : directives) out.push_back(std::move(d));
    }
    return out;
}

}  // namespace zelko::goformat::internal
