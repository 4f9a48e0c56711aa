/*
 * Converts text to integers, booleans and floats and back, quotes and unquotes string literals,
 * and splits or trims on ASCII space. Integer parsing runs through one unsigned core that yields a
 * NumStatus and a clamped value; the public functions then either return that value or build an
 * error quoting the input. Floats are checked and stripped of underscores first, then handed to
 * std::from_chars; on output, std::to_chars supplies the digits and local code lays them out. The
 * Append functions add to the caller's string, and the Format and Quote forms wrap them with a
 * fresh one. No state is kept between calls.
 */
#include "base/strconv.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/strings.h"
#include "base/unicode.h"
#include "base/utf8.h"

namespace zelko::base::strconv {

namespace {

constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";

// Setting bit 0x20 folds ASCII letters to lower case and leaves digits alone, but it alters some
// other characters, such as '_' to 0x7F. Use the result only to compare with letters: nothing but
// a letter lands in 'a' to 'z'.
char lower(char c) {
    return static_cast<char>(c | 0x20);
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Parsers pass this code up instead of an Error, so the message is built only once a public
// function decides to fail, and a saturating caller can still use the value that comes with Range.
enum class NumStatus { Ok, Syntax, Range, Base, BitSize };

// `arg` is printed for Base and BitSize only. Range alone changes the error code, so callers can
// tell a well-formed but oversized number from bad text.
Error numError(std::string_view fn, std::string_view s, NumStatus status, int arg = 0) {
    std::string text = "strconv.";
    text.append(fn).append(": parsing ");
    AppendQuote(text, s);
    text += ": ";
    ErrorCode code = ErrorCode::InvalidArgument;
    switch (status) {
        case NumStatus::Syntax:
            text += "invalid syntax";
            break;
        case NumStatus::Range:
            text += "value out of range";
            code = ErrorCode::OutOfRange;
            break;
        case NumStatus::Base:
            text += "invalid base ";
            AppendInt(text, arg);
            break;
        case NumStatus::BitSize:
            text += "invalid bit size ";
            AppendInt(text, arg);
            break;
        case NumStatus::Ok:
            break;
    }
    return Error::New(std::move(text), code);
}

// Underscores may stand only between digits, or between a base prefix and a digit.
bool underscoreOK(std::string_view s) {
    char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! anything else
    size_t i = 0;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
    bool hex = false;
    if (s.size() >= 2 && s[0] == '0' &&
        (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
        // The prefix counts as a digit, so "0x_1" passes while "_1" fails: there the state is
        // still '^' when the underscore comes.
        i = 2;
        saw = '0';
        hex = lower(s[1]) == 'x';
    }
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (isDigit(c) || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
            saw = '0';
            continue;
        }
        if (c == '_') {
            if (saw != '0') return false;
            saw = '_';
            continue;
        }
        // A point, exponent letter or sign may not follow an underscore, so "1_.5" and "1_e5" fail
        // here. The '!' state then stops an underscore from coming next, as in "1e_5".
        if (saw == '_') return false;
        saw = '!';
    }
    // An underscore at the very end has no digit after it.
    return saw != '_';
}

// The unsigned value of `s`; on Range, `out` holds the largest value of `bits` bits.
NumStatus parseUnsigned(std::string_view s, int base, int bits, uint64_t& out) {
    out = 0;
    if (s.empty()) return NumStatus::Syntax;
    // The text with its prefix is kept because underscoreOK must see "0x" to accept "0x_1" and to
    // know that letters are digits.
    const std::string_view s0 = s;
    const bool base0 = base == 0;
    if (base0) {
        base = 10;
        if (s[0] == '0') {
            // At least one character must follow the prefix. A bare "0x" drops to the octal
            // branch, where 'x' is no valid digit and gives Syntax; a lone "0" leaves nothing to
            // read there and yields 0.
            if (s.size() >= 3 && lower(s[1]) == 'b') {
                base = 2;
                s.remove_prefix(2);
            } else if (s.size() >= 3 && lower(s[1]) == 'o') {
                base = 8;
                s.remove_prefix(2);
            } else if (s.size() >= 3 && lower(s[1]) == 'x') {
                base = 16;
                s.remove_prefix(2);
            } else {
                base = 8;
                s.remove_prefix(1);
            }
        }
    } else if (base < 2 || base > 36) {
        return NumStatus::Base;
    }
    if (bits == 0) bits = 64;
    if (bits < 0 || bits > 64) return NumStatus::BitSize;

    // Shifting a 64-bit value by 64 is undefined, so the full width is a case of its own. For 8
    // bits this gives 255.
    const uint64_t max = bits == 64 ? UINT64_MAX : (uint64_t{1} << bits) - 1;
    // The smallest n whose product with `base` no longer fits in 64 bits. For base 10 it is
    // 1844674407370955162, since ten times that is 18446744073709551620, just past UINT64_MAX.
    const uint64_t cutoff = UINT64_MAX / static_cast<uint64_t>(base) + 1;
    bool underscores = false;
    bool range = false;
    uint64_t n = 0;
    // The whole text is checked even past an overflow: bad syntax wins over range.
    for (const char c : s) {
        unsigned d;
        // Underscores are skipped only when the base is taken from the text. With an explicit base
        // they fall through to the last branch and are a syntax error.
        if (c == '_' && base0) {
            underscores = true;
            continue;
        } else if (isDigit(c)) {
            d = static_cast<unsigned>(c - '0');
        } else if (lower(c) >= 'a' && lower(c) <= 'z') {
            d = static_cast<unsigned>(lower(c) - 'a' + 10);
        } else {
            return NumStatus::Syntax;
        }
        // Letters reach 35, so this check is what limits digits to the base: '8' fails in octal
        // and 'g' (16) in hex. It stands before the range shortcut so that later characters are
        // still checked.
        if (d >= static_cast<unsigned>(base)) return NumStatus::Syntax;
        if (range) continue;
        if (n >= cutoff) {
            range = true;
            continue;
        }
        n *= static_cast<uint64_t>(base);
        const uint64_t n1 = n + d;
        // The first test catches the sum wrapping past 64 bits, the second a narrower limit.
        // Parsing "300" with 8 bits gets to n = 30, then 300 > 255 sets the range flag.
        if (n1 < n || n1 > max) {
            range = true;
            continue;
        }
        n = n1;
    }
    if (underscores && !underscoreOK(s0)) return NumStatus::Syntax;
    if (range) {
        out = max;
        return NumStatus::Range;
    }
    out = n;
    return NumStatus::Ok;
}

// The signed value of `s`; on Range, `out` holds the nearest bound of `bits` bits.
NumStatus parseSigned(std::string_view s, int base, int bits, int64_t& out) {
    // Cleared before any return, so callers may pass an uninitialised variable. parseUnsigned does
    // the same.
    out = 0;
    if (s.empty()) return NumStatus::Syntax;
    bool neg = false;
    std::string_view digits = s;
    if (s[0] == '+' || s[0] == '-') {
        neg = s[0] == '-';
        digits.remove_prefix(1);
    }
    uint64_t un = 0;
    // The sign is already gone, so a second one, as in "+-5", is not a digit and gives Syntax.
    NumStatus st = parseUnsigned(digits, base, bits, un);
    if (st != NumStatus::Ok && st != NumStatus::Range) return st;
    if (bits == 0) bits = 64;
    // The size of the most negative value, 128 for 8 bits. The shift is in range because
    // parseUnsigned has already refused widths outside 0 to 64 and 0 has become 64.
    const uint64_t cutoff = uint64_t{1} << (bits - 1);
    if (!neg && (st == NumStatus::Range || un >= cutoff)) {
        out = static_cast<int64_t>(cutoff - 1);
        return NumStatus::Range;
    }
    // The negative side reaches one further, hence > and not >=. With 8 bits "-128" is accepted,
    // "-129" gives Range with -128, and "128" gives Range with 127.
    if (neg && (st == NumStatus::Range || un > cutoff)) {
        out = static_cast<int64_t>(~cutoff + 1);
        return NumStatus::Range;
    }
    // The negation is done on the unsigned value because the most negative number has no positive
    // counterpart in int64_t.
    out = neg ? static_cast<int64_t>(~un + 1) : static_cast<int64_t>(un);
    return NumStatus::Ok;
}

enum class Clamp { No, Yes };

// Common end of the integer parsers. Clamp::Yes turns Range into success with the bound the parser
// left in `v`; Syntax, Base and BitSize still fail either way.
template <typename T>
Result<T> finish(std::string_view fn, std::string_view s, NumStatus st, T v, int base, int bits,
                 Clamp clamp) {
    if (st == NumStatus::Ok || (st == NumStatus::Range && clamp == Clamp::Yes)) return v;
    return numError(fn, s, st, st == NumStatus::Base ? base : bits);
}

}  // namespace

Result<uint64_t> ParseUint(std::string_view s, int base, int bits) {
    uint64_t v;
    const NumStatus st = parseUnsigned(s, base, bits, v);
    return finish("ParseUint", s, st, v, base, bits, Clamp::No);
}

Result<int64_t> ParseInt(std::string_view s, int base, int bits) {
    int64_t v;
    const NumStatus st = parseSigned(s, base, bits, v);
    return finish("ParseInt", s, st, v, base, bits, Clamp::No);
}

// With 8 bits "300" gives 255 instead of an error. A failure that remains is reported under the
// name "ParseUint".
Result<uint64_t> ParseUintSaturating(std::string_view s, int base, int bits) {
    uint64_t v;
    const NumStatus st = parseUnsigned(s, base, bits, v);
    return finish("ParseUint", s, st, v, base, bits, Clamp::Yes);
}

Result<int64_t> ParseIntSaturating(std::string_view s, int base, int bits) {
    int64_t v;
    const NumStatus st = parseSigned(s, base, bits, v);
    return finish("ParseInt", s, st, v, base, bits, Clamp::Yes);
}

// The base is fixed at 10, so prefixes and underscores are syntax errors, and the 32-bit limit is
// checked before the cast to int.
Result<int> Atoi(std::string_view s) {
    int64_t v;
    NumStatus st = parseSigned(s, 10, 32, v);
    if (st != NumStatus::Ok) return numError("Atoi", s, st);
    return static_cast<int>(v);
}

// Reads a number at the front and ignores what follows: "  42abc" gives 42. Text with no digit
// after the optional sign gives nullopt, while too many digits give the nearest bound.
std::optional<int64_t> LeadingInt(std::string_view s) {
    size_t at = s.find_first_not_of(" \t\n\r\v\f");
    if (at == std::string_view::npos) return std::nullopt;
    const size_t start = at;
    if (s[at] == '+' || s[at] == '-') ++at;
    const size_t digits = at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    if (at == digits) return std::nullopt;
    auto n = ParseIntSaturating(s.substr(start, at - start), 10);
    if (!n.ok()) return std::nullopt;
    return *n;
}

// Only these spellings count: mixed case such as "tRUE", words such as "yes" and surrounding
// spaces are all syntax errors.
Result<bool> ParseBool(std::string_view s) {
    if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
    if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False")
        return false;
    return numError("ParseBool", s, NumStatus::Syntax);
}

// ---- Floating-point input ----

namespace {

// A checked float literal with its underscores removed, ready for std::from_chars.
struct FloatText {
    bool neg = false;
    bool hex = false;
    // The sign and "0x" are left out because std::from_chars accepts neither a leading '+' nor a
    // hex prefix.
    std::string body;  // digits, point and exponent, without sign and "0x"
    // Position of the leading non-zero digit against the point, plus the exponent (in bits
    // for hex): above 0 the value is large, below it small.
    long magnitude = 0;
};

// Checks the whole literal and fills `t`, which must be freshly constructed because the body is
// appended to. After a false return its contents are only partial.
bool readFloat(std::string_view s, FloatText& t) {
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        t.neg = s[i] == '-';
        ++i;
    }
    char exp_char = 'e';
    if (i + 2 < s.size() && s[i] == '0' && lower(s[i + 1]) == 'x') {
        t.hex = true;
        // In hex 'e' is a digit, so the exponent is marked with 'p'.
        exp_char = 'p';
        i += 2;
    }
    bool underscores = false, saw_dot = false, saw_digits = false, saw_nonzero = false;
    long int_digits = 0, lead_zeros = 0;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '_') {
            underscores = true;
            continue;
        }
        if (c == '.') {
            // A second point ends the mantissa. It is no exponent letter either, so the check for
            // leftover text below rejects the literal.
            if (saw_dot) break;
            saw_dot = true;
            t.body += '.';
            continue;
        }
        if (!(isDigit(c) || (t.hex && lower(c) >= 'a' && lower(c) <= 'f'))) break;
        saw_digits = true;
        t.body += c;
        if (c != '0') saw_nonzero = true;
        // Leading zeros before the point do not count, so "007.5" has one integer digit.
        if (!saw_dot && saw_nonzero) ++int_digits;
        if (saw_dot && !saw_nonzero) ++lead_zeros;
    }
    if (!saw_digits) return false;
    long exp = 0;
    if (i < s.size() && lower(s[i]) == exp_char) {
        t.body += exp_char;
        ++i;
        if (i >= s.size()) return false;
        int esign = 1;
        if (s[i] == '+' || s[i] == '-') {
            if (s[i] == '-') esign = -1;
            t.body += s[i];
            ++i;
        }
        if (i >= s.size() || !isDigit(s[i])) return false;
        for (; i < s.size() && (isDigit(s[i]) || s[i] == '_'); ++i) {
            if (s[i] == '_') {
                underscores = true;
                continue;
            }
            t.body += s[i];
            // Growth stops once the value reaches 100000, which keeps `exp` from overflowing on
            // long input. It feeds only the magnitude estimate; the body still gets each digit.
            if (exp < 100000) exp = exp * 10 + (s[i] - '0');
        }
        exp *= esign;
    } else if (t.hex) {
        return false;  // a hex mantissa needs its binary exponent
    }
    if (i != s.size()) return false;
    if (underscores && !underscoreOK(s)) return false;
    // "123.4e5" has 3 integer digits and gives 3 + 5 = 8; "0.001" has two zeros after the point
    // and gives -2. A hex digit is worth four bits, so "0x1p4" gives 4 + 4 = 8.
    const long digits_pos = int_digits > 0 ? int_digits : -lead_zeros;
    t.magnitude = (t.hex ? 4 * digits_pos : digits_pos) + exp;
    return true;
}

// F is the type the text is rounded to. Reading straight into a float avoids rounding twice, first
// to double and then to float.
template <typename F>
NumStatus parseFloatAs(const FloatText& t, double& out) {
    F v = 0;
    const char* b = t.body.data();
    const char* e = b + t.body.size();
    auto r = std::from_chars(b, e, v, t.hex ? std::chars_format::hex : std::chars_format::general);
    NumStatus st = NumStatus::Ok;
    // std::from_chars uses the same code for overflow and underflow and leaves `v` alone, so the
    // magnitude decides. "1e400" gives 401 and becomes infinity, "1e-400" gives -399 and becomes
    // zero.
    if (r.ec == std::errc::result_out_of_range) {
        // Too small rounds to zero quietly; too large is an error with the infinity.
        if (t.magnitude > 0) {
            v = std::numeric_limits<F>::infinity();
            st = NumStatus::Range;
        } else {
            v = 0;
        }
    } else if (r.ec != std::errc() || r.ptr != e) {
        return NumStatus::Syntax;
    }
    // The sign is applied last, so "-0" and negative values too small to hold keep it as negative
    // zero.
    out = t.neg ? -static_cast<double>(v) : static_cast<double>(v);
    return st;
}

}  // namespace

// A width of 32 rounds to float; any other value of `bits` means double. Spelled-out infinities
// succeed, whereas a number too large to hold is a range error.
Result<double> ParseFloat(std::string_view s, int bits) {
    // Infinity and NaN.
    {
        std::string_view w = s;
        double sign = 1;
        bool signed_text = false;
        if (!w.empty() && (w[0] == '+' || w[0] == '-')) {
            sign = w[0] == '-' ? -1 : 1;
            signed_text = true;
            w.remove_prefix(1);
        }
        if (strings::EqualFoldASCII(w, "inf") || strings::EqualFoldASCII(w, "infinity"))
            return sign * std::numeric_limits<double>::infinity();
        // NaN takes no sign: "+nan" goes on to readFloat, which finds no digits and rejects it.
        if (!signed_text && strings::EqualFoldASCII(w, "nan"))
            return std::numeric_limits<double>::quiet_NaN();
    }
    FloatText t;
    if (!readFloat(s, t)) return numError("ParseFloat", s, NumStatus::Syntax);
    double v = 0;
    NumStatus st = bits == 32 ? parseFloatAs<float>(t, v) : parseFloatAs<double>(t, v);
    if (st != NumStatus::Ok) return numError("ParseFloat", s, st);
    return v;
}

// ---- Integer output ----

void AppendUint(std::string& out, uint64_t v, int base) {
    // Unlike the parsers, output cannot report a bad base, so it falls back to decimal.
    if (base < 2 || base > 36) base = 10;
    // Base 2 is the longest case, with 64 digits for UINT64_MAX. Digits come out lowest first, so
    // the buffer is filled from its end.
    char buf[64];
    int i = sizeof buf;
    // The body runs at least once, so zero is written as "0" and not as nothing.
    do {
        buf[--i] = kDigits[v % static_cast<uint64_t>(base)];
        v /= static_cast<uint64_t>(base);
    } while (v != 0);
    out.append(buf + i, sizeof buf - i);
}

void AppendInt(std::string& out, int64_t v, int base) {
    uint64_t u = static_cast<uint64_t>(v);
    if (v < 0) {
        out += '-';
        // Unsigned negation also works for INT64_MIN, whose magnitude 2^63 does not fit in
        // int64_t.
        u = ~u + 1;
    }
    AppendUint(out, u, base);
}

std::string FormatInt(int64_t v, int base) {
    std::string out;
    AppendInt(out, v, base);
    return out;
}

std::string FormatUint(uint64_t v, int base) {
    std::string out;
    AppendUint(out, v, base);
    return out;
}

std::string Itoa(int64_t v) {
    return FormatInt(v, 10);
}

// ---- Floating-point output ----

namespace {

// A double has at most 767 significant decimal digits; further ones are zeros.
constexpr int kMaxDigits = 800;

// Decimal digits d[0..nd) of a magnitude, read as 0.d × 10^dp; no trailing zeros.
struct Decimal {
    char d[kMaxDigits + 16];
    int nd = 0;
    // Place of the point relative to the first digit: 123.45 is "12345" with dp 3, 1200 is "12"
    // with dp 4, and 0.05 is "5" with dp -1.
    int dp = 0;
    // Positions outside the stored digits read as '0', which lets the writers pad on both sides
    // without bounds checks of their own.
    char at(int i) const { return i >= 0 && i < nd ? d[i] : '0'; }
};

// Digits of |v|: the shortest that read back (sig < 0), else `sig` significant digits.
void decimalOf(double v, int bits, int sig, Decimal& dec) {
    // The sign is dropped because AppendFloat has already written it.
    v = std::fabs(v);
    char buf[kMaxDigits + 32];
    std::to_chars_result r;
    if (sig < 0) {
        // The cast picks the float overload, which needs fewer digits: 0.1f comes out as 1e-01,
        // while the same value as a double needs many more digits to read back.
        r = bits == 32 ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v),
                                       std::chars_format::scientific)
                       : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    } else {
        // Keeps the output inside both buffers. Places past the cap are later filled with zeros by
        // Decimal::at.
        if (sig > kMaxDigits) sig = kMaxDigits;
        r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific,
                          sig > 0 ? sig - 1 : 0);
    }
    // "d[.ddd]e±xx"
    const char* p = buf;
    const char* end = r.ptr;
    dec.nd = 0;
    while (p < end && *p != 'e') {
        if (*p != '.') dec.d[dec.nd++] = *p;
        ++p;
    }
    int exp = 0;
    if (p < end) {
        ++p;
        const bool neg = *p == '-';
        ++p;
        for (; p < end; ++p) exp = exp * 10 + (*p - '0');
        if (neg) exp = -exp;
    }
    while (dec.nd > 0 && dec.d[dec.nd - 1] == '0') --dec.nd;
    // The library puts the point after the first digit, Decimal before it, hence the extra 1:
    // "1.5e-07" becomes "15" with dp -6. Zero has lost all its digits by now and gets dp 0.
    dec.dp = dec.nd == 0 ? 0 : exp + 1;
}

// d.ddddde±dd with `prec` digits after the point.
void appendE(std::string& out, const Decimal& dec, int prec, char fmt) {
    out += dec.nd == 0 ? '0' : dec.d[0];
    if (prec > 0) {
        out += '.';
        for (int i = 1; i <= prec; ++i) out += dec.at(i);
    }
    out += fmt;
    // Undoes the shift made in decimalOf: 1200, held as "12" with dp 4, prints as 1.2e+03.
    int exp = dec.nd == 0 ? 0 : dec.dp - 1;
    if (exp < 0) {
        out += '-';
        exp = -exp;
    } else {
        out += '+';
    }
    // The exponent has at least two digits and never needs more than three, since a double's
    // decimal exponents stay within ±324.
    if (exp < 10) {
        out += '0';
        out += static_cast<char>('0' + exp);
    } else if (exp < 100) {
        out += static_cast<char>('0' + exp / 10);
        out += static_cast<char>('0' + exp % 10);
    } else {
        out += static_cast<char>('0' + exp / 100);
        out += static_cast<char>('0' + exp / 10 % 10);
        out += static_cast<char>('0' + exp % 10);
    }
}

// ddd.ddd with `prec` digits after the point.
void appendF(std::string& out, const Decimal& dec, int prec) {
    if (dec.dp > 0) {
        for (int i = 0; i < dec.dp; ++i) out += dec.at(i);
    } else {
        out += '0';
    }
    if (prec > 0) {
        out += '.';
        // For 0.05 (dp -1) with two places, the indexes are -1 and 0, giving the padding '0' and
        // then '5'.
        for (int i = 1; i <= prec; ++i) out += dec.at(dec.dp + i - 1);
    }
}

}  // namespace

void AppendFloat(std::string& out, double v, char fmt, int prec, int bits) {
    if (std::isnan(v)) {
        out += "NaN";
        return;
    }
    if (std::isinf(v)) {
        out += v > 0 ? "+Inf" : "-Inf";
        return;
    }
    if (bits == 32) {
        // The digits are those of the float; beyond its range it is infinite (and a cast
        // would be undefined).
        if (std::fabs(v) > std::numeric_limits<float>::max()) {
            out += v > 0 ? "+Inf" : "-Inf";
            return;
        }
        v = static_cast<float>(v);
    } else {
        bits = 64;
    }
    // signbit is used because a comparison with zero would miss negative zero, which prints with
    // its minus sign.
    if (std::signbit(v)) out += '-';
    if (fmt == 'f' && prec >= 0) {
        // Rounding at a fixed place: the library's fixed form is exact.
        const size_t at = out.size();
        // Room for the largest double, with 309 digits before the point, plus the point and `prec`
        // places. The string is cut back to the true end afterwards.
        out.resize(at + 330 + static_cast<size_t>(prec));
        auto r = std::to_chars(out.data() + at, out.data() + out.size(), std::fabs(v),
                               std::chars_format::fixed, prec);
        out.resize(static_cast<size_t>(r.ptr - out.data()));
        return;
    }
    const bool shortest = prec < 0;
    Decimal dec;
    switch (fmt) {
        case 'e':
        case 'E':
            // One digit stands before the point, so `prec` places need prec + 1 significant
            // digits.
            decimalOf(v, bits, shortest ? -1 : prec + 1, dec);
            appendE(out, dec, shortest ? std::max(dec.nd - 1, 0) : prec, fmt);
            return;
        case 'f':
            decimalOf(v, bits, -1, dec);
            // Digits not covered by the integer part are the fraction: 123.45 has 5 - 3 = 2, and
            // 1200 has 2 - 4, clamped to 0.
            appendF(out, dec, std::max(dec.nd - dec.dp, 0));
            return;
        case 'g':
        case 'G': {
            if (!shortest && prec == 0) prec = 1;
            decimalOf(v, bits, shortest ? -1 : prec, dec);
            if (shortest) prec = dec.nd;
            int eprec = prec;
            if (eprec > dec.nd && dec.nd >= dec.dp) eprec = dec.nd;
            // Without a precision the switch to an exponent comes at six digits, as for %g.
            if (shortest) eprec = 6;
            const int exp = dec.dp - 1;
            // With no precision given, 123456 has exponent 5 and prints plainly, while 1234567 has
            // exponent 6 and prints as 1.234567e+06. At the small end 0.0001 stays plain and
            // 0.00001 becomes 1e-05.
            if (dec.nd != 0 && (exp < -4 || exp >= eprec)) {
                // The 'g' forms do not pad with zeros, so the precision is cut to the digits there
                // are.
                if (prec > dec.nd) prec = dec.nd;
                appendE(out, dec, prec - 1, static_cast<char>(fmt + 'e' - 'g'));
                return;
            }
            // Again without padding: 1.5 at precision 10 has nd 2 and dp 1, so one place is
            // written. For 100, nd is 1 and dp is 3, which clamps to no fraction.
            if (prec > dec.dp) prec = dec.nd;
            appendF(out, dec, std::max(prec - dec.dp, 0));
            return;
        }
        default:
            out += '%';
            out += fmt;
            return;
    }
}

std::string FormatFloat(double v, char fmt, int prec, int bits) {
    std::string out;
    AppendFloat(out, v, fmt, prec, bits);
    return out;
}

// ---- Quoting ----

namespace {

enum class Ascii { Any, Only };

void appendHexByte(std::string& out, unsigned char c) {
    out += "\\x";
    out += kLowerHex[c >> 4];
    out += kLowerHex[c & 0xF];
}

void appendEscapedRune(std::string& out, char32_t r, char quote, Ascii ascii) {
    // This must come before the printable test, or the quote and the backslash would go out bare
    // and change how the literal reads. Only the quote in use is escaped, so '"' stays bare
    // between single quotes.
    if (r == static_cast<char32_t>(quote) || r == '\\') {
        out += '\\';
        out += static_cast<char>(r);
        return;
    }
    if (ascii == Ascii::Only) {
        if (r < 0x80 && unicode::IsPrint(r)) {
            out += static_cast<char>(r);
            return;
        }
    } else if (unicode::IsPrint(r)) {
        utf8::AppendRune(out, r);
        return;
    }
    switch (r) {
        case '\a':
            out += "\\a";
            return;
        case '\b':
            out += "\\b";
            return;
        case '\f':
            out += "\\f";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\r':
            out += "\\r";
            return;
        case '\t':
            out += "\\t";
            return;
        case '\v':
            out += "\\v";
            return;
        default:
            break;
    }
    if (r < ' ' || r == 0x7F) {
        appendHexByte(out, static_cast<unsigned char>(r));
        return;
    }
    if (!utf8::ValidRune(r)) r = utf8::kRuneError;
    if (r < 0x10000) {
        out += "\\u";
        for (int s = 12; s >= 0; s -= 4) out += kLowerHex[(r >> s) & 0xF];
    } else {
        out += "\\U";
        for (int s = 28; s >= 0; s -= 4) out += kLowerHex[(r >> s) & 0xF];
    }
}

void appendQuoted(std::string& out, std::string_view s, char quote, Ascii ascii) {
    out.reserve(out.size() + s.size() + 2);
    out += quote;
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            appendEscapedRune(out, c, quote, ascii);
            ++i;
            continue;
        }
        utf8::Decoded d = utf8::DecodeRune(s.substr(i));
        // A size of 1 marks a malformed byte, as opposed to a properly encoded kRuneError, which
        // is longer. Writing the byte as \x keeps its value, so Unquote can restore it.
        if (d.rune == utf8::kRuneError && d.size == 1) {
            appendHexByte(out, c);
        } else {
            appendEscapedRune(out, d.rune, quote, ascii);
        }
        i += d.size;
    }
    out += quote;
}

void appendQuotedRune(std::string& out, char32_t r, Ascii ascii) {
    if (!utf8::ValidRune(r)) r = utf8::kRuneError;
    out += '\'';
    appendEscapedRune(out, r, '\'', ascii);
    out += '\'';
}

}  // namespace

void AppendQuote(std::string& out, std::string_view s) {
    appendQuoted(out, s, '"', Ascii::Any);
}
void AppendQuoteToASCII(std::string& out, std::string_view s) {
    appendQuoted(out, s, '"', Ascii::Only);
}
void AppendQuoteRune(std::string& out, char32_t r) {
    appendQuotedRune(out, r, Ascii::Any);
}
void AppendQuoteRuneToASCII(std::string& out, char32_t r) {
    appendQuotedRune(out, r, Ascii::Only);
}

std::string Quote(std::string_view s) {
    std::string out;
    AppendQuote(out, s);
    return out;
}

std::string QuoteToASCII(std::string_view s) {
    std::string out;
    AppendQuoteToASCII(out, s);
    return out;
}

std::string QuoteRune(char32_t r) {
    std::string out;
    AppendQuoteRune(out, r);
    return out;
}

std::string QuoteRuneToASCII(char32_t r) {
    std::string out;
    AppendQuoteRuneToASCII(out, r);
    return out;
}

// A back-quoted literal has no escapes, so text qualifies only if it can stand there as it is.
// Newlines are refused along with other control characters; tab is the one exception.
bool CanBackquote(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        utf8::Decoded d = utf8::DecodeRune(s.substr(i));
        i += d.size;
        if (d.size > 1) {
            // The byte order mark is invisible in a literal, so it has to be written as an escape.
            if (d.rune == 0xFEFF) return false;
            continue;
        }
        if (d.rune == utf8::kRuneError) return false;
        if ((d.rune < ' ' && d.rune != '\t') || d.rune == '`' || d.rune == 0x7F) return false;
    }
    return true;
}

// ---- Unquoting ----

namespace {

int unhex(char c) {
    if (isDigit(c)) return c - '0';
    if (lower(c) >= 'a' && lower(c) <= 'f') return lower(c) - 'a' + 10;
    return -1;
}

// Decodes one character or escape at the front of `s` inside a literal quoted with
// `quote`; `raw_byte` tells a \x or octal escape (one byte, not a code point).
bool unquoteChar(std::string_view& s, char quote, char32_t& value, bool& raw_byte) {
    // On success the consumed text is removed from `s`. On failure `s` may already be shortened
    // and `value` unset, so the caller has to give up on the whole literal.
    raw_byte = false;
    if (s.empty()) return false;
    const char c = s[0];
    if (c == quote) return false;
    if (static_cast<unsigned char>(c) >= 0x80) {
        utf8::Decoded d = utf8::DecodeRune(s);
        value = d.rune;
        s.remove_prefix(d.size);
        return true;
    }
    if (c != '\\') {
        value = static_cast<unsigned char>(c);
        s.remove_prefix(1);
        return true;
    }
    if (s.size() < 2) return false;
    const char e = s[1];
    s.remove_prefix(2);
    switch (e) {
        case 'a':
            value = '\a';
            return true;
        case 'b':
            value = '\b';
            return true;
        case 'f':
            value = '\f';
            return true;
        case 'n':
            value = '\n';
            return true;
        case 'r':
            value = '\r';
            return true;
        case 't':
            value = '\t';
            return true;
        case 'v':
            value = '\v';
            return true;
        case '\\':
            value = '\\';
            return true;
        case '\'':
        case '"':
            // Only the surrounding quote may be escaped: \' is an error inside double quotes, and
            // \" inside single ones.
            if (e != quote) return false;
            value = static_cast<char32_t>(e);
            return true;
        case 'x':
        case 'u':
        case 'U': {
            const size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
            if (s.size() < n) return false;
            char32_t v = 0;
            for (size_t j = 0; j < n; ++j) {
                const int x = unhex(s[j]);
                if (x < 0) return false;
                v = (v << 4) | static_cast<char32_t>(x);
            }
            s.remove_prefix(n);
            if (e == 'x') {
                raw_byte = true;
            } else if (!utf8::ValidRune(v)) {
                return false;
            }
            value = v;
            return true;
        }
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7': {
            char32_t v = static_cast<char32_t>(e - '0');
            // An octal escape has exactly three digits, the first of which is already in `v`.
            if (s.size() < 2) return false;
            for (size_t j = 0; j < 2; ++j) {
                if (s[j] < '0' || s[j] > '7') return false;
                v = (v << 3) | static_cast<char32_t>(s[j] - '0');
            }
            s.remove_prefix(2);
            // Three octal digits reach 511 but a byte ends at 255: \377 is accepted, \400 is not.
            if (v > 255) return false;
            raw_byte = true;
            value = v;
            return true;
        }
        default:
            return false;
    }
}

}  // namespace

Result<std::string> Unquote(std::string_view in) {
    auto syntax = [&] {
        return Error::New("strconv.Unquote: parsing " + Quote(in) + ": invalid syntax",
                          ErrorCode::InvalidArgument);
    };
    // A lone quote character would otherwise pass as both the opening and the closing one.
    if (in.size() < 2) return syntax();
    const char quote = in[0];
    if (in.back() != quote) return syntax();
    std::string_view body = in.substr(1, in.size() - 2);
    if (quote == '`') {
        if (body.find('`') != std::string_view::npos) return syntax();
        // Carriage returns inside a back-quoted literal are dropped.
        std::string out;
        out.reserve(body.size());
        for (const char c : body) {
            if (c != '\r') out += c;
        }
        return out;
    }
    if (quote != '"' && quote != '\'') return syntax();
    std::string out;
    out.reserve(body.size());
    size_t count = 0;
    while (!body.empty()) {
        // A raw line break is not allowed between these quotes, though the escape \n is.
        // Back-quoted text has returned above and may span lines.
        if (body[0] == '\n') return syntax();
        char32_t r;
        bool raw_byte;
        if (!unquoteChar(body, quote, r, raw_byte)) return syntax();
        if (raw_byte || r < 0x80) {
            out += static_cast<char>(r);
        } else {
            utf8::AppendRune(out, r);
        }
        ++count;
    }
    // Single quotes hold exactly one character or escape, so both '' and 'ab' fail.
    if (quote == '\'' && count != 1) return syntax();
    return out;
}

namespace {
constexpr std::string_view kSpace = " \t\n\v\f\r";
}  // namespace

// The result points into the caller's text and is valid only as long as that is. Text of nothing
// but spaces gives an empty view.
std::string_view TrimSpace(std::string_view s) {
    const size_t start = s.find_first_not_of(kSpace);
    if (start == std::string_view::npos) return {};
    return s.substr(start, s.find_last_not_of(kSpace) - start + 1);
}

std::vector<std::string> Fields(std::string_view s) {
    std::vector<std::string> words;
    for (size_t at = s.find_first_not_of(kSpace); at != std::string_view::npos;
         at = s.find_first_not_of(kSpace, at)) {
        // find_first_of returns npos when the last word runs to the end of the text; min turns
        // that into the length. Runs of spaces never produce empty words, because each search
        // starts at a non-space.
        const size_t end = std::min(s.find_first_of(kSpace, at), s.size());
        words.emplace_back(s.substr(at, end - at));
        at = end;
    }
    return words;
}

std::string Repeat(std::string_view piece, size_t n) {
    std::string out;
    // Reserving the full length first saves repeated growth while appending. With n of 0 the
    // result is empty.
    out.reserve(piece.size() * n);
    for (size_t i = 0; i < n; ++i) out += piece;
    return out;
}

}  // namespace zelko::base::strconv
