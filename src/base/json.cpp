/*
 * Reads and writes JSON text. Parser makes one pass with an explicit stack of open containers and
 * either builds a Value tree or, given a null root, just checks the syntax, so Parse and Validate
 * accept the same texts. Writer appends compact text to a string, places commas by means of one
 * flag and holds the first error until Finish. A Value keeps numbers as decimal text, and a parsed
 * one also keeps its byte range in the source, from which RawOf cuts the original text. The record
 * functions encode and decode structs by walking a field table of callbacks.
 */
#include "base/json.h"

#include <emmintrin.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "base/encoding.h"
#include "base/strconv.h"
#include "base/strings.h"
#include "base/utf8.h"

// NOTE: the value is built by the scanner itself rather than by nlohmann::json: nlohmann
// refuses invalid UTF-8 and lone surrogate escapes (the system reads both as U+FFFD), drops
// the decimal text of numbers, and names faults in its own words, while callers need the
// exact position of each value for RawJSON fields.

namespace zelko::base::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
// Gives -1 for anything else, including the blank that Parser::at() returns past the end, so an
// escape that is cut short fails the digit test.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Bytes that stand for themselves inside a string: printable ASCII except the quote, the
// backslash and the three characters HTML gives meaning to.
bool isSafe(unsigned char b) {
    return b >= 0x20 && b < 0x80 && b != '"' && b != '\\' && b != '<' && b != '>' && b != '&';
}

// Strings are scanned sixteen bytes a step up to the first byte that needs a look of its
// own: a whole file travels as one string, and a byte at a time costs several times the copy.
// The signed compare below 0x20 also catches every byte from 0x80 up.
size_t plainRun(std::string_view s, size_t i, bool encoding) {
    const __m128i space = _mm_set1_epi8(0x20);
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i lt = _mm_set1_epi8('<');
    const __m128i gt = _mm_set1_epi8('>');
    const __m128i amp = _mm_set1_epi8('&');
    // Needs i <= s.size(), as the subtraction is unsigned. With 20 bytes and i = 0, one step
    // reaches 16 and the last four are left to the caller.
    while (s.size() - i >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
        __m128i special = _mm_cmplt_epi8(v, space);
        special = _mm_or_si128(special, _mm_cmpeq_epi8(v, quote));
        special = _mm_or_si128(special, _mm_cmpeq_epi8(v, backslash));
        // The HTML characters need escaping on output but are ordinary content on input.
        if (encoding) {
            special = _mm_or_si128(special, _mm_cmpeq_epi8(v, lt));
            special = _mm_or_si128(special, _mm_cmpeq_epi8(v, gt));
            special = _mm_or_si128(special, _mm_cmpeq_epi8(v, amp));
        }
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(special));
        // The mask has one bit per byte, the first byte lowest, so the count of trailing zeros is
        // the offset: a quote after "abc" gives a mask whose lowest set bit is 3, hence i + 3.
        if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask));
        i += 16;
    }
    return i;
}

// Writes `s` as a quoted literal. The bytes from `start` to `i` are a pending run that needs no
// escape; it is copied in one append just before an escape is written, and `start` then moves past
// the input that the escape replaced.
void appendString(std::string& out, std::string_view s) {
    if (s.size() > out.capacity() - out.size()) out.reserve(out.size() + s.size() + 2);
    out.push_back('"');
    size_t start = 0;
    size_t i = 0;
    auto flush = [&] { out.append(s.substr(start, i - start)); };
    while (i < s.size()) {
        i = plainRun(s, i, true);
        if (i == s.size()) break;
        auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            // Reached for the tail that plainRun leaves unexamined; the byte simply joins the
            // pending run.
            if (isSafe(b)) {
                ++i;
                continue;
            }
            flush();
            switch (b) {
                case '\\':
                    out.append("\\\\");
                    break;
                case '"':
                    out.append("\\\"");
                    break;
                case '\n':
                    out.append("\\n");
                    break;
                case '\r':
                    out.append("\\r");
                    break;
                case '\t':
                    out.append("\\t");
                    break;
                default:
                    out.append("\\u00");
                    out.push_back(kHex[b >> 4]);
                    out.push_back(kHex[b & 0xF]);
            }
            start = ++i;
            continue;
        }
        utf8::Decoded d = utf8::DecodeRune(s.substr(i));
        // An error rune of size 1 marks an invalid byte. A genuine U+FFFD in the input is three
        // bytes long and is copied like any other character.
        if (d.rune == utf8::kRuneError && d.size == 1) {
            flush();
            out.append("\xEF\xBF\xBD");
            start = ++i;
            continue;
        }
        // Both are legal in JSON, but JavaScript treats them as line terminators, so they are
        // escaped for text that ends up in a script.
        if (d.rune == 0x2028 || d.rune == 0x2029) {
            flush();
            out.append(d.rune == 0x2028 ? "\\u2028" : "\\u2029");
            i += d.size;
            start = i;
            continue;
        }
        i += d.size;
    }
    flush();
    out.push_back('"');
}

// Shortest digits that read back to the same value, at every magnitude (2^64 is
// 18446744073709552000, not the exact 18446744073709551616); exponent form only for very
// small and very large magnitudes, with "e-7" rather than "e-07".
void appendFloat(std::string& out, double v, bool is32) {
    const double a = std::fabs(v);
    // A float is compared with float bounds. Widened to double, 1e-6f is about 9.99999997e-07 and
    // would fall below the double bound, giving exponent form for a value that should print as
    // 0.000001.
    const bool exp =
        a != 0 && (is32 ? (static_cast<float>(a) < 1e-6f || static_cast<float>(a) >= 1e21f)
                        : (a < 1e-6 || a >= 1e21));
    const size_t at = out.size();
    strconv::AppendFloat(out, v, exp ? 'e' : 'f', -1, is32 ? 32 : 64);
    const size_t n = out.size() - at;
    // Turns "1e-07" into "1e-7" and leaves "1e-10" alone. The length test keeps the look back
    // inside this number's own text.
    if (exp && n >= 4 && out[out.size() - 4] == 'e' && out[out.size() - 3] == '-' &&
        out[out.size() - 2] == '0') {
        out.erase(out.size() - 2, 1);
    }
}

template <typename I>
void appendInteger(std::string& out, I v) {
    // The longest 64-bit values, such as -9223372036854775808, take 20 characters, so to_chars
    // cannot run out of room.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, static_cast<size_t>(r.ptr - buf));
}

// Appends valid JSON text without white space outside strings, with the HTML characters
// and U+2028/U+2029 inside strings escaped as the Writer does.
void appendCompact(std::string& out, std::string_view s) {
    // Being inside or outside a string is the one piece of state needed; brackets are not matched,
    // because the caller has validated the text.
    bool inString = false;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (!inString) {
            if (isSpace(c)) continue;
            if (c == '"') inString = true;
            out.push_back(c);
            continue;
        }
        switch (c) {
            case '"':
                inString = false;
                out.push_back(c);
                break;
            case '\\':
                out.push_back(c);
                // Copies the escape as a pair, so the quote in \" does not end the string. Valid
                // text has a byte after each backslash, which is why there is no bounds check.
                out.push_back(s[++i]);
                break;
            case '<':
                out.append("\\u003c");
                break;
            case '>':
                out.append("\\u003e");
                break;
            case '&':
                out.append("\\u0026");
                break;
            case '\xE2':
                // In UTF-8, U+2028 is E2 80 A8 and U+2029 is E2 80 A9; other characters that begin
                // with E2 are copied unchanged.
                if (i + 2 < s.size() && s[i + 1] == '\x80' &&
                    (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) {
                    out.append(s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029");
                    i += 2;
                    break;
                }
                out.push_back(c);
                break;
            default:
                out.push_back(c);
        }
    }
}

void appendNewline(std::string& out, std::string_view prefix, std::string_view indent, int depth) {
    out.push_back('\n');
    out.append(prefix);
    for (int k = 0; k < depth; ++k) out.append(indent);
}

// Indents compact, valid JSON text.
std::string indentCompact(std::string_view s, std::string_view prefix, std::string_view indent) {
    std::string out;
    out.reserve(s.size() * 2);
    bool inString = false;
    bool needIndent = false;
    int depth = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        // The first byte inside a container that is not empty: the postponed line break and the
        // deeper level come now, before the byte itself is handled.
        if (needIndent && c != '}' && c != ']') {
            needIndent = false;
            appendNewline(out, prefix, indent, ++depth);
        }
        if (inString) {
            // The rest of the literal at once, its closing quote included: contents can be
            // large.
            const size_t j = StringLiteralEnd(s, i);
            out.append(s.substr(i, j - i));
            if (j == s.size()) break;
            out.push_back('"');
            inString = false;
            i = j;
            continue;
        }
        switch (c) {
            case '"':
                inString = true;
                out.push_back(c);
                break;
            case '{':
            case '[':
                // Delayed so that empty containers stay "{}" and "[]".
                needIndent = true;
                out.push_back(c);
                break;
            case ',':
                out.push_back(c);
                appendNewline(out, prefix, indent, depth);
                break;
            case ':':
                out.append(": ");
                break;
            case '}':
            case ']':
                // An empty container did not raise the depth, so it must not lower it either.
                if (needIndent)
                    needIndent = false;
                else
                    appendNewline(out, prefix, indent, --depth);
                out.push_back(c);
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

// A later member of the same key replaces the earlier one's value in its place.
void dedupeMembers(std::vector<Member>& members) {
    size_t n = members.size();
    if (n < 2) return;
    bool dup = false;
    // Sixteen members need at most 120 comparisons and no allocation; larger objects use a hash
    // table to avoid quadratic time.
    if (n <= 16) {
        for (size_t a = 0; a < n && !dup; ++a)
            for (size_t b = a + 1; b < n && !dup; ++b) dup = members[a].key == members[b].key;
    } else {
        // Views are enough here, as the members do not move while this table exists.
        std::unordered_map<std::string_view, size_t> seen;
        seen.reserve(n);
        for (size_t a = 0; a < n && !dup; ++a) dup = !seen.emplace(members[a].key, a).second;
    }
    if (!dup) return;
    std::vector<Member> out;
    out.reserve(n);
    // This table owns its keys, because a member is moved out of `members` right after its key is
    // recorded and a view of it would dangle.
    std::unordered_map<std::string, size_t> pos;
    for (Member& m : members) {
        auto it = pos.find(m.key);
        if (it != pos.end()) {
            out[it->second].value = std::move(m.value);
        } else {
            pos.emplace(m.key, out.size());
            out.push_back(std::move(m));
        }
    }
    members = std::move(out);
}

}  // namespace

// Finds the closing quote of a literal whose content begins at `from`, or s.size() when there is
// none. It jumps from quote to quote with memchr instead of decoding escapes.
size_t StringLiteralEnd(std::string_view s, size_t from) {
    while (from < s.size()) {
        const void* q = std::memchr(s.data() + from, '"', s.size() - from);
        if (q == nullptr) break;
        const size_t quote = static_cast<size_t>(static_cast<const char*>(q) - s.data());
        // An odd number of backslashes escapes the quote: a\" goes on, while a\\" ends there,
        // since its two backslashes are a pair of their own. The count stops at `from`, so bytes
        // before the content do not matter.
        size_t slashes = 0;
        while (quote - slashes > from && s[quote - slashes - 1] == '\\') ++slashes;
        if (slashes % 2 == 0) return quote;
        from = quote + 1;
    }
    return s.size();
}

// ---- Writer ----

void Writer::beforeValue() {
    // The flag means that a value has just been completed at this level. Opening a container or
    // writing a key clears it, so neither the first element nor the value after a colon gets a
    // comma.
    if (needComma_) out_.push_back(',');
    needComma_ = true;
}

void Writer::BeginObject() {
    beforeValue();
    out_.push_back('{');
    needComma_ = false;
}

// A closed container is itself a completed value of its parent, whatever it held. That is why one
// flag is enough and no stack is kept; pairing the Begin and End calls is left to the caller.
void Writer::EndObject() {
    out_.push_back('}');
    needComma_ = true;
}

void Writer::BeginArray() {
    beforeValue();
    out_.push_back('[');
    needComma_ = false;
}

void Writer::EndArray() {
    out_.push_back(']');
    needComma_ = true;
}

// The comma between members goes before the key, and clearing the flag keeps beforeValue() from
// putting another between the colon and the value.
void Writer::Key(std::string_view key) {
    if (needComma_) out_.push_back(',');
    appendString(out_, key);
    out_.push_back(':');
    needComma_ = false;
}

void Writer::String(std::string_view s) {
    beforeValue();
    appendString(out_, s);
}

void Writer::Int(int64_t v) {
    beforeValue();
    appendInteger(out_, v);
}

void Writer::Uint(uint64_t v) {
    beforeValue();
    appendInteger(out_, v);
}

static Error unsupportedFloat(double v) {
    return Error::New(std::string("json: unsupported value: ") +
                          (std::isnan(v) ? "NaN" : (v > 0 ? "+Inf" : "-Inf")),
                      ErrorCode::InvalidArgument);
}

void Writer::Double(double v) {
    beforeValue();
    // JSON has no form for NaN or infinity. A comma may already be written at this point, which
    // does not matter, since Finish returns the error instead of the text.
    if (!std::isfinite(v)) return Fail(unsupportedFloat(v));
    appendFloat(out_, v, false);
}

void Writer::Float(float v) {
    beforeValue();
    if (!std::isfinite(v)) return Fail(unsupportedFloat(v));
    appendFloat(out_, v, true);
}

void Writer::Bool(bool v) {
    beforeValue();
    out_.append(v ? "true" : "false");
}

void Writer::Null() {
    beforeValue();
    out_.append("null");
}

void Writer::Raw(std::string_view json) {
    beforeValue();
    // Validation must come first: appendCompact depends on well-formed escapes and strings.
    if (Result<void> r = Validate(json); !r.ok())
        return Fail(Error::Wrap("json: invalid RawJSON", r.error()));
    appendCompact(out_, json);
}

// The first error is kept because later ones may be mere consequences. Writing can go on after it,
// so callers need not check each call.
void Writer::Fail(Error err) {
    if (!err_) err_ = std::move(err);
}

// Callable on an rvalue only, as it moves the buffer or the error out and the writer is used up.
Result<std::string> Writer::Finish() && {
    if (err_) return std::move(*err_);
    return std::move(out_);
}

// ---- Parser ----

namespace internal {

// i_ is the next unread byte. Each token helper is entered with i_ on the token's first byte and,
// when it succeeds, leaves i_ just past the last. Nesting lives on a heap stack in Run, so deep
// input does not use up the call stack.
class Parser {
  public:
    explicit Parser(std::string_view s) : s_(s) {}

    // Scans the whole text; builds the value into `root` unless it is null.
    Result<void> Run(Value* root);

    // Span and TakeText give the free functions access to private members of Value.
    static std::pair<size_t, size_t> Span(const Value& v) { return {v.begin_, v.end_}; }
    static std::string TakeText(Value& v) { return std::move(v.text_); }

  private:
    struct Frame {
        Value* v;  // null when only validating
        bool object;
    };

    // At the end of the input the scanner sees one blank, so that a number, literal or escape
    // cut short is named by the blank, as the system's decoder always has.
    char at(size_t j) const { return j < s_.size() ? s_[j] : ' '; }
    bool atEnd() const { return i_ >= s_.size(); }
    void skipSpace() {
        while (i_ < s_.size() && isSpace(s_[i_])) ++i_;
    }
    static Error syntax(char c, std::string_view context) {
        std::string text = "invalid character ";
        // The cast through unsigned char keeps a byte of 0x80 or more from being sign-extended
        // into a huge code point.
        strconv::AppendQuoteRune(text, static_cast<char32_t>(static_cast<unsigned char>(c)));
        text.push_back(' ');
        text.append(context);
        return Error::New(std::move(text), ErrorCode::Malformed);
    }
    static Error unexpectedEnd() {
        return Error::New("unexpected end of JSON input", ErrorCode::Malformed);
    }

    Result<void> key(Frame& top, Value*& slot);
    Result<void> string(std::string* out);
    Result<void> number();
    Result<void> literal(std::string_view word);
    static void setKind(Value* v, Kind kind) {
        if (v) v->kind_ = kind;
    }
    // Expects i_ to be past the closing bracket already, so that end_ includes it. Duplicates are
    // merged only now, because while the object is open `slot` may point into its member list.
    void close(std::vector<Frame>& stack) {
        Frame& top = stack.back();
        if (top.v) {
            top.v->end_ = i_;
            if (top.object) dedupeMembers(top.v->members_);
        }
        stack.pop_back();
    }

    std::string_view s_;
    size_t i_ = 0;
};

// Reads a key and its colon, then points `slot` at the new member's value. The pointer stays good
// because nothing is added to this object until that value is complete. The caller must have made
// sure that i_ is not at the end.
Result<void> Parser::key(Frame& top, Value*& slot) {
    if (s_[i_] != '"') return syntax(s_[i_], "looking for beginning of object key string");
    std::string name;
    TRY(string(top.v ? &name : nullptr));
    skipSpace();
    if (atEnd()) return unexpectedEnd();
    if (s_[i_] != ':') return syntax(s_[i_], "after object key");
    ++i_;
    if (top.v) {
        top.v->members_.push_back(Member{std::move(name), Value()});
        slot = &top.v->members_.back().value;
    } else {
        slot = nullptr;
    }
    return {};
}

// Scans one literal and, unless `out` is null, appends its decoded text. Bytes from `run` to i_
// are plain but not copied yet; a branch that writes a decoded character flushes them first and
// then moves `run` past the input it used.
Result<void> Parser::string(std::string* out) {
    ++i_;  // the opening quote
    // The content is at most as long as the literal, save for the rare invalid byte that
    // becomes three: one allocation instead of a doubling series for a long string.
    if (out) out->reserve(out->size() + (StringLiteralEnd(s_, i_) - i_));
    size_t run = i_;
    auto flush = [&] {
        if (out) out->append(s_.substr(run, i_ - run));
    };
    for (;;) {
        i_ = plainRun(s_, i_, false);
        if (atEnd()) return unexpectedEnd();
        auto c = static_cast<unsigned char>(s_[i_]);
        if (c == '"') {
            flush();
            ++i_;
            return {};
        }
        // JSON requires control characters in strings to be escaped, so a raw line break or tab is
        // an error.
        if (c < 0x20) return syntax(static_cast<char>(c), "in string literal");
        if (c < 0x80) {
            if (c != '\\') {
                ++i_;
                continue;
            }
            flush();
            char e = at(i_ + 1);
            char32_t r = 0;
            switch (e) {
                case '"':
                case '\\':
                case '/':
                    r = static_cast<char32_t>(e);
                    break;
                case 'b':
                    r = '\b';
                    break;
                case 'f':
                    r = '\f';
                    break;
                case 'n':
                    r = '\n';
                    break;
                case 'r':
                    r = '\r';
                    break;
                case 't':
                    r = '\t';
                    break;
                case 'u':
                    // Leaves r at 0; the four hexadecimal digits are added up below.
                    break;
                default:
                    return syntax(e, "in string escape code");
            }
            if (e != 'u') {
                if (out) out->push_back(static_cast<char>(r));
                i_ += 2;
                run = i_;
                continue;
            }
            for (size_t k = 2; k < 6; ++k) {
                int h = hexValue(at(i_ + k));
                if (h < 0) return syntax(at(i_ + k), "in \\u hexadecimal character escape");
                r = r * 16 + static_cast<char32_t>(h);
            }
            i_ += 6;
            if (r >= 0xD800 && r < 0xE000) {
                // A high surrogate joins a following low one; any other surrogate is U+FFFD.
                char32_t low = 0;
                // Looks ahead without moving i_. If no low surrogate follows, just the first
                // escape is used up and the next one is decoded on its own in the following round.
                bool paired = r < 0xDC00 && at(i_) == '\\' && at(i_ + 1) == 'u';
                for (size_t k = 2; paired && k < 6; ++k) {
                    // A bad digit here merely ends the pairing; the error is reported when that
                    // escape is read for itself.
                    int h = hexValue(at(i_ + k));
                    paired = h >= 0;
                    low = low * 16 + static_cast<char32_t>(h < 0 ? 0 : h);
                }
                if (paired && low >= 0xDC00 && low < 0xE000) {
                    r = 0x10000 + ((r - 0xD800) << 10) + (low - 0xDC00);
                    i_ += 6;
                } else {
                    r = utf8::kRuneError;
                }
            }
            if (out) utf8::AppendRune(*out, r);
            run = i_;
            continue;
        }
        utf8::Decoded d = utf8::DecodeRune(s_.substr(i_));
        // Invalid bytes are replaced one at a time and do not fail the parse, so two of them in a
        // row give two U+FFFD.
        if (d.rune == utf8::kRuneError && d.size == 1) {
            flush();
            if (out) out->append("\xEF\xBF\xBD");
            run = ++i_;
            continue;
        }
        i_ += static_cast<size_t>(d.size);
    }
}

// Checks the grammar and moves i_, but computes no value: Run keeps the digits as text, and a
// range is checked once a caller asks for a numeric type.
Result<void> Parser::number() {
    if (s_[i_] == '-') {
        ++i_;
        if (!isDigit(at(i_))) return syntax(at(i_), "in numeric literal");
    }
    // A leading zero ends the integer part. For "01" the scan stops after the 0, and Run then
    // refuses the 1 as a character that cannot follow a value.
    if (s_[i_] == '0') {
        ++i_;
    } else {
        while (isDigit(at(i_))) ++i_;
    }
    // Past the end at() gives a blank, so a number cut short is named by it.
    if (at(i_) == '.') {
        ++i_;
        if (!isDigit(at(i_))) return syntax(at(i_), "after decimal point in numeric literal");
        while (isDigit(at(i_))) ++i_;
    }
    if (at(i_) == 'e' || at(i_) == 'E') {
        ++i_;
        if (at(i_) == '+' || at(i_) == '-') ++i_;
        if (!isDigit(at(i_))) return syntax(at(i_), "in exponent of numeric literal");
        while (isDigit(at(i_))) ++i_;
    }
    return {};
}

// Starts at the second letter, since Run chose the word by its first. For "trux" the error reads:
// invalid character 'x' in literal true (expecting 'e').
Result<void> Parser::literal(std::string_view word) {
    for (size_t k = 1; k < word.size(); ++k) {
        if (at(i_ + k) != word[k]) {
            std::string context = "in literal ";
            context.append(word).append(" (expecting '").push_back(word[k]);
            context.append("')");
            return syntax(at(i_ + k), context);
        }
    }
    i_ += word.size();
    return {};
}

// `slot` is where the next value goes, or null when validating. The outer loop reads one value or
// opens a container; the inner loop deals with what follows. For [1,2] the bracket pushes a frame
// and makes the first item, the comma makes the second, and the closing bracket pops the frame and
// leaves the stack empty, which ends the run.
Result<void> Parser::Run(Value* root) {
    std::vector<Frame> stack;
    Value* slot = root;
    for (;;) {
        // A value is expected at i_.
        skipSpace();
        if (atEnd()) return unexpectedEnd();
        size_t start = i_;
        char c = s_[i_];
        bool opened = false;
        switch (c) {
            case '{':
            case '[': {
                // Besides the stack, this bounds the recursion of EncodeValue and SortKeys over
                // parsed values.
                if (stack.size() >= kMaxDepth) return syntax(c, "exceeded max depth");
                bool object = c == '{';
                setKind(slot, object ? Kind::Object : Kind::Array);
                if (slot) slot->begin_ = start;
                // The frame holds a pointer into the parent's vector. It stays valid because the
                // parent gains no element until this container is closed.
                stack.push_back(Frame{slot, object});
                ++i_;
                skipSpace();
                if (atEnd()) return unexpectedEnd();
                // A closing bracket in place of an element is accepted here but not after a comma,
                // so [] passes and [1,] fails.
                if (s_[i_] == (object ? '}' : ']')) {
                    ++i_;
                    close(stack);
                    break;
                }
                if (object)
                    TRY(key(stack.back(), slot));
                else
                    slot = slot ? &slot->items_.emplace_back() : nullptr;
                // The first element is still to be read, so the check of what follows a value must
                // be skipped this time.
                opened = true;
                break;
            }
            case '"':
                setKind(slot, Kind::String);
                TRY(string(slot ? &slot->text_ : nullptr));
                break;
            case 't':
                TRY(literal("true"));
                setKind(slot, Kind::Bool);
                if (slot) slot->bool_ = true;
                break;
            case 'f':
                TRY(literal("false"));
                setKind(slot, Kind::Bool);
                break;
            case 'n':
                TRY(literal("null"));
                // Nothing is set: a fresh Value is already null.
                break;
            default:
                if (c != '-' && !isDigit(c)) return syntax(c, "looking for beginning of value");
                TRY(number());
                setKind(slot, Kind::Number);
                // The text is kept as written, so 1.50 and large integers lose no digits.
                if (slot) slot->text_.assign(s_.substr(start, i_ - start));
        }
        if (opened) continue;
        // Containers set begin_ on opening and end_ in close(); `c` still holds the value's first
        // byte here. The range of a string includes its quotes.
        if (slot && (c != '{' && c != '[')) {
            slot->begin_ = start;
            slot->end_ = i_;
        }
        // A value is complete: what may follow depends on the container it is in.
        for (;;) {
            skipSpace();
            // The outermost value is complete, so nothing but white space may follow it.
            if (stack.empty()) {
                if (!atEnd()) return syntax(s_[i_], "after top-level value");
                return {};
            }
            if (atEnd()) return unexpectedEnd();
            Frame& top = stack.back();
            c = s_[i_];
            if (c == ',') {
                ++i_;
                if (top.object) {
                    skipSpace();
                    if (atEnd()) return unexpectedEnd();
                    TRY(key(top, slot));
                } else {
                    // Growing the vector may move earlier items, but those are complete and no
                    // frame points at them any more.
                    slot = top.v ? &top.v->items_.emplace_back() : nullptr;
                }
                break;
            }
            if (c == (top.object ? '}' : ']')) {
                ++i_;
                close(stack);
                // A closed container is a complete value of its own parent, so the same checks run
                // again one level up; "]]}" is worked off in this loop.
                continue;
            }
            return syntax(c, top.object ? "after object key:value pair" : "after array element");
        }
    }
}

}  // namespace internal

// The result owns its strings. Its spans are plain offsets into `text`, useful only together with
// the same text.
Result<Value> Parse(std::string_view text) {
    Value v;
    TRY(internal::Parser(text).Run(&v));
    return v;
}

Result<void> Validate(std::string_view text) {
    return internal::Parser(text).Run(nullptr);
}

Result<std::string> Indent(std::string_view json, std::string_view prefix,
                           std::string_view indent) {
    // indentCompact trusts its input, so the text is validated and compacted first. Compacting
    // also escapes the HTML characters, which therefore come out escaped in the indented text.
    TRY(Validate(json));
    std::string compact;
    appendCompact(compact, json);
    return indentCompact(compact, prefix, indent);
}

// ---- Value ----

Value::Value() = default;
Value::~Value() = default;
Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;

Value Value::Bool(bool b) {
    Value v;
    v.kind_ = Kind::Bool;
    v.bool_ = b;
    return v;
}

// Numbers are stored as decimal text, so 9007199254740993 keeps its last digit, which a double
// would lose.
Value Value::Int(int64_t i) {
    Value v;
    v.kind_ = Kind::Number;
    appendInteger(v.text_, i);
    return v;
}

Value Value::Uint(uint64_t u) {
    Value v;
    v.kind_ = Kind::Number;
    appendInteger(v.text_, u);
    return v;
}

Result<Value> Value::Double(double d) {
    if (!std::isfinite(d)) return unsupportedFloat(d);
    Value v;
    v.kind_ = Kind::Number;
    appendFloat(v.text_, d, false);
    return v;
}

Value Value::String(std::string s) {
    Value v;
    v.kind_ = Kind::String;
    v.text_ = std::move(s);
    return v;
}

Value Value::Array() {
    Value v;
    v.kind_ = Kind::Array;
    return v;
}

Value Value::Object() {
    Value v;
    v.kind_ = Kind::Object;
    return v;
}

// Needs a number written as an integer: 3 converts, while 3.0 and "3" are errors.
Result<int64_t> Value::AsInt64() const {
    int64_t v = 0;
    TRY(internal::DecodeSigned(*this, v, std::numeric_limits<int64_t>::min(),
                               std::numeric_limits<int64_t>::max(), "int64"));
    return v;
}

Result<uint64_t> Value::AsUint64() const {
    uint64_t v = 0;
    TRY(internal::DecodeUnsigned(*this, v, std::numeric_limits<uint64_t>::max(), "uint64"));
    return v;
}

Result<double> Value::AsDouble() const {
    double v = 0;
    TRY(internal::DecodeFloat(*this, v, false, "float64"));
    return v;
}

const std::vector<Member>& Value::Members() const {
    return members_;
}
std::vector<Member>& Value::Members() {
    return members_;
}

// A linear search that returns the first match. The pointer refers into the member list, so adding
// a member may invalidate it.
const Value* Value::Find(std::string_view key) const {
    for (const Member& m : members_)
        if (m.key == key) return &m.value;
    return nullptr;
}

Value* Value::Find(std::string_view key) {
    // Casting const away is valid, because this overload is called on a value that is not const.
    return const_cast<Value*>(static_cast<const Value*>(this)->Find(key));
}

// A value that is not an object is first replaced by an empty one, losing what it held. An
// existing key keeps its place and gets the new value.
void Value::Set(std::string key, Value v) {
    if (kind_ != Kind::Object) *this = Object();
    if (Value* old = Find(key)) {
        *old = std::move(v);
        return;
    }
    members_.push_back(Member{std::move(key), std::move(v)});
}

// As with Set, a value of another kind is replaced by an empty array before the item is added.
void Value::Push(Value v) {
    if (kind_ != Kind::Array) *this = Array();
    items_.push_back(std::move(v));
}

// Sorts by byte order, so "Z" comes before "a", and goes on into nested objects and arrays. Array
// items keep their order.
void Value::SortKeys() {
    std::stable_sort(members_.begin(), members_.end(),
                     [](const Member& a, const Member& b) { return a.key < b.key; });
    for (Member& m : members_) m.value.SortKeys();
    for (Value& item : items_) item.SortKeys();
}

// Compares stored text and order, not meaning: 1 and 1.0 differ, and so do objects with the same
// members in another order unless both are sorted first. Source ranges are not compared.
bool Value::operator==(const Value& other) const {
    return kind_ == other.kind_ && bool_ == other.bool_ && text_ == other.text_ &&
           items_ == other.items_ && members_ == other.members_;
}

// ---- helpers of the templates ----

namespace internal {

// Settles fields that share a key: the one at the smallest depth stays visible. Depths 0 and 1
// hide the second; depths 1 and 1 hide both, as neither takes precedence. Hidden fields still
// count in the comparison, so with 1, 1 and 2 the deepest does not come back.
void FinishTable(RecordTable& table) {
    auto& f = table.fields;
    for (size_t i = 0; i < f.size(); ++i) {
        for (size_t j = 0; j < f.size(); ++j) {
            if (i != j && f[i].key == f[j].key && f[j].depth <= f[i].depth) {
                f[i].visible = false;
                break;
            }
        }
    }
}

// Writes the visible fields in table order. `record` is untyped, so it must point to the type for
// which the table's callbacks were made.
void EncodeRecord(Writer& w, const RecordTable& table, const void* record) {
    w.BeginObject();
    for (const FlatField& f : table.fields) {
        if (!f.visible) continue;
        if ((f.options & OmitEmpty) && f.empty(record)) continue;
        w.Key(f.key);
        f.encode(w, record, f.options);
    }
    w.EndObject();
}

// Follows the members of the input rather than the fields: an unknown member is skipped, and a
// field with no member keeps its value. An error stops at once, with earlier fields already
// written.
Result<void> DecodeRecord(const Value& v, const RecordTable& table, void* record,
                          const DecodeContext& ctx) {
    for (const Member& m : v.Members()) {
        const FlatField* match = nullptr;
        for (const FlatField& f : table.fields) {
            if (f.visible && f.key == m.key) {
                match = &f;
                break;
            }
        }
        // Ignoring case is a second pass, taken only when no field matches exactly. With fields
        // "id" and "ID", a member "ID" thus reaches its own field even if "id" comes first in the
        // table.
        for (size_t k = 0; !match && k < table.fields.size(); ++k) {
            const FlatField& f = table.fields[k];
            if (f.visible && strings::EqualFoldASCII(f.key, m.key)) match = &f;
        }
        if (match) TRY(match->decode(m.value, record, match->options, ctx));
    }
    return {};
}

void EncodeValue(Writer& w, const Value& v) {
    switch (v.kind()) {
        case Kind::Null:
            w.Null();
            break;
        case Kind::Bool:
            w.Bool(v.AsBool());
            break;
        case Kind::Number:
            // The digits go out as stored instead of passing through a double, and Raw validates
            // them on the way.
            w.Raw(v.Text());
            break;
        case Kind::String:
            w.String(v.Text());
            break;
        case Kind::Array:
            w.BeginArray();
            for (const Value& item : v.Items()) EncodeValue(w, item);
            w.EndArray();
            break;
        case Kind::Object:
            w.BeginObject();
            for (const Member& m : v.Members()) {
                w.Key(m.key);
                EncodeValue(w, m.value);
            }
            w.EndObject();
            break;
    }
}

void EncodeRaw(Writer& w, const RawJSON& raw) {
    // Writing nothing would leave a key without a value, so an empty raw text becomes null.
    if (raw.empty())
        w.Null();
    else
        w.Raw(raw.str());
}

void EncodeBase64(Writer& w, std::string_view bytes) {
    w.String(Base64Encode(bytes));
}

// Returns the value's text as it stood in the source where possible. In {"a": 1.50 } the number
// spans bytes 6 to 10, so the result is "1.50".
RawJSON RawOf(const Value& v, const DecodeContext& ctx) {
    auto [begin, end] = Parser::Span(v);
    // The range means something only if ctx.source is the text that was parsed. Without a source
    // or a usable range the value is encoded afresh, which loses its original spacing.
    if (!ctx.source.empty() && begin < end && end <= ctx.source.size())
        return RawJSON(ctx.source.substr(begin, end - begin));
    return RawJSON(Marshal(v).value_or("null"));
}

template <typename Bytes>
static Result<void> decodeBase64Into(const Value& v, Bytes& out) {
    if (!v.IsString()) return TypeError(KindName(v), "[]uint8");
    Result<std::string> bytes = Base64Decode(v.Text());
    // The decoder's own code is replaced, so bad base64 is reported as malformed input like other
    // decoding errors.
    if (!bytes.ok()) return bytes.error().WithCode(ErrorCode::Malformed);
    out.assign(bytes.value().begin(), bytes.value().end());
    return {};
}

Result<void> DecodeBase64(const Value& v, std::string& out) {
    return decodeBase64Into(v, out);
}
Result<void> DecodeBase64(const Value& v, std::vector<uint8_t>& out) {
    return decodeBase64Into(v, out);
}

Result<std::string> MarshalIndentText(Result<std::string> compact, std::string_view prefix,
                                      std::string_view indent) {
    // An encoding error passes through unchanged; the text must already be compact when it reaches
    // indentCompact.
    if (!compact.ok()) return std::move(compact).error();
    return indentCompact(compact.value(), prefix, indent);
}

Result<void> UnmarshalString(std::string_view text, std::string& out) {
    Value v = TRY(Parse(text));
    // A null leaves `out` as it was and counts as success.
    if (v.IsNull()) return {};
    if (!v.IsString()) return TypeError(KindName(v), "string");
    // The parsed value is about to be destroyed, so its text is moved out instead of copied, which
    // matters for long strings.
    out = Parser::TakeText(v);
    return {};
}

Error TypeError(std::string_view what, std::string_view type) {
    std::string text = "json: cannot unmarshal ";
    text.append(what).append(" into value of type ").append(type);
    return Error::New(std::move(text), ErrorCode::Malformed);
}

std::string_view KindName(const Value& v) {
    switch (v.kind()) {
        case Kind::Null:
            return "null";
        case Kind::Bool:
            return "bool";
        case Kind::Number:
            return "number";
        case Kind::String:
            return "string";
        case Kind::Array:
            return "array";
        case Kind::Object:
            return "object";
    }
    return "value";
}

// Puts the number itself into the message, as in "json: cannot unmarshal number 300 into value of
// type uint8".
static Error numberError(const Value& v, std::string_view type) {
    return TypeError("number " + v.Text(), type);
}

// The bounds let one function serve the narrower integer types as well. `out` is written on
// success only, so a failed decode leaves the caller's value alone.
Result<void> DecodeSigned(const Value& v, int64_t& out, int64_t min, int64_t max,
                          std::string_view type) {
    if (!v.IsNumber()) return TypeError(KindName(v), type);
    const std::string& s = v.Text();
    int64_t n = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), n);
    // The whole text must be used up: from_chars stops at the point in 1.5 and at the e in 1e2, so
    // both are refused, although 1e2 is a whole number. Overflow of 64 bits shows in r.ec,
    // narrower limits in the comparisons.
    if (r.ec != std::errc() || r.ptr != s.data() + s.size() || n < min || n > max)
        return numberError(v, type);
    out = n;
    return {};
}

Result<void> DecodeUnsigned(const Value& v, uint64_t& out, uint64_t max, std::string_view type) {
    if (!v.IsNumber()) return TypeError(KindName(v), type);
    const std::string& s = v.Text();
    uint64_t n = 0;
    // from_chars takes no minus sign for an unsigned type, so -1 and even -0 end up as errors.
    auto r = std::from_chars(s.data(), s.data() + s.size(), n);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size() || n > max) return numberError(v, type);
    out = n;
    return {};
}

// The result is handed over as a double for both widths, but `is32` sets the range: 1e39 is fine
// as a double and too large for a float.
Result<void> DecodeFloat(const Value& v, double& out, bool is32, std::string_view type) {
    if (!v.IsNumber()) return TypeError(KindName(v), type);
    // Underflow reads as the nearest small value; only overflow is an error.
    Result<double> d = strconv::ParseFloat(v.Text(), is32 ? 32 : 64);
    if (!d.ok()) return numberError(v, type);
    out = d.value();
    return {};
}

}  // namespace internal

}  // namespace zelko::base::json
