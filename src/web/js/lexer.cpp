/*
 * Turns script bytes into tokens on request. Each lex() call runs lex0(), which skips blanks,
 * comments and bytes that start nothing, then picks a scanner by the current byte. The kind just
 * returned is stored in prev and steers the next call, because it settles whether a slash divides
 * or opens a regular expression. The position and its cached byte must move together, and a cached
 * zero means the end of the text. Token text is a view of the source, except where escapes were
 * decoded or a regular expression was rebuilt; those texts live in a store shared by copies of the
 * lexer.
 */
#include "web/js/lexer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>

namespace zelko::js {

namespace {

bool isDigit(uint8_t b) {
    return b >= '0' && b <= '9';
}

bool isHexDigit(uint8_t b) {
    return isDigit(b) || (b >= 'a' && b <= 'f') || (b >= 'A' && b <= 'F');
}

// Valid only for bytes that pass isHexDigit, since the last line takes whatever is left for an
// upper-case letter: 'F' gives 70 - 65 + 10 = 15.
int hexValue(uint8_t b) {
    if (isDigit(b)) return b - '0';
    if (b >= 'a' && b <= 'f') return b - 'a' + 10;
    return b - 'A' + 10;
}

// Zero must not count as a blank: peek stays 0 past the end, so skipWS would keep running there.
bool isSpaceByte(uint8_t b) {
    return (b >= 1 && b <= 32) || b == 127;
}

// Digits count here, so this tests the rest of a word, not its start; lex0 takes numbers out
// earlier and checks the first byte itself.
bool isIdentByte(uint8_t b) {
    return isLetterByte(b) || isDigit(b) || b == '_' || b == '$';
}

// Writes at most three bytes, which covers code points up to 0xFFFF. That is enough for
// decodeEscapes, which reads no more than four hex digits.
void appendUTF8(std::string& out, uint32_t cp) {
    // Surrogates cannot be written as UTF-8; each half of a pair becomes U+FFFD.
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        // For 0x20AC the three bytes are 0xE0 | 2, 0x80 | 0x02 and 0x80 | 0x2C, that is E2 82 AC.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The keyword a word spells, or tokIdent; compared by length first, as the table is laid out.
tokenKind keywordKind(std::string_view w) {
    struct entry {
        std::string_view word;
        tokenKind kind;
    };
    static constexpr entry k2[] = {{"if", tokIf}, {"in", tokIn}, {"do", tokDo}};
    // "let" gets the same kind as "var", so only the token's text still tells them apart.
    static constexpr entry k3[] = {
        {"new", tokNew}, {"try", tokTry}, {"var", tokVar}, {"for", tokFor}, {"let", tokVar}};
    static constexpr entry k4[] = {{"void", tokVoid}, {"true", tokTrue}, {"this", tokThis},
                                   {"case", tokCase}, {"else", tokElse}, {"null", tokNull}};
    static constexpr entry k5[] = {{"throw", tokThrow}, {"while", tokWhile}, {"false", tokFalse},
                                   {"super", tokSuper}, {"catch", tokCatch}, {"class", tokClass},
                                   {"const", tokConst}, {"await", tokAwait}, {"break", tokBreak}};
    static constexpr entry k6[] = {
        {"switch", tokSwitch}, {"typeof", tokTypeof}, {"delete", tokDelete}, {"return", tokReturn}};
    static constexpr entry k7[] = {
        {"default", tokDefault}, {"extends", tokExtends}, {"finally", tokFinally}};
    static constexpr entry k8[] = {{"continue", tokContinue}, {"function", tokFunction}};
    auto find = [w](const auto& table) {
        for (const entry& e : table) {
            if (e.word == w) return e.kind;
        }
        return tokIdent;
    };
    // Each table is searched only for words of its own length; a keyword added to the wrong table
    // would never be found.
    switch (w.size()) {
        case 2:
            return find(k2);
        case 3:
            return find(k3);
        case 4:
            return find(k4);
        case 5:
            return find(k5);
        case 6:
            return find(k6);
        case 7:
            return find(k7);
        case 8:
            return find(k8);
        case 9:
            return w == "undefined" ? tokUndefined : tokIdent;
        case 10:
            return w == "instanceof" ? tokInstanceof : tokIdent;
        default:
            return tokIdent;
    }
}

struct spelling {
    std::string_view text;
    tokenKind kind;
};

// The punctuators by first byte, longest first where a shorter one is a prefix, in the order
// the scanner tries them. "?." is handled apart (it must not take "?.5").
constexpr spelling kPunct[] = {
    {"!==", tokStrictNe},
    {"!=", tokNe},
    {"!", tokNot},
    {"%=", tokPercentAssign},
    {"%", tokPercent},
    {"&&=", tokAndAssign},
    {"&&", tokAndAnd},
    {"&=", tokAmpAssign},
    {"&", tokAmp},
    {"**=", tokStarStarAssign},
    {"**", tokStarStar},
    {"*=", tokStarAssign},
    {"*", tokStar},
    {"++", tokInc},
    {"+=", tokPlusAssign},
    {"+", tokPlus},
    {"--", tokDec},
    {"-=", tokMinusAssign},
    {"-", tokMinus},
    {"...", tokEllipsis},
    {".", tokDot},
    {"<=", tokLe},
    {"<<=", tokShlAssign},
    {"<<", tokShl},
    {"<", tokLt},
    {"===", tokStrictEq},
    {"==", tokEq},
    {"=>", tokArrow},
    {"=", tokAssign},
    {">=", tokGe},
    {">>>=", tokUShrAssign},
    {">>>", tokUShr},
    {">>=", tokShrAssign},
    {">>", tokShr},
    {">", tokGt},
    {"?\?=", tokNullishAssign},
    {"??", tokNullish},
    {"?", tokQuestion},
    {"^=", tokCaretAssign},
    {"^", tokCaret},
    {"||=", tokOrAssign},
    {"||", tokOrOr},
    {"|=", tokPipeAssign},
    {"|", tokPipe},
    {"(", tokLParen},
    {")", tokRParen},
    {"{", tokLBrace},
    {"}", tokRBrace},
    {"[", tokLBracket},
    {"]", tokRBracket},
    {";", tokSemi},
    {",", tokComma},
    {":", tokColon},
    {"~", tokTilde},
};

// For each first byte, where its spellings start in kPunct and how many there are.
struct punctRange {
    // An index into kPunct has to fit in these 8 bits, which bounds the table at 256 entries. A
    // count of 0 marks a byte that starts no punctuator.
    uint8_t first = 0;
    uint8_t count = 0;
};

// Built on the first call and then reused. It needs spellings with the same first byte to be
// neighbours in kPunct: a stray one further down would raise the count, and the range would take
// in a wrong entry and miss the stray.
const std::array<punctRange, 256>& punctIndex() {
    static const std::array<punctRange, 256> index = [] {
        std::array<punctRange, 256> idx{};
        for (size_t i = 0; i < std::size(kPunct); ++i) {
            punctRange& r = idx[static_cast<uint8_t>(kPunct[i].text[0])];
            // Only the first hit sets the start: "!" owns entries 0 to 2, so it gets first 0 and
            // count 3, and "%" gets first 3 and count 2.
            if (r.count == 0) r.first = static_cast<uint8_t>(i);
            ++r.count;
        }
        return idx;
    }();
    return index;
}

}  // namespace

// The gaps at 0xD7 and 0xF7 are the Latin-1 multiplication and division signs.
bool isLetterByte(uint8_t b) {
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == 0xAA || b == 0xB5 ||
           b == 0xBA || (b >= 0xC0 && b <= 0xD6) || (b >= 0xD8 && b <= 0xF6) || b >= 0xF8;
}

// The range checks rest on the order in which tokenKind declares its values, so a kind added or
// moved there can change the answer.
bool isKeyword(tokenKind kind) {
    return (kind >= tokVar && kind <= tokContinue) || kind == tokIn || kind == tokDelete ||
           (kind >= tokClass && kind <= tokVoid);
}

bool isWordToken(const token& t) {
    return isKeyword(t.kind) && !t.val.empty();
}

tokenKind compoundOp(tokenKind assign) {
    switch (assign) {
        case tokPlusAssign:
            return tokPlus;
        case tokMinusAssign:
            return tokMinus;
        case tokStarAssign:
            return tokStar;
        case tokSlashAssign:
            return tokSlash;
        case tokPercentAssign:
            return tokPercent;
        case tokStarStarAssign:
            return tokStarStar;
        case tokAmpAssign:
            return tokAmp;
        case tokPipeAssign:
            return tokPipe;
        case tokCaretAssign:
            return tokCaret;
        case tokShlAssign:
            return tokShl;
        case tokShrAssign:
            return tokShr;
        case tokUShrAssign:
            return tokUShr;
        default:
            return tokEOF;
    }
}

lexer newLexer(std::string_view src) {
    return newLexerAt(src, 0);
}

// The first byte is cached here so that peek agrees with pos before any scanning. Every lexer made
// this way gets a text store of its own.
lexer newLexerAt(std::string_view src, uint32_t base) {
    lexer l;
    l.src = src;
    l.base = base;
    l.texts = std::make_shared<std::deque<std::string>>();
    l.peek = src.empty() ? 0 : static_cast<uint8_t>(src[0]);
    return l;
}

void lexer::next() {
    seek(pos + 1);
}

// The target may be at or past the end; peek then becomes 0, which stops the scanners.
void lexer::seek(size_t to) {
    pos = to;
    peek = pos < src.size() ? static_cast<uint8_t>(src[pos]) : 0;
}

// Returns the index of the first stop byte, of a NUL, or the end of the text, so the caller must
// check which of them it met.
size_t lexer::scanTo(size_t from, const char* stops) const {
    // A NUL byte stops every scan: it ends the text.
    const char* s = src.data();
    const size_t n = src.size();
    size_t i = from;
    while (i < n && s[i] != 0 && std::strchr(stops, s[i]) == nullptr) ++i;
    return i;
}

// Past the end this gives 0, which is neither a digit nor part of a punctuator, so look-ahead
// needs no bounds checks.
uint8_t lexer::at(size_t ahead) const {
    const size_t i = pos + ahead;
    return i < src.size() ? static_cast<uint8_t>(src[i]) : 0;
}

void lexer::skipWS() {
    while (isSpaceByte(peek)) next();
}

// "}" is not listed, so the slash in "}/a/" opens a regular expression, while in ")/x/" it
// divides. Before the first token prev is tokEOF, which allows one too.
bool lexer::regexAllowed() const {
    switch (prev) {
        case tokNum:
        case tokStr:
        case tokIdent:
        case tokRParen:
        case tokRBracket:
        case tokInc:
        case tokDec:
        case tokTrue:
        case tokFalse:
        case tokNull:
        case tokUndefined:
        case tokThis:
        case tokTemplate:
        case tokRegex:
        case tokSuper:
            return false;
        default:
            return true;
    }
}

// Call this after moving past the token: the text runs from start up to, but not including, the
// current position.
token lexer::piece(tokenKind kind, size_t start) const {
    token t;
    t.kind = kind;
    t.val = src.substr(start, pos - start);
    // The sum is taken in 64 bits so that it cannot wrap, and a position too large for 32 bits is
    // held at the maximum.
    t.pos = static_cast<uint32_t>(
        std::min<uint64_t>(uint64_t{base} + start, std::numeric_limits<uint32_t>::max()));
    return t;
}

// A deque does not move its elements when it grows at the end, so views handed out earlier stay
// valid. A vector could move short strings along with their characters.
std::string_view lexer::keep(std::string text) {
    return texts->emplace_back(std::move(text));
}

// Go through here rather than lex0() to read a stream: without the update of prev, the next slash
// would be judged by an older token.
token lexer::lex() {
    token t = lex0();
    prev = t.kind;
    return t;
}

token lexer::lex0() {
    // Comments and skipped bytes go round this loop, never through a call: a long run of
    // them costs no stack.
    for (;;) {
        const uint8_t c = peek;
        // The position does not move, so every further call gives tokEOF again.
        if (c == 0) return piece(tokEOF, pos);
        if (isSpaceByte(c)) {
            skipWS();
            continue;
        }
        if (c == '"' || c == '\'') return lexStr();
        if (c == '/') {
            if (at(1) == '/') {
                seek(scanTo(pos + 2, "\n"));
                continue;
            }
            if (at(1) == '*') {
                size_t i = pos + 2;
                for (;;) {
                    i = scanTo(i, "*");
                    // An unclosed comment leaves i at the end or on a NUL, and the next round of
                    // the outer loop returns tokEOF.
                    if (i >= src.size() || src[i] == 0) break;
                    if (i + 1 < src.size() && src[i + 1] == '/') {
                        i += 2;
                        break;
                    }
                    ++i;
                }
                seek(i);
                continue;
            }
            // Comments were ruled out above, so this slash is an operator or a regular expression.
            // "/=" is an operator only after an operand; elsewhere the "=" belongs to the pattern.
            if (!regexAllowed()) {
                const size_t start = pos;
                next();
                if (peek == '=') {
                    next();
                    return piece(tokSlashAssign, start);
                }
                return piece(tokSlash, start);
            }
            return lexRegex();
        }
        if (isDigit(c) || (c == '.' && isDigit(at(1)))) return lexNum();
        if (c == '`') return lexTemplate();
        // In "a?.5:1" the digit after the dot makes this fail, so "?" comes from the table and
        // ".5" is read as a number.
        if (c == '?' && at(1) == '.' && !isDigit(at(2))) {
            const size_t start = pos;
            next();
            next();
            return piece(tokOptChain, start);
        }
        // Bytes without punctuators have a count of 0 and fall through the loop. The comparison
        // can begin at the second byte because the index has already matched the first.
        const punctRange range = punctIndex()[c];
        for (size_t k = range.first; k < size_t{range.first} + range.count; ++k) {
            const spelling& s = kPunct[k];
            bool match = true;
            for (size_t i = 1; i < s.text.size() && match; ++i) {
                match = at(i) == static_cast<uint8_t>(s.text[i]);
            }
            if (!match) continue;
            const size_t start = pos;
            for (size_t i = 0; i < s.text.size(); ++i) next();
            return piece(s.kind, start);
        }
        // A "#" starts a name even with nothing after it, and a digit may follow directly: "#" and
        // "#1" are both tokIdent.
        if (c == '#') {
            const size_t start = pos;
            next();
            while (isIdentByte(peek)) next();
            return piece(tokIdent, start);
        }
        if (isLetterByte(c) || c == '_' || c == '$') return lexIdent();
        // No token starts with this byte, so it is dropped. The step is also what keeps the loop
        // from spinning on it.
        next();
    }
}

token lexer::lexNum() {
    const size_t start = pos;
    // The prefix is taken even when no hex digit follows, so "0x" alone is a number token.
    if (peek == '0' && (at(1) == 'x' || at(1) == 'X')) {
        next();
        next();
        while (isHexDigit(peek)) next();
        return piece(tokNum, start);
    }
    while (isDigit(peek)) next();
    if (peek == '.') {
        next();
        while (isDigit(peek)) next();
    }
    if (peek == 'e' || peek == 'E') {
        // An exponent counts only if it has a digit. For "1e+" the scan returns to the "e", giving
        // the number "1", then the name "e" and the operator "+".
        const size_t mark = pos;
        next();
        if (peek == '+' || peek == '-') next();
        if (isDigit(peek)) {
            while (isDigit(peek)) next();
        } else {
            pos = mark;
            peek = static_cast<uint8_t>(src[pos]);
        }
    }
    return piece(tokNum, start);
}

// Scans to the matching quote, a NUL or the end; a line break does not stop it. The position
// points at the opening quote, while the text leaves both quotes out.
token lexer::lexStr() {
    const size_t start = pos;
    const char quote = static_cast<char>(peek);
    const size_t body = pos + 1;
    const char* s = src.data();
    const size_t n = src.size();
    size_t i = body;
    while (i < n && s[i] != 0 && s[i] != quote) {
        // The byte after a backslash is stepped over unseen, so an escaped quote does not close
        // the string.
        if (s[i] == '\\') {
            ++i;
            if (i >= n || s[i] == 0) break;
        }
        ++i;
    }
    seek(i);
    const std::string_view text = src.substr(body, pos - body);
    if (peek == static_cast<uint8_t>(quote)) next();
    token t = piece(tokStr, start);
    // Without a backslash the text can stay a view of the source; otherwise the decoded copy needs
    // storage that outlives this call.
    if (text.find('\\') == std::string_view::npos) {
        t.val = text;
    } else {
        t.val = keep(decodeEscapes(text));
    }
    return t;
}

// Finds the closing backtick at depth 0 and leaves the text raw, escapes and substitutions
// included. In "`a${ {b} }c`" the depth goes 1, 2, 1, 0, so the last backtick closes it.
token lexer::lexTemplate() {
    const size_t start = pos;
    const size_t body = pos + 1;
    // NOTE: the depth counts braces, not substitutions: inside "${ }" every "{" and "}"
    // counts, quoted or not, and a backtick there belongs to the substitution.
    const char* s = src.data();
    const size_t n = src.size();
    size_t i = body;
    uint64_t depth = 0;
    while (i < n && s[i] != 0) {
        const char c = s[i];
        if (c == '\\') {
            if (i + 1 >= n || s[i + 1] == 0) {
                ++i;
                break;
            }
            i += 2;
            continue;
        }
        if (depth == 0 && c == '`') break;
        if (c == '$' && i + 1 < n && s[i + 1] == '{') {
            ++depth;
            i += 2;
            continue;
        }
        // At depth 0 braces are plain text, so "`a{b}`" never leaves that depth.
        if (depth > 0 && c == '{') ++depth;
        if (depth > 0 && c == '}') --depth;
        ++i;
    }
    seek(i);
    const std::string_view text = src.substr(body, pos - body);
    if (peek == '`') next();
    token t = piece(tokTemplate, start);
    t.val = text;
    return t;
}

token lexer::lexIdent() {
    const size_t start = pos;
    while (isIdentByte(peek)) next();
    token t = piece(tokIdent, start);
    t.kind = keywordKind(t.val);
    return t;
}

// Stores the pattern, a NUL and the flags as one text: "/a+b/gi" becomes "a+b", NUL, "gi". The
// scan stops at a NUL, so the pattern cannot contain one and the first NUL is the separator.
token lexer::lexRegex() {
    const size_t start = pos;
    next();
    const size_t body = pos;
    // Inside square brackets a slash is an ordinary pattern byte, as in "/[/]/".
    bool inClass = false;
    bool closed = false;
    while (peek != 0 && peek != '\n') {
        if (peek == '\\') {
            next();
            if (peek == 0) break;
            next();
            continue;
        }
        if (peek == '[') inClass = true;
        if (peek == ']') inClass = false;
        if (peek == '/' && !inClass) {
            closed = true;
            break;
        }
        next();
    }
    std::string text(src.substr(body, pos - body));
    // Added even when no closing slash was found, so readers can split the text in either case.
    text.push_back('\0');
    if (closed) {
        next();
        const size_t flags = pos;
        while (peek >= 'a' && peek <= 'z') next();
        text.append(src.substr(flags, pos - flags));
    }
    token t = piece(tokRegex, start);
    t.val = keep(std::move(text));
    return t;
}

// The one-letter escapes and what each stands for, position by position.
constexpr char kSimpleEscapes[] = "0bfnrtv";
// Must keep the order and length of kSimpleEscapes, as a match there is used as an index here.
constexpr char kSimpleValues[] = {'\0', '\b', '\f', '\n', '\r', '\t', '\v'};

std::string decodeEscapes(std::string_view text) {
    if (text.find('\\') == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    // Reads exactly n hex digits and fails if the text is too short or another byte turns up; cp
    // is meaningful only on success.
    auto hexRun = [&](size_t from, size_t n, uint32_t& cp) {
        if (from + n > text.size()) return false;
        cp = 0;
        for (size_t k = 0; k < n; ++k) {
            const uint8_t b = static_cast<uint8_t>(text[from + k]);
            if (!isHexDigit(b)) return false;
            cp = cp * 16 + static_cast<uint32_t>(hexValue(b));
        }
        return true;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char e = text[++i];
        // strchr also finds the string's terminating zero, so without the test of e a NUL after a
        // backslash would index past kSimpleValues.
        if (const char* simple = std::strchr(kSimpleEscapes, e); simple != nullptr && e != 0) {
            out += kSimpleValues[simple - kSimpleEscapes];
            continue;
        }
        uint32_t cp = 0;
        const size_t n = e == 'u' ? 4 : e == 'x' ? 2 : 0;
        if (n > 0 && hexRun(i + 1, n, cp)) {
            appendUTF8(out, cp);
            // Skips the digits only; the loop's own step moves past the last of them.
            i += n;
        } else {
            // Any other escaped byte stands for itself, and so do u and x without their digits.
            out += e;
        }
    }
    return out;
}

}  // namespace zelko::js
