#pragma once

// A stand-in for the kernel's side of a netlink socket: a datagram socket pair whose far end
// the test writes replies to, queued ahead with the sequence numbers the client will use
// (1 for its first request), and reads the requests from afterwards.

#include <sys/socket.h>
#include <sys/time.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "net/netlink/netlink.h"

namespace zelko::netlink::testing {

// One request as the client sent it, with its attributes in the order sent.
struct SentRequest {
    uint16_t family = 0, flags = 0;
    uint32_t seq = 0;
    uint8_t cmd = 0;
    std::vector<std::pair<uint16_t, std::string>> attrs;

    const std::string* attr(uint16_t type) const {
        for (const auto& [t, d] : attrs)
            if (t == type) return &d;
        return nullptr;
    }
};

class FakeKernel {
  public:
    FakeKernel() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, fds) == 0) {
            client_ = base::Fd(fds[0]);
            kernel_ = base::Fd(fds[1]);
            timeval tv{1, 0};
            ::setsockopt(fds[0], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            ::setsockopt(fds[1], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        }
    }
    // The client's end, once; its descriptor stays readable for socket options.
    Conn TakeConn() {
        clientFd_ = client_.get();
        return Conn::Adopt(std::move(client_));
    }
    int ClientFd() const { return clientFd_; }
    // Raw bytes as one datagram.
    void Datagram(const std::string& bytes) { send(bytes); }

    // Data messages answering `seq` in one datagram; `multi` flags each for a dump, which
    // then needs Done.
    void Reply(uint32_t seq, const std::vector<std::pair<uint8_t, std::vector<Attr>>>& msgs,
               bool multi = false) {
        std::string dgram;
        for (const auto& [cmd, attrs] : msgs)
            dgram += message(30, multi ? kFlagMulti : 0, seq, genl(cmd, attrs));
        send(dgram);
    }
    void Done(uint32_t seq) { send(message(3, kFlagMulti, seq, std::string(4, '\0'))); }
    void Ack(uint32_t seq) { Error(seq, 0); }
    void Error(uint32_t seq, int32_t code) {
        std::string p;
        put(p, code);
        p += std::string(16, '\0');
        send(message(2, 0, seq, p));
    }
    // A multicast event (sequence number 0).
    void Event(uint8_t cmd, const std::vector<Attr>& attrs = {}) {
        send(message(30, 0, 0, genl(cmd, attrs)));
    }

    // Every request the client has sent so far, in order.
    std::vector<SentRequest> Requests() {
        std::vector<SentRequest> out;
        std::string buf(65536, '\0');
        for (;;) {
            const ssize_t n = ::recv(kernel_.get(), buf.data(), buf.size(), MSG_DONTWAIT);
            if (n < 20) break;
            SentRequest r;
            std::memcpy(&r.family, buf.data() + 4, 2);
            std::memcpy(&r.flags, buf.data() + 6, 2);
            std::memcpy(&r.seq, buf.data() + 8, 4);
            r.cmd = static_cast<uint8_t>(buf[16]);
            for (size_t at = 20; at + 4 <= static_cast<size_t>(n);) {
                uint16_t len, type;
                std::memcpy(&len, buf.data() + at, 2);
                std::memcpy(&type, buf.data() + at + 2, 2);
                if (len < 4 || at + len > static_cast<size_t>(n)) break;
                r.attrs.emplace_back(type, buf.substr(at + 4, len - 4u));
                at += align(len);
            }
            out.push_back(std::move(r));
        }
        return out;
    }

    static std::string message(uint16_t type, uint16_t flags, uint32_t seq,
                               const std::string& payload) {
        Message m(type, flags, seq);
        m.Bytes(payload);
        return std::move(m).Finish();
    }
    static std::string genl(uint8_t cmd, const std::vector<Attr>& attrs) {
        return GenlHeader(cmd) + encodeAttrs(attrs);
    }
    template <typename T>
    static void put(std::string& out, T v) {
        out.append(reinterpret_cast<const char*>(&v), sizeof v);
    }

  private:
    void send(const std::string& dgram) {
        (void)::send(kernel_.get(), dgram.data(), dgram.size(), 0);
    }

    base::Fd client_, kernel_;
    int clientFd_ = -1;
};

}  // namespace zelko::netlink::testing
