#include "base/duration.h"

#include <cstdint>

#include "base/strconv.h"

namespace zelko::base {

namespace {

constexpr uint64_t kMicrosecond = 1000;
constexpr uint64_t kMillisecond = 1000 * kMicrosecond;
constexpr uint64_t kSecond = 1000 * kMillisecond;
constexpr uint64_t kMinute = 60 * kSecond;
constexpr uint64_t kHour = 60 * kMinute;

// Writes v / 10^prec as "int[.frac]" with the fraction's trailing zeros (and a bare point)
// dropped.
void appendScaled(std::string& out, uint64_t v, int prec) {
    uint64_t div = 1;
    for (int i = 0; i < prec; ++i) div *= 10;
    strconv::AppendUint(out, v / div);
    uint64_t frac = v % div;
    if (frac == 0) return;
    char digits[20];
    int n = prec;
    while (frac % 10 == 0) {
        frac /= 10;
        --n;
    }
    for (int i = n - 1; i >= 0; --i) {
        digits[i] = static_cast<char>('0' + frac % 10);
        frac /= 10;
    }
    out += '.';
    out.append(digits, n);
}

Error invalid(std::string_view orig, ErrorCode code = ErrorCode::InvalidArgument) {
    return Error::New("time: invalid duration " + strconv::Quote(orig), code);
}

// The unit's length in nanoseconds, or 0 when the unit is unknown.
uint64_t unitNanos(std::string_view u) {
    if (u == "ns") return 1;
    if (u == "us" || u == "\u00B5s" || u == "\u03BCs") return kMicrosecond;
    if (u == "ms") return kMillisecond;
    if (u == "s") return kSecond;
    if (u == "m") return kMinute;
    if (u == "h") return kHour;
    return 0;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

void AppendDuration(std::string& out, Duration d) {
    const int64_t n = d.count();
    // Magnitude in unsigned arithmetic so that the most negative value works.
    uint64_t u = static_cast<uint64_t>(n);
    if (n < 0) {
        out += '-';
        u = ~u + 1;
    }
    if (u == 0) {
        out += "0s";
    } else if (u < kMicrosecond) {
        appendScaled(out, u, 0);
        out += "ns";
    } else if (u < kMillisecond) {
        appendScaled(out, u, 3);
        out += "\u00B5s";
    } else if (u < kSecond) {
        appendScaled(out, u, 6);
        out += "ms";
    } else {
        const uint64_t hours = u / kHour;
        const uint64_t minutes = u / kMinute % 60;
        if (hours > 0) {
            strconv::AppendUint(out, hours);
            out += 'h';
        }
        if (hours > 0 || minutes > 0) {
            strconv::AppendUint(out, minutes);
            out += 'm';
        }
        appendScaled(out, u % kMinute, 9);
        out += 's';
    }
}

std::string FormatDuration(Duration d) {
    std::string out;
    AppendDuration(out, d);
    return out;
}

Result<Duration> ParseDuration(std::string_view orig) {
    constexpr uint64_t kLimit = uint64_t{1} << 63;  // magnitude of the most negative value
    std::string_view s = orig;
    bool neg = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s == "0") return Duration(0);
    if (s.empty()) return invalid(orig);
    uint64_t total = 0;
    while (!s.empty()) {
        if (!(s[0] == '.' || isDigit(s[0]))) return invalid(orig);
        // Whole part.
        uint64_t whole = 0;
        size_t i = 0;
        for (; i < s.size() && isDigit(s[i]); ++i) {
            if (whole > (kLimit - 1) / 10) return invalid(orig, ErrorCode::OutOfRange);
            whole = whole * 10 + static_cast<uint64_t>(s[i] - '0');
            if (whole > kLimit) return invalid(orig, ErrorCode::OutOfRange);
        }
        const bool pre = i > 0;
        s.remove_prefix(i);
        // Fraction: digits past what 64 bits hold no longer change the value.
        uint64_t frac = 0;
        double scale = 1;
        bool post = false;
        if (!s.empty() && s[0] == '.') {
            s.remove_prefix(1);
            bool overflow = false;
            for (i = 0; i < s.size() && isDigit(s[i]); ++i) {
                if (overflow) continue;
                if (frac > (UINT64_MAX - 9) / 10) {
                    overflow = true;
                    continue;
                }
                frac = frac * 10 + static_cast<uint64_t>(s[i] - '0');
                scale *= 10;
            }
            post = i > 0;
            s.remove_prefix(i);
        }
        if (!pre && !post) return invalid(orig);
        // Unit.
        for (i = 0; i < s.size() && s[i] != '.' && !isDigit(s[i]); ++i) {
        }
        if (i == 0) {
            return Error::New("time: missing unit in duration " + strconv::Quote(orig),
                              ErrorCode::InvalidArgument);
        }
        const std::string_view unit_text = s.substr(0, i);
        s.remove_prefix(i);
        const uint64_t unit = unitNanos(unit_text);
        if (unit == 0) {
            return Error::New("time: unknown unit " + strconv::Quote(unit_text) + " in duration " +
                                  strconv::Quote(orig),
                              ErrorCode::InvalidArgument);
        }
        if (whole > kLimit / unit) return invalid(orig, ErrorCode::OutOfRange);
        uint64_t v = whole * unit;
        if (frac > 0) {
            // A double is exact enough here: the fraction of an hour is below 3.6e12 ns.
            v += static_cast<uint64_t>(static_cast<double>(frac) *
                                       (static_cast<double>(unit) / scale));
            if (v > kLimit) return invalid(orig, ErrorCode::OutOfRange);
        }
        total += v;
        if (total > kLimit) return invalid(orig, ErrorCode::OutOfRange);
    }
    if (neg) return Duration(static_cast<int64_t>(~total + 1));
    if (total > kLimit - 1) return invalid(orig, ErrorCode::OutOfRange);
    return Duration(static_cast<int64_t>(total));
}

}  // namespace zelko::base
