// The built-in globals that come before the library (console, parseInt, parseFloat, isNaN),
// the two prefix readers behind them and behind Number's statics, and the member tables of
// numbers and booleans.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "base/strconv.h"
#include "base/unicode.h"
#include "web/js/convert.h"
#include "web/js/lib.h"
#include "web/js/scope.h"
#include "web/js/vm.h"

namespace zelko::js {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The digit value of a letter or decimal digit, -1 for any other byte.
int digitOf(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return -1;
}

bool isDecimal(char c) {
    return c >= '0' && c <= '9';
}

// A natural number summed exactly from digits, then rounded once to the nearest double, so
// a long digit run in any radix reads as the double nearest to its value.
class bigNat {
  public:
    explicit bigNat(uint64_t radix) : radix_(radix) {}

    // this * radix + digit. Once the value passes kMaxBits it is beyond every double and
    // later digits can only make it larger, so they are not summed.
    void Push(uint64_t digit) {
        if (huge_) return;
        using wide = unsigned __int128;
        uint64_t carry = digit;
        for (uint64_t& limb : limbs_) {
            const wide p = static_cast<wide>(limb) * radix_ + carry;
            limb = static_cast<uint64_t>(p);
            carry = static_cast<uint64_t>(p >> 64);
        }
        if (carry != 0) limbs_.push_back(carry);
        huge_ = bits() > kMaxBits;
    }

    double ToDouble() const {
        if (huge_) return kInf;
        const size_t n = bits();
        if (n == 0) return 0;
        // The top 64 bits, and whether any bit below them is set.
        uint64_t top = 0;
        bool sticky = false;
        if (n <= 64) {
            top = limbs_[0] << (64 - n);
        } else {
            const size_t low = n - 64;
            const size_t w = low / 64, shift = low % 64;
            top = limbs_[w] >> shift;
            if (shift != 0) {
                top |= limbs_[w + 1] << (64 - shift);
                sticky = (limbs_[w] & ((uint64_t{1} << shift) - 1)) != 0;
            }
            for (size_t i = 0; i < w && !sticky; ++i) sticky = limbs_[i] != 0;
        }
        // To 53 bits, halfway cases to the even one.
        uint64_t mant = top >> 11;
        const uint64_t rest = top & 0x7FF;
        constexpr uint64_t kHalf = 0x400;
        if (rest > kHalf || (rest == kHalf && (sticky || (mant & 1) != 0))) ++mant;
        return std::ldexp(static_cast<double>(mant), static_cast<int>(n) - 53);
    }

  private:
    static constexpr size_t kMaxBits = 1100;  // 2^1024 is already past the largest double

    size_t bits() const {
        if (limbs_.empty()) return 0;
        return 64 * limbs_.size() - static_cast<size_t>(__builtin_clzll(limbs_.back()));
    }

    uint64_t radix_;
    std::vector<uint64_t> limbs_;  // little-endian; empty for zero, no zero limb on top
    bool huge_ = false;
};

// The length of the longest leading part of `s` that reads as a decimal number: an
// optional sign; digits with an optional point and fraction digits, or a point and fraction
// digits; then optionally "e" or "E", an optional sign and at least one digit. 0 for none.
size_t decimalPrefix(std::string_view s) {
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t digits = 0;
    while (i < s.size() && isDecimal(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        const size_t point = i++;
        size_t fraction = 0;
        while (i < s.size() && isDecimal(s[i])) ++i, ++fraction;
        if (digits == 0 && fraction == 0) i = point;
        digits += fraction;
    }
    if (digits == 0) return 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        if (j < s.size() && isDecimal(s[j])) {
            while (j < s.size() && isDecimal(s[j])) ++j;
            i = j;
        }
    }
    return i;
}

// printf's text of `d` with the f, e or g conversion at precision `prec`.
std::string printfText(char conv, int prec, double d) {
    auto print = [conv, prec, d](char* buf, size_t size) {
        switch (conv) {
            case 'f':
                return std::snprintf(buf, size, "%.*f", prec, d);
            case 'e':
                return std::snprintf(buf, size, "%.*e", prec, d);
            default:
                return std::snprintf(buf, size, "%.*g", prec, d);
        }
    };
    char small[128];
    const int n = print(small, sizeof small);
    if (n < 0) return std::string();
    const auto len = static_cast<size_t>(n);
    if (len < sizeof small) return std::string(small, len);
    std::string out(len + 1, '\0');
    print(out.data(), out.size());
    out.resize(len);
    return out;
}

// Every double's exact decimal expansion has fewer significant digits than this, so printf
// at a larger precision only adds zeros (e) or writes the same text (g, which drops them).
constexpr int64_t kExactDigits = 1100;

// The shortest digits that read back as `d` (finite), and the decimal exponent of the first.
struct shortestDigits {
    bool negative;
    std::string digits;
    int exp;
};

// The shortest round-trip text of a finite `d` in printf's e layout ("1.5e+06", "0e+00").
std::string shortestExponent(double d) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    return std::string(buf, r.ptr);
}

shortestDigits splitShortest(double d) {
    const std::string e = shortestExponent(d);
    shortestDigits out{e[0] == '-', "", 0};
    const size_t epos = e.find('e');
    for (size_t i = 0; i < epos; ++i) {
        if (isDecimal(e[i])) out.digits += e[i];
    }
    out.exp = static_cast<int>(base::strconv::LeadingInt(e.substr(epos + 1)).value_or(0));
    return out;
}

// The shortest digits of a finite `d` laid out as printf's g conversion lays out its digits
// at precision 6: exponent form below 1e-4 and from 1e6, plain decimal between.
std::string shortestGeneral(double d) {
    const shortestDigits s = splitShortest(d);
    if (s.exp < -4 || s.exp >= 6) return shortestExponent(d);
    std::string out = s.negative ? "-" : "";
    if (s.exp < 0) {
        out += "0.";
        out.append(static_cast<size_t>(-s.exp - 1), '0');
        out += s.digits;
        return out;
    }
    const auto intDigits = static_cast<size_t>(s.exp) + 1;
    if (s.digits.size() <= intDigits) {
        out += s.digits;
        out.append(intDigits - s.digits.size(), '0');
        return out;
    }
    out.append(s.digits, 0, intDigits);
    out += '.';
    out.append(s.digits, intDigits);
    return out;
}

const char* nonFiniteText(double d) {
    if (std::isnan(d)) return "NaN";
    return d > 0 ? "Infinity" : "-Infinity";
}

std::string toFixed(double d, Args args) {
    if (!std::isfinite(d)) return nonFiniteText(d);
    const int64_t n = toInteger(toNum(argAt(args, 0)));
    const int digits = n >= 0 && n <= 100 ? static_cast<int>(n) : 0;
    return printfText('f', digits, d);
}

std::string toPrecision(const Value& num, Args args) {
    if (args.empty()) return toStr(num);
    const double d = toNum(num);
    if (!std::isfinite(d)) return nonFiniteText(d);
    int64_t p = toInteger(toNum(args[0]));
    if (p < 0) return shortestGeneral(d);
    if (p == 0) p = 1;
    if (p > kExactDigits) p = kExactDigits;
    return printfText('g', static_cast<int>(p), d);
}

std::string toExponential(double d, Args args) {
    if (!std::isfinite(d)) return nonFiniteText(d);
    const int64_t n = args.empty() ? -1 : toInteger(toNum(args[0]));
    if (n < 0) return shortestExponent(d);
    if (n <= kExactDigits) return printfText('e', static_cast<int>(n), d);
    // Past the exact digits printf only writes zeros: write the exact ones and pad, unless
    // the text would pass the string-length limit.
    const int64_t pad = n - kExactDigits;
    if (pad > static_cast<int64_t>(kMaxStringLength)) throw jsFault{ErrStringLength()};
    std::string exact = printfText('e', static_cast<int>(kExactDigits), d);
    const size_t epos = exact.find('e');
    if (exact.size() + static_cast<size_t>(pad) > kMaxStringLength) {
        throw jsFault{ErrStringLength()};
    }
    exact.insert(epos, static_cast<size_t>(pad), '0');
    return exact;
}

std::string toRadixString(const Value& num, Args args) {
    if (args.empty()) return toStr(num);
    const int64_t r = toInteger(toNum(args[0]));
    if (r < 2 || r > 36) return toStr(num);
    const int radix = static_cast<int>(r);
    if (num.kind() == Kind::kInt) {
        const int64_t i = num.integer();
        if (i == std::numeric_limits<int64_t>::min()) return toStr(num);
        return base::strconv::FormatInt(i, radix);
    }
    const double d = num.number();
    constexpr double kTwo63 = 9223372036854775808.0;
    if (d != std::trunc(d) || !(std::fabs(d) < kTwo63)) return toStr(num);
    return base::strconv::FormatInt(toInteger(d), radix);
}

// toStr of the number with "," between groups of three integer digits; texts with letters
// (NaN, the infinities, exponent forms) pass unchanged.
std::string groupThousands(const Value& num) {
    std::string text = toStr(num);
    std::string_view rest = text;
    std::string out;
    if (!rest.empty() && rest[0] == '-') {
        out += '-';
        rest.remove_prefix(1);
    }
    const size_t point = rest.find('.');
    const std::string_view integer = rest.substr(0, point);
    if (integer.size() <= 3) return text;
    for (char c : integer) {
        if (!isDecimal(c)) return text;
    }
    for (size_t i = 0; i < integer.size(); ++i) {
        if (i > 0 && (integer.size() - i) % 3 == 0) out += ',';
        out += integer[i];
    }
    if (point != std::string_view::npos) out.append(rest.substr(point));
    return out;
}

}  // namespace

double parseIntPrefix(std::string_view text, int64_t radix) {
    std::string_view s = base::unicode::TrimSpace(text);
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if ((radix == 0 || radix == 16) && s.size() >= 2 && s[0] == '0' &&
        (s[1] == 'x' || s[1] == 'X')) {
        radix = 16;
        s.remove_prefix(2);
    }
    if (radix == 0) radix = 10;
    if (radix < 1) return kNaN;
    bigNat value(static_cast<uint64_t>(radix));
    size_t run = 0;
    for (; run < s.size(); ++run) {
        const int d = digitOf(s[run]);
        if (d < 0 || d >= radix) break;
        value.Push(static_cast<uint64_t>(d));
    }
    if (run == 0) return kNaN;
    const double v = value.ToDouble();
    return negative ? -v : v;
}

double parseFloatPrefix(std::string_view text) {
    const std::string_view s = base::unicode::TrimSpace(text);
    const size_t n = decimalPrefix(s);
    if (n == 0) return kNaN;
    // strtod rounds to the nearest double, overflows to an infinity and underflows to a
    // zero of the number's sign, as wanted; the prefix holds nothing else it would read.
    const std::string number(s.substr(0, n));
    return std::strtod(number.c_str(), nullptr);
}

void VM::initBuiltins() {
    Ref<Object> console = heap_.New<Object>();
    Value log(NewNative(heap_, [this](Args args) {
        // One step per argument keeps a spread of millions of values bounded by the budget;
        // a line past the string-length limit goes out in parts rather than held whole.
        std::string line;
        for (size_t i = 0; i < args.size(); ++i) {
            step();
            if (i > 0) line += ' ';
            line += toStr(args[i]);
            if (line.size() > kMaxStringLength) {
                (void)Out->Write(line);  // console output has no one to report a failure to
                line.clear();
            }
        }
        line += '\n';
        (void)Out->Write(line);
        return Value();
    }));
    for (const char* name : {"log", "warn", "error", "info"}) console->Set(name, log);
    global_->set("console", Value(console));
    global_->set("parseInt", Value(NewNative(heap_, [](Args args) {
                     if (args.empty()) return Value::Num(kNaN);
                     int64_t radix = 0;
                     if (args.size() > 1) {
                         const int64_t r = toInteger(toNum(args[1]));
                         if (r >= 2 && r <= 36) radix = r;
                     }
                     return Value::Num(parseIntPrefix(toStr(args[0]), radix));
                 })));
    global_->set("parseFloat", Value(NewNative(heap_, [](Args args) {
                     if (args.empty()) return Value::Num(kNaN);
                     return Value::Num(parseFloatPrefix(toStr(args[0])));
                 })));
    global_->set("isNaN", Value(NewNative(heap_, [](Args args) {
                     if (args.empty()) return Value::Bool(true);
                     return Value::Bool(std::isnan(toNum(args[0])));
                 })));
}

Value numberMember(VM& vm, std::string_view name, const Value& n) {
    // A number holds no reference, so the members may capture it as a plain copy.
    Heap& heap = vm.heap();
    const double d = toNum(n);
    if (name == "toFixed") {
        return Value(NewNative(heap, [d](Args args) { return Value::String(toFixed(d, args)); }));
    }
    if (name == "toPrecision") {
        return Value(
            NewNative(heap, [n](Args args) { return Value::String(toPrecision(n, args)); }));
    }
    if (name == "toExponential") {
        return Value(
            NewNative(heap, [d](Args args) { return Value::String(toExponential(d, args)); }));
    }
    if (name == "toString") {
        return Value(
            NewNative(heap, [n](Args args) { return Value::String(toRadixString(n, args)); }));
    }
    if (name == "toLocaleString") {
        return Value(NewNative(heap, [n](Args) { return Value::String(groupThousands(n)); }));
    }
    if (name == "valueOf") {
        return Value(NewNative(heap, [n](Args) { return n; }));
    }
    return Value();
}

Value boolMember(VM& vm, std::string_view name, bool b) {
    if (name == "valueOf") {
        return Value(NewNative(vm.heap(), [b](Args) { return Value::Bool(b); }));
    }
    if (name == "toString") {
        return Value(
            NewNative(vm.heap(), [b](Args) { return Value::String(b ? "true" : "false"); }));
    }
    return Value();
}

}  // namespace zelko::js
