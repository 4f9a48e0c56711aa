/*
 * Classifies code points, maps their case and measures their terminal width, with utf8proc
 * supplying the Unicode data. Most questions about a single code point are settled for ASCII by
 * plain comparison and go to the utf8proc tables above it. The text functions walk UTF-8 with
 * utf8::DecodeRune and apply the same per-code-point rules, stepping by the decoded size. That
 * size is at least 1 while input remains, so the walks always end. No state is kept between calls.
 */
#include "base/unicode.h"

#include <utf8proc.h>

#include "base/utf8.h"

namespace zelko::base::unicode {

namespace {

// NOTE: utf8proc maps U+00DF to U+1E9E, but the character database gives U+00DF no simple
// upper or title case; it stays.
constexpr char32_t kSharpS = 0xDF;

// Values above U+10FFFF count as unassigned and do not reach the cast to utf8proc's signed type,
// where 0xFFFFFFFF would become -1.
utf8proc_category_t category(char32_t r) {
    if (r > utf8::kMaxRune) return UTF8PROC_CATEGORY_CN;
    return utf8proc_category(static_cast<utf8proc_int32_t>(r));
}

bool isASCIIUpper(char32_t r) {
    return r >= 'A' && r <= 'Z';
}
bool isASCIILower(char32_t r) {
    return r >= 'a' && r <= 'z';
}

// The mapping is a template argument, so both text conversions share one loop. The reserve is a
// first guess, since a mapped code point may encode to a different number of bytes than its
// source.
template <char32_t (*Map)(char32_t)>
std::string mapText(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out += static_cast<char>(Map(c));
            ++i;
            continue;
        }
        utf8::Decoded d = utf8::DecodeRune(s.substr(i));
        // The size tells a bad byte from a real U+FFFD, which decodes with size 3 and is mapped
        // like other text.
        if (d.rune == utf8::kRuneError && d.size == 1) {
            out += s[i];  // invalid bytes stay as they are
        } else {
            utf8::AppendRune(out, Map(d.rune));
        }
        i += d.size;
    }
    return out;
}

}  // namespace

bool IsLetter(char32_t r) {
    if (r < 0x80) return isASCIIUpper(r) || isASCIILower(r);
    const auto c = category(r);
    // A range test that relies on the order of utf8proc's enum: Lu, Ll, Lt, Lm and Lo are
    // consecutive, and the marks that follow them stay out.
    return c >= UTF8PROC_CATEGORY_LU && c <= UTF8PROC_CATEGORY_LO;
}

bool IsDigit(char32_t r) {
    if (r < 0x80) return r >= '0' && r <= '9';
    return category(r) == UTF8PROC_CATEGORY_ND;
}

bool IsNumber(char32_t r) {
    if (r < 0x80) return r >= '0' && r <= '9';
    const auto c = category(r);
    return c >= UTF8PROC_CATEGORY_ND && c <= UTF8PROC_CATEGORY_NO;
}

bool IsSpace(char32_t r) {
    switch (r) {
        case '\t':
        case '\n':
        case '\v':
        case '\f':
        case '\r':
        case ' ':
        // Listed by hand because its category is Cc, which the Zs to Zp range below does not
        // cover.
        case 0x85:
        case 0xA0:
            return true;
        default:
            break;
    }
    if (r < 0x100) return false;
    const auto c = category(r);
    return c >= UTF8PROC_CATEGORY_ZS && c <= UTF8PROC_CATEGORY_ZP;
}

bool IsUpper(char32_t r) {
    if (r < 0x80) return isASCIIUpper(r);
    // Title-case letters such as U+01C5 have category Lt, so they are neither upper nor lower case
    // here.
    return category(r) == UTF8PROC_CATEGORY_LU;
}

bool IsLower(char32_t r) {
    if (r < 0x80) return isASCIILower(r);
    return category(r) == UTF8PROC_CATEGORY_LL;
}

bool IsPunct(char32_t r) {
    const auto c = category(r);
    return c >= UTF8PROC_CATEGORY_PC && c <= UTF8PROC_CATEGORY_PO;
}

bool IsPrint(char32_t r) {
    if (r < 0x80) return r >= 0x20 && r < 0x7F;
    const auto c = category(r);
    // Letters, marks, numbers, punctuation and symbols; U+0020 is the only space.
    return c >= UTF8PROC_CATEGORY_LU && c <= UTF8PROC_CATEGORY_SO;
}

bool IsControl(char32_t r) {
    return r < 0x20 || (r >= 0x7F && r <= 0x9F);
}

char32_t ToUpper(char32_t r) {
    if (r < 0x80) return isASCIILower(r) ? r - 'a' + 'A' : r;
    if (!utf8::ValidRune(r) || r == kSharpS) return r;
    return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(r)));
}

char32_t ToLower(char32_t r) {
    if (r < 0x80) return isASCIIUpper(r) ? r - 'A' + 'a' : r;
    if (!utf8::ValidRune(r)) return r;
    return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r)));
}

char32_t ToTitle(char32_t r) {
    if (r < 0x80) return isASCIILower(r) ? r - 'a' + 'A' : r;
    if (!utf8::ValidRune(r) || r == kSharpS) return r;
    return static_cast<char32_t>(utf8proc_totitle(static_cast<utf8proc_int32_t>(r)));
}

int Width(char32_t r) {
    if (r < 0x80) return r >= 0x20 && r < 0x7F ? 1 : 0;
    if (!utf8::ValidRune(r)) return 1;  // shown as U+FFFD
    return utf8proc_charwidth(static_cast<utf8proc_int32_t>(r));
}

int StringWidth(std::string_view s) {
    int width = 0;
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        // An ESC without '[' behind it falls to the ASCII branch with width 0, and the characters
        // after it are counted. In "\33[92minit" the ESC, '[', "92" and 'm' are skipped and 4
        // columns remain.
        if (c == 0x1B && i + 1 < s.size() && s[i + 1] == '[') {
            // A control sequence: parameters and intermediates up to one final byte.
            i += 2;
            while (i < s.size() && static_cast<unsigned char>(s[i]) >= 0x20 &&
                   static_cast<unsigned char>(s[i]) <= 0x3F)
                ++i;
            // A byte outside this range is not consumed: the next round measures it as ordinary
            // text. A sequence cut off by the end of the text adds nothing.
            if (i < s.size() && static_cast<unsigned char>(s[i]) >= 0x40 &&
                static_cast<unsigned char>(s[i]) <= 0x7E)
                ++i;
            continue;
        }
        if (c < 0x80) {
            width += c >= 0x20 && c < 0x7F ? 1 : 0;
            ++i;
            continue;
        }
        utf8::Decoded d = utf8::DecodeRune(s.substr(i));
        width += Width(d.rune);
        i += d.size;
    }
    return width;
}

std::string ToUpper(std::string_view s) {
    // The cast names the char32_t overload, not this text overload of the same name.
    return mapText<static_cast<char32_t (*)(char32_t)>(ToUpper)>(s);
}

std::string ToLower(std::string_view s) {
    return mapText<static_cast<char32_t (*)(char32_t)>(ToLower)>(s);
}

std::string_view TrimSpace(std::string_view s) {
    // Forward only: the end of the last code point that is not white space is where the
    // trailing run begins (UTF-8 cannot be decoded backwards without re-checking).
    size_t begin = s.size(), end = 0;
    for (size_t i = 0; i < s.size();) {
        const utf8::Decoded d = utf8::DecodeRune(s.substr(i));
        const size_t n = static_cast<size_t>(d.size);
        if (!IsSpace(d.rune)) {
            // `begin` equal to s.size() doubles as "nothing found yet". For "  a b  " begin is set
            // to 2 once, while end moves to 3 and then 5, so the inner space is kept.
            if (begin == s.size()) begin = i;
            end = i + n;
        }
        i += n;
    }
    // Empty or all-space input leaves begin at s.size() and end at 0, giving an empty view.
    // Otherwise the result points into the caller's text and must not outlive it.
    return begin < end ? s.substr(begin, end - begin) : std::string_view();
}

}  // namespace zelko::base::unicode
