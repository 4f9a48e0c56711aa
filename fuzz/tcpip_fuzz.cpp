// The user-space stack's input over hostile frames, and the resolver's answer reader. The
// input is a run of records (kind, 16-bit length, bytes); each becomes one frame that the
// stack's frame input takes: raw, or wrapped in Ethernet and IPv4 headers to the stack's own
// address so that ARP, ICMP, UDP and TCP (with a listener and an open endpoint) are reached.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/tcpip/dns.h"
#include "net/tcpip/stack.h"

using namespace zelko;

namespace {

class NullLink final : public tcpip::Link {
  public:
    base::Result<size_t> Read(char*, size_t) override {
        return base::Error::New("null link", base::ErrorCode::Closed);
    }
    base::Result<size_t> Write(std::string_view frame) override { return frame.size(); }
};

const tcpip::MAC kMAC{{2, 0, 0, 0, 0, 2}};
const tcpip::IP kIP{{10, 10, 0, 2}};
const tcpip::IP kPeer{{10, 10, 0, 1}};

std::string eth(uint16_t type, std::string_view payload) {
    std::string f(reinterpret_cast<const char*>(kMAC.b.data()), 6);
    f += std::string("\x02\x00\x00\x00\x00\x01", 6);
    f += char(type >> 8);
    f += char(type);
    f.append(payload);
    return f;
}

std::string ipv4(uint8_t proto, std::string_view payload) {
    size_t total = 20 + payload.size();
    std::string p = {0x45, 0, char(total >> 8), char(total), 0, 0, 0, 0, 64, char(proto), 0, 0};
    p.append(reinterpret_cast<const char*>(kPeer.b.data()), 4);
    p.append(reinterpret_cast<const char*>(kIP.b.data()), 4);
    p.append(payload);
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    (void)tcpip::ParseDNSA(in, in.size() >= 2 ? uint16_t(uint8_t(in[0]) << 8 | uint8_t(in[1])) : 0);
    (void)tcpip::ParseIP(in);

    NullLink link;
    auto stack = tcpip::Stack::New(link, kMAC, kIP, tcpip::IP{{255, 255, 255, 0}});
    auto lis = stack->Listen(80);
    auto udp = stack->DialUDP(53, kPeer);
    while (in.size() >= 3) {
        uint8_t kind = uint8_t(in[0]);
        size_t len = size_t(uint8_t(in[1])) << 8 | uint8_t(in[2]);
        in.remove_prefix(3);
        std::string_view body = in.substr(0, len);
        in.remove_prefix(body.size());
        switch (kind % 6) {
            case 0:
                stack->HandleFrame(body);
                break;
            case 1:
                stack->HandleFrame(eth(0x0806, body));
                break;
            case 2:
                stack->HandleFrame(eth(0x0800, body));
                break;
            case 3:
                stack->HandleFrame(eth(0x0800, ipv4(tcpip::kProtoICMP, body)));
                break;
            case 4:
                stack->HandleFrame(eth(0x0800, ipv4(tcpip::kProtoUDP, body)));
                break;
            case 5:
                stack->HandleFrame(eth(0x0800, ipv4(tcpip::kProtoTCP, body)));
                break;
        }
    }
    if (lis.ok()) {
        while (true) {
            auto c = lis.value()->Accept(std::chrono::milliseconds(0));
            if (!c.ok()) break;
            char buf[64];
            c.value()->SetReadDeadline(base::MonoNow());
            (void)c.value()->Read(buf, sizeof buf);
            (void)c.value()->Write("x");
        }
    }
    return 0;
}
