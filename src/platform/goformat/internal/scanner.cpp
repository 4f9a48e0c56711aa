/*
 * Turns Go source text into a list of tokens and a separate list of comments, and supplies the
 * token tables and position lookups that go with them. Scan hands the text to a Scanner, whose Run
 * first rejects malformed UTF-8 and NUL bytes, then moves one offset forward and picks a branch by
 * the first byte of each token. A newline becomes a semicolon token when the token before it can
 * end a statement. Tokens and comments carry byte offsets, which LineTable converts to lines and
 * columns, so the table passed to Scan must be built from the same text. The first error ends the
 * scan.
 */
#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/goformat/internal/syntax.h"

namespace zelko::goformat::internal {

namespace {

struct Keyword {
    std::string_view text;
    Tok tok;
};

// Searched in both directions: Run looks up a word by its text, and TokText looks up a token by
// its value. The shortest entries have 2 letters and the longest, fallthrough, has 11. Run tests
// the word length against these bounds first, so an entry outside them would scan as a plain
// identifier.
constexpr Keyword kKeywords[] = {
    {"break", Tok::Break},
    {"case", Tok::Case},
    {"chan", Tok::Chan},
    {"const", Tok::Const},
    {"continue", Tok::Continue},
    {"default", Tok::Default},
    {"defer", Tok::Defer},
    {"else", Tok::Else},
    {"fallthrough", Tok::Fallthrough},
    {"for", Tok::For},
    {"func", Tok::Func},
    {"go", Tok::Go},
    {"goto", Tok::Goto},
    {"if", Tok::If},
    {"import", Tok::Import},
    {"interface", Tok::Interface},
    {"map", Tok::Map},
    {"package", Tok::Package},
    {"range", Tok::Range},
    {"return", Tok::Return},
    {"select", Tok::Select},
    {"struct", Tok::Struct},
    {"switch", Tok::Switch},
    {"type", Tok::Type},
    {"var", Tok::Var},
};

// Bytes from 0x80 up are the lead and continuation bytes of multi-byte UTF-8 characters. Counting
// them as letters keeps a name such as "é1" in one piece without decoding it.
bool IsLetter(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
}
bool IsDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}
bool IsHex(unsigned char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Tells whether a newline after this token becomes a semicolon. After "x++" or ")" it does; after
// "+", "," or "{" it does not, so an expression or a block can go on over the next line.
bool EndsStatement(Tok t) {
    switch (t) {
        case Tok::Ident:
        case Tok::Int:
        case Tok::Float:
        case Tok::Imag:
        case Tok::Char:
        case Tok::String:
        case Tok::Break:
        case Tok::Continue:
        case Tok::Fallthrough:
        case Tok::Return:
        case Tok::Inc:
        case Tok::Dec:
        case Tok::RParen:
        case Tok::RBrack:
        case Tok::RBrace:
            return true;
        default:
            return false;
    }
}

}  // namespace

// Gives operators and punctuation their exact spelling. Names and literals get only a class name
// such as IDENT, because their real text has to be read from the source through the token's
// offsets.
std::string_view TokText(Tok t) {
    switch (t) {
        case Tok::Eof:
            return "EOF";
        case Tok::Ident:
            return "IDENT";
        case Tok::Int:
            return "INT";
        case Tok::Float:
            return "FLOAT";
        case Tok::Imag:
            return "IMAG";
        case Tok::Char:
            return "CHAR";
        case Tok::String:
            return "STRING";
        case Tok::Add:
            return "+";
        case Tok::Sub:
            return "-";
        case Tok::Mul:
            return "*";
        case Tok::Quo:
            return "/";
        case Tok::Rem:
            return "%";
        case Tok::And:
            return "&";
        case Tok::Or:
            return "|";
        case Tok::Xor:
            return "^";
        case Tok::Shl:
            return "<<";
        case Tok::Shr:
            return ">>";
        case Tok::AndNot:
            return "&^";
        case Tok::AddAssign:
            return "+=";
        case Tok::SubAssign:
            return "-=";
        case Tok::MulAssign:
            return "*=";
        case Tok::QuoAssign:
            return "/=";
        case Tok::RemAssign:
            return "%=";
        case Tok::AndAssign:
            return "&=";
        case Tok::OrAssign:
            return "|=";
        case Tok::XorAssign:
            return "^=";
        case Tok::ShlAssign:
            return "<<=";
        case Tok::ShrAssign:
            return ">>=";
        case Tok::AndNotAssign:
            return "&^=";
        case Tok::LAnd:
            return "&&";
        case Tok::LOr:
            return "||";
        case Tok::Arrow:
            return "<-";
        case Tok::Inc:
            return "++";
        case Tok::Dec:
            return "--";
        case Tok::Eql:
            return "==";
        case Tok::Lss:
            return "<";
        case Tok::Gtr:
            return ">";
        case Tok::Assign:
            return "=";
        case Tok::Not:
            return "!";
        case Tok::Neq:
            return "!=";
        case Tok::Leq:
            return "<=";
        case Tok::Geq:
            return ">=";
        case Tok::Define:
            return ":=";
        case Tok::Ellipsis:
            return "...";
        case Tok::LParen:
            return "(";
        case Tok::LBrack:
            return "[";
        case Tok::LBrace:
            return "{";
        case Tok::Comma:
            return ",";
        case Tok::Period:
            return ".";
        case Tok::RParen:
            return ")";
        case Tok::RBrack:
            return "]";
        case Tok::RBrace:
            return "}";
        case Tok::Semicolon:
            return ";";
        case Tok::Colon:
            return ":";
        case Tok::Tilde:
            return "~";
        // Keywords take their spelling from the table, so a new keyword needs no case here. A
        // value found in neither place yields "?".
        default:
            for (const auto& k : kKeywords) {
                if (k.tok == t) return k.text;
            }
            return "?";
    }
}

// A higher number binds tighter: in a + b * c the "*" gives 5 and the "+" gives 4, so b * c groups
// first. Zero means the token is not a binary operator. The token alone does not show whether "*",
// "&" or "-" is used as a unary operator, so the caller has to know that from its position.
int Precedence(Tok t) {
    switch (t) {
        case Tok::LOr:
            return 1;
        case Tok::LAnd:
            return 2;
        case Tok::Eql:
        case Tok::Neq:
        case Tok::Lss:
        case Tok::Leq:
        case Tok::Gtr:
        case Tok::Geq:
            return 3;
        case Tok::Add:
        case Tok::Sub:
        case Tok::Or:
        case Tok::Xor:
            return 4;
        case Tok::Mul:
        case Tok::Quo:
        case Tok::Rem:
        case Tok::Shl:
        case Tok::Shr:
        case Tok::And:
        case Tok::AndNot:
            return 5;
        default:
            return 0;
    }
}

// The range test depends on the enum order: the compound assignment operators must stay
// contiguous, from AddAssign to AndNotAssign, with nothing else declared between them.
bool IsAssignOp(Tok t) {
    return t == Tok::Assign || t == Tok::Define || (t >= Tok::AddAssign && t <= Tok::AndNotAssign);
}

// Records the offset at which each line begins. The first entry, 0, exists even for empty text, so
// there is at least one line. For "ab\ncd" the entries are 0 and 3.
LineTable::LineTable(std::string_view src) {
    starts_.push_back(0);
    for (size_t i = 0; i < src.size(); i++) {
        if (src[i] == '\n') starts_.push_back(static_cast<int>(i + 1));
    }
}

int LineTable::Line(int offset) const {
    auto it = std::upper_bound(starts_.begin(), starts_.end(), offset);
    return static_cast<int>(it - starts_.begin());
}

int LineTable::Column(int offset) const {
    return offset - starts_[Line(offset) - 1] + 1;
}

namespace {

// Holds only the text and the line table; the progress of a scan lives in the locals of Run. Both
// are borrowed, so they must outlive the scanner.
class Scanner {
  public:
    Scanner(std::string_view src, const LineTable& lines) : src_(src), lines_(lines) {}

    // The first byte that does not start a well-formed UTF-8 sequence, or npos.
    size_t FirstInvalidUtf8() const {
        size_t i = 0;
        const size_t n = src_.size();
        while (i < n) {
            unsigned char c = static_cast<unsigned char>(src_[i]);
            if (c < 0x80) {
                i++;
                continue;
            }
            // The high bits of the lead byte give the sequence length. A stray continuation byte
            // (10xxxxxx) or a byte from 0xF8 up matches no pattern and gets 0.
            size_t len = (c & 0xE0) == 0xC0   ? 2
                         : (c & 0xF0) == 0xE0 ? 3
                         : (c & 0xF8) == 0xF0 ? 4
                                              : 0;
            // 0xC0 and 0xC1 could only start two-byte forms of values below 0x80, which UTF-8
            // forbids. The length test also catches a sequence cut off by the end of the text
            // before the loop below reads past it.
            if (len == 0 || c == 0xC0 || c == 0xC1 || i + len > n) return i;
            // Keeps the payload bits of the lead byte: the mask is 0x1F, 0x0F or 0x07 for lengths
            // 2, 3 and 4. For C3 A9 this leaves 3, and the loop makes it (3 << 6) | 0x29 = 0xE9.
            uint32_t cp = c & (0xFF >> (len + 1));
            for (size_t k = 1; k < len; k++) {
                unsigned char d = static_cast<unsigned char>(src_[i + k]);
                if ((d & 0xC0) != 0x80) return i;
                cp = (cp << 6) | (d & 0x3F);
            }
            // Rejects values written with more bytes than they need, values above the Unicode
            // maximum, and surrogates. E0 80 80, for example, decodes to 0 in three bytes and
            // fails the 0x800 test.
            if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
                (cp >= 0xD800 && cp <= 0xDFFF)) {
                return i;
            }
            i += len;
        }
        return std::string_view::npos;
    }

    // Checks the escapes of a quoted literal from `start` (the quote) to `end` (past the
    // closing quote).
    base::Result<bool> CheckEscapes(size_t start, size_t end, char quote) const {
        size_t runes = 0;
        // The bound stops before the closing quote at end - 1. Each pass consumes one character or
        // one escape, and counts it as one rune.
        for (size_t i = start + 1; i + 1 < end;) {
            if (src_[i] != '\\') {
                unsigned char c = static_cast<unsigned char>(src_[i]);
                // Steps over a whole character by its lead byte. This is sound only because Run
                // has already checked the UTF-8; without that check a bad lead byte could throw
                // the position off.
                i += c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
                runes++;
                continue;
            }
            runes++;
            char e = i + 1 < end ? src_[i + 1] : '\0';
            size_t digits = 0;
            int base = 16;
            switch (e) {
                case 'a':
                case 'b':
                case 'f':
                case 'n':
                case 'r':
                case 't':
                case 'v':
                case '\\':
                    i += 2;
                    continue;
                case '0':
                case '1':
                case '2':
                case '3':
                case '4':
                case '5':
                case '6':
                case '7':
                    digits = 3;
                    base = 8;
                    // The character after the backslash is itself the first of the three octal
                    // digits, so only the backslash is skipped. The x, u and U forms skip the
                    // letter too.
                    i += 1;
                    break;
                case 'x':
                    digits = 2;
                    i += 2;
                    break;
                case 'u':
                    digits = 4;
                    i += 2;
                    break;
                case 'U':
                    digits = 8;
                    i += 2;
                    break;
                default:
                    // A quote may be escaped only in its own kind of literal: \" is accepted in a
                    // string and \' in a rune, but not the other way round.
                    if (e == quote) {
                        i += 2;
                        continue;
                    }
                    return Fail(i + 1, "unknown escape sequence");
            }
            // Exactly this many digits are required. The closing quote reads as '\0', which is no
            // digit, so "\x4" fails at the quote instead of running past the literal.
            for (size_t k = 0; k < digits; k++, i++) {
                char d = i + 1 < end ? src_[i] : '\0';
                bool ok = base == 8 ? (d >= '0' && d <= '7') : IsHex(static_cast<unsigned char>(d));
                if (!ok) return Fail(i, "illegal character in escape sequence");
            }
        }
        // A rune literal holds exactly one character or escape, so both '' (0 runes) and 'ab' (2
        // runes) fail here. Strings may have any count.
        if (quote == '\'' && runes != 1) return Fail(start, "illegal rune literal");
        return true;
    }

    base::Result<ScanResult> Run() {
        ScanResult out;
        size_t i = 0;
        // Runs before any scanning, because the identifier and literal branches step through
        // multi-byte characters without validating them again. It covers comments and raw strings
        // as well.
        if (size_t bad = FirstInvalidUtf8(); bad != std::string_view::npos) {
            return Fail(bad, "illegal UTF-8 encoding");
        }
        if (size_t nul = src_.find('\0'); nul != std::string_view::npos)
            return Fail(nul, "illegal character NUL");
        // A byte order mark at the start is dropped.
        if (src_.substr(0, 3) == "\xEF\xBB\xBF") i = 3;
        bool insert = false;  // a newline here ends a statement
        const size_t n = src_.size();
        // The line on which the latest token starts. Zero matches no real line, so a comment ahead
        // of the first token is not taken to share a line with one.
        int lastTokLine = 0;
        // Comments go to their own list and leave the insert flag alone. The last field is true
        // when the comment begins on the line where the latest token started, as in "x // note".
        auto comment = [&](size_t pos, size_t end, bool line) {
            int p = static_cast<int>(pos);
            out.comments.push_back(
                Comment{p, static_cast<int>(end), line, lastTokLine == lines_.Line(p)});
        };
        // Adds a token read from the text and updates the insert flag from its kind, so each
        // branch that yields a token must finish through here.
        auto push = [&](Tok t, size_t pos, size_t end) {
            lastTokLine = lines_.Line(static_cast<int>(pos));
            out.tokens.push_back(Token{t, false, static_cast<int>(pos), static_cast<int>(end)});
            insert = EndsStatement(t);
        };
        // Adds a semicolon that is not in the text: the flag is true and the start equals the end.
        // Clearing insert keeps the blank lines that follow from adding more. The last token line
        // stays as it was, so a comment after the semicolon can still match the code on its line.
        auto semi = [&](size_t pos) {
            out.tokens.push_back(
                Token{Tok::Semicolon, true, static_cast<int>(pos), static_cast<int>(pos)});
            insert = false;
        };
        while (true) {
            // A newline counts as white space only when no statement can end here; otherwise the
            // loop stops on it and the newline branch below handles it.
            while (i < n && (src_[i] == ' ' || src_[i] == '\t' || src_[i] == '\r' ||
                             (src_[i] == '\n' && !insert))) {
                i++;
            }
            if (i >= n) {
                // The last statement gets its semicolon even without a final newline: the text "x"
                // gives Ident, Semicolon, Eof.
                if (insert) semi(n);
                out.tokens.push_back(
                    Token{Tok::Eof, false, static_cast<int>(n), static_cast<int>(n)});
                return out;
            }
            const size_t start = i;
            const unsigned char c = static_cast<unsigned char>(src_[i]);
            if (c == '\n') {
                semi(i);
                i++;
                continue;
            }
            if (c == '/' && i + 1 < n && (src_[i + 1] == '/' || src_[i + 1] == '*')) {
                if (src_[i + 1] == '/') {
                    size_t e = src_.find('\n', i);
                    if (e == std::string_view::npos) e = n;
                    size_t textEnd = e;
                    // With CRLF line ends the carriage return is left out of the comment's range.
                    if (textEnd > i && src_[textEnd - 1] == '\r') textEnd--;
                    // The comment runs to the end of the line, so the statement ends now. Adding
                    // the semicolon before the comment places it directly after the code and not
                    // at the newline behind the comment.
                    if (insert) semi(i);
                    comment(i, textEnd, true);
                    // Stops on the newline without consuming it. Since insert is false by now, the
                    // main loop skips it as white space.
                    i = e;
                    continue;
                }
                size_t e = src_.find("*/", i + 2);
                if (e == std::string_view::npos) return Fail(i, "comment not terminated");
                e += 2;
                bool hasNewline = src_.substr(i, e - i).find('\n') != std::string_view::npos;
                if (insert && hasNewline) semi(i);
                comment(i, e, false);
                i = e;
                if (insert) {
                    // A block comment followed by the end of the line also ends a statement.
                    size_t k = i;
                    while (k < n && (src_[k] == ' ' || src_[k] == '\t' || src_[k] == '\r')) k++;
                    if (k < n && src_[k] == '/' && k + 1 < n && src_[k + 1] == '/') continue;
                }
                continue;
            }
            if (IsLetter(c)) {
                while (i < n && (IsLetter(static_cast<unsigned char>(src_[i])) ||
                                 IsDigit(static_cast<unsigned char>(src_[i])))) {
                    i++;
                }
                std::string_view word = src_.substr(start, i - start);
                Tok t = Tok::Ident;
                // A cheap length test that spares most one-letter names and long names the table
                // search.
                if (word.size() >= 2 && word.size() <= 11) {
                    for (const auto& k : kKeywords) {
                        if (k.text == word) {
                            t = k.tok;
                            break;
                        }
                    }
                }
                push(t, start, i);
                continue;
            }
            // A period followed by a digit starts a number, as in ".5". This test must come before
            // the operator switch, which would otherwise return a Period.
            if (IsDigit(c) ||
                (c == '.' && i + 1 < n && IsDigit(static_cast<unsigned char>(src_[i + 1])))) {
                Tok t = Tok::Int;
                // Hexadecimal has its own branch because e is a digit there and the exponent
                // letter is p. So "0x1e+2" scans as 0x1e, "+" and 2, whereas "1e+2" is a single
                // Float.
                if (c == '0' && i + 1 < n && (src_[i + 1] == 'x' || src_[i + 1] == 'X')) {
                    i += 2;
                    while (i < n && (IsHex(static_cast<unsigned char>(src_[i])) || src_[i] == '_' ||
                                     src_[i] == '.')) {
                        if (src_[i] == '.') t = Tok::Float;
                        i++;
                    }
                    if (i < n && (src_[i] == 'p' || src_[i] == 'P')) {
                        t = Tok::Float;
                        i++;
                        if (i < n && (src_[i] == '+' || src_[i] == '-')) i++;
                        while (i < n &&
                               (IsDigit(static_cast<unsigned char>(src_[i])) || src_[i] == '_'))
                            i++;
                    }
                } else {
                    // The letters o and b are accepted so that "0o17" and "0b101" stay whole as
                    // one Int.
                    while (i < n && (IsDigit(static_cast<unsigned char>(src_[i])) ||
                                     src_[i] == '_' || src_[i] == '.' || src_[i] == 'o' ||
                                     src_[i] == 'O' || src_[i] == 'b' || src_[i] == 'B')) {
                        if (src_[i] == '.') t = Tok::Float;
                        i++;
                    }
                    if (i < n && (src_[i] == 'e' || src_[i] == 'E')) {
                        t = Tok::Float;
                        i++;
                        if (i < n && (src_[i] == '+' || src_[i] == '-')) i++;
                        while (i < n &&
                               (IsDigit(static_cast<unsigned char>(src_[i])) || src_[i] == '_'))
                            i++;
                    }
                }
                // A leading zero followed by a digit marks an old-style octal number. "0128" fails
                // at its 8, while "08.5" and "08e1" are already Float by now and are not tested.
                if (t == Tok::Int && c == '0' && i - start > 1 &&
                    std::isdigit(static_cast<unsigned char>(src_[start + 1]))) {
                    for (size_t k = start + 1; k < i; k++) {
                        if (src_[k] == '8' || src_[k] == '9') {
                            if (i < n && src_[i] == 'i') break;  // 089i is a decimal imaginary
                            return Fail(
                                k, std::string("invalid digit '") + src_[k] + "' in octal literal");
                        }
                    }
                }
                // The suffix overrides Int or Float, so "2i" and "1.5i" both become Imag.
                if (i < n && src_[i] == 'i') {
                    t = Tok::Imag;
                    i++;
                }
                push(t, start, i);
                continue;
            }
            if (c == '"' || c == '\'') {
                i++;
                while (true) {
                    // Quoted literals may not cross a line. The error points to the opening quote,
                    // not to the place where the text ran out.
                    if (i >= n || src_[i] == '\n') {
                        return Fail(start, c == '"' ? "string literal not terminated"
                                                    : "rune literal not terminated");
                    }
                    if (src_[i] == '\\') {
                        // Skips the escaped character unseen, so \" does not close the string.
                        // This may step past the end of the text, which the bound test at the top
                        // of the loop then catches.
                        i += 2;
                        continue;
                    }
                    if (src_[i] == static_cast<char>(c)) break;
                    i++;
                }
                i++;
                // The end offset is already past the closing quote, as the check expects. The
                // token is added only if the check succeeds.
                TRY(CheckEscapes(start, i, static_cast<char>(c)));
                push(c == '"' ? Tok::String : Tok::Char, start, i);
                continue;
            }
            if (c == '`') {
                // Raw strings have no escapes and may span lines, so the next backquote closes
                // them whatever comes before it.
                size_t e = src_.find('`', i + 1);
                if (e == std::string_view::npos)
                    return Fail(start, "raw string literal not terminated");
                i = e + 1;
                push(Tok::String, start, i);
                continue;
            }
            Tok t = Tok::Eof;
            size_t len = 1;
            // Reads ahead without passing the end. The '\0' it returns there cannot be confused
            // with source text, because NUL bytes were rejected at the start.
            auto at = [&](size_t k) -> char { return i + k < n ? src_[i + k] : '\0'; };
            // The longest operator wins, and len must match the choice because it moves the
            // offset. In "a &^= b" the three bytes give AndNotAssign; without the "=" two bytes
            // give AndNot, and "&" alone gives And.
            switch (c) {
                case '+':
                    t = at(1) == '+'   ? (len = 2, Tok::Inc)
                        : at(1) == '=' ? (len = 2, Tok::AddAssign)
                                       : Tok::Add;
                    break;
                case '-':
                    t = at(1) == '-'   ? (len = 2, Tok::Dec)
                        : at(1) == '=' ? (len = 2, Tok::SubAssign)
                                       : Tok::Sub;
                    break;
                case '*':
                    t = at(1) == '=' ? (len = 2, Tok::MulAssign) : Tok::Mul;
                    break;
                case '/':
                    t = at(1) == '=' ? (len = 2, Tok::QuoAssign) : Tok::Quo;
                    break;
                case '%':
                    t = at(1) == '=' ? (len = 2, Tok::RemAssign) : Tok::Rem;
                    break;
                case '&':
                    if (at(1) == '&')
                        t = Tok::LAnd, len = 2;
                    else if (at(1) == '^')
                        t = at(2) == '=' ? (len = 3, Tok::AndNotAssign) : (len = 2, Tok::AndNot);
                    else if (at(1) == '=')
                        t = Tok::AndAssign, len = 2;
                    else
                        t = Tok::And;
                    break;
                case '|':
                    t = at(1) == '|'   ? (len = 2, Tok::LOr)
                        : at(1) == '=' ? (len = 2, Tok::OrAssign)
                                       : Tok::Or;
                    break;
                case '^':
                    t = at(1) == '=' ? (len = 2, Tok::XorAssign) : Tok::Xor;
                    break;
                case '<':
                    if (at(1) == '<')
                        t = at(2) == '=' ? (len = 3, Tok::ShlAssign) : (len = 2, Tok::Shl);
                    else if (at(1) == '=')
                        t = Tok::Leq, len = 2;
                    else if (at(1) == '-')
                        t = Tok::Arrow, len = 2;
                    else
                        t = Tok::Lss;
                    break;
                case '>':
                    if (at(1) == '>')
                        t = at(2) == '=' ? (len = 3, Tok::ShrAssign) : (len = 2, Tok::Shr);
                    else if (at(1) == '=')
                        t = Tok::Geq, len = 2;
                    else
                        t = Tok::Gtr;
                    break;
                case '=':
                    t = at(1) == '=' ? (len = 2, Tok::Eql) : Tok::Assign;
                    break;
                case '!':
                    t = at(1) == '=' ? (len = 2, Tok::Neq) : Tok::Not;
                    break;
                case ':':
                    t = at(1) == '=' ? (len = 2, Tok::Define) : Tok::Colon;
                    break;
                case '.':
                    // Both following periods are needed. With only two in a row, each becomes its
                    // own Period.
                    t = (at(1) == '.' && at(2) == '.') ? (len = 3, Tok::Ellipsis) : Tok::Period;
                    break;
                case '(':
                    t = Tok::LParen;
                    break;
                case ')':
                    t = Tok::RParen;
                    break;
                case '[':
                    t = Tok::LBrack;
                    break;
                case ']':
                    t = Tok::RBrack;
                    break;
                case '{':
                    t = Tok::LBrace;
                    break;
                case '}':
                    t = Tok::RBrace;
                    break;
                case ',':
                    t = Tok::Comma;
                    break;
                case ';':
                    // A written semicolon goes through push, so its flag stays false, unlike an
                    // inserted one. It also clears insert, so the newline after it adds no second
                    // one.
                    t = Tok::Semicolon;
                    break;
                case '~':
                    t = Tok::Tilde;
                    break;
                // Only ASCII bytes get this far, since higher ones count as letters, so the
                // message can quote the single byte without splitting a character.
                default: {
                    std::string msg = "invalid character ";
                    msg += "'" + std::string(1, static_cast<char>(c)) + "'";
                    return Fail(start, msg);
                }
            }
            i += len;
            push(t, start, i);
        }
    }

  private:
    // Puts the position in front of the message as line:column, for example "3:7: unknown escape
    // sequence". The offset is looked up in the line table, so callers pass byte offsets only.
    base::Error Fail(size_t pos, std::string_view msg) const {
        int p = static_cast<int>(pos);
        return base::Error::New(std::to_string(lines_.Line(p)) + ":" +
                                    std::to_string(lines_.Column(p)) + ": " + std::string(msg),
                                base::ErrorCode::Malformed);
    }

    std::string_view src_;
    const LineTable& lines_;
};

}  // namespace

base::Result<ScanResult> Scan(std::string_view src, const LineTable& lines) {
    return Scanner(src, lines).Run();
}

}  // namespace zelko::goformat::internal
