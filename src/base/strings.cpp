/*
 * Folds ASCII case, joins texts and escapes HTML without regard to locale. Lower-casing and the
 * case-blind comparison share one letter rule, so they cannot disagree, and UTF-8 sequences pass
 * through whole.
 */
#include "base/strings.h"

namespace zelko::base::strings {

namespace {

char lowerASCII(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string ToLowerASCII(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lowerASCII(c);
    return out;
}

bool EqualFoldASCII(std::string_view a, std::string_view b) {
    // Folding keeps the length, so unequal sizes settle the answer, and b[i] below stays in range.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lowerASCII(a[i]) != lowerASCII(b[i])) return false;
    return true;
}

std::string Join(std::span<const std::string> parts, std::string_view sep) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += sep;
        out += parts[i];
    }
    return out;
}

std::string HTMLEscape(std::string_view s) {
    std::string out;
    // A lower bound: "<" becomes four bytes, so a text with escapes may still reallocate.
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&#34;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace zelko::base::strings
