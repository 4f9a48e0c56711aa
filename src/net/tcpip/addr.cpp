#include "net/tcpip/addr.h"

#include "base/fmt.h"

namespace zelko::tcpip {

std::string IP::String() const {
    return base::Sprintf("%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
}

std::string MAC::String() const {
    return base::Sprintf("%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4], b[5]);
}

std::optional<IP> ParseIP(std::string_view text) {
    IP ip;
    size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= text.size() || text[i] != '.') return std::nullopt;
            ++i;
        }
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        size_t start = i;
        unsigned v = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            v = v * 10 + unsigned(text[i] - '0');
            if (v > 255) return std::nullopt;
            ++i;
        }
        if (i == start) return std::nullopt;
        ip.b[part] = uint8_t(v);
    }
    return ip;
}

}  // namespace zelko::tcpip
