// UDP endpoints, the name resolver and the ping.
#include <atomic>
#include <cmath>
#include <thread>

#include "base/crypto.h"
#include "base/fmt.h"
#include "net/tcpip/checksum.h"
#include "net/tcpip/dns.h"
#include "net/tcpip/internal/bytes.h"
#include "net/tcpip/stack.h"

namespace zelko::tcpip {

using namespace internal;

namespace {

constexpr size_t kUDPHeader = 8;
constexpr size_t kUDPQueue = 8;
constexpr int kPortDraws = 64;
constexpr uint16_t kDNSPort = 53;
constexpr int kDNSTries = 4;
constexpr auto kDNSWait = std::chrono::milliseconds(1500);
constexpr uint16_t kPingIdent = 0x4B56;
constexpr auto kPingWait = std::chrono::seconds(2);
constexpr auto kPingGap = std::chrono::milliseconds(300);

// Shared by every stack of the process, so concurrent pings never share a number.
std::atomic<uint32_t> pingSeq{0};

base::Result<uint16_t> random16() {
    std::string r = TRY(base::crypto::RandomBytes(2));
    return U16(r, 0);
}

}  // namespace

// A port drawn at random from 49152-65535 that `inUse` says is free. Random ports keep an
// off-path sender from guessing where a reply is awaited.
base::Result<uint16_t> Stack::ephemeralPortLocked(bool (Stack::*inUse)(uint16_t) const) {
    for (int i = 0; i < kPortDraws; ++i) {
        uint16_t port = TRY(random16()) | 0xc000;
        if (!(this->*inUse)(port)) return port;
    }
    return base::Error::New("tcpip: no free ephemeral port", base::ErrorCode::Unavailable);
}

bool Stack::udpPortInUseLocked(uint16_t port) const {
    return udpConns_.count(port) > 0;
}

base::Result<std::unique_ptr<UDPConn>> Stack::DialUDP(uint16_t remotePort, IP remote) {
    auto rx = std::make_shared<UDPConn::Queue>(kUDPQueue);
    base::MutexLock lock(mu_);
    uint16_t port = TRY(ephemeralPortLocked(&Stack::udpPortInUseLocked));
    udpConns_[port] = UDPEndpoint{remote, remotePort, rx};
    return std::unique_ptr<UDPConn>(new UDPConn(*this, port, remote, remotePort, rx));
}

UDPConn::~UDPConn() {
    Close();
}

void UDPConn::Write(std::string_view payload) {
    s_.sendUDP(localPort_, remotePort_, payload, remote_);
}

base::Result<std::string> UDPConn::Read(base::Duration timeout) {
    auto got = rx_->RecvFor(timeout);
    if (!got.ok()) return base::Error::New("udp: read timeout", base::ErrorCode::Timeout);
    return std::move(*got.value);
}

void UDPConn::Close() {
    if (closed_) return;
    closed_ = true;
    base::MutexLock lock(s_.mu_);
    auto it = s_.udpConns_.find(localPort_);
    if (it != s_.udpConns_.end() && it->second.rx == rx_) s_.udpConns_.erase(it);
}

void Stack::handleUDP(std::string_view dgram, IP src) {
    if (dgram.size() < kUDPHeader) return;
    size_t len = U16(dgram, 4);
    if (len < kUDPHeader || len > dgram.size()) len = dgram.size();
    uint16_t sport = U16(dgram, 0);
    uint16_t dport = U16(dgram, 2);
    std::string payload(dgram.substr(kUDPHeader, len - kUDPHeader));
    std::shared_ptr<UDPConn::Queue> rx;
    {
        base::MutexLock lock(mu_);
        auto it = udpConns_.find(dport);
        if (it == udpConns_.end()) return;
        // An endpoint is connected: a datagram from anyone else is not its answer.
        if (it->second.remote != src || it->second.remotePort != sport) return;
        rx = it->second.rx;
    }
    rx->TrySend(std::move(payload));
}

void Stack::sendUDP(uint16_t sport, uint16_t dport, std::string_view payload, IP dst) {
    std::string d;
    d.reserve(kUDPHeader + payload.size());
    Put16(d, sport);
    Put16(d, dport);
    Put16(d, uint16_t(kUDPHeader + payload.size()));
    Put16(d, 0);
    d.append(payload);
    uint16_t sum = TransportChecksum(ip_, dst, kProtoUDP, d);
    Set16(d, 6, sum == 0 ? 0xffff : sum);
    SendIPv4(kProtoUDP, d, dst);
}

base::Result<IP> Stack::Resolve(std::string_view name, IP server) {
    if (!ValidDNSName(name))
        return base::Errorf("dns: invalid name %q", name)
            .WithCode(base::ErrorCode::InvalidArgument);
    // Learn the hop's MAC first so the queries need not go out as broadcasts; without it
    // they still do.
    (void)ResolveMAC(nextHop(server));
    auto conn = TRY(DialUDP(kDNSPort, server));
    // A random id, like the random port, keeps forged answers from matching by guess.
    uint16_t id = TRY(random16());
    std::string query = BuildDNSQuery(id, name);
    logf(base::Sprintf("dns: querying %s for %s", server.String(), name));
    for (int attempt = 1; attempt <= kDNSTries; ++attempt) {
        conn->Write(query);
        auto reply = conn->Read(kDNSWait);
        if (!reply.ok()) {
            logf(base::Sprintf("dns: no reply (try %d), resending", attempt));
            continue;
        }
        if (auto ip = ParseDNSA(reply.value(), id)) return *ip;
    }
    return base::Error::New("dns: no A record for " + std::string(name), base::ErrorCode::NotFound);
}

std::string Stack::Ping(int count, IP target) {
    std::string report = base::Sprintf("PING %s (via %s)\n", target.String(), ip_.String());
    int replies = 0;
    for (int i = 0; i < count; ++i) {
        uint16_t seq = uint16_t(pingSeq.fetch_add(1) + 1);
        auto slot = std::make_shared<Waiter>(1);
        {
            base::MutexLock lock(icmpMu_);
            icmpWaiters_[seq] = slot;
        }
        std::string req;
        Put8(req, 8);
        Put8(req, 0);
        Put16(req, 0);
        Put16(req, kPingIdent);
        Put16(req, seq);
        req.append(8, '\0');
        Set16(req, 2, Checksum(req));
        base::MonoTime sent = base::MonoNow();
        SendIPv4(kProtoICMP, req, target);
        auto got = slot->RecvFor(kPingWait);
        if (got.ok()) {
            auto rtt = std::chrono::round<std::chrono::microseconds>(*got.value - sent);
            report += base::Sprintf("  seq=%d time=%v\n", seq, base::Duration(rtt));
            ++replies;
        } else {
            base::MutexLock lock(icmpMu_);
            auto it = icmpWaiters_.find(seq);
            if (it != icmpWaiters_.end() && it->second == slot) icmpWaiters_.erase(it);
            report += base::Sprintf("  seq=%d timeout\n", seq);
        }
        if (i + 1 < count) std::this_thread::sleep_for(kPingGap);
    }
    report += base::Sprintf("%d/%d replies", replies, count);
    return report;
}

}  // namespace zelko::tcpip
