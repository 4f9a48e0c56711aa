/*
 * Decodes, encodes, counts, checks and repairs UTF-8. DecodeRune holds the rules for well-formed
 * sequences, and the functions that walk a text rely on it for everything beyond ASCII, so they
 * agree on where a code point or a bad byte ends. ValidRune plays the same part for encoding.
 */
#include "base/utf8.h"

#include <cstdint>
#include <cstring>

namespace zelko::base::utf8 {

namespace {

// Size 1 even when several bytes looked like the start of a sequence: decoding resumes at the very
// next byte, so a cut E6 97 gives two errors.
constexpr Decoded kBad{kRuneError, 1};

bool isContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

}  // namespace

Decoded DecodeRune(std::string_view s) {
    if (s.empty()) return {kRuneError, 0};
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const unsigned char c0 = p[0];
    if (c0 < 0x80) return {c0, 1};
    // The bounds on the second byte rule out overlong forms (E0, F0), surrogates (ED) and
    // code points above U+10FFFF (F4).
    int size;
    char32_t r;
    unsigned char lo = 0x80, hi = 0xBF;
    // C0 and C1 could only begin overlong two-byte forms, and 80 to BF are continuation bytes, so
    // as lead bytes they all end in kBad.
    if (c0 >= 0xC2 && c0 <= 0xDF) {
        size = 2;
        r = c0 & 0x1F;
    } else if (c0 >= 0xE0 && c0 <= 0xEF) {
        size = 3;
        r = c0 & 0x0F;
        if (c0 == 0xE0) lo = 0xA0;
        if (c0 == 0xED) hi = 0x9F;
    } else if (c0 >= 0xF0 && c0 <= 0xF4) {
        size = 4;
        r = c0 & 0x07;
        if (c0 == 0xF0) lo = 0x90;
        if (c0 == 0xF4) hi = 0x8F;
    } else {
        return kBad;
    }
    // Has to come before p[1] is read, as the text may end right after the lead byte.
    if (s.size() < static_cast<size_t>(size)) return kBad;
    if (p[1] < lo || p[1] > hi) return kBad;
    // Each continuation byte adds six bits. For E1 BB 87, r goes from 1 to 0x7B and then to
    // 0x1EC7.
    r = (r << 6) | (p[1] & 0x3F);
    for (int i = 2; i < size; ++i) {
        if (!isContinuation(p[i])) return kBad;
        r = (r << 6) | (p[i] & 0x3F);
    }
    return {r, size};
}

bool Valid(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        // Eight ASCII bytes at a time: most text is ASCII.
        while (i + 8 <= s.size()) {
            uint64_t word;
            // memcpy reads the word at any alignment. Byte order does not matter, because the mask
            // tests the top bit of all eight bytes alike.
            std::memcpy(&word, s.data() + i, 8);
            if (word & 0x8080808080808080ull) break;
            i += 8;
        }
        if (i >= s.size()) break;
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        Decoded d = DecodeRune(s.substr(i));
        if (d.rune == kRuneError && d.size == 1) return false;
        i += d.size;
    }
    return true;
}

bool ValidRune(char32_t r) {
    return r <= kMaxRune && !(r >= 0xD800 && r <= 0xDFFF);
}

size_t RuneCount(std::string_view s) {
    size_t n = 0;
    size_t i = 0;
    while (i < s.size()) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
        } else {
            // The rest is not empty here, so the size is at least 1 and the loop moves on.
            i += DecodeRune(s.substr(i)).size;
        }
        ++n;
    }
    return n;
}

int RuneLen(char32_t r) {
    // AppendRune writes three bytes for such a value, so -1 is not the length of what it appends.
    if (!ValidRune(r)) return -1;
    if (r < 0x80) return 1;
    if (r < 0x800) return 2;
    if (r < 0x10000) return 3;
    return 4;
}

void AppendRune(std::string& out, char32_t r) {
    // After this r is encodable, and the four branches cover every case; U+FFFD itself takes the
    // three-byte one.
    if (!ValidRune(r)) r = kRuneError;
    if (r < 0x80) {
        out += static_cast<char>(r);
    } else if (r < 0x800) {
        const char b[2] = {static_cast<char>(0xC0 | (r >> 6)),
                           static_cast<char>(0x80 | (r & 0x3F))};
        out.append(b, 2);
    } else if (r < 0x10000) {
        const char b[3] = {static_cast<char>(0xE0 | (r >> 12)),
                           static_cast<char>(0x80 | ((r >> 6) & 0x3F)),
                           static_cast<char>(0x80 | (r & 0x3F))};
        out.append(b, 3);
    } else {
        const char b[4] = {
            static_cast<char>(0xF0 | (r >> 18)), static_cast<char>(0x80 | ((r >> 12) & 0x3F)),
            static_cast<char>(0x80 | ((r >> 6) & 0x3F)), static_cast<char>(0x80 | (r & 0x3F))};
        out.append(b, 4);
    }
}

std::string ToValid(std::string_view s) {
    std::string out;
    // Enough for valid text; repair can outgrow it, as one bad byte becomes three.
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        Decoded d = DecodeRune(s.substr(i));
        if (d.rune == kRuneError && d.size == 1) {
            AppendRune(out, kRuneError);
        } else {
            out.append(s.substr(i, d.size));
        }
        i += d.size;
    }
    return out;
}

}  // namespace zelko::base::utf8
