#include "net/wifiblue/eapol/eapol.h"

#include <algorithm>
#include <cstring>

#include "base/crypto.h"
#include "base/fmt.h"

namespace zelko::eapol {

namespace {

base::Error eapolError(std::string text) {
    return base::Error::New("eapol: " + text, base::ErrorCode::Malformed);
}

void putBE(std::string& out, uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>(v >> (8 * i)));
}

uint64_t getBE(std::string_view in, size_t at, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = v << 8 | static_cast<uint8_t>(in[at + static_cast<size_t>(i)]);
    return v;
}

template <size_t N>
void putArray(std::string& out, const std::array<uint8_t, N>& a) {
    out.append(reinterpret_cast<const char*>(a.data()), N);
}

template <size_t N>
void getArray(std::string_view in, size_t at, std::array<uint8_t, N>& a) {
    std::memcpy(a.data(), in.data() + at, N);
}

std::string_view digestBytes(const base::crypto::Sha1Digest& d) {
    return {reinterpret_cast<const char*>(d.data()), d.size()};
}

}  // namespace

std::string eapolKeyFrame::marshal() const {
    std::string out;
    out.reserve(kHeaderLen + keyData.size());
    out.push_back(static_cast<char>(version == 0 ? 2 : version));
    out.push_back(3);  // EAPOL-Key
    putBE(out, 95 + keyData.size(), 2);
    out.push_back(static_cast<char>(descType));
    putBE(out, keyInfo, 2);
    putBE(out, keyLength, 2);
    putBE(out, replayCounter, 8);
    putArray(out, nonce);
    putArray(out, iv);
    putArray(out, rsc);
    putArray(out, reserved);
    putArray(out, mic);
    putBE(out, keyData.size(), 2);
    out += keyData;
    return out;
}

base::Result<std::string> prf(std::string_view key, std::string_view label, std::string_view data,
                              size_t bits) {
    const size_t want = bits / 8;
    std::string message;
    message.reserve(label.size() + 1 + data.size() + 1);
    message.append(label);
    message.push_back('\0');
    message.append(data);
    message.push_back('\0');
    std::string out;
    for (unsigned i = 0; out.size() < want; ++i) {
        message.back() = static_cast<char>(i);
        out.append(digestBytes(TRY(base::crypto::HmacSha1(key, message))));
    }
    out.resize(want);
    return out;
}

bool bytesLess(std::string_view a, std::string_view b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<uint8_t>(x) < static_cast<uint8_t>(y);
    });
}

bool macLess(std::string_view a, std::string_view b) {
    return bytesLess(a, b);
}

base::Result<PTK> derivePTK(std::string_view pmk, std::string_view authenticator,
                            std::string_view supplicant, std::string_view anonce,
                            std::string_view snonce) {
    if (authenticator.size() != 6 || supplicant.size() != 6 || anonce.size() != 32 ||
        snonce.size() != 32)
        return base::Error::New("eapol: addresses are 6 bytes and nonces 32",
                                base::ErrorCode::InvalidArgument);
    const bool aFirst = macLess(authenticator, supplicant);
    const bool anFirst = bytesLess(anonce, snonce);
    std::string data;
    data.reserve(76);
    data.append(aFirst ? authenticator : supplicant);
    data.append(aFirst ? supplicant : authenticator);
    data.append(anFirst ? anonce : snonce);
    data.append(anFirst ? snonce : anonce);
    const std::string key = TRY(prf(pmk, "Pairwise key expansion", data, 384));
    return PTK{key.substr(0, 16), key.substr(16, 16), key.substr(32, 16)};
}

base::Result<eapolKeyFrame> parseEAPOLKey(std::string_view in) {
    if (in.size() < kHeaderLen)
        return eapolError(base::Sprintf("frame too short (%d bytes)", in.size()));
    if (static_cast<uint8_t>(in[1]) != 3)
        return eapolError(
            base::Sprintf("not an EAPOL-Key frame (type=%d)", static_cast<uint8_t>(in[1])));
    eapolKeyFrame f;
    f.version = static_cast<uint8_t>(in[0]);
    f.descType = static_cast<uint8_t>(in[4]);
    f.keyInfo = static_cast<uint16_t>(getBE(in, 5, 2));
    f.keyLength = static_cast<uint16_t>(getBE(in, 7, 2));
    f.replayCounter = getBE(in, 9, 8);
    getArray(in, 17, f.nonce);
    getArray(in, 49, f.iv);
    getArray(in, 65, f.rsc);
    getArray(in, 73, f.reserved);
    getArray(in, kMICOffset, f.mic);
    const size_t length = getBE(in, 97, 2);
    if (kHeaderLen + length > in.size())
        return eapolError(base::Sprintf("key data length %d exceeds frame", length));
    f.keyData = std::string(in.substr(kHeaderLen, length));
    return f;
}

base::Result<std::array<uint8_t, 16>> computeMIC(std::string_view kck, const eapolKeyFrame& frame) {
    eapolKeyFrame copy = frame;
    copy.mic = {};
    const auto digest = TRY(base::crypto::HmacSha1(kck, copy.marshal()));
    std::array<uint8_t, 16> mic{};
    std::copy_n(digest.begin(), mic.size(), mic.begin());
    return mic;
}

bool hmacEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    uint8_t diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<uint8_t>(a[i] ^ b[i]);
    return diff == 0;
}

bool verifyMIC(std::string_view kck, std::string_view frame) {
    if (frame.size() < kHeaderLen) return false;
    std::string copy(frame);
    std::fill_n(copy.begin() + kMICOffset, kMICLen, '\0');
    auto digest = base::crypto::HmacSha1(kck, copy);
    if (!digest.ok()) return false;
    return hmacEqual(digestBytes(*digest).substr(0, kMICLen), frame.substr(kMICOffset, kMICLen));
}

base::Result<std::string> aesKeyUnwrap(std::string_view kek, std::string_view wrapped) {
    if (wrapped.size() % 8 != 0 || wrapped.size() < 16)
        return eapolError(base::Sprintf("wrapped key data length %d invalid", wrapped.size()));
    const size_t n = wrapped.size() / 8 - 1;
    std::string a(wrapped.substr(0, 8));
    std::string r(wrapped.substr(8));
    std::string block(16, '\0');
    for (int j = 5; j >= 0; --j) {
        for (size_t i = n; i >= 1; --i) {
            const uint64_t t = n * static_cast<uint64_t>(j) + i;
            for (int b = 0; b < 8; ++b)
                block[static_cast<size_t>(b)] = static_cast<char>(
                    a[static_cast<size_t>(b)] ^ static_cast<char>(t >> (56 - 8 * b)));
            std::memcpy(block.data() + 8, r.data() + (i - 1) * 8, 8);
            const std::string plain = TRY(base::crypto::AesDecryptBlock(kek, block));
            a.assign(plain, 0, 8);
            std::memcpy(r.data() + (i - 1) * 8, plain.data() + 8, 8);
        }
    }
    if (!hmacEqual(a, std::string(8, '\xA6')))
        return eapolError("AES key unwrap integrity check failed");
    return r;
}

base::Result<std::string> findKDE(std::string_view keyData, uint8_t dataType, size_t minLen) {
    size_t at = 0;
    while (keyData.size() - at >= 2) {
        const auto id = static_cast<uint8_t>(keyData[at]);
        const size_t len = static_cast<uint8_t>(keyData[at + 1]);
        if (len + 2 > keyData.size() - at) return eapolError("truncated KDE");
        const std::string_view body = keyData.substr(at + 2, len);
        if (id == 221 && len >= minLen && len >= 4 &&
            body.substr(0, 3) == std::string_view("\x00\x0f\xac", 3) &&
            static_cast<uint8_t>(body[3]) == dataType)
            return std::string(body);
        at += len + 2;
    }
    return eapolError(base::Sprintf("KDE subtype %d not present", dataType));
}

base::Result<GTK> gtkFromKeyData(std::string_view keyData) {
    auto kde = findKDE(keyData, 1, 6);
    if (!kde.ok()) return eapolError("no GTK KDE found in key data");
    return GTK{kde->substr(6), static_cast<uint8_t>((*kde)[4]) & 0x03};
}

}  // namespace zelko::eapol
