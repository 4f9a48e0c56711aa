// Character references and the repair of undecoded Latin-1 text.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "web/html/internal/entities.h"
#include "web/html/internal/steps.h"

namespace zelko::html::internal {

namespace {

// The longest entity name, so a named reference never looks further than this.
constexpr size_t kMaxEntityName = 32;

bool isAlnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

const Entity* findEntity(std::string_view name) {
    auto it = std::lower_bound(kEntities.begin(), kEntities.end(), name,
                               [](const Entity& e, std::string_view n) { return e.name < n; });
    if (it == kEntities.end() || it->name != name) return nullptr;
    return &*it;
}

// A numeric reference at s[0] == '&', s[1] == '#': appends its character and gives the bytes
// it took, or 0 when no digit follows.
size_t numericReference(std::string_view s, std::string& out) {
    size_t i = 2;
    const bool hex = i < s.size() && (s[i] == 'x' || s[i] == 'X');
    if (hex) i++;
    const size_t digits = i;
    // Saturates above the last code point so a long run of digits cannot overflow.
    uint32_t value = 0;
    for (; i < s.size(); i++) {
        const int d = hex ? hexValue(s[i]) : (s[i] >= '0' && s[i] <= '9' ? s[i] - '0' : -1);
        if (d < 0) break;
        value = std::min<uint32_t>(value * (hex ? 16u : 10u) + static_cast<uint32_t>(d),
                                   base::utf8::kMaxRune + 1);
    }
    if (i == digits) return 0;
    if (i < s.size() && s[i] == ';') i++;
    char32_t r = value;
    if (value >= 0x80 && value <= 0x9F) {
        r = kWindows1252[value - 0x80];
    } else if (value == 0 || !base::utf8::ValidRune(value)) {
        r = base::utf8::kRuneError;
    }
    base::utf8::AppendRune(out, r);
    return i;
}

// A named reference at s[0] == '&': the longest table name that prefixes what follows.
size_t namedReference(std::string_view s, std::string& out) {
    size_t n = 1;
    while (n < s.size() && n - 1 < kMaxEntityName && isAlnum(s[n])) n++;
    if (n < s.size() && s[n] == ';') n++;
    for (size_t len = n - 1; len > 0; len--) {
        if (const Entity* e = findEntity(s.substr(1, len))) {
            out += e->value;
            return len + 1;
        }
    }
    return 0;
}

}  // namespace

std::string decodeReferences(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        const size_t amp = s.find('&', i);
        if (amp == std::string_view::npos) {
            out.append(s.substr(i));
            break;
        }
        out.append(s.substr(i, amp - i));
        const std::string_view ref = s.substr(amp);
        size_t used = 0;
        if (ref.size() > 1 && ref[1] == '#') {
            used = numericReference(ref, out);
        } else {
            used = namedReference(ref, out);
        }
        if (used == 0) {
            out.push_back('&');
            used = 1;
        }
        i = amp + used;
    }
    return out;
}

std::string fixMojibake(std::string_view s) {
    if (base::utf8::Valid(s)) return std::string(s);
    std::string out;
    out.reserve(s.size() + s.size() / 2);
    while (!s.empty()) {
        const base::utf8::Decoded d = base::utf8::DecodeRune(s);
        if (d.rune == base::utf8::kRuneError && d.size == 1) {
            base::utf8::AppendRune(out, static_cast<unsigned char>(s[0]));
        } else {
            out.append(s.substr(0, static_cast<size_t>(d.size)));
        }
        s.remove_prefix(static_cast<size_t>(d.size));
    }
    return out;
}

std::string decodeEntities(std::string_view s) {
    return decodeReferences(fixMojibake(s));
}

}  // namespace zelko::html::internal
