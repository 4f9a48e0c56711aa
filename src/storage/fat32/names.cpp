/*
 * Turns path components into what a FAT directory stores. A name is first validated, then tested
 * for whether the short form alone will do. If so it is encoded directly; otherwise it gets a
 * numbered alias, unique within its directory, and a run of long-name entries. Those entries carry
 * a checksum of the alias, so the alias has to be chosen before they are built.
 */
#include "storage/fat32/names.h"

#include <vector>

#include "base/fmt.h"
#include "base/utf8.h"

namespace zelko::fat32::internal {

namespace {

// Characters a short name may not hold; a name with any of them needs a long name.
bool shortNameForbidden(char c) {
    // Where char is signed, bytes from 0x80 up are negative and would pass as control characters
    // without this cast.
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20) return true;
    switch (c) {
        case ' ':
        case '+':
        case ',':
        case ';':
        case '=':
        case '[':
        case ']':
            return true;
        default:
            return false;
    }
}

char asciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string asciiUpper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = asciiUpper(c);
    return out;
}

std::vector<char32_t> runes(std::string_view s) {
    std::vector<char32_t> out;
    while (!s.empty()) {
        base::utf8::Decoded d = base::utf8::DecodeRune(s);
        out.push_back(d.rune);
        s.remove_prefix(static_cast<size_t>(d.size));
    }
    return out;
}

void put16(std::string& out, size_t at, uint16_t v) {
    out[at] = static_cast<char>(v & 0xFF);
    out[at + 1] = static_cast<char>(v >> 8);
}

}  // namespace

base::Result<void> ValidName(std::string_view name) {
    auto bad = [&](std::string_view why) {
        return base::Errorf("fat32: invalid name %q: %s", name, why)
            .WithCode(base::ErrorCode::InvalidArgument);
    };
    if (name.empty() || name == "." || name == "..") return bad("not a file name");
    // This has to come before the decoding below, so that the length limit and the character tests
    // work on real code points.
    if (!base::utf8::Valid(name)) return bad("not UTF-8");
    std::vector<char32_t> rs = runes(name);
    if (rs.size() > kMaxNameChars) return bad("longer than 255 characters");
    for (char32_t r : rs) {
        if (r < 0x20 || r == 0x7F) return bad("control character");
        // LFNEntries keeps only the low 16 bits of each code point, so a larger one would silently
        // turn into another character.
        if (r > 0xFFFF) return bad("character above U+FFFF");
        switch (r) {
            case '"':
            case '*':
            case '/':
            case ':':
            case '<':
            case '>':
            case '?':
            case '\\':
            case '|':
                return bad("character FAT does not allow");
            default:
                break;
        }
    }
    return {};
}

// Lower case alone does not ask for a long name: "vmlinuz" returns false, and Encode83 then stores
// it in capitals.
bool NeedsLFN(std::string_view name) {
    if (name == "." || name == "..") return false;
    if (name.empty() || name.front() == '.') return true;
    // Bytes beyond ASCII have no agreed short form, and a trailing dot would be lost.
    for (char c : name) {
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    }
    if (name.back() == '.') return true;
    size_t dot = name.rfind('.');
    // Without a dot, rfind gives npos and substr returns the whole name as the base.
    std::string_view base = name.substr(0, dot);
    std::string_view ext =
        dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    if (base.size() > 8 || ext.size() >= 4) return true;
    // A second dot would stand inside the short name's base, where it is not allowed.
    if (base.find('.') != std::string_view::npos) return true;
    for (char c : base) {
        if (shortNameForbidden(c)) return true;
    }
    for (char c : ext) {
        if (shortNameForbidden(c)) return true;
    }
    return false;
}

std::string Encode83(std::string_view name) {
    std::string out(11, ' ');
    // Split at the last dot like other names, "." would come out as eleven blanks and ".." as a
    // single dot.
    if (name == "." || name == "..") {
        out.replace(0, name.size(), name);
        return out;
    }
    std::string up = asciiUpper(name);
    size_t dot = up.rfind('.');
    std::string_view all(up);
    std::string_view base = all.substr(0, dot);
    std::string_view ext = dot == std::string::npos ? std::string_view() : all.substr(dot + 1);
    // Longer parts are cut without an error, so two names could end up the same. Call this only
    // when NeedsLFN is false.
    out.replace(0, std::min<size_t>(base.size(), 8), base.substr(0, 8));
    out.replace(8, std::min<size_t>(ext.size(), 3), ext.substr(0, 3));
    return out;
}

base::Result<std::string> MakeShortAlias(std::string_view name, std::set<std::string>& taken) {
    while (!name.empty() && name.front() == '.') name.remove_prefix(1);
    // Upper-case ASCII; every other character becomes "_", which every short name may hold.
    std::string up;
    for (char32_t r : runes(name)) {
        up.push_back(r < 0x80 ? asciiUpper(static_cast<char>(r)) : '_');
    }
    size_t dot = up.rfind('.');
    if (dot == 0) dot = std::string::npos;
    std::string base;
    std::string ext;
    for (size_t i = 0; i < up.size() && i < dot; ++i) {
        if (!shortNameForbidden(up[i]) && up[i] != '.') base.push_back(up[i]);
    }
    if (dot != std::string::npos) {
        for (size_t i = dot + 1; i < up.size(); ++i) {
            if (!shortNameForbidden(up[i]) && up[i] != '.') ext.push_back(up[i]);
        }
    }
    // Six characters leave room for "~1" to "~9". Longer tails shorten the base again in the loop,
    // so "LONGNA" becomes "LONGN~10".
    if (base.size() > 6) base.resize(6);
    if (ext.size() > 3) ext.resize(3);
    ext.resize(3, ' ');
    for (int n = 1; n <= 999999; ++n) {
        std::string tail = base::Sprintf("~%d", n);
        std::string b = base.substr(0, std::min(base.size(), 8 - tail.size()));
        std::string candidate = b + tail;
        candidate.resize(8, ' ');
        candidate += ext;
        // The insert both tests and claims the alias, so the set must hold one directory's names
        // and be passed to every call for it.
        if (taken.insert(candidate).second) return candidate;
    }
    return base::Errorf("fat32: no free short name for %q", name)
        .WithCode(base::ErrorCode::AlreadyExists);
}

uint8_t LFNChecksum(std::string_view short_name) {
    uint8_t sum = 0;
    for (char c : short_name) {
        // Rotates the sum right by one bit and adds the next byte, modulo 256. After "A" the sum
        // is 0x41; a blank turns it into 0xA0 + 0x20 = 0xC0.
        sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + static_cast<uint8_t>(c));
    }
    return sum;
}

std::string LFNEntries(std::string_view name, std::string_view short_name) {
    std::vector<char32_t> rs = runes(name);
    size_t count = LFNCount(rs.size());
    std::vector<uint16_t> slots(count * 13, 0xFFFF);
    for (size_t i = 0; i < rs.size(); ++i) slots[i] = static_cast<uint16_t>(rs[i] & 0xFFFF);
    // The zero terminator is written only if a slot is left. A name of exactly 13 characters fills
    // its entry and has none, while 14 characters take two entries, the second holding one
    // character, a zero and eleven 0xFFFF.
    if (rs.size() < slots.size()) slots[rs.size()] = 0;
    uint8_t sum = LFNChecksum(short_name);
    std::string out(count * 32, '\0');
    // The slots lie in three runs around the attribute byte at 11, the checksum at 13 and the
    // field at 26, which stays zero.
    static constexpr size_t kSlotAt[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (size_t k = 0; k < count; ++k) {
        size_t seq = count - k;  // the first entry on disk holds the name's last part
        size_t at = k * 32;
        // The bit 0x40 marks the name's last part, which comes first on disk. Two entries are
        // numbered 0x42 and 0x01; the longest name needs 20, so the number never reaches that bit.
        out[at] = static_cast<char>(seq | (k == 0 ? 0x40 : 0));
        out[at + 11] = 0x0F;
        out[at + 13] = static_cast<char>(sum);
        for (size_t j = 0; j < 13; ++j) put16(out, at + kSlotAt[j], slots[(seq - 1) * 13 + j]);
    }
    return out;
}

}  // namespace zelko::fat32::internal
