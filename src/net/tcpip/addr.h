#pragma once

// Addresses of the user-space stack: a 4-byte IPv4 address and a 6-byte Ethernet address.

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelko::tcpip {

// An IPv4 address in network order; 0.0.0.0 means "none" wherever an address is optional.
struct IP {
    std::array<uint8_t, 4> b{};

    static IP From(const uint8_t* p) { return IP{{p[0], p[1], p[2], p[3]}}; }
    bool IsZero() const { return b == std::array<uint8_t, 4>{}; }
    // "%d.%d.%d.%d".
    std::string String() const;
    auto operator<=>(const IP&) const = default;
};

// An Ethernet address.
struct MAC {
    std::array<uint8_t, 6> b{};

    static MAC From(const uint8_t* p) { return MAC{{p[0], p[1], p[2], p[3], p[4], p[5]}}; }
    // "%02x:%02x:%02x:%02x:%02x:%02x".
    std::string String() const;
    auto operator<=>(const MAC&) const = default;
};

inline constexpr MAC kBroadcastMAC{{0xff, 0xff, 0xff, 0xff, 0xff, 0xff}};

// Four decimal numbers of 0 to 255 joined by "." at the start of `text`, blanks allowed
// before each number; whatever follows the fourth is ignored ("10.0.0.1/24" is 10.0.0.1).
// None when fewer than four are read or one is out of range.
std::optional<IP> ParseIP(std::string_view text);

}  // namespace zelko::tcpip
