// Converting page bodies to UTF-8 by their declared or guessed character set.

#include <algorithm>
#include <cctype>

#include "base/strconv.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "web/fetch/fetch.h"
#include "web/fetch/internal/internal.h"

namespace zelko::fetch {

namespace internal {

namespace {

// Bounds the meta scan in bytes; a tag that starts inside the window but runs past it is read as
// if it were cut off there.
constexpr size_t kMetaWindow = 1024;

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool isTokenChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7f &&
           std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

bool isNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
}

// `at` must not exceed s.size(), or the unsigned subtraction wraps round and the length test
// passes.
bool startsWithFold(std::string_view s, size_t at, std::string_view prefix) {
    return s.size() - at >= prefix.size() &&
           base::strings::EqualFoldASCII(s.substr(at, prefix.size()), prefix);
}

// The name after "charset" at `at` in `s`, or empty: blanks, "=", blanks, a quote, blanks.
std::string charsetNameAt(std::string_view s, size_t at) {
    // Skips the 7 letters of "charset", which the caller has already matched at `at`.
    size_t i = at + 7;
    while (i < s.size() && isSpace(s[i])) ++i;
    if (i >= s.size() || s[i] != '=') return {};
    ++i;
    while (i < s.size() && isSpace(s[i])) ++i;
    if (i < s.size() && (s[i] == '"' || s[i] == '\'')) ++i;
    while (i < s.size() && isSpace(s[i])) ++i;
    const size_t start = i;
    while (i < s.size() && isNameChar(s[i])) ++i;
    // No closing quote is looked for; the name ends at the first character that cannot belong to
    // it, so "= ' UTF-8'" gives "UTF-8".
    return std::string(s.substr(start, i - start));
}

// Windows-1252's 0x80 to 0x9F; the five holes keep their C1 code points.
constexpr char32_t kHigh1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

}  // namespace

// Returns the charset parameter in lower case. Malformed text in any parameter empties the result,
// even after a good charset: "text/html; charset=utf-8; x" gives nothing, because "x" has no "=".
std::string charsetOf(std::string_view contentType) {
    // type "/" subtype, then "; name=value" parameters with token or quoted values.
    std::string_view s = contentType;
    const size_t semi = s.find(';');
    std::string_view media = base::strconv::TrimSpace(s.substr(0, semi));
    const size_t slash = media.find('/');
    if (slash == std::string_view::npos || slash == 0 || slash + 1 == media.size()) return {};
    // A blank is no token character, so "text/html charset=utf-8", with its semicolon missing, is
    // refused here.
    if (!std::all_of(media.begin(), media.end(),
                     [](char c) { return c == '/' || isTokenChar(c); }) ||
        media.find('/', slash + 1) != std::string_view::npos) {
        return {};
    }
    std::string charset;
    s = semi == std::string_view::npos ? std::string_view() : s.substr(semi + 1);
    // Testing the trimmed rest lets a trailing ";" end the loop without counting as a malformed
    // parameter.
    while (!base::strconv::TrimSpace(s).empty()) {
        s = base::strconv::TrimSpace(s);
        size_t i = 0;
        while (i < s.size() && isTokenChar(s[i])) ++i;
        const std::string name = base::strings::ToLowerASCII(s.substr(0, i));
        if (name.empty() || i >= s.size() || s[i] != '=') return {};
        ++i;
        std::string value;
        if (i < s.size() && s[i] == '"') {
            ++i;
            for (;; ++i) {
                if (i >= s.size()) return {};
                if (s[i] == '"') break;
                // A backslash makes the next character literal, so an escaped quote does not end
                // the value: "a\"b" in quotes yields a"b.
                if (s[i] == '\\' && i + 1 < s.size()) ++i;
                value += s[i];
            }
            ++i;
        } else {
            const size_t start = i;
            while (i < s.size() && isTokenChar(s[i])) ++i;
            value = std::string(s.substr(start, i - start));
            if (value.empty()) return {};
        }
        s = base::strconv::TrimSpace(s.substr(i));
        if (!s.empty()) {
            if (s.front() != ';') return {};
            s.remove_prefix(1);
        }
        // Assigned on each match, so the last of several charset parameters wins.
        if (name == "charset") charset = value;
    }
    // Quoted values may carry blanks inside the quotes; " Latin1 " has to become "latin1" to match
    // the names in DecodeHTML.
    return base::strings::ToLowerASCII(base::strconv::TrimSpace(charset));
}

// Takes the first meta tag in the window that yields a name; a tag without one is passed over and
// the scan goes on.
std::string metaCharset(std::string_view body) {
    const std::string_view s = body.substr(0, kMetaWindow);
    for (size_t p = 0; p + 5 <= s.size(); ++p) {
        if (!startsWithFold(s, p, "<meta")) continue;
        size_t end = s.find('>', p + 5);
        if (end == std::string_view::npos) end = s.size();
        // The run before "charset" is greedy: the last name in the tag wins.
        for (size_t q = end; q-- > p + 6;) {
            // q runs backwards from the tag's end and stops at p + 6, which leaves at least one
            // character between "<meta" and "charset"; "<metacharset=x>" therefore gives nothing.
            // An occurrence without a name does not end the search.
            if (!startsWithFold(s, q, "charset")) continue;
            std::string name = charsetNameAt(s.substr(0, end), q);
            if (!name.empty()) return base::strings::ToLowerASCII(name);
        }
    }
    return {};
}

std::string decode1252(std::string_view body) {
    std::string out;
    // A lower bound: bytes from 0x80 up grow to two or three bytes in UTF-8, as 0x80 becomes
    // U+20AC, which takes three.
    out.reserve(body.size());
    for (char c : body) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out += c;
        } else if (b < 0xa0) {
            base::utf8::AppendRune(out, kHigh1252[b - 0x80]);
        } else {
            // From 0xA0 up the byte equals its code point, so 0xE9 becomes U+00E9, written as C3
            // A9.
            base::utf8::AppendRune(out, b);
        }
    }
    return out;
}

}  // namespace internal

// The header's charset comes before the page's own, and the bytes themselves are judged last.
std::string DecodeHTML(std::string_view body, std::string_view contentType) {
    std::string charset = internal::charsetOf(contentType);
    if (charset.empty()) charset = internal::metaCharset(body);
    // Declared UTF-8 is returned unchanged without a validity check, so broken sequences reach the
    // caller.
    if (charset == "utf-8" || charset == "utf8") return std::string(body);
    static constexpr std::string_view kLatin[] = {"ascii",  "us-ascii",   "windows-1252",
                                                  "cp1252", "iso-8859-1", "latin1"};
    if (std::find(std::begin(kLatin), std::end(kLatin), charset) != std::end(kLatin)) {
        return internal::decode1252(body);
    }
    // Reached with no name or one that has no decoder here, such as koi8-r; the declaration is
    // then ignored.
    if (base::utf8::Valid(body)) return std::string(body);
    return internal::decode1252(body);
}

}  // namespace zelko::fetch
