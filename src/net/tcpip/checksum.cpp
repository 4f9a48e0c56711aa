#include "net/tcpip/checksum.h"

namespace zelko::tcpip {
namespace {

uint32_t sumWords(uint32_t sum, std::string_view data) {
    const auto* p = reinterpret_cast<const uint8_t*>(data.data());
    size_t n = data.size();
    for (size_t i = 0; i + 1 < n; i += 2) sum += uint32_t(p[i]) << 8 | p[i + 1];
    if (n % 2 == 1) sum += uint32_t(p[n - 1]) << 8;
    return sum;
}

uint16_t fold(uint32_t sum) {
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    return uint16_t(~sum);
}

}  // namespace

uint16_t Checksum(std::string_view data) {
    return fold(sumWords(0, data));
}

uint16_t TransportChecksum(IP src, IP dst, uint8_t protocol, std::string_view segment) {
    // The segment length is at most 65535 here: it came in or goes out in one IPv4 packet.
    uint8_t pseudo[12] = {src.b[0],
                          src.b[1],
                          src.b[2],
                          src.b[3],
                          dst.b[0],
                          dst.b[1],
                          dst.b[2],
                          dst.b[3],
                          0,
                          protocol,
                          uint8_t(segment.size() >> 8),
                          uint8_t(segment.size())};
    uint32_t sum = sumWords(0, std::string_view(reinterpret_cast<const char*>(pseudo), 12));
    return fold(sumWords(sum, segment));
}

}  // namespace zelko::tcpip
