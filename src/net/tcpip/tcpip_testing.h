#pragma once

// Test helpers: an in-memory link (a pair of frame queues), frame builders for the peer's
// side and a window into the stack's tables.

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/sync.h"
#include "net/tcpip/checksum.h"
#include "net/tcpip/internal/bytes.h"
#include "net/tcpip/stack.h"

namespace zelko::tcpip {

// Frames pushed into `in` are what the stack reads; what it writes lands in `out`. Closing
// `in` ends the stack's Run.
class FakeLink final : public Link {
  public:
    base::Result<size_t> Read(char* buf, size_t n) override {
        auto f = in.Recv();
        if (!f) return base::Error::New("fake link: closed", base::ErrorCode::Closed);
        size_t k = std::min(n, f->size());
        std::copy_n(f->data(), k, buf);
        return k;
    }
    base::Result<size_t> Write(std::string_view frame) override {
        out.TrySend(std::string(frame));
        return frame.size();
    }
    // The next frame the stack wrote, or none within `wait`.
    std::optional<std::string> Next(base::Duration wait = std::chrono::seconds(2)) {
        auto got = out.RecvFor(wait);
        if (!got.ok()) return std::nullopt;
        return std::move(*got.value);
    }

    base::Chan<std::string> in{1024};
    base::Chan<std::string> out{4096};
};

// A tap whose input can be ended from another thread (Stop), so that a test or benchmark on
// a real device can join the task that runs the stack.
class StoppableTap final : public Link {
  public:
    explicit StoppableTap(std::unique_ptr<Tap> tap)
        : tap_(std::move(tap)), stop_(::eventfd(0, EFD_CLOEXEC)) {}
    ~StoppableTap() override { ::close(stop_); }
    base::Result<size_t> Read(char* buf, size_t n) override {
        pollfd fds[2] = {{tap_->fd(), POLLIN, 0}, {stop_, POLLIN, 0}};
        while (::poll(fds, 2, -1) < 0) {
        }
        if (fds[1].revents) return base::Error::New("tap: stopped", base::ErrorCode::Closed);
        return tap_->Read(buf, n);
    }
    base::Result<size_t> Write(std::string_view frame) override { return tap_->Write(frame); }
    void Stop() { (void)!::eventfd_write(stop_, 1); }

  private:
    std::unique_ptr<Tap> tap_;
    int stop_;
};

inline constexpr MAC kStackMAC{{0x02, 0x00, 0x00, 0x00, 0x00, 0x02}};
inline constexpr MAC kPeerMAC{{0x02, 0x00, 0x00, 0x00, 0x00, 0x01}};
inline const IP kStackIP{{10, 10, 0, 2}};
inline const IP kPeerIP{{10, 10, 0, 1}};
inline const IP kMask{{255, 255, 255, 0}};

namespace testframes {

using internal::Put16;
using internal::Put32;
using internal::Put8;
using internal::PutBytes;
using internal::Set16;
using internal::U16;
using internal::U32;
using internal::U8;

inline std::string Eth(MAC dst, MAC src, uint16_t type, std::string_view payload) {
    std::string f;
    PutBytes(f, dst.b);
    PutBytes(f, src.b);
    Put16(f, type);
    f.append(payload);
    return f;
}

inline std::string ARP(uint16_t op, MAC smac, IP sip, MAC tmac, IP tip) {
    std::string p;
    Put16(p, 1);
    Put16(p, 0x0800);
    Put8(p, 6);
    Put8(p, 4);
    Put16(p, op);
    PutBytes(p, smac.b);
    PutBytes(p, sip.b);
    PutBytes(p, tmac.b);
    PutBytes(p, tip.b);
    return Eth(op == 1 ? kBroadcastMAC : tmac, smac, 0x0806, p);
}

// A 20-byte header with a correct checksum.
inline std::string IPv4(IP src, IP dst, uint8_t proto, std::string_view payload) {
    std::string p;
    Put8(p, 0x45);
    Put8(p, 0);
    Put16(p, uint16_t(20 + payload.size()));
    Put32(p, 0);
    Put8(p, 64);
    Put8(p, proto);
    Put16(p, 0);
    PutBytes(p, src.b);
    PutBytes(p, dst.b);
    Set16(p, 10, Checksum(p));
    p.append(payload);
    return p;
}

inline std::string EthIPv4(IP src, IP dst, uint8_t proto, std::string_view payload,
                           MAC from = kPeerMAC) {
    return Eth(kStackMAC, from, 0x0800, IPv4(src, dst, proto, payload));
}

inline std::string Echo(uint8_t type, uint16_t id, uint16_t seq, std::string_view data) {
    std::string m;
    Put8(m, type);
    Put8(m, 0);
    Put16(m, 0);
    Put16(m, id);
    Put16(m, seq);
    m.append(data);
    Set16(m, 2, Checksum(m));
    return m;
}

// The length field is the real one unless `lengthField` is given.
inline std::string UDP(uint16_t sport, uint16_t dport, std::string_view payload,
                       std::optional<uint16_t> lengthField = std::nullopt) {
    std::string d;
    Put16(d, sport);
    Put16(d, dport);
    Put16(d, lengthField.value_or(uint16_t(8 + payload.size())));
    Put16(d, 0);
    d.append(payload);
    return d;
}

inline std::string TCP(uint16_t sport, uint16_t dport, uint32_t seq, uint32_t ack, uint8_t flags,
                       std::string_view data = {}, uint8_t offsetByte = 0x50) {
    std::string s;
    Put16(s, sport);
    Put16(s, dport);
    Put32(s, seq);
    Put32(s, ack);
    Put8(s, offsetByte);
    Put8(s, flags);
    Put16(s, 65535);
    Put16(s, 0);
    Put16(s, 0);
    s.append(data);
    Set16(s, 16, TransportChecksum(kPeerIP, kStackIP, kProtoTCP, s));
    return s;
}

// Views of a frame the stack wrote; callers check the EtherType first.
inline uint16_t EtherType(std::string_view f) {
    return f.size() >= 14 ? U16(f, 12) : 0;
}
inline MAC DstMAC(std::string_view f) {
    return MAC::From(internal::Ptr(f, 0));
}
inline std::string_view IPPacket(std::string_view f) {
    return f.substr(14);
}
inline std::string_view IPPayload(std::string_view f) {
    return f.substr(14 + 20);
}
inline uint8_t IPProto(std::string_view f) {
    return U8(f, 14 + 9);
}

}  // namespace testframes

// Reads the stack's tables for tests.
struct StackTestPeer {
    static size_t TCPConns(Stack& s) {
        base::MutexLock lock(s.mu_);
        return s.tcpConns_.size();
    }
    static size_t ARPEntries(Stack& s) {
        base::ReaderLock lock(s.arpMu_);
        return s.arp_.size();
    }
    // One retransmission tick as if the clock read `now`.
    static void Tick(Stack& s, base::MonoTime now) { s.retransmitTick(now); }
};

}  // namespace zelko::tcpip
