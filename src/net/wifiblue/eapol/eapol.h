#pragma once

// WPA2-Personal's key arithmetic and EAPOL-Key frames: the IEEE 802.11i PRF, the pairwise
// transient key, the frame codec and its MIC, AES key unwrap (RFC 3394) and the search of
// key data for the group key. One cipher set only: descriptor version 2 (HMAC-SHA1-128 MIC,
// AES key wrap), 16-byte CCMP keys, a 48-byte PTK. Pure computation on byte strings (keys,
// nonces and frames are std::string bytes): no state, no locks. Errors read "eapol: ...".

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zelko::eapol {

// Key information bits.
inline constexpr uint16_t kKeyInfoVersionMask = 0x0007;
inline constexpr uint16_t kKeyInfoVersion2 = 0x0002;
inline constexpr uint16_t kKeyInfoPairwise = 0x0008;
inline constexpr uint16_t kKeyInfoInstall = 0x0040;
inline constexpr uint16_t kKeyInfoAck = 0x0080;
inline constexpr uint16_t kKeyInfoMIC = 0x0100;
inline constexpr uint16_t kKeyInfoSecure = 0x0200;
inline constexpr uint16_t kKeyInfoEncrypted = 0x1000;

// The frame from its 802.1X header on: 99 bytes and the key data.
inline constexpr size_t kHeaderLen = 99;
inline constexpr size_t kMICOffset = 81;
inline constexpr size_t kMICLen = 16;

// One EAPOL-Key frame in memory.
struct eapolKeyFrame {
    uint8_t version = 0;   // 802.1X protocol version; 0 is written as 2
    uint8_t descType = 0;  // 2: the RSN descriptor
    uint16_t keyInfo = 0;
    uint16_t keyLength = 0;
    uint64_t replayCounter = 0;
    std::array<uint8_t, 32> nonce{};
    std::array<uint8_t, 16> iv{};
    std::array<uint8_t, 8> rsc{};
    std::array<uint8_t, 8> reserved{};
    std::array<uint8_t, 16> mic{};
    std::string keyData;

    // The frame's bytes: 99 plus the key data's length.
    std::string marshal() const;
};

// The pairwise transient key, cut into its three 16-byte keys.
struct PTK {
    std::string KCK;  // key confirmation: the frames' MIC
    std::string KEK;  // key encryption: the key data
    std::string TK;   // the temporal key installed for traffic
};

// The 802.11i PRF: HMAC-SHA1 under `key` of label, a zero byte, data and a counter byte,
// until bits / 8 bytes are made.
base::Result<std::string> prf(std::string_view key, std::string_view label, std::string_view data,
                              size_t bits);

// Whether `a` comes before `b` by unsigned bytes, the first difference deciding (a shorter
// prefix first).
bool bytesLess(std::string_view a, std::string_view b);
bool macLess(std::string_view a, std::string_view b);

// The PTK of a PMK, the two 6-byte addresses and the two 32-byte nonces; either pair may come
// in either order.
base::Result<PTK> derivePTK(std::string_view pmk, std::string_view authenticator,
                            std::string_view supplicant, std::string_view anonce,
                            std::string_view snonce);

base::Result<eapolKeyFrame> parseEAPOLKey(std::string_view frame);

// The MIC of `frame` encoded with a zero MIC field, under the KCK.
base::Result<std::array<uint8_t, 16>> computeMIC(std::string_view kck, const eapolKeyFrame& frame);
// Whether the received bytes carry the right MIC under the KCK (compared in constant time).
bool verifyMIC(std::string_view kck, std::string_view frame);

// Constant-time equality of two byte strings of the same length.
bool hmacEqual(std::string_view a, std::string_view b);

// RFC 3394 key unwrap with AES under the KEK; any padding the sender added stays.
base::Result<std::string> aesKeyUnwrap(std::string_view kek, std::string_view wrapped);

// The bytes (from the organisation identifier on) of the first key data encapsulation of
// `dataType` with at least `minLen` bytes.
base::Result<std::string> findKDE(std::string_view keyData, uint8_t dataType, size_t minLen);

struct GTK {
    std::string Key;
    int KeyID = 0;  // 0-3
};
// The group key carried in unwrapped key data.
base::Result<GTK> gtkFromKeyData(std::string_view keyData);

}  // namespace zelko::eapol
