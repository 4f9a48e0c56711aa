#include "base/encoding.h"

#include <array>

namespace zelko::base {

namespace {

constexpr std::string_view kStdAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kURLAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr uint8_t kInvalid = 0xff;

struct Base64 {
    std::string_view alphabet;
    bool padded;
    std::array<uint8_t, 256> decode{};

    constexpr Base64(std::string_view a, bool p) : alphabet(a), padded(p) {
        for (auto& d : decode) d = kInvalid;
        for (size_t i = 0; i < alphabet.size(); ++i)
            decode[static_cast<uint8_t>(alphabet[i])] = static_cast<uint8_t>(i);
    }

    std::string Encode(std::string_view in) const;
    Result<std::string> Decode(std::string_view in) const;
};

constexpr Base64 kStd(kStdAlphabet, true);
constexpr Base64 kURL(kURLAlphabet, true);
constexpr Base64 kRawStd(kStdAlphabet, false);
constexpr Base64 kRawURL(kURLAlphabet, false);

std::string Base64::Encode(std::string_view in) const {
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    size_t i = 0;
    auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<uint8_t>(in[k])); };
    for (; i + 3 <= in.size(); i += 3) {
        uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        for (int shift = 18; shift >= 0; shift -= 6) out += alphabet[(v >> shift) & 0x3f];
    }
    size_t rest = in.size() - i;
    if (rest == 0) return out;
    uint32_t v = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
    out += alphabet[(v >> 18) & 0x3f];
    out += alphabet[(v >> 12) & 0x3f];
    if (rest == 2) out += alphabet[(v >> 6) & 0x3f];
    if (padded) out.append(rest == 1 ? "==" : "=");
    return out;
}

Error corrupt(size_t offset) {
    return Error::New("illegal base64 data at input byte " + std::to_string(offset),
                      ErrorCode::Malformed);
}

bool isNewline(char c) {
    return c == '\n' || c == '\r';
}

// Quanta of four symbols; line breaks anywhere are skipped. Padding may only close the last
// quantum, and only line breaks may follow it. Unused low bits of the last symbol are ignored.
Result<std::string> Base64::Decode(std::string_view in) const {
    std::string out;
    out.reserve(in.size() / 4 * 3 + 3);
    size_t si = 0;
    while (si < in.size()) {
        uint8_t q[4];
        size_t got = 0;
        bool end = false;
        while (got < 4) {
            if (si == in.size()) {
                if (got == 0) return out;
                if (got == 1 || padded) return corrupt(si - got);
                end = true;
                break;
            }
            char c = in[si++];
            uint8_t d = decode[static_cast<uint8_t>(c)];
            if (d != kInvalid) {
                q[got++] = d;
                continue;
            }
            if (isNewline(c)) continue;
            if (!padded || c != '=' || got < 2) return corrupt(si - 1);
            if (got == 2) {  // "==" needed: find the second one past any line breaks
                while (si < in.size() && isNewline(in[si])) ++si;
                if (si == in.size()) return corrupt(in.size());
                if (in[si] != '=') return corrupt(si - 1);
                ++si;
            }
            while (si < in.size() && isNewline(in[si])) ++si;
            if (si < in.size()) return corrupt(si);
            end = true;
            break;
        }
        uint32_t v = 0;
        for (size_t k = 0; k < got; ++k) v |= static_cast<uint32_t>(q[k]) << (18 - 6 * k);
        out += static_cast<char>(v >> 16);
        if (got >= 3) out += static_cast<char>(v >> 8);
        if (got == 4) out += static_cast<char>(v);
        if (end) break;
    }
    return out;
}

std::string_view asChars(std::span<const uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A byte shown as its code point, with the character itself when it is printable
// (Latin-1 letters included, written in UTF-8).
Error invalidHexByte(uint8_t b) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text = "encoding/hex: invalid byte: U+00";
    text += kDigits[b >> 4];
    text += kDigits[b & 0xf];
    const bool printable = (b >= 0x20 && b < 0x7f) || (b >= 0xa1 && b != 0xad);
    if (printable) {
        text += " '";
        if (b < 0x80) {
            text += static_cast<char>(b);
        } else {
            text += static_cast<char>(0xc0 | (b >> 6));
            text += static_cast<char>(0x80 | (b & 0x3f));
        }
        text += '\'';
    }
    return Error::New(std::move(text), ErrorCode::Malformed);
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
    return kStd.Encode(bytes);
}
std::string Base64Encode(std::span<const uint8_t> bytes) {
    return kStd.Encode(asChars(bytes));
}
Result<std::string> Base64Decode(std::string_view text) {
    return kStd.Decode(text);
}
std::string Base64URLEncode(std::string_view bytes) {
    return kURL.Encode(bytes);
}
Result<std::string> Base64URLDecode(std::string_view text) {
    return kURL.Decode(text);
}
std::string Base64RawEncode(std::string_view bytes) {
    return kRawStd.Encode(bytes);
}
Result<std::string> Base64RawDecode(std::string_view text) {
    return kRawStd.Decode(text);
}
std::string Base64RawURLEncode(std::string_view bytes) {
    return kRawURL.Encode(bytes);
}
Result<std::string> Base64RawURLDecode(std::string_view text) {
    return kRawURL.Decode(text);
}

std::string HexEncode(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        auto b = static_cast<uint8_t>(c);
        out += kDigits[b >> 4];
        out += kDigits[b & 0xf];
    }
    return out;
}

std::string HexEncode(std::span<const uint8_t> bytes) {
    return HexEncode(asChars(bytes));
}

// Bad bytes are reported before an odd length, the first one in input order.
Result<std::string> HexDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 2);
    size_t i = 1;
    for (; i < text.size(); i += 2) {
        int hi = hexValue(text[i - 1]);
        if (hi < 0) return invalidHexByte(static_cast<uint8_t>(text[i - 1]));
        int lo = hexValue(text[i]);
        if (lo < 0) return invalidHexByte(static_cast<uint8_t>(text[i]));
        out += static_cast<char>(hi << 4 | lo);
    }
    if (text.size() % 2 == 1) {
        if (hexValue(text.back()) < 0) return invalidHexByte(static_cast<uint8_t>(text.back()));
        return Error::New("encoding/hex: odd length hex string", ErrorCode::Malformed);
    }
    return out;
}

}  // namespace zelko::base
