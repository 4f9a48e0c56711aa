// The network diagnostics: interface lines, TCP ping, HTTP fetch and ICMP ping over the
// host's stack. Each call opens and closes its own sockets.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "base/fmt.h"
#include "base/http.h"
#include "base/net.h"
#include "base/strconv.h"
#include "base/time.h"
#include "net/netsvc/internal/netstart.h"
#include "net/netsvc/netstart.h"
#include "net/tcpip/checksum.h"

namespace zelko::netsvc {

namespace {

constexpr auto kProbeGap = std::chrono::milliseconds(300);
constexpr size_t kFetchLimit = 4096;
constexpr size_t kFetchShown = 280;

std::string addrText(const internal::IfAddr& a) {
    char buf[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(a.ip.size() == 4 ? AF_INET : AF_INET6, a.ip.data(), buf, sizeof buf);
    return base::Sprintf("%s/%d", buf, a.prefix);
}

// A numeric IPv4 address, or an IPv4-mapped IPv6 one, else a name for the resolver.
base::Result<tcpip::IP> resolve4(std::string_view host) {
    const std::string h(host);
    tcpip::IP ip;
    if (::inet_pton(AF_INET, h.c_str(), ip.b.data()) == 1) return ip;
    in6_addr a6{};
    if (::inet_pton(AF_INET6, h.c_str(), &a6) == 1) {
        if (IN6_IS_ADDR_V4MAPPED(&a6)) return tcpip::IP::From(a6.s6_addr + 12);
        return base::Error::New(base::Sprintf("no IPv4 address for %s", host),
                                base::ErrorCode::NotFound);
    }
    for (const std::string& a : TRY(base::http::LookupHost(host, std::chrono::seconds(5)))) {
        if (::inet_pton(AF_INET, a.c_str(), ip.b.data()) == 1) return ip;
    }
    return base::Error::New(base::Sprintf("no IPv4 address for %s", host),
                            base::ErrorCode::NotFound);
}

}  // namespace

namespace internal {

std::vector<std::string> InfoLines(const std::vector<Iface>& ifaces) {
    std::vector<std::string> out;
    for (const Iface& i : ifaces) {
        std::string addrs;
        for (const IfAddr& a : i.addrs) addrs += (addrs.empty() ? "" : " ") + addrText(a);
        out.push_back(
            base::Sprintf("%-7s %-4s %s", i.name, (i.flags & IFF_UP) ? "up" : "down", addrs));
    }
    return out;
}

std::string TCPPingTarget(std::string_view target) {
    if (base::SplitHostPort(target).ok()) return std::string(target);
    if (target.find(':') != std::string_view::npos) return "[" + std::string(target) + "]:80";
    return std::string(target) + ":80";
}

std::string ICMPEcho(uint16_t id, uint16_t seq) {
    std::string pkt(16, '\0');
    pkt[0] = 8;
    pkt[4] = char(id >> 8);
    pkt[5] = char(id);
    pkt[6] = char(seq >> 8);
    pkt[7] = char(seq);
    const uint16_t sum = tcpip::Checksum(pkt);
    pkt[2] = char(sum >> 8);
    pkt[3] = char(sum);
    return pkt;
}

std::string FetchReport(std::string_view proto, int status, std::string_view reason,
                        std::string_view body, base::Duration took) {
    const size_t read = std::min(body.size(), kFetchLimit);
    std::string shown(base::strconv::TrimSpace(body.substr(0, read)));
    if (shown.size() > kFetchShown) shown = shown.substr(0, kFetchShown) + "…";
    return base::Sprintf("%s %d %s — %d bytes in %s\n%s", proto, status, reason, read,
                         base::FormatDuration(std::chrono::round<std::chrono::milliseconds>(took)),
                         shown);
}

}  // namespace internal

std::vector<std::string> Info() {
    auto ifaces = internal::ListInterfaces();
    if (!ifaces.ok()) return {"net: " + ifaces.error().Message()};
    return internal::InfoLines(*ifaces);
}

std::string TCPPing(std::string_view target, int count) {
    const std::string addr = internal::TCPPingTarget(target);
    std::string out = base::Sprintf("TCP PING %s\n", target);
    int ok = 0;
    for (int seq = 0; seq < count; ++seq) {
        const base::MonoTime start = base::MonoNow();
        auto conn = base::DialTCP("tcp", addr, std::chrono::seconds(3));
        if (!conn.ok()) {
            out += base::Sprintf("  seq=%d failed: %v\n", seq, conn.error());
            continue;
        }
        const auto took = std::chrono::round<std::chrono::microseconds>(base::MonoNow() - start);
        auto peer = base::SockAddr::FromFd(conn->get(), true);
        conn->reset();
        out += base::Sprintf("  seq=%d connected to %s in %s\n", seq,
                             peer.ok() ? peer->String() : addr, base::FormatDuration(took));
        ++ok;
        std::this_thread::sleep_for(kProbeGap);
    }
    out += base::Sprintf("%d/%d connects", ok, count);
    return out;
}

base::Result<std::string> Fetch(std::string_view url) {
    base::http::ClientOptions options;
    options.timeout = std::chrono::seconds(12);
    const base::http::Client client(options);
    const base::MonoTime start = base::MonoNow();
    // A page's body is read no further than the report counts; the rest is never fetched.
    std::string body;
    base::http::Request request;
    request.url = std::string(url);
    base::http::Response resp =
        TRY(client.Do(request, [&body](std::string_view chunk) -> base::Result<bool> {
            body.append(chunk.substr(0, kFetchLimit - body.size()));
            return body.size() < kFetchLimit;
        }));
    if (resp.status / 100 != 2) body = std::move(resp.body);
    return internal::FetchReport(resp.proto, resp.status, resp.reason, body,
                                 base::MonoNow() - start);
}

base::Result<std::string> Ping(std::string_view host, int count) {
    const tcpip::IP ip = TRY(resolve4(host));
    base::Fd sock(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
    if (!sock.valid())
        return base::Errorf("raw ICMP socket (need root): %w",
                            base::Error::FromErrno("socket", errno));
    timeval tv{2, 0};
    ::setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const uint16_t id = uint16_t(::getpid());
    sockaddr_in to{};
    to.sin_family = AF_INET;
    std::memcpy(&to.sin_addr, ip.b.data(), 4);
    std::string out = base::Sprintf("PING %s (%s)\n", host, ip.String());
    int replies = 0;
    char buf[1500];
    for (int seq = 0; seq < count; ++seq) {
        const base::MonoTime start = base::MonoNow();
        const std::string echo = internal::ICMPEcho(id, uint16_t(seq));
        if (::sendto(sock.get(), echo.data(), echo.size(), 0,
                     reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) {
            out += base::Sprintf("  seq=%d send error: %v\n", seq,
                                 base::Error::FromErrno("sendto", errno));
            continue;
        }
        // NOTE: the raw socket also sees echo requests that cross this machine (ours when the
        // target is this machine, and any other program's ping of it); a request is no answer
        // and is passed over.
        ssize_t n;
        for (;;) {
            n = ::recv(sock.get(), buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n >= 28 && size_t(buf[0] & 0x0f) * 4 + 8 <= size_t(n) &&
                buf[(buf[0] & 0x0f) * 4] == 8 &&
                base::MonoNow() - start < std::chrono::seconds(2)) {
                continue;
            }
            break;
        }
        if (n < 0) {
            out += base::Sprintf("  seq=%d request timed out\n", seq);
            continue;
        }
        const auto took = std::chrono::round<std::chrono::microseconds>(base::MonoNow() - start);
        const size_t len = size_t(n);
        const size_t hl = len > 0 ? size_t(buf[0] & 0x0f) * 4 : 0;
        if (len < 20 || len < hl + 8 || buf[hl] != 0) {
            out += base::Sprintf("  seq=%d unexpected reply (%d bytes)\n", seq, len);
            continue;
        }
        out += base::Sprintf("  %d bytes from %s: seq=%d time=%s\n", len - hl, ip.String(), seq,
                             base::FormatDuration(took));
        ++replies;
        std::this_thread::sleep_for(kProbeGap);
    }
    out += base::Sprintf("%d/%d replies", replies, count);
    return out;
}

}  // namespace zelko::netsvc
