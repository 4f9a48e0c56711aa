#include "platform/editor/highlight.h"

#include <array>
#include <string_view>

#include "base/unicode.h"
#include "base/utf8.h"

namespace zelko::editor {

namespace {

constexpr char kReset[] = "\x1b[0m";

std::string_view sgrOf(TokenClass cls) {
    switch (cls) {
        case TokenClass::Comment:
            return "\x1b[90m";
        case TokenClass::Number:
            return "\x1b[92m";
        case TokenClass::String:
            return "\x1b[93m";
        case TokenClass::Keyword:
            return "\x1b[94m";
        case TokenClass::Plain:
            break;
    }
    return {};
}

void appendRun(std::string& out, std::string_view text, TokenClass cls) {
    if (cls == TokenClass::Plain || text.empty()) {
        out += text;
        return;
    }
    out += sgrOf(cls);
    out += text;
    out += kReset;
}

// The code point at `i` and its length in bytes (an invalid byte is U+FFFD of length 1).
base::utf8::Decoded runeAt(std::string_view s, size_t i) {
    auto d = base::utf8::DecodeRune(s.substr(i));
    if (d.size <= 0) d.size = 1;
    return d;
}

// --- Tarvesh ------------------------------------------------------------------------------

constexpr std::array<std::string_view, 19> kTarveshKeywords = {
    "if",  "else", "elif",  "while", "for", "in", "fn",  "return", "break", "continue",
    "let", "true", "false", "nil",   "and", "or", "not", "try",    "catch"};

bool isTarveshKeyword(std::string_view w) {
    for (auto k : kTarveshKeywords)
        if (k == w) return true;
    return false;
}

bool isWordStart(char32_t r) {
    return r == '_' || base::unicode::IsLetter(r);
}
bool isWordRune(char32_t r) {
    return isWordStart(r) || base::unicode::IsDigit(r);
}

// --- Go -----------------------------------------------------------------------------------

constexpr std::array<std::string_view, 25> kGoKeywords = {
    "break",  "case",        "chan", "const",   "continue", "default", "defer",
    "else",   "fallthrough", "for",  "func",    "go",       "goto",    "if",
    "import", "interface",   "map",  "package", "range",    "return",  "select",
    "struct", "switch",      "type", "var"};

bool isGoKeyword(std::string_view w) {
    for (auto k : kGoKeywords)
        if (k == w) return true;
    return false;
}

bool goLetter(char32_t r) {
    return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || r == '_' ||
           (r >= 0x80 && base::unicode::IsLetter(r));
}
bool goDecimal(char32_t r) {
    return r >= '0' && r <= '9';
}
bool goDigit(char32_t r) {
    return goDecimal(r) || (r >= 0x80 && base::unicode::IsDigit(r));
}
bool goHex(char32_t r) {
    return goDecimal(r) || (r >= 'a' && r <= 'f') || (r >= 'A' && r <= 'F');
}
char32_t lower(char32_t r) {
    return r | 0x20;
}

// A scanner over one line with Go's token rules; every position is a byte offset.
class goScanner {
  public:
    explicit goScanner(std::string_view src) : src_(src) {
        // A byte-order mark at the very start is no token.
        if (src_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
    }

    // The next token; false at the end of the line.
    bool next(GoToken& tok) {
        skipBlanks();
        if (pos_ >= src_.size()) return false;
        tok.begin = pos_;
        tok.cls = TokenClass::Plain;
        char32_t c = cur();
        if (goLetter(c)) {
            while (pos_ < src_.size() && (goLetter(cur()) || goDigit(cur()))) advance();
            if (isGoKeyword(src_.substr(tok.begin, pos_ - tok.begin)))
                tok.cls = TokenClass::Keyword;
        } else if (goDecimal(c) || (c == '.' && goDecimal(peek()))) {
            scanNumber();
            tok.cls = TokenClass::Number;
        } else {
            advance();
            switch (c) {
                case '"':
                    quoted('"');
                    tok.cls = TokenClass::String;
                    break;
                case '\'':
                    quoted('\'');
                    tok.cls = TokenClass::String;
                    break;
                case '`':
                    while (pos_ < src_.size() && cur() != '`') advance();
                    if (pos_ < src_.size()) advance();
                    tok.cls = TokenClass::String;
                    break;
                case '/':
                    if (is('/')) {
                        pos_ = src_.size();
                        tok.cls = TokenClass::Comment;
                    } else if (is('*')) {
                        advance();
                        blockComment();
                        tok.cls = TokenClass::Comment;
                    } else {
                        take('=');
                    }
                    break;
                case '.':
                    if (is('.') && peek() == '.') {
                        advance();
                        advance();
                    }
                    break;
                case ':':
                case '*':
                case '%':
                case '^':
                case '=':
                case '!':
                    take('=');
                    break;
                case '+':
                case '-':
                    if (!take(c)) take('=');
                    break;
                case '<':
                    if (take('-')) break;
                    if (take('<'))
                        take('=');
                    else
                        take('=');
                    break;
                case '>':
                    if (take('>'))
                        take('=');
                    else
                        take('=');
                    break;
                case '&':
                    if (take('^'))
                        take('=');
                    else if (!take('&'))
                        take('=');
                    break;
                case '|':
                    if (!take('|')) take('=');
                    break;
                default:  // delimiters, and single characters that are no token of Go
                    break;
            }
        }
        tok.end = pos_;
        return true;
    }

  private:
    char32_t cur() const { return runeAt(src_, pos_).rune; }
    char32_t peek() const {
        if (pos_ >= src_.size()) return 0;
        size_t n = pos_ + runeAt(src_, pos_).size;
        return n < src_.size() ? runeAt(src_, n).rune : 0;
    }
    void advance() {
        if (pos_ < src_.size()) pos_ += runeAt(src_, pos_).size;
    }
    bool is(char32_t c) const { return pos_ < src_.size() && cur() == c; }
    bool take(char32_t c) {
        if (!is(c)) return false;
        advance();
        return true;
    }

    void skipBlanks() {
        while (pos_ < src_.size() && (src_[pos_] == ' ' || src_[pos_] == '\t' ||
                                      src_[pos_] == '\r' || src_[pos_] == '\n'))
            ++pos_;
    }

    // After the opening quote: to the closing one or the end of the line; a backslash keeps
    // the character after it inside the literal.
    void quoted(char32_t quote) {
        while (pos_ < src_.size()) {
            char32_t c = cur();
            advance();
            if (c == quote) return;
            if (c == '\\' && pos_ < src_.size()) advance();
        }
    }

    void blockComment() {
        while (pos_ < src_.size()) {
            char32_t c = cur();
            advance();
            if (c == '*' && is('/')) {
                advance();
                return;
            }
        }
    }

    void digits(int base) {
        while (pos_ < src_.size()) {
            char32_t c = cur();
            if (c != '_' && !(base <= 10 ? goDecimal(c) : goHex(c))) break;
            advance();
        }
    }

    void scanNumber() {
        int base = 10;
        if (cur() != '.') {
            if (cur() == '0') {
                advance();
                char32_t p = pos_ < src_.size() ? lower(cur()) : 0;
                if (p == 'x') {
                    advance();
                    base = 16;
                } else if (p == 'o' || p == 'b') {
                    advance();
                }
            }
            digits(base);
        }
        if (is('.')) {
            advance();
            digits(base);
        }
        if (pos_ < src_.size() && (lower(cur()) == 'e' || lower(cur()) == 'p')) {
            advance();
            if (is('+') || is('-')) advance();
            digits(10);
        }
        take('i');
    }

    std::string_view src_;
    size_t pos_ = 0;
};

bool blankLine(std::string_view line) {
    for (char c : line)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\v' && c != '\f') return false;
    return true;
}

}  // namespace

std::string highlightLine(std::string_view line) {
    std::string out;
    out.reserve(line.size() + 16);
    size_t i = 0;
    while (i < line.size()) {
        auto d = runeAt(line, i);
        char32_t r = d.rune;
        size_t start = i;
        if (r == '#' || (r == '/' && i + 1 < line.size() && line[i + 1] == '/')) {
            appendRun(out, line.substr(i), TokenClass::Comment);
            return out;
        }
        if (r == '"' || r == '\'') {
            i += d.size;
            while (i < line.size()) {
                auto c = runeAt(line, i);
                i += c.size;
                if (c.rune == r) break;
                if (c.rune == '\\' && i < line.size()) i += runeAt(line, i).size;
            }
            appendRun(out, line.substr(start, i - start), TokenClass::String);
            continue;
        }
        if (base::unicode::IsDigit(r)) {
            i += d.size;
            while (i < line.size()) {
                auto c = runeAt(line, i);
                if (!base::unicode::IsDigit(c.rune) && c.rune != '.' && c.rune != '_') break;
                i += c.size;
            }
            appendRun(out, line.substr(start, i - start), TokenClass::Number);
            continue;
        }
        if (isWordStart(r)) {
            i += d.size;
            while (i < line.size()) {
                auto c = runeAt(line, i);
                if (!isWordRune(c.rune)) break;
                i += c.size;
            }
            auto word = line.substr(start, i - start);
            appendRun(out, word, isTarveshKeyword(word) ? TokenClass::Keyword : TokenClass::Plain);
            continue;
        }
        i += d.size;
        out += line.substr(start, i - start);
    }
    return out;
}

std::vector<GoToken> GoLineTokens(std::string_view line) {
    std::vector<GoToken> tokens;
    goScanner scanner(line);
    GoToken tok;
    while (scanner.next(tok)) tokens.push_back(tok);
    return tokens;
}

std::string HighlightGoLine(std::string_view line) {
    if (blankLine(line)) return std::string(line);
    std::string out;
    out.reserve(line.size() + 32);
    size_t w = 0;
    for (const GoToken& t : GoLineTokens(line)) {
        out += line.substr(w, t.begin - w);
        appendRun(out, line.substr(t.begin, t.end - t.begin), t.cls);
        w = t.end;
    }
    out += line.substr(w);
    return out;
}

std::string Highlight(std::string_view line, std::string_view language) {
    return language == "go" ? HighlightGoLine(line) : highlightLine(line);
}

}  // namespace zelko::editor
