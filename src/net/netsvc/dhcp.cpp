// The DHCP client: DISCOVER, OFFER, REQUEST, ACK on the link itself, through a packet socket
// bound to the interface.
//
// NOTE: a UDP socket cannot do this. Until the interface has an address, the kernel sends a
// datagram from it with another interface's address as its source (eth0's, say), where a
// client must send from 0.0.0.0. When this machine also holds the link's other end (a second
// radio serving as the access point, a veth peer), that end then drops the request as coming
// from one of the machine's own addresses, and this end's IPv4 input drops the server's
// replies for the same reason. So the client writes its own IPv4 and UDP headers, from
// 0.0.0.0 to the link's broadcast address, and reads the replies off the link before the
// IPv4 input judges them.
#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>

#include "base/crypto.h"
#include "base/duration.h"
#include "base/fmt.h"
#include "base/time.h"
#include "net/netsvc/internal/hostnet.h"
#include "net/tcpip/checksum.h"

namespace zelko::netsvc::internal {

namespace {

constexpr uint8_t kCookie[4] = {0x63, 0x82, 0x53, 0x63};
constexpr size_t kHeaderSize = 240;

// The packet socket of one exchange and where its datagrams go on the link.
struct Link {
    base::Fd sock;
    sockaddr_ll to{};
    tcpip::IP server;
    uint16_t serverPort = 0;
    uint16_t clientPort = 0;
};

uint16_t get16(const uint8_t* p) {
    return uint16_t(p[0] << 8 | p[1]);
}

void put16(std::string& s, size_t at, uint16_t v) {
    s[at] = char(v >> 8);
    s[at + 1] = char(v);
}

// Keeps in the socket's queue only unfragmented UDP datagrams to the client's port (offsets
// from the IPv4 header: a datagram packet socket gets no link header). RecvDHCP checks the
// same again, so the filter only spares the queue a busy link's other traffic.
base::Result<void> attachFilter(const base::Fd& sock, uint16_t port) {
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 9),                   // protocol
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, IPPROTO_UDP, 0, 6),  //
        BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 6),                   // more fragments, offset
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, 0x3fff, 4, 0),      //
        BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0),                  // x = header length
        BPF_STMT(BPF_LD | BPF_H | BPF_IND, 2),                   // UDP destination port
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, port, 0, 1),         //
        BPF_STMT(BPF_RET | BPF_K, 0xffffffff),                   // keep
        BPF_STMT(BPF_RET | BPF_K, 0),                            // drop
    };
    sock_fprog prog{};
    prog.len = sizeof code / sizeof code[0];
    prog.filter = code;
    if (::setsockopt(sock.get(), SOL_SOCKET, SO_ATTACH_FILTER, &prog, sizeof prog) < 0)
        return base::Error::FromErrno("SO_ATTACH_FILTER", errno);
    return {};
}

// The packet socket on `iface`, its replies filtered to `host`'s client port.
base::Result<Link> openLink(const HostConfig& host, const Iface& iface) {
    Link link;
    if (::inet_pton(AF_INET, host.dhcpServerAddr.c_str(), link.server.b.data()) != 1) {
        return base::Error::New(base::Sprintf("bad server address %q", host.dhcpServerAddr),
                                base::ErrorCode::InvalidArgument);
    }
    link.serverPort = host.dhcpServerPort;
    link.clientPort = host.dhcpClientPort;
    // An index of 0 would bind the socket to every interface.
    const int index = iface.index > 0 ? iface.index : int(::if_nametoindex(iface.name.c_str()));
    if (index <= 0)
        return base::Error::New(
            base::Sprintf("interface %q: no such network interface", iface.name),
            base::ErrorCode::NotFound);
    // Opened for no protocol, so nothing is queued before the filter and the bind are in place.
    link.sock = base::Fd(::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!link.sock.valid()) return base::Error::FromErrno("packet socket", errno);
    TRY(attachFilter(link.sock, link.clientPort));
    sockaddr_ll local{};
    local.sll_family = AF_PACKET;
    local.sll_protocol = htons(ETH_P_IP);
    local.sll_ifindex = index;
    if (::bind(link.sock.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) < 0)
        return base::Error::FromErrno(base::Sprintf("bind %s", iface.name), errno);
    // Every request goes to the link's broadcast address: the client knows no server's
    // hardware address, and it has no address of its own to resolve one from.
    link.to = local;
    link.to.sll_halen = 6;
    std::memset(link.to.sll_addr, 0xff, 6);
    return link;
}

void setReceiveWait(const base::Fd& sock, base::Duration wait) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(wait).count();
    timeval tv{};
    tv.tv_sec = us / 1000000;
    tv.tv_usec = us % 1000000;
    ::setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

base::Result<void> sendRequest(const Link& link, std::string_view pkt) {
    const std::string dgram = DHCPDatagram(pkt, link.server, link.serverPort, link.clientPort);
    if (::sendto(link.sock.get(), dgram.data(), dgram.size(), 0,
                 reinterpret_cast<const sockaddr*>(&link.to), sizeof link.to) < 0) {
        return base::Error::FromErrno("send", errno);
    }
    return {};
}

base::Result<uint32_t> randomXID() {
    const std::string b = TRY(base::crypto::RandomBytes(4));
    uint32_t xid;
    std::memcpy(&xid, b.data(), 4);
    return xid;
}

// Sends `pkt` and waits for a reply of type `wanted`, again and again until `phase` is over.
base::Result<Lease> exchange(const HostConfig& host, const Link& link, const std::string& pkt,
                             uint32_t xid, uint8_t wanted, base::Duration phase) {
    const base::MonoTime deadline = base::MonoNow() + phase;
    do {
        // A failed send is retried like a lost reply: the link may not be ready yet.
        (void)sendRequest(link, pkt);
        setReceiveWait(link.sock, host.receiveWait);
        auto got = RecvDHCP(link.sock, link.clientPort, xid, wanted, host.ackWait);
        if (got.ok()) return got;
        if (host.Stopped()) return base::Error::New("canceled", base::ErrorCode::Canceled);
    } while (base::MonoNow() < deadline);
    return base::Error::New(
        base::Sprintf("no %s after %s", wanted == kDHCPOffer ? "DHCPOFFER" : "DHCPACK",
                      base::FormatDuration(phase)),
        base::ErrorCode::Timeout);
}

}  // namespace

Lease SlirpFallbackLease() {
    Lease l;
    l.ip = tcpip::IP{{10, 0, 2, 15}};
    l.mask = tcpip::IP{{255, 255, 255, 0}};
    l.gateway = tcpip::IP{{10, 0, 2, 2}};
    l.dns = {tcpip::IP{{10, 0, 2, 3}}};
    return l;
}

std::string DHCPPacket(uint8_t msgType, uint32_t xid, std::string_view hw, const Lease* offer) {
    std::string pkt(kDHCPPacketSize, '\0');
    pkt[0] = 1;  // request
    pkt[1] = 1;  // Ethernet
    pkt[2] = 6;
    const uint32_t nxid = htonl(xid);
    std::memcpy(&pkt[4], &nxid, 4);
    pkt[10] = char(0x80);  // answer by broadcast: the client has no address yet
    std::memcpy(&pkt[28], hw.data(), std::min<size_t>(hw.size(), 6));
    std::memcpy(&pkt[236], kCookie, 4);
    size_t at = kHeaderSize;
    auto opt = [&](uint8_t code, std::string_view value) {
        pkt[at++] = char(code);
        pkt[at++] = char(value.size());
        std::memcpy(&pkt[at], value.data(), value.size());
        at += value.size();
    };
    auto ipText = [](tcpip::IP ip) { return std::string(ip.b.begin(), ip.b.end()); };
    opt(53, std::string(1, char(msgType)));
    if (msgType == kDHCPRequest && offer != nullptr) {
        if (!offer->ip.IsZero()) opt(50, ipText(offer->ip));
        if (!offer->serverIP.IsZero()) opt(54, ipText(offer->serverIP));
    }
    opt(55, std::string("\x01\x03\x06\x33", 4));
    pkt[at] = char(255);
    return pkt;
}

std::string DHCPDatagram(std::string_view pkt, tcpip::IP dst, uint16_t dstPort, uint16_t srcPort) {
    constexpr size_t kIP = 20, kUDP = 8;
    std::string d(kIP + kUDP, '\0');
    d[0] = 0x45;  // version 4, no options
    put16(d, 2, uint16_t(kIP + kUDP + pkt.size()));
    d[8] = 64;  // time to live
    d[9] = char(IPPROTO_UDP);
    // Source 0.0.0.0: the client has no address until the exchange ends, whatever addresses
    // the machine's other interfaces hold.
    std::memcpy(&d[16], dst.b.data(), 4);
    put16(d, 10, tcpip::Checksum(std::string_view(d).substr(0, kIP)));
    put16(d, kIP, srcPort);
    put16(d, kIP + 2, dstPort);
    put16(d, kIP + 4, uint16_t(kUDP + pkt.size()));
    d.append(pkt);
    const uint16_t sum =
        tcpip::TransportChecksum(tcpip::IP{}, dst, IPPROTO_UDP, std::string_view(d).substr(kIP));
    put16(d, kIP + 6, sum == 0 ? 0xffff : sum);  // 0 would say "no checksum"
    return d;
}

std::optional<std::string_view> DHCPPayload(std::string_view dgram, uint16_t port) {
    const auto* p = reinterpret_cast<const uint8_t*>(dgram.data());
    if (dgram.size() < 20 || p[0] >> 4 != 4) return std::nullopt;
    const size_t ihl = size_t(p[0] & 0x0f) * 4;
    const size_t total = get16(p + 2);
    if (ihl < 20 || total < ihl + 8 || total > dgram.size()) return std::nullopt;
    if (tcpip::Checksum(dgram.substr(0, ihl)) != 0) return std::nullopt;
    if (p[9] != IPPROTO_UDP || (get16(p + 6) & 0x3fff) != 0) return std::nullopt;
    // A link pads a short frame: the datagram ends where its header says.
    const uint8_t* udp = p + ihl;
    const size_t udpLen = get16(udp + 4);
    if (get16(udp + 2) != port || udpLen < 8 || udpLen > total - ihl) return std::nullopt;
    // NOTE: the UDP checksum is not checked. A frame from this machine's own end of a link (a
    // veth peer) reaches a packet socket before the checksum is filled in; the link's own
    // frame check, the transaction id and the cookie stand instead.
    return dgram.substr(ihl + 8, udpLen - 8);
}

std::optional<Lease> ParseDHCPReply(std::string_view pkt) {
    if (pkt.size() < kHeaderSize + 4) return std::nullopt;
    const auto* p = reinterpret_cast<const uint8_t*>(pkt.data());
    Lease l;
    l.ip = tcpip::IP::From(p + 16);
    bool typed = false;
    size_t i = kHeaderSize;
    while (i < pkt.size()) {
        const uint8_t code = p[i];
        if (code == 255) break;
        if (code == 0) {
            ++i;
            continue;
        }
        if (i + 1 >= pkt.size()) break;
        const size_t len = p[i + 1];
        const size_t at = i + 2;
        if (at + len > pkt.size()) break;
        const uint8_t* v = p + at;
        switch (code) {
            case 1:
                if (len == 4) l.mask = tcpip::IP::From(v);
                break;
            case 3:
                if (len >= 4) l.gateway = tcpip::IP::From(v);
                break;
            case 6:
                for (size_t k = 0; k + 4 <= len; k += 4) l.dns.push_back(tcpip::IP::From(v + k));
                break;
            case 53:
                if (len >= 1) {
                    l.msgType = v[0];
                    typed = true;
                }
                break;
            case 54:
                if (len == 4) l.serverIP = tcpip::IP::From(v);
                break;
            default:
                break;
        }
        i = at + len;
    }
    if (!typed) return std::nullopt;
    return l;
}

base::Result<Lease> RecvDHCP(const base::Fd& sock, uint16_t port, uint32_t xid, uint8_t wanted,
                             base::Duration limit) {
    const base::MonoTime deadline = base::MonoNow() + limit;
    char buf[1500];
    const uint32_t nxid = htonl(xid);
    while (base::MonoNow() < deadline) {
        sockaddr_ll from{};
        socklen_t fromLen = sizeof from;
        const ssize_t n = ::recvfrom(sock.get(), buf, sizeof buf, 0,
                                     reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return base::Error::New("receive timeout", base::ErrorCode::Timeout);
            return base::Error::FromErrno("receive", errno);
        }
        // The socket also sees what this machine sends on the link.
        if (from.sll_pkttype == PACKET_OUTGOING) continue;
        const auto payload = DHCPPayload(std::string_view(buf, size_t(n)), port);
        if (!payload || payload->size() < kHeaderSize) continue;
        if (std::memcmp(payload->data() + 4, &nxid, 4) != 0) continue;
        if (std::memcmp(payload->data() + 236, kCookie, 4) != 0) continue;
        if (auto lease = ParseDHCPReply(*payload); lease && lease->msgType == wanted) return *lease;
    }
    return base::Error::New("timeout", base::ErrorCode::Timeout);
}

base::Result<Lease> RunDHCP(const HostConfig& host, const Iface& iface) {
    const std::string hw = iface.hw.substr(0, 6);
    const uint32_t xid = TRY(randomXID());
    const Link link = TRY(openLink(host, iface));

    // 1. Offer phase: DISCOVER until an OFFER comes.
    const Lease offer = TRY(
        exchange(host, link, DHCPPacket(kDHCPDiscover, xid, hw), xid, kDHCPOffer, host.offerWait));
    // 2. Request phase: REQUEST the offered address from the server that offered it. A NAK
    // is passed over like any other reply, so the REQUEST is repeated until the phase ends.
    return exchange(host, link, DHCPPacket(kDHCPRequest, xid, hw, &offer), xid, kDHCPAck,
                    host.ackWait);
}

}  // namespace zelko::netsvc::internal
