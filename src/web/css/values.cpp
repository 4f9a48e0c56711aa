// Value parsers shared by every property: colours, lengths, font sizes and var().

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "base/strconv.h"
#include "base/strings.h"
#include "web/css/internal/number.h"
#include "web/css/style.h"

namespace zelko::css {

using base::strconv::TrimSpace;
using base::strings::ToLowerASCII;

namespace internal {

// Checks the grammar by hand first and converts afterwards, so forms a library parser might take,
// such as `inf` or `0x10`, are refused. The whole text must be the number: callers trim it and
// strip the unit beforehand.
std::optional<double> parseNumber(std::string_view s) {
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    }
    // At least one digit is required before or after the point, so `.5` passes and `-` does not.
    // It also means `s` is not empty when `s[0]` is read below.
    if (digits == 0) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        const size_t expStart = j;
        while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
        if (j == expStart) return std::nullopt;
        i = j;
    }
    if (i != s.size()) return std::nullopt;
    // Most values are whole numbers of a few digits, which a double holds exactly.
    if (digits == i - (s[0] == '+' || s[0] == '-' ? 1 : 0) && digits <= 15) {
        // Reached when digits make up everything but the sign, so there is no point or exponent:
        // `-42` has i = 3 and 2 digits. Fifteen digits also fit easily in an int64_t.
        int64_t whole = 0;
        for (const char c : s.substr(i - digits)) whole = whole * 10 + (c - '0');
        return s[0] == '-' ? -static_cast<double>(whole) : static_cast<double>(whole);
    }
    // The text is checked above: from_chars reads it exactly as strtod would, without the
    // copy and the locale; only an out-of-range exponent goes the slow way.
    const std::string_view body = s[0] == '+' ? s.substr(1) : s;
    // from_chars takes a leading minus but not a plus, which is why `body` leaves the plus out.
    double v = 0;
    const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
    if (ec == std::errc::result_out_of_range) {
        const std::string copy(s);
        // from_chars reports overflow and underflow with the same code and leaves `v` alone.
        // strtod tells them apart: 1e999 becomes infinity and is refused below, while 1e-999
        // becomes a value at or near 0 and is kept. It needs a terminated string, hence the copy.
        v = std::strtod(copy.c_str(), nullptr);
    } else if (ec != std::errc() || end != body.data() + body.size()) {
        return std::nullopt;
    }
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

std::optional<int64_t> parseInteger(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    uint64_t magnitude = 0;
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tested before multiplying, so the magnitude cannot pass the limit. With
        // 922337203685477580 read and an 8 to come, (2^63 - 1 - 8) / 10 is 922337203685477579,
        // which is smaller, so the text is refused.
        if (magnitude > (limit - digit) / 10) return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    // The negative limit is 2^63, one more than the positive one. Negating while still unsigned
    // lets that value become the lowest int64_t without signed overflow.
    if (negative) return static_cast<int64_t>(0 - magnitude);
    return static_cast<int64_t>(magnitude);
}

// The parts are views into `s` and stay valid just as long as its text does.
std::vector<std::string_view> splitWhite(std::string_view s) {
    std::vector<std::string_view> parts;
    anyWord(s, [&](std::string_view w) {
        parts.push_back(w);
        return false;
    });
    return parts;
}

bool hasWord(std::string_view s, std::string_view word) {
    return anyWord(s, [&](std::string_view w) { return sameBytes(w, word); });
}

// Clamps before the cast, because converting an out-of-range double to an integer is undefined.
// The comparisons are negated so that NaN, which fails both, enters the first branch and comes out
// as 0.
int64_t truncPx(double v) {
    if (!(v > -static_cast<double>(kMaxLengthPx))) return v != v ? 0 : -kMaxLengthPx;
    if (!(v < static_cast<double>(kMaxLengthPx))) return kMaxLengthPx;
    return static_cast<int64_t>(v);
}

}  // namespace internal

namespace {

struct NamedColor {
    std::string_view name;
    Color color;
};

constexpr std::array<NamedColor, 21> kNamedColors = {{
    {"black", {0, 0, 0, 255}},        {"white", {255, 255, 255, 255}},
    {"red", {255, 0, 0, 255}},        {"green", {0, 128, 0, 255}},
    {"blue", {0, 0, 255, 255}},       {"yellow", {255, 255, 0, 255}},
    {"orange", {255, 165, 0, 255}},   {"gray", {128, 128, 128, 255}},
    {"grey", {128, 128, 128, 255}},   {"magenta", {255, 0, 255, 255}},
    {"silver", {192, 192, 192, 255}}, {"navy", {0, 0, 128, 255}},
    {"teal", {0, 128, 128, 255}},     {"purple", {128, 0, 128, 255}},
    {"maroon", {128, 0, 0, 255}},     {"pink", {255, 192, 203, 255}},
    {"lime", {0, 255, 0, 255}},       {"aqua", {0, 255, 255, 255}},
    {"cyan", {0, 255, 255, 255}},     {"brown", {165, 42, 42, 255}},
    {"transparent", {0, 0, 0, 0}},
}};

// Knows lower-case letters only; ParseColor lowers its text before calling.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::optional<Color> ParseColor(std::string_view text) {
    const std::string s = ToLowerASCII(TrimSpace(text));
    if (s.empty()) return std::nullopt;
    if (s[0] == '#') {
        std::string digits = s.substr(1);
        if (digits.size() == 3)
            digits = {digits[0], digits[0], digits[1], digits[1], digits[2], digits[2]};
        if (digits.size() != 6) return std::nullopt;
        std::array<uint8_t, 3> channels{};
        for (size_t i = 0; i < 3; ++i) {
            const int hi = hexDigit(digits[2 * i]);
            const int lo = hexDigit(digits[2 * i + 1]);
            if (hi < 0 || lo < 0) return std::nullopt;
            channels[i] = static_cast<uint8_t>(hi * 16 + lo);
        }
        return Color{channels[0], channels[1], channels[2], 255};
    }
    for (const NamedColor& n : kNamedColors) {
        if (n.name == s) return n.color;
    }
    return std::nullopt;
}

namespace {

// The units in the order their suffixes are tried; a bare number counts as px.
constexpr std::array<std::string_view, 6> kUnitSuffixes = {"rem", "vw", "vh", "em", "%", "px"};
// Index of `px` in kUnitSuffixes. The suffix order, this index and the rows in resolveLength have
// to change together.
constexpr size_t kPxUnit = 5;

}  // namespace

std::optional<LengthValue> parseLengthValue(std::string_view text) {
    text = TrimSpace(text);
    if (text.empty()) return std::nullopt;
    // The first suffix that fits decides, and a bad number then fails at once. `rem` must
    // therefore come before `em`: 1.5rem also ends in `em`, which would leave `1.5r`.
    for (size_t u = 0; u < kUnitSuffixes.size(); ++u) {
        const std::string_view suffix = kUnitSuffixes[u];
        if (text.size() < suffix.size() || text.substr(text.size() - suffix.size()) != suffix)
            continue;
        const std::optional<double> n =
            internal::parseNumber(TrimSpace(text.substr(0, text.size() - suffix.size())));
        if (!n) return std::nullopt;
        return LengthValue{.unit = u, .number = *n};
    }
    const std::optional<double> n = internal::parseNumber(text);
    if (!n) return std::nullopt;
    return LengthValue{.unit = kPxUnit, .number = *n};
}

int64_t resolveLength(const LengthValue& v, int64_t fontPx, const LengthContext& ctx) {
    struct scale {
        double base;
        double divisor;
    };
    // Rows follow the order of kUnitSuffixes, since `v.unit` indexes them unchecked. For 10vw that
    // is 800 * 10 / 100 = 80.
    const std::array<scale, 6> scales = {{
        {static_cast<double>(ctx.RootFontPx), 1},
        {static_cast<double>(ctx.ViewportW), 100},
        {static_cast<double>(ctx.ViewportH), 100},
        {static_cast<double>(fontPx), 1},
        {static_cast<double>(ctx.PercentBase), 100},
        {1, 1},
    }};
    const scale& u = scales[v.unit];
    return internal::truncPx(u.base * v.number / u.divisor);
}

std::optional<int64_t> ParseLength(std::string_view text, int64_t fontPx,
                                   const LengthContext& ctx) {
    const std::optional<LengthValue> v = parseLengthValue(text);
    if (!v) return std::nullopt;
    return resolveLength(*v, fontPx, ctx);
}

// Rounds to the nearest multiple of 8 px and holds the result between 1 and 6: 12 gives 16 / 8 =
// 2, and 1000 gives 6.
int64_t ScaleForPx(int64_t px) {
    const int64_t scale = (px + 4) / 8;
    return scale < 1 ? 1 : scale > 6 ? 6 : scale;
}

std::optional<FontSize> resolveFontSize(std::string_view text, int64_t parentPx,
                                        const LengthContext& ctx) {
    text = TrimSpace(text);
    std::optional<int64_t> px;
    // Percentages are handled here because ParseLength would take them from the containing width;
    // for a font they refer to the parent's size, as `em` does through `parentPx`.
    if (!text.empty() && text.back() == '%') {
        const std::optional<double> n =
            internal::parseNumber(TrimSpace(text.substr(0, text.size() - 1)));
        if (n) px = internal::truncPx(*n * static_cast<double>(parentPx) / 100);
    } else {
        px = ParseLength(text, parentPx, ctx);
    }
    if (!px || *px < 1) return std::nullopt;
    return FontSize{.Px = *px, .Scale = ScaleForPx(*px)};
}

// Copies the inherited map on the first custom property and otherwise returns the same pointer, so
// nodes that define none share their parent's map. A later duplicate name replaces the earlier
// one. References inside values are stored unexpanded.
Vars mergeVars(const Decls& decls, const Vars& inherited) {
    std::shared_ptr<std::map<std::string, std::string>> merged;
    for (const auto& [name, value] : decls) {
        if (!name.starts_with("--")) continue;
        if (!merged) {
            merged = inherited ? std::make_shared<std::map<std::string, std::string>>(*inherited)
                               : std::make_shared<std::map<std::string, std::string>>();
        }
        (*merged)[name] = std::string(TrimSpace(value));
    }
    if (!merged) return inherited;
    return merged;
}

namespace {

constexpr int kMaxVarDepth = 8;

// NOTE: every text read and every piece built counts against `budget`, so a value whose
// references multiply at each level stops at the budget and keeps its reference as written,
// like one nested too deep; the work per declaration stays a small multiple of the budget.
std::string substitute(std::string_view text, const Vars& vars, int depth, size_t& budget) {
    if (depth > kMaxVarDepth || text.size() > budget) return std::string(text);
    budget -= text.size();
    const size_t at = text.find("var(");
    if (at == std::string_view::npos) return std::string(text);
    int64_t open = 1;
    size_t close = at + 4;
    // Counts brackets so that in `var(--x, var(--y, green))` the outer reference ends at the last
    // bracket, not the first.
    for (; close < text.size(); ++close) {
        if (text[close] == '(') ++open;
        if (text[close] == ')' && --open == 0) break;
    }
    if (close >= text.size()) return std::string(text);
    const std::string_view inside = text.substr(at + 4, close - at - 4);
    const size_t comma = inside.find(',');
    const std::string_view name = TrimSpace(inside.substr(0, comma));
    const std::string_view fallback =
        comma == std::string_view::npos ? std::string_view() : TrimSpace(inside.substr(comma + 1));
    // A defined variable beats the fallback, even with an empty value. An undefined one without a
    // fallback becomes empty text.
    std::string_view chosen = fallback;
    if (vars) {
        const auto it = vars->find(std::string(name));
        if (it != vars->end()) chosen = it->second;
    }
    if (chosen.size() > budget) return std::string(text);
    budget -= chosen.size();
    const std::string replacement = substitute(chosen, vars, depth + 1, budget);
    // The rest of the text also goes one level deeper, so the depth limit counts references side
    // by side as well as nested ones.
    const std::string after = substitute(text.substr(close + 1), vars, depth + 1, budget);
    const size_t size = at + replacement.size() + after.size();
    if (size > budget) return std::string(text);
    budget -= size;
    std::string out(text.substr(0, at));
    out += replacement;
    out += after;
    return out;
}

}  // namespace

std::string substituteVars(std::string_view text, const Vars& vars, int depth) {
    size_t budget = kMaxVarExpansion;
    return substitute(text, vars, depth, budget);
}

// Works on a copy and keeps names and order. Each value that holds a reference gets a fresh budget
// through substituteVars.
Decls resolveDeclVars(const Decls& decls, const Vars& vars) {
    Decls out = decls;
    for (auto& [name, value] : out) {
        if (value.find("var(") != std::string::npos) value = substituteVars(value, vars, 0);
    }
    return out;
}

}  // namespace zelko::css
