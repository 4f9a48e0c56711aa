// The DHCP client: DISCOVER, OFFER, REQUEST, ACK over a UDP socket on the client port.
#include <arpa/inet.h>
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

namespace zelko::netsvc::internal {

namespace {

constexpr uint8_t kCookie[4] = {0x63, 0x82, 0x53, 0x63};
constexpr size_t kHeaderSize = 240;

void setReceiveWait(const base::Fd& sock, base::Duration wait) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(wait).count();
    timeval tv{};
    tv.tv_sec = us / 1000000;
    tv.tv_usec = us % 1000000;
    ::setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

base::Result<void> sendTo(const base::Fd& sock, const sockaddr_in& to, std::string_view pkt) {
    if (::sendto(sock.get(), pkt.data(), pkt.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to) < 0) {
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
base::Result<Lease> exchange(const HostConfig& host, const base::Fd& sock, const sockaddr_in& to,
                             const std::string& pkt, uint32_t xid, uint8_t wanted,
                             base::Duration phase) {
    const base::MonoTime deadline = base::MonoNow() + phase;
    do {
        // A failed send is retried like a lost reply: the link may not be ready yet.
        (void)sendTo(sock, to, pkt);
        setReceiveWait(sock, host.receiveWait);
        auto got = RecvDHCP(sock, xid, wanted, host.ackWait);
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

base::Result<Lease> RecvDHCP(const base::Fd& sock, uint32_t xid, uint8_t wanted,
                             base::Duration limit) {
    const base::MonoTime deadline = base::MonoNow() + limit;
    char buf[1500];
    const uint32_t nxid = htonl(xid);
    while (base::MonoNow() < deadline) {
        const ssize_t n = ::recv(sock.get(), buf, sizeof buf, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return base::Error::New("receive timeout", base::ErrorCode::Timeout);
            return base::Error::FromErrno("receive", errno);
        }
        const std::string_view pkt(buf, size_t(n));
        if (pkt.size() < kHeaderSize) continue;
        if (std::memcmp(buf + 4, &nxid, 4) != 0) continue;
        if (std::memcmp(buf + 236, kCookie, 4) != 0) continue;
        if (auto lease = ParseDHCPReply(pkt); lease && lease->msgType == wanted) return *lease;
    }
    return base::Error::New("timeout", base::ErrorCode::Timeout);
}

base::Result<Lease> RunDHCP(const HostConfig& host, const Iface& iface) {
    const std::string hw = iface.hw.substr(0, 6);
    const uint32_t xid = TRY(randomXID());
    base::Fd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!sock.valid()) return base::Error::FromErrno("socket", errno);
    // Broadcast, a shared port and the interface binding are best effort: a server that
    // answers still gives a lease without them.
    const int one = 1;
    ::setsockopt(sock.get(), SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    ::setsockopt(sock.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(sock.get(), SOL_SOCKET, SO_BINDTODEVICE, iface.name.c_str(),
                 socklen_t(iface.name.size()));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(host.dhcpClientPort);
    if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) < 0)
        return base::Error::FromErrno(base::Sprintf("bind :%d", host.dhcpClientPort), errno);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(host.dhcpServerPort);
    if (::inet_pton(AF_INET, host.dhcpServerAddr.c_str(), &to.sin_addr) != 1) {
        return base::Error::New(base::Sprintf("bad server address %q", host.dhcpServerAddr),
                                base::ErrorCode::InvalidArgument);
    }

    // 1. Offer phase: DISCOVER until an OFFER comes.
    const Lease offer = TRY(exchange(host, sock, to, DHCPPacket(kDHCPDiscover, xid, hw), xid,
                                     kDHCPOffer, host.offerWait));
    // 2. Request phase: REQUEST the offered address from the server that offered it. A NAK
    // is passed over like any other reply, so the REQUEST is repeated until the phase ends.
    return exchange(host, sock, to, DHCPPacket(kDHCPRequest, xid, hw, &offer), xid, kDHCPAck,
                    host.ackWait);
}

}  // namespace zelko::netsvc::internal
