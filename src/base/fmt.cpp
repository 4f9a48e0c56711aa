/*
 * Turns a format string and an array of tagged arguments into text appended to a caller's string.
 * The format is scanned one directive at a time: flags, width and precision are stored in a
 * Printer, which then picks a formatter by the argument's kind and the verb. Formatters usually
 * write at the end of the output, remember where they began, and pad that segment afterwards.
 * Lists and maps call back into the same Printer for their elements, so these are printed under
 * the flags of the outer directive. A mistake in the format does not stop the work but is written
 * into the text as a "%!" marker.
 */
#include "base/fmt.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "base/duration.h"
#include "base/strconv.h"
#include "base/unicode.h"
#include "base/utf8.h"

namespace zelko::base::internal {

namespace {

// Index 16, just past the hex digits, holds the letter of the "0x" prefix, so choosing a table
// settles the case of digits and prefix together.
constexpr char kLowerDigits[] = "0123456789abcdefx";
constexpr char kUpperDigits[] = "0123456789ABCDEFX";
// Widths and precisions above this are taken for garbage, not for a request of megabytes.
constexpr int kMaxWidth = 1000000;

using Kind = FmtArg::Kind;

// The state of one directive, reset before the next is parsed. The `present` flags tell a missing
// width or precision from one given as 0, which matters for "%.0d".
struct Flags {
    bool plus = false;
    bool minus = false;
    bool sharp = false;
    bool space = false;
    bool zero = false;
    bool plus_v = false;   // %+v
    bool sharp_v = false;  // %#v
    bool wid_present = false;
    bool prec_present = false;
    int wid = 0;
    int prec = 0;
};

size_t runeCount(std::string_view s) {
    return utf8::RuneCount(s);
}

// Errors and Stringers do not count, although they print as text; AppendPrint relies on this when
// it decides where blanks go.
bool isStringKind(const FmtArg& a) {
    return a.kind == Kind::String;
}

// Containers write their name through a function, other kinds carry it as ready text.
void appendTypeName(std::string& out, const FmtArg& a) {
    if (a.kind == Kind::List || a.kind == Kind::Map) {
        a.c.type_name(out);
    } else {
        out += a.type;
    }
}

// Orders map keys: numbers by value, texts by bytes, false before true.
bool keyLess(const FmtArg& a, const FmtArg& b) {
    // Keys of different kinds are ordered by kind alone, so the members compared below always
    // belong to the same kind.
    if (a.kind != b.kind) return a.kind < b.kind;
    switch (a.kind) {
        case Kind::Bool:
            return !a.b && b.b;
        case Kind::Int:
        case Kind::Duration:
            return a.i < b.i;
        case Kind::Uint:
            return a.u < b.u;
        case Kind::Rune:
            return a.r < b.r;
        case Kind::Float:
            // NaN sorts before every number and equal to another NaN. With a plain `<` it would
            // seem equivalent to all numbers at once, and the sort needs a consistent order.
            if (std::isnan(a.f)) return !std::isnan(b.f);
            return a.f < b.f;
        case Kind::String:
            return std::string_view(a.s.data, a.s.size) < std::string_view(b.s.data, b.s.size);
        case Kind::Pointer:
            return a.p < b.p;
        // The remaining kinds have no order; they compare as equal, and the stable sort leaves
        // them as visited.
        default:
            return false;
    }
}

// One Printer serves a whole call. It keeps a reference to the output string, which must outlive
// it, and is the sink that containers report their elements to.
class Printer final : public FmtSink {
  public:
    explicit Printer(std::string& out) : out_(out) {}

    // Set by the caller before PrintArg. A formatter that changes a flag puts it back before
    // returning, because the next element of a container is printed with the same flags.
    Flags f;

    void PrintArg(const FmtArg& a, char32_t verb);
    void BadVerb(const FmtArg& a, char32_t verb);
    void PadSegment(size_t start);

    void Item(const FmtArg& item) override;
    void Entry(const FmtArg& key, const FmtArg& value) override;

  private:
    void writePadding(size_t at, int n);
    void appendVerb(char32_t verb) { utf8::AppendRune(out_, verb); }

    void fmtBool(const FmtArg& a, char32_t verb);
    void fmtInteger(const FmtArg& a, uint64_t u, bool is_signed, char32_t verb);
    void integer(uint64_t u, int base, bool is_signed, char32_t verb, const char* digits);
    void fmtC(uint64_t u);
    void fmtQc(uint64_t u);
    void fmtUnicode(uint64_t u);
    void fmtFloat(const FmtArg& a, char32_t verb);
    void float_(double v, int bits, char verb, int prec);
    void fmtString(const FmtArg& a, std::string_view s, char32_t verb);
    void fmtS(std::string_view s);
    void fmtSx(std::string_view s, const char* digits);
    void fmtQ(std::string_view s);
    void fmtPointer(const FmtArg& a, char32_t verb);
    void fmtList(const FmtArg& a, char32_t verb);
    void fmtMap(const FmtArg& a, char32_t verb);
    std::string_view truncate(std::string_view s) const;

    std::string& out_;
    // The container being printed.
    char32_t elem_verb_ = 'v';
    bool first_ = true;
    // Points to the local vector of the fmtMap call whose map is being visited, and is null while
    // no map is.
    std::vector<std::pair<FmtArg, FmtArg>>* entries_ = nullptr;
};

void Printer::writePadding(size_t at, int n) {
    if (n <= 0) return;
    // Inserts at `at` and so shifts what is already written behind it; this is how text gets its
    // padding in front after the fact.
    out_.insert(at, static_cast<size_t>(n), f.zero ? '0' : ' ');
}

// Pads what was written since `start` to the width, counted in code points.
void Printer::PadSegment(size_t start) {
    if (!f.wid_present || f.wid == 0) return;
    // Counts code points and not bytes, so a two-byte letter takes up one column of the width.
    const size_t n = runeCount(std::string_view(out_).substr(start));
    if (n >= static_cast<size_t>(f.wid)) return;
    const int pad = f.wid - static_cast<int>(n);
    if (f.minus) {
        // Padding on the right is made of blanks whatever the zero flag says, since zeros there
        // would change a number's value.
        out_.append(static_cast<size_t>(pad), ' ');
    } else {
        writePadding(start, pad);
    }
}

// Writes the verb, the type name and the value: `true` under %d gives "%!d(T=true)", with T the
// type's name. The value is printed with 'v', which every kind accepts, so this cannot call itself
// without end. The flags stay in force, so a width pads the inner value.
void Printer::BadVerb(const FmtArg& a, char32_t verb) {
    out_ += "%!";
    appendVerb(verb);
    out_ += '(';
    if (a.kind == Kind::Nil) {
        out_ += "<nil>";
    } else {
        appendTypeName(out_, a);
        out_ += '=';
        PrintArg(a, 'v');
    }
    out_ += ')';
}

void Printer::fmtBool(const FmtArg& a, char32_t verb) {
    if (verb != 't' && verb != 'v') return BadVerb(a, verb);
    const size_t start = out_.size();
    out_ += a.b ? "true" : "false";
    PadSegment(start);
}

void Printer::fmtInteger(const FmtArg& a, uint64_t u, bool is_signed, char32_t verb) {
    switch (verb) {
        case 'v':
            if (f.sharp_v && !is_signed) {
                // For %#v the '#' was moved to sharp_v, so sharp is switched on here just to get
                // the prefix: an unsigned 255 prints as 0xff, a signed one as 255.
                const bool sharp = f.sharp;
                f.sharp = true;
                integer(u, 16, false, verb, kLowerDigits);
                f.sharp = sharp;
            } else {
                integer(u, 10, is_signed, verb, kLowerDigits);
            }
            return;
        case 'd':
            return integer(u, 10, is_signed, verb, kLowerDigits);
        case 'b':
            return integer(u, 2, is_signed, verb, kLowerDigits);
        case 'o':
        case 'O':
            // Both octal verbs share this call; the verb is passed along because integer() adds
            // "0o" for 'O' alone.
            return integer(u, 8, is_signed, verb, kLowerDigits);
        case 'x':
            return integer(u, 16, is_signed, verb, kLowerDigits);
        case 'X':
            return integer(u, 16, is_signed, verb, kUpperDigits);
        case 'c':
            return fmtC(u);
        case 'q':
            return fmtQc(u);
        case 'U':
            return fmtUnicode(u);
        default:
            return BadVerb(a, verb);
    }
}

// Sign, base prefix, zeros up to the precision (or to the width with the 0 flag), digits;
// then padded with blanks.
void Printer::integer(uint64_t u, int base, bool is_signed, char32_t verb, const char* digits) {
    const bool negative = is_signed && static_cast<int64_t>(u) < 0;
    // Negates in unsigned arithmetic, which also works for the smallest int64_t: its magnitude
    // 2^63 fits in u, while negating the signed value would overflow.
    if (negative) u = ~u + 1;
    int prec = 0;
    if (f.prec_present) {
        prec = f.prec;
        // Precision 0 and value 0 print nothing but the padding.
        if (prec == 0 && u == 0) {
            const bool zero = f.zero;
            // The field is filled with blanks even under the zero flag, since zeros would look
            // like a printed value. Without a width f.wid is 0 and nothing is written.
            f.zero = false;
            writePadding(out_.size(), f.wid);
            f.zero = zero;
            return;
        }
    } else if (f.zero && !f.minus && f.wid_present) {
        // Zero padding is turned into a precision so that the zeros land between sign and digits:
        // %06d of -42 gives prec 5, then 3 zeros, then "-00042". A base prefix is not deducted:
        // %#06x of 255 gives "0x0000ff".
        prec = f.wid;
        if (negative || f.plus || f.space) --prec;  // room for the sign
    }

    // Base 2 needs the most room, 64 digits for a uint64_t. The buffer is filled from its end
    // because the lowest digit comes out first.
    char buf[72];
    int i = sizeof buf;
    const auto b = static_cast<uint64_t>(base);
    // Runs at least once, so that 0 yields the digit "0".
    do {
        buf[--i] = digits[u % b];
        u /= b;
    } while (u != 0);
    const int ndigits = static_cast<int>(sizeof buf) - i;
    const int zeros = prec > ndigits ? prec - ndigits : 0;

    // Holds at most three characters: one for the sign and two for a prefix.
    char head[8];
    int nh = 0;
    if (negative) {
        head[nh++] = '-';
    } else if (f.plus) {
        head[nh++] = '+';
    } else if (f.space) {
        head[nh++] = ' ';
    }
    if (verb == 'O') {
        head[nh++] = '0';
        head[nh++] = 'o';
    }
    if (f.sharp) {
        if (base == 2) {
            head[nh++] = '0';
            head[nh++] = 'b';
        } else if (base == 16) {
            head[nh++] = '0';
            head[nh++] = digits[16];
        } else if (base == 8 && zeros == 0 && buf[i] != '0' && verb != 'O') {
            // Octal gets its leading 0 only if the number does not begin with one already: 8
            // becomes "010", while 0 stays "0".
            head[nh++] = '0';
        }
    }
    const size_t start = out_.size();
    out_.append(head, static_cast<size_t>(nh));
    out_.append(static_cast<size_t>(zeros), '0');
    out_.append(buf + i, static_cast<size_t>(ndigits));
    const bool zero = f.zero;
    f.zero = false;  // zero padding was done as precision
    PadSegment(start);
    f.zero = zero;
}

void Printer::fmtC(uint64_t u) {
    // Anything above the last code point becomes the replacement rune. That covers negative
    // integers too, as they arrive here as huge unsigned values.
    const char32_t r = u > utf8::kMaxRune ? utf8::kRuneError : static_cast<char32_t>(u);
    const size_t start = out_.size();
    utf8::AppendRune(out_, r);
    PadSegment(start);
}

void Printer::fmtQc(uint64_t u) {
    const char32_t r = u > utf8::kMaxRune ? utf8::kRuneError : static_cast<char32_t>(u);
    const size_t start = out_.size();
    // The plus flag asks for a quoted form in pure ASCII.
    if (f.plus) {
        strconv::AppendQuoteRuneToASCII(out_, r);
    } else {
        strconv::AppendQuoteRune(out_, r);
    }
    PadSegment(start);
}

// U+0041, at least four hex digits (more with a precision); %#U adds the quoted character.
void Printer::fmtUnicode(uint64_t u) {
    int prec = 4;
    if (f.prec_present && f.prec > 4) prec = f.prec;
    char buf[24];
    int i = sizeof buf;
    uint64_t v = u;
    do {
        buf[--i] = kUpperDigits[v & 0xF];
        // Each digit written uses up one of the wanted places; what remains is filled with zeros.
        // For 0x41 two digits leave prec at 2, giving "U+0041".
        --prec;
        v >>= 4;
    } while (v != 0);
    const size_t start = out_.size();
    out_ += "U+";
    // Five digits or more take prec below 0, and that must not reach the unsigned count.
    out_.append(static_cast<size_t>(std::max(prec, 0)), '0');
    out_.append(buf + i, sizeof buf - static_cast<size_t>(i));
    if (f.sharp && u <= utf8::kMaxRune && unicode::IsPrint(static_cast<char32_t>(u))) {
        out_ += " '";
        utf8::AppendRune(out_, static_cast<char32_t>(u));
        out_ += '\'';
    }
    const bool zero = f.zero;
    // Zeros in front of "U+" would make no sense, so the width is filled with blanks here.
    f.zero = false;
    PadSegment(start);
    f.zero = zero;
}

void Printer::fmtFloat(const FmtArg& a, char32_t verb) {
    const int bits = a.bits;
    switch (verb) {
        case 'v':
            // The -1 means that no precision was asked for. float_ replaces it, like the 6 below,
            // when the directive has one.
            return float_(a.f, bits, 'g', -1);
        case 'g':
        case 'G':
            return float_(a.f, bits, static_cast<char>(verb), -1);
        case 'f':
        case 'F':
            return float_(a.f, bits, 'f', 6);
        case 'e':
        case 'E':
            return float_(a.f, bits, static_cast<char>(verb), 6);
        default:
            return BadVerb(a, verb);
    }
}

void Printer::float_(double v, int bits, char verb, int prec) {
    if (f.prec_present) prec = f.prec;
    // The number goes in with a sign slot in front: "+" unless it has its own.
    size_t start = out_.size();
    out_ += '+';
    strconv::AppendFloat(out_, v, verb, prec, bits);
    // A sign from AppendFloat makes the slot superfluous: -1.5 stands as "+-1.5" and becomes
    // "-1.5". From here on out_[start] is always the sign slot.
    if (out_[start + 1] == '-' || out_[start + 1] == '+') out_.erase(start, 1);
    if (f.space && out_[start] == '+' && !f.plus) out_[start] = ' ';

    // Infinities and NaN are not numbers to pad with zeros.
    if (out_[start + 1] == 'I' || out_[start + 1] == 'N') {
        const bool zero = f.zero;
        f.zero = false;
        // NaN has no sign, so the slot goes unless a sign or blank was requested. An infinity
        // keeps its slot even without the plus flag.
        if (out_[start + 1] == 'N' && !f.space && !f.plus) out_.erase(start, 1);
        PadSegment(start);
        f.zero = zero;
        return;
    }

    // %#: always a decimal point; %#g keeps its trailing zeros.
    if (f.sharp) {
        // Counts the significant digits still owed. %#g of 1.5 starts at 6, the digits 1 and 5
        // leave 4, and four zeros make "1.50000". For the other verbs it starts at 0, so no zeros
        // are added.
        int digits = 0;
        if (verb == 'g' || verb == 'G') digits = prec == -1 ? 6 : prec;
        std::string_view num = std::string_view(out_).substr(start);
        size_t tail_at = num.size();
        bool has_point = false, saw_nonzero = false;
        // Starts at 1 to step over the sign slot.
        for (size_t i = 1; i < num.size(); ++i) {
            const char c = num[i];
            if (c == '.') {
                has_point = true;
            } else if (c == 'e' || c == 'E') {
                // The exponent is cut off here and put back at the end, since the point and the
                // zeros belong in front of it.
                tail_at = i;
                break;
            } else {
                saw_nonzero = saw_nonzero || c != '0';
                // Leading zeros are not significant: in 0.05 only the 5 counts.
                if (saw_nonzero) --digits;
            }
        }
        std::string tail(num.substr(tail_at));  // at most "e+308": no heap use
        out_.resize(start + tail_at);
        if (!has_point) {
            // A lone leading zero counts as one digit.
            if (tail_at == 2 && out_[start + 1] == '0') --digits;
            out_ += '.';
        }
        if (digits > 0) out_.append(static_cast<size_t>(digits), '0');
        out_ += tail;
    }

    if (f.plus || out_[start] != '+') {
        // With zero padding the sign goes before the zeros.
        const size_t len = runeCount(std::string_view(out_).substr(start));
        if (f.zero && !f.minus && f.wid_present && static_cast<size_t>(f.wid) > len) {
            // Inserts after the sign: %08.2f of -1.5 has "-1.50", 5 long, and three zeros make it
            // "-0001.50".
            writePadding(start + 1, f.wid - static_cast<int>(len));
            return;
        }
        PadSegment(start);
        return;
    }
    // Nobody asked for the plus sign, so the slot is removed; zeros may then go at the very front.
    out_.erase(start, 1);
    PadSegment(start);
}

std::string_view Printer::truncate(std::string_view s) const {
    if (!f.prec_present) return s;
    size_t i = 0;
    // The precision counts code points, and the cut falls between them: %.2s keeps both bytes of a
    // two-byte second letter. The result is a view into `s`, not a copy.
    for (int n = 0; n < f.prec && i < s.size(); ++n) i += utf8::DecodeRune(s.substr(i)).size;
    return s.substr(0, i);
}

void Printer::fmtS(std::string_view s) {
    const size_t start = out_.size();
    out_.append(truncate(s));
    PadSegment(start);
}

// Hex of the bytes; the space flag puts a blank between bytes, # a 0x before each (with
// space) or before the whole.
void Printer::fmtSx(std::string_view s, const char* digits) {
    size_t length = s.size();
    // The precision limits the input bytes here, not the hex digits written: %.2x of "abc" gives
    // "6162".
    if (f.prec_present && static_cast<size_t>(f.prec) < length)
        length = static_cast<size_t>(f.prec);
    const size_t start = out_.size();
    // Writes the first or only prefix, and none for empty input. With the space flag the loop adds
    // the others: "ab" becomes "0x61 0x62".
    if (length > 0 && f.sharp) {
        out_ += '0';
        out_ += digits[16];
    }
    for (size_t i = 0; i < length; ++i) {
        if (f.space && i > 0) {
            out_ += ' ';
            if (f.sharp) {
                out_ += '0';
                out_ += digits[16];
            }
        }
        // Without the cast a byte from 0x80 up could be negative and index outside the digit
        // table.
        const auto c = static_cast<unsigned char>(s[i]);
        out_ += digits[c >> 4];
        out_ += digits[c & 0xF];
    }
    PadSegment(start);
}

void Printer::fmtQ(std::string_view s) {
    // Cut before quoting, so the precision counts the text's own characters and neither quotes nor
    // escapes.
    s = truncate(s);
    const size_t start = out_.size();
    // Reached by %#q only. Under %#v sharp has been cleared, so that form uses double quotes.
    if (f.sharp && strconv::CanBackquote(s)) {
        out_ += '`';
        out_ += s;
        out_ += '`';
    } else if (f.plus) {
        strconv::AppendQuoteToASCII(out_, s);
    } else {
        strconv::AppendQuote(out_, s);
    }
    PadSegment(start);
}

// Takes the text apart from its argument because errors, durations and Stringers come through here
// with text made for the occasion; `a` is needed only to name the type after a bad verb.
void Printer::fmtString(const FmtArg& a, std::string_view s, char32_t verb) {
    switch (verb) {
        case 'v':
            if (f.sharp_v) return fmtQ(s);
            return fmtS(s);
        case 's':
            return fmtS(s);
        case 'x':
            return fmtSx(s, kLowerDigits);
        case 'X':
            return fmtSx(s, kUpperDigits);
        case 'q':
            return fmtQ(s);
        default:
            return BadVerb(a, verb);
    }
}

void Printer::fmtPointer(const FmtArg& a, char32_t verb) {
    const auto u = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(a.p));
    switch (verb) {
        case 'v':
            // A null pointer reads "<nil>" under %v only; %p prints it as a number.
            if (u == 0) {
                const size_t start = out_.size();
                out_ += "<nil>";
                PadSegment(start);
                return;
            }
            [[fallthrough]];
        case 'p': {
            const bool sharp = f.sharp;
            // Inverted because pointers have the prefix by default. The verb passed on as 'v' is
            // not 'O', the only one integer() looks for.
            f.sharp = !sharp;  // %#p drops the 0x
            integer(u, 16, false, 'v', kLowerDigits);
            f.sharp = sharp;
            return;
        }
        case 'b':
        case 'o':
        case 'd':
        case 'x':
        case 'X':
            return fmtInteger(a, u, false, verb);
        default:
            return BadVerb(a, verb);
    }
}

void Printer::Item(const FmtArg& item) {
    // The separator goes in front of an element, since the visitor does not say which one is the
    // last.
    if (!first_) out_ += f.sharp_v ? ", " : " ";
    first_ = false;
    PrintArg(item, elem_verb_);
}

void Printer::Entry(const FmtArg& key, const FmtArg& value) {
    // Only collects; printing starts after the visit has ended. Whatever the two arguments point
    // to must therefore live longer than the visitor's callback.
    if (entries_ != nullptr) entries_->emplace_back(key, value);
}

void Printer::fmtList(const FmtArg& a, char32_t verb) {
    // Elements may be lists themselves and would overwrite this state. Restoring it lets the outer
    // list go on with its own verb and separator. The width is applied to the elements, never to
    // the list as a whole.
    const char32_t saved_verb = elem_verb_;
    const bool saved_first = first_;
    elem_verb_ = verb;
    first_ = true;
    if (f.sharp_v) {
        a.c.type_name(out_);
        out_ += '{';
    } else {
        out_ += '[';
    }
    a.c.visit(a.c.obj, *this);
    out_ += f.sharp_v ? '}' : ']';
    elem_verb_ = saved_verb;
    first_ = saved_first;
}

void Printer::fmtMap(const FmtArg& a, char32_t verb) {
    std::vector<std::pair<FmtArg, FmtArg>> entries;
    auto* saved = entries_;
    entries_ = &entries;
    a.c.visit(a.c.obj, *this);
    // Restored before anything is printed: a value that is itself a map collects into a vector of
    // its own, and no pointer to this local one may remain.
    entries_ = saved;
    // Sorting makes the output repeatable whatever order the container is visited in; keys that
    // compare equal keep that order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& x, const auto& y) { return keyLess(x.first, y.first); });
    if (f.sharp_v) {
        a.c.type_name(out_);
        out_ += '{';
    } else {
        out_ += "map[";
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) out_ += f.sharp_v ? ", " : " ";
        PrintArg(entries[i].first, verb);
        out_ += ':';
        PrintArg(entries[i].second, verb);
    }
    out_ += f.sharp_v ? '}' : ']';
}

// The single way into all formatters, also for the elements of containers. The flags in `f` must
// be set beforehand.
void Printer::PrintArg(const FmtArg& a, char32_t verb) {
    switch (a.kind) {
        case Kind::Nil:
            if (verb != 'v') return BadVerb(a, verb);
            return fmtS("<nil>");
        case Kind::Bool:
            return fmtBool(a, verb);
        case Kind::Int:
            return fmtInteger(a, static_cast<uint64_t>(a.i), true, verb);
        case Kind::Uint:
            return fmtInteger(a, a.u, false, verb);
        case Kind::Rune:
            // A rune prints as its character under 'v' and 's', and as a number under verbs such
            // as 'd'.
            if (verb == 'v' || verb == 's') return fmtC(a.r);
            return fmtInteger(a, a.r, false, verb);
        case Kind::Float:
            return fmtFloat(a, verb);
        case Kind::String:
            return fmtString(a, std::string_view(a.s.data, a.s.size), verb);
        case Kind::Error:
            return fmtString(a, a.err->Message(), verb);
        case Kind::Duration:
            switch (verb) {
                case 'v':
                case 's':
                case 'q':
                case 'x':
                case 'X': {
                    std::string text;
                    // Text verbs get the readable form of the duration; any other verb falls to
                    // the default and prints the underlying count.
                    AppendDuration(text, Duration(a.i));
                    return fmtString(a, text, verb);
                }
                default:
                    return fmtInteger(a, static_cast<uint64_t>(a.i), true, verb);
            }
        case Kind::Stringer: {
            std::string text;
            a.x.string(a.x.obj, text);
            return fmtString(a, text, verb);
        }
        case Kind::Pointer:
            return fmtPointer(a, verb);
        case Kind::List:
            return fmtList(a, verb);
        case Kind::Map:
            return fmtMap(a, verb);
    }
}

// A number in the format at `i`, at most kMaxWidth; `ok` is false when there is none.
int parseNum(std::string_view format, size_t& i, bool& ok) {
    ok = false;
    int n = 0;
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
        // Tested before the next digit is taken in, so n is at most 1000000 when multiplied by 10
        // and cannot overflow an int.
        if (n > kMaxWidth) {
            // Absurdly long: give up on the rest of the format.
            ok = false;
            // Jumping to the end makes the caller find no verb and write "%!(NOVERB)".
            i = format.size();
            return 0;
        }
        n = n * 10 + (format[i] - '0');
        ok = true;
        ++i;
    }
    return n;
}

// The int value of a `*` argument; false when it is not an integer or is too large.
bool intFromArg(const FmtArg* args, size_t n, size_t& arg_num, int& out) {
    out = 0;
    if (arg_num >= n) return false;
    // The argument is used up even when it turns out unsuitable, so the directive's value is still
    // taken from the one after it.
    const FmtArg& a = args[arg_num++];
    // The limits on both sides also let the caller negate the result without overflow.
    if (a.kind == Kind::Int && a.i >= -kMaxWidth && a.i <= kMaxWidth) {
        out = static_cast<int>(a.i);
        return true;
    }
    if (a.kind == Kind::Uint && a.u <= static_cast<uint64_t>(kMaxWidth)) {
        out = static_cast<int>(a.u);
        return true;
    }
    return false;
}

}  // namespace

// Arguments are used strictly in order, by stars as well as verbs. If `wrapped` is given and still
// holds null, it receives a pointer to the error of the first %w; this is no copy, so the argument
// must outlive its use.
void AppendFormat(std::string& out, std::string_view format, const FmtArg* args, size_t n,
                  const base::Error** wrapped) {
    Printer p(out);
    // A rough guess of 8 bytes for each argument, to save reallocations; longer output still grows
    // as needed.
    out.reserve(out.size() + format.size() + 8 * n);
    size_t arg_num = 0;
    const size_t end = format.size();
    size_t i = 0;
    while (i < end) {
        const size_t lasti = i;
        while (i < end && format[i] != '%') ++i;
        if (i > lasti) out.append(format.substr(lasti, i - lasti));
        if (i >= end) break;
        ++i;  // the '%'

        // Nothing may carry over from the previous directive.
        p.f = Flags{};
        for (; i < end; ++i) {
            const char c = format[i];
            if (c == '#') {
                p.f.sharp = true;
            } else if (c == '0') {
                // Together with the '-' branch this lets the minus win in either order: "%-05d"
                // and "%0-5d" both pad with blanks on the right.
                p.f.zero = !p.f.minus;  // no zero padding on the right
            } else if (c == '+') {
                p.f.plus = true;
            } else if (c == '-') {
                p.f.minus = true;
                p.f.zero = false;
            } else if (c == ' ') {
                p.f.space = true;
            } else {
                break;
            }
        }

        // Width.
        if (i < end && format[i] == '*') {
            ++i;
            p.f.wid_present = intFromArg(args, n, arg_num, p.f.wid);
            if (!p.f.wid_present) out += "%!(BADWIDTH)";
            if (p.f.wid < 0) {
                // A negative width from an argument means left alignment: "%*d" with -5 and 42
                // gives "42" and three blanks.
                p.f.wid = -p.f.wid;
                p.f.minus = true;
                p.f.zero = false;
            }
        } else {
            p.f.wid = parseNum(format, i, p.f.wid_present);
        }

        // Precision.
        if (i + 1 < end && format[i] == '.') {
            ++i;
            if (format[i] == '*') {
                ++i;
                p.f.prec_present = intFromArg(args, n, arg_num, p.f.prec);
                if (p.f.prec < 0) {
                    // A negative precision is not turned around like a width: it is dropped and
                    // marked with "%!(BADPREC)", and the value prints without one.
                    p.f.prec = 0;
                    p.f.prec_present = false;
                }
                if (!p.f.prec_present) out += "%!(BADPREC)";
            } else {
                p.f.prec = parseNum(format, i, p.f.prec_present);
                p.f.prec_present = true;  // "%.f" is precision 0
            }
        }

        if (i >= end) {
            out += "%!(NOVERB)";
            break;
        }

        utf8::Decoded verb{static_cast<unsigned char>(format[i]), 1};
        // A byte below 0x80 is a whole character already; only longer sequences need decoding.
        if (verb.rune >= 0x80) verb = utf8::DecodeRune(format.substr(i));
        i += static_cast<size_t>(verb.size);

        if (verb.rune == '%') {
            out += '%';  // takes no argument, ignores width and precision
            continue;
        }
        // The text goes on after the marker, so each later verb without an argument is marked as
        // well.
        if (arg_num >= n) {
            out += "%!";
            utf8::AppendRune(out, verb.rune);
            out += "(MISSING)";
            continue;
        }
        const FmtArg& arg = args[arg_num++];
        char32_t v = verb.rune;
        if (v == 'w') {
            if (arg.kind != Kind::Error) {
                p.BadVerb(arg, v);
                continue;
            }
            // Only the first %w is recorded. Later ones still print their message, as %v would.
            if (wrapped != nullptr && *wrapped == nullptr) *wrapped = arg.err;
            v = 'v';
        }
        if (v == 'v') {
            // Under %v the two flags ask for another form of the whole value. Left in sharp and
            // plus, they would put prefixes and signs on the numbers inside it.
            p.f.sharp_v = p.f.sharp;
            p.f.sharp = false;
            p.f.plus_v = p.f.plus;
            p.f.plus = false;
        }
        p.PrintArg(arg, v);
    }

    if (arg_num < n) {
        // Clears the last directive's flags, which would otherwise pad the surplus arguments
        // listed here.
        p.f = Flags{};
        out += "%!(EXTRA ";
        for (size_t k = arg_num; k < n; ++k) {
            if (k > arg_num) out += ", ";
            if (args[k].kind == Kind::Nil) {
                out += "<nil>";
                continue;
            }
            appendTypeName(out, args[k]);
            out += '=';
            p.PrintArg(args[k], 'v');
        }
        out += ')';
    }
}

void AppendPrint(std::string& out, const FmtArg* args, size_t n, bool line) {
    Printer p(out);
    bool prev_string = false;
    for (size_t k = 0; k < n; ++k) {
        const bool is_string = isStringKind(args[k]);
        // With `line` a blank goes between all arguments, otherwise only where neither neighbour
        // is a string: "a", 1, 2 gives "a1 2".
        if (k > 0 && (line || (!is_string && !prev_string))) out += ' ';
        p.PrintArg(args[k], 'v');
        prev_string = is_string;
    }
    if (line) out += '\n';
}

Error MakeErrorf(std::string text, const base::Error* wrapped) {
    // `wrapped` is what AppendFormat found for %w. Null means that there was none, and the error
    // then has no cause.
    if (wrapped != nullptr) return Error::WithCause(std::move(text), *wrapped);
    return Error::New(std::move(text));
}

}  // namespace zelko::base::internal
