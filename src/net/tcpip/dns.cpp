#include "net/tcpip/dns.h"

#include "net/tcpip/internal/bytes.h"

namespace zelko::tcpip {

using namespace internal;

namespace {

constexpr size_t kDNSHeader = 12;

// Advances `at` past one name; false when the name runs past the end. A compression pointer
// ends the name, so nothing is followed and no loop can form.
bool skipDNSName(std::string_view msg, size_t& at) {
    for (;;) {
        if (at >= msg.size()) return false;
        uint8_t len = U8(msg, at);
        if (len == 0) {
            at += 1;
            return true;
        }
        if ((len & 0xc0) == 0xc0) {
            if (at + 2 > msg.size()) return false;
            at += 2;
            return true;
        }
        at += 1 + size_t(len);
    }
}

}  // namespace

std::string BuildDNSQuery(uint16_t id, std::string_view name) {
    std::string q;
    Put16(q, id);
    Put16(q, 0x0100);
    Put16(q, 1);
    Put16(q, 0);
    Put16(q, 0);
    Put16(q, 0);
    while (!name.empty()) {
        size_t dot = name.find('.');
        std::string_view label = name.substr(0, dot);
        name = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
        if (label.empty()) continue;
        Put8(q, uint8_t(label.size()));
        q.append(label);
    }
    Put8(q, 0);
    Put16(q, 1);
    Put16(q, 1);
    return q;
}

bool ValidDNSName(std::string_view name) {
    bool any = false;
    while (!name.empty()) {
        size_t dot = name.find('.');
        std::string_view label = name.substr(0, dot);
        if (label.size() > 63) return false;
        any = any || !label.empty();
        if (dot == std::string_view::npos) break;
        name.remove_prefix(dot + 1);
    }
    return any;
}

std::optional<IP> ParseDNSA(std::string_view reply, uint16_t id) {
    if (reply.size() < kDNSHeader || U16(reply, 0) != id) return std::nullopt;
    uint16_t flags = U16(reply, 2);
    if (!(flags & 0x8000) || (flags & 0x000f) != 0) return std::nullopt;
    uint16_t questions = U16(reply, 4);
    uint16_t answers = U16(reply, 6);
    size_t at = kDNSHeader;
    for (uint16_t i = 0; i < questions; ++i) {
        if (!skipDNSName(reply, at) || at + 4 > reply.size()) return std::nullopt;
        at += 4;
    }
    for (uint16_t i = 0; i < answers; ++i) {
        if (!skipDNSName(reply, at) || at + 10 > reply.size()) return std::nullopt;
        uint16_t type = U16(reply, at);
        uint16_t cls = U16(reply, at + 2);
        size_t dataLen = U16(reply, at + 8);
        at += 10;
        if (at + dataLen > reply.size()) return std::nullopt;
        if (type == 1 && cls == 1 && dataLen == 4) return IP::From(Ptr(reply, at));
        at += dataLen;
    }
    return std::nullopt;
}

}  // namespace zelko::tcpip
