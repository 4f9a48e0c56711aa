#pragma once

// The Internet checksum and the pseudo-header checksum of TCP and UDP.

#include <cstdint>
#include <string_view>

#include "net/tcpip/addr.h"

namespace zelko::tcpip {

// The one's complement of the one's-complement sum of `data` as big-endian 16-bit words; an
// odd last byte is the high byte of a final word. Store the result big-endian.
uint16_t Checksum(std::string_view data);

// Checksum over the 12-byte pseudo-header (source, destination, zero, protocol, length of
// `segment`) followed by `segment`, whose checksum field must be zero.
uint16_t TransportChecksum(IP src, IP dst, uint8_t protocol, std::string_view segment);

}  // namespace zelko::tcpip
