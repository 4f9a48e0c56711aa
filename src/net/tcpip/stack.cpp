#include "net/tcpip/stack.h"

#include <thread>
#include <vector>

#include "base/fmt.h"
#include "net/tcpip/checksum.h"
#include "net/tcpip/internal/bytes.h"
#include "net/tcpip/internal/tcp_conn.h"

namespace zelko::tcpip {

using namespace internal;

namespace {

constexpr uint16_t kEtherIPv4 = 0x0800;
constexpr uint16_t kEtherARP = 0x0806;
constexpr size_t kEthHeader = 14;
constexpr size_t kARPLen = 28;
constexpr size_t kIPv4Header = 20;
constexpr size_t kReadBuffer = 65536;

uint32_t ipWord(IP ip) {
    return uint32_t(ip.b[0]) << 24 | uint32_t(ip.b[1]) << 16 | uint32_t(ip.b[2]) << 8 | ip.b[3];
}

IP wordIP(uint32_t w) {
    return IP{{uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w)}};
}

std::string arpPacket(uint16_t op, MAC senderMAC, IP senderIP, MAC targetMAC, IP targetIP) {
    std::string p;
    p.reserve(kARPLen);
    Put16(p, 1);
    Put16(p, kEtherIPv4);
    Put8(p, 6);
    Put8(p, 4);
    Put16(p, op);
    PutBytes(p, senderMAC.b);
    PutBytes(p, senderIP.b);
    PutBytes(p, targetMAC.b);
    PutBytes(p, targetIP.b);
    return p;
}

}  // namespace

std::unique_ptr<Stack> Stack::New(Link& link, MAC mac, IP ip, IP mask) {
    return std::unique_ptr<Stack>(new Stack(link, mac, ip, mask));
}

Stack::~Stack() {
    retransmit_.Stop();
}

void Stack::SetGateway(IP gw) {
    gateway_.store(ipWord(gw));
}

void Stack::SetLog(LogFn log) {
    log_ = std::move(log);
}

base::Result<void> Stack::Run() {
    if (!retransmit_.Running()) {
        retransmit_ = TRY(base::Ticker::Start("tcp-retransmit", std::chrono::milliseconds(100),
                                              [this] { retransmitTick(base::MonoNow()); }));
    }
    std::vector<char> buf(kReadBuffer);
    for (;;) {
        size_t n = TRY(link_.Read(buf.data(), buf.size()));
        HandleFrame(std::string_view(buf.data(), std::min(n, buf.size())));
    }
}

void Stack::HandleFrame(std::string_view frame) {
    if (frame.size() < kEthHeader) return;
    MAC src = MAC::From(Ptr(frame, 6));
    uint16_t type = U16(frame, 12);
    std::string_view body = frame.substr(kEthHeader);
    if (type == kEtherIPv4)
        handleIPv4(body, src);
    else if (type == kEtherARP)
        handleARP(body);
}

void Stack::sendEth(uint16_t etherType, std::string_view payload, MAC dst) {
    std::string frame;
    frame.reserve(kEthHeader + payload.size());
    PutBytes(frame, dst.b);
    PutBytes(frame, mac_.b);
    Put16(frame, etherType);
    frame.append(payload);
    base::MutexLock lock(wmu_);
    writeFrameLocked(frame);
}

void Stack::writeFrameLocked(std::string_view frame) {
    (void)link_.Write(frame);
}

// --- ARP

std::optional<MAC> Stack::LookupARP(IP ip) const {
    base::ReaderLock lock(arpMu_);
    auto it = arp_.find(ip.b);
    if (it == arp_.end()) return std::nullopt;
    return it->second.mac;
}

void Stack::SetARP(IP ip, MAC mac) {
    base::WriterLock lock(arpMu_);
    auto it = arp_.find(ip.b);
    if (it != arp_.end()) {
        it->second.mac = mac;
        arpAge_.splice(arpAge_.end(), arpAge_, it->second.age);
        return;
    }
    if (arp_.size() >= kARPCacheLimit) {
        arp_.erase(arpAge_.front().b);
        arpAge_.pop_front();
    }
    arpAge_.push_back(ip);
    arp_.emplace(ip.b, ARPEntry{mac, std::prev(arpAge_.end())});
}

void Stack::handleARP(std::string_view pkt) {
    if (pkt.size() < kARPLen) return;
    uint16_t op = U16(pkt, 6);
    MAC senderMAC = MAC::From(Ptr(pkt, 8));
    IP senderIP = IP::From(Ptr(pkt, 14));
    IP targetIP = IP::From(Ptr(pkt, 24));
    cacheARP(senderIP, senderMAC);
    if (op != 1 || targetIP != ip_) return;
    logf(base::Sprintf("arp: who-has %s -> is-at %s (for %s)", targetIP.String(), mac_.String(),
                       senderIP.String()));
    sendEth(kEtherARP, arpPacket(2, mac_, ip_, senderMAC, senderIP), senderMAC);
}

void Stack::sendARPRequest(IP target) {
    sendEth(kEtherARP, arpPacket(1, mac_, ip_, MAC{}, target), kBroadcastMAC);
}

std::optional<MAC> Stack::ResolveMAC(IP ip) {
    if (auto mac = LookupARP(ip)) return mac;
    for (int i = 0; i < 50; ++i) {
        sendARPRequest(ip);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (auto mac = LookupARP(ip)) return mac;
    }
    return std::nullopt;
}

// --- IPv4

IP Stack::nextHop(IP dst) const {
    uint32_t m = ipWord(mask_);
    if ((ipWord(dst) & m) == (ipWord(ip_) & m)) return dst;
    uint32_t gw = gateway_.load();
    return gw != 0 ? wordIP(gw) : dst;
}

void Stack::handleIPv4(std::string_view pkt, MAC srcMAC) {
    if (pkt.size() < kIPv4Header || U8(pkt, 0) >> 4 != 4) return;
    size_t headerLen = size_t(U8(pkt, 0) & 0x0f) * 4;
    if (headerLen < kIPv4Header || headerLen > pkt.size()) return;
    size_t total = U16(pkt, 2);
    if (total > pkt.size() || total < headerLen) return;
    if (IP::From(Ptr(pkt, 16)) != ip_) return;
    IP src = IP::From(Ptr(pkt, 12));
    cacheARP(src, srcMAC);
    std::string_view payload = pkt.substr(headerLen, total - headerLen);
    switch (U8(pkt, 9)) {
        case kProtoICMP:
            handleICMP(payload, src);
            break;
        case kProtoTCP:
            handleTCP(payload, src);
            break;
        case kProtoUDP:
            handleUDP(payload, src);
            break;
        default:
            break;
    }
}

void Stack::SendIPv4(uint8_t protocol, std::string_view payload, IP dst) {
    std::string pkt;
    pkt.reserve(kIPv4Header + payload.size());
    Put8(pkt, 0x45);
    Put8(pkt, 0);
    Put16(pkt, uint16_t(kIPv4Header + payload.size()));
    Put32(pkt, 0);  // identification, flags and fragment offset
    Put8(pkt, 64);
    Put8(pkt, protocol);
    Put16(pkt, 0);
    PutBytes(pkt, ip_.b);
    PutBytes(pkt, dst.b);
    Set16(pkt, 10, Checksum(pkt));
    pkt.append(payload);
    // Output never waits for ARP: an unknown next hop gets a broadcast frame.
    MAC mac = LookupARP(nextHop(dst)).value_or(kBroadcastMAC);
    sendEth(kEtherIPv4, pkt, mac);
}

// --- ICMP

void Stack::handleICMP(std::string_view msg, IP src) {
    if (msg.size() < 8) return;
    uint8_t type = U8(msg, 0);
    if (type == 0) {
        uint16_t seq = U16(msg, 6);
        std::shared_ptr<Waiter> w;
        {
            base::MutexLock lock(icmpMu_);
            auto it = icmpWaiters_.find(seq);
            if (it == icmpWaiters_.end()) return;
            w = std::move(it->second);
            icmpWaiters_.erase(it);
        }
        w->TrySend(base::MonoNow());
    } else if (type == 8) {
        logf(base::Sprintf("icmp: echo request from %s (%d bytes) -> reply", src.String(),
                           msg.size()));
        std::string reply(msg);
        reply[0] = 0;
        Set16(reply, 2, 0);
        Set16(reply, 2, Checksum(reply));
        SendIPv4(kProtoICMP, reply, src);
    }
}

}  // namespace zelko::tcpip
