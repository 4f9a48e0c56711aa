/*
 * Opens, accepts and connects Unix-domain and internet sockets, and moves whole buffers over them.
 * For the internet side, a network name such as "tcp4" gives a socket type and family, the address
 * text is split into host and port, and ResolveAddress turns both into an ordered list of socket
 * addresses. Dialing and listening walk that list in order and remember the first failure for the
 * caller. Failures travel as Result values that carry the errno or a code such as Timeout, and new
 * descriptors are wrapped in Fd at once and created close-on-exec.
 */
#include "base/net.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>

#include "base/fmt.h"
#include "base/http.h"
#include "base/time.h"

namespace zelko::base {

namespace {

Result<sockaddr_un> unixAddress(std::string_view path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // A path as long as sun_path is refused too, which leaves room for the closing zero: with
    // Linux's 108 bytes the longest path is 107. The address starts zeroed, so the copy below
    // needs no terminator of its own.
    if (path.empty() || path.size() >= sizeof(addr.sun_path))
        return Error::New("net: socket path too long or empty: " + std::string(path),
                          ErrorCode::InvalidArgument);
    std::memcpy(addr.sun_path, path.data(), path.size());
    return addr;
}

Result<Fd> newSocket(std::string_view path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Error::FromErrno("net: socket " + std::string(path), errno);
    return Fd(fd);
}

}  // namespace

Result<Fd> ListenUnix(std::string_view path, int backlog) {
    sockaddr_un addr = TRY(unixAddress(path));
    Fd fd = TRY(newSocket(path));
    std::string p(path);
    // bind fails with EADDRINUSE when the path exists, even if nobody listens there any more, so
    // the old entry goes first. ENOENT is the ordinary first start.
    if (::unlink(p.c_str()) != 0 && errno != ENOENT)
        return Error::FromErrno("net: remove old socket " + p, errno);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        return Error::FromErrno("net: bind " + p, errno);
    if (::listen(fd.get(), backlog) != 0) return Error::FromErrno("net: listen " + p, errno);
    return fd;
}

Result<Fd> AcceptUnix(const Fd& listener) {
    for (;;) {
        // An accepted socket does not inherit close-on-exec from the listener, so the flag is
        // asked for here again.
        int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) return Fd(fd);
        if (errno != EINTR) return Error::FromErrno("net: accept", errno);
    }
}

Result<Fd> ConnectUnix(std::string_view path) {
    sockaddr_un addr = TRY(unixAddress(path));
    Fd fd = TRY(newSocket(path));
    for (;;) {
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0)
            return fd;
        if (errno != EINTR) return Error::FromErrno("net: connect " + std::string(path), errno);
    }
}

// The kernel recorded these values when the connection was made; they are not looked up now, so
// the process behind the pid may have ended since.
Result<PeerCred> PeerCredentials(const Fd& conn) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(conn.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return Error::FromErrno("net: peer credentials", errno);
    return PeerCred{cred.pid, cred.uid, cred.gid};
}

// ---- internet sockets ----

Result<HostPort> SplitHostPort(std::string_view address) {
    auto bad = [&](std::string_view why) {
        return Error::New(Sprintf("address %s: %s", address, why), ErrorCode::InvalidArgument);
    };
    // The last colon separates the port, so "[::1]:80" gives "[::1]" and "80". An unbracketed
    // "::1:80" leaves "::1" as the host and is refused below for its colons.
    const size_t colon = address.rfind(':');
    if (colon == std::string_view::npos) return bad("missing port in address");
    std::string_view host = address.substr(0, colon);
    const std::string_view port = address.substr(colon + 1);
    if (!host.empty() && host.front() == '[') {
        // This check also covers a host that is only "[", so at least two characters are left when
        // the brackets are cut off. "[::1]" without a port fails here as well, since its last
        // colon lies inside the brackets.
        if (host.back() != ']') return bad("missing ']' in address");
        host = host.substr(1, host.size() - 2);
        if (host.find_first_of("[]") != std::string_view::npos)
            return bad("unexpected '[' in address");
    } else {
        if (host.find(':') != std::string_view::npos) return bad("too many colons in address");
        if (host.find_first_of("[]") != std::string_view::npos)
            return bad("unexpected '[' in address");
    }
    if (port.find_first_of("[]") != std::string_view::npos) return bad("unexpected ']' in address");
    // The port is still plain text and may be empty; parsePort is what demands a number.
    return HostPort{std::string(host), std::string(port)};
}

std::string JoinHostPort(std::string_view host, std::string_view port) {
    std::string out;
    // A colon in the host is taken to mean IPv6: "::1" and "80" become "[::1]:80". The host must
    // come without brackets, or it gets a second pair.
    if (host.find(':') != std::string_view::npos) {
        out.append("[").append(host).append("]");
    } else {
        out.append(host);
    }
    return out.append(":").append(port);
}

namespace {

// The address of `a` as text, without its port; empty for a family other than IPv4 and IPv6.
std::string hostText(const SockAddr& a, uint16_t* port) {
    // The port is written only for the two families below, so callers set theirs to 0 beforehand.
    char text[INET6_ADDRSTRLEN] = "";
    if (a.Family() == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&a.storage);
        ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        *port = ntohs(in->sin_port);
    } else if (a.Family() == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&a.storage);
        ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        *port = ntohs(in6->sin6_port);
    }
    return text;
}

}  // namespace

std::string SockAddr::String() const {
    uint16_t port = 0;
    const std::string host = hostText(*this, &port);
    if (host.empty()) return "?";
    return JoinHostPort(host, std::to_string(port));
}

Result<SockAddr> SockAddr::FromFd(int fd, bool peer) {
    SockAddr a;
    // The length goes in as the room available and comes back as the size of the address the
    // kernel wrote.
    a.len = sizeof a.storage;
    auto* raw = reinterpret_cast<sockaddr*>(&a.storage);
    const int rc = peer ? ::getpeername(fd, raw, &a.len) : ::getsockname(fd, raw, &a.len);
    if (rc != 0) return Error::FromErrno(peer ? "net: peer address" : "net: local address", errno);
    return a;
}

namespace {

struct Network {
    int type;    // SOCK_STREAM or SOCK_DGRAM
    int family;  // AF_INET, AF_INET6 or AF_UNSPEC for either
};

Result<Network> parseNetwork(std::string_view network) {
    struct Row {
        std::string_view name;
        Network net;
    };
    static constexpr Row kNetworks[] = {
        {"tcp", {SOCK_STREAM, AF_UNSPEC}}, {"tcp4", {SOCK_STREAM, AF_INET}},
        {"tcp6", {SOCK_STREAM, AF_INET6}}, {"udp", {SOCK_DGRAM, AF_UNSPEC}},
        {"udp4", {SOCK_DGRAM, AF_INET}},   {"udp6", {SOCK_DGRAM, AF_INET6}},
    };
    // Names match exactly, case included, so "TCP" is an unknown network.
    for (const Row& r : kNetworks)
        if (r.name == network) return r.net;
    return Error::New(Sprintf("net: unknown network %q", network), ErrorCode::InvalidArgument);
}

Result<uint16_t> parsePort(std::string_view address, std::string_view port) {
    unsigned value = 0;
    // from_chars takes no sign, space or service name. The end test refuses "80x", and the range
    // test refuses 70000, which fits an unsigned but not a port. Port 0 passes.
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value > 65535)
        return Error::New(Sprintf("address %s: invalid port", address), ErrorCode::InvalidArgument);
    return static_cast<uint16_t>(value);
}

}  // namespace

// Takes literal addresses only and never asks a resolver, so an empty result means "not numeric",
// not "no such host". The copy of the text supplies the closing zero that inet_pton needs.
// Shortened IPv4 forms such as "127.1" are not accepted.
std::optional<SockAddr> NumericSockAddr(std::string_view hostText, uint16_t port) {
    const std::string host(hostText);
    SockAddr a;
    auto* in = reinterpret_cast<sockaddr_in*>(&a.storage);
    if (::inet_pton(AF_INET, host.c_str(), &in->sin_addr) == 1) {
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        a.len = sizeof(sockaddr_in);
        return a;
    }
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&a.storage);
    if (::inet_pton(AF_INET6, host.c_str(), &in6->sin6_addr) == 1) {
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        a.len = sizeof(sockaddr_in6);
        return a;
    }
    return std::nullopt;
}

namespace {

SockAddr wildcard(int family, uint16_t port) {
    // Both literals parse, so the optional holds a value here.
    return *NumericSockAddr(family == AF_INET6 ? "::" : "0.0.0.0", port);
}

Result<Fd> newSocket(const SockAddr& a, int type, std::string_view context) {
    int fd = ::socket(a.Family(), type | SOCK_CLOEXEC, 0);
    if (fd < 0) return Error::FromErrno(context, errno);
    return Fd(fd);
}

// Connects `sock`, waiting at most until `deadline`.
Result<void> connectBy(const Fd& sock, const SockAddr& a, MonoTime deadline,
                       std::string_view context) {
    // Non-blocking mode makes connect return at once, so that poll can do the waiting under the
    // deadline. The old flags come back only on success, which is the only case in which dial
    // hands the socket out.
    const int flags = ::fcntl(sock.get(), F_GETFL);
    ::fcntl(sock.get(), F_SETFL, flags | O_NONBLOCK);
    int rc = ::connect(sock.get(), a.Raw(), a.len);
    // A connect interrupted by a signal carries on in the kernel, so EINTR is waited out like
    // EINPROGRESS rather than by calling connect again.
    if (rc != 0 && errno != EINPROGRESS && errno != EINTR) return Error::FromErrno(context, errno);
    while (rc != 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - MonoNow());
        if (left.count() <= 0)
            return Error::New(Sprintf("%s: i/o timeout", context), ErrorCode::Timeout);
        pollfd p{sock.get(), POLLOUT, 0};
        // The cast to milliseconds cuts off the fraction: 4.7 ms left becomes 4, so poll is given
        // 5 and does not wake short of the deadline.
        const int n = ::poll(&p, 1, static_cast<int>(left.count()) + 1);
        if (n < 0 && errno != EINTR) return Error::FromErrno(context, errno);
        if (n <= 0) continue;
        // Writable only means that the attempt is over. SO_ERROR tells how it went: 0 for
        // connected, otherwise the errno of the failure.
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) return Error::FromErrno(context, err);
        rc = 0;
    }
    ::fcntl(sock.get(), F_SETFL, flags);
    return {};
}

Result<Fd> dial(std::string_view network, std::string_view address, Duration timeout,
                int wantType) {
    const std::string context = Sprintf("net: dial %s %s", network, address);
    // Taken before the lookup, so that the lookup and all connection attempts share one limit: of
    // 5 s, a lookup of 2 s leaves 3 s for the addresses together, not for each.
    const MonoTime deadline = MonoNow() + timeout;
    Network net = TRY(parseNetwork(network));
    if (net.type != wantType) {
        return Error::New(Sprintf("%s: not a %s network", context,
                                  wantType == SOCK_STREAM ? "stream" : "datagram"),
                          ErrorCode::InvalidArgument);
    }
    auto addrs = ResolveAddress(network, address, AddressUse::Dial, timeout);
    if (!addrs.ok()) return Error::Wrap(context, addrs.error());
    std::optional<Error> first;
    for (const SockAddr& a : *addrs) {
        auto sock = newSocket(a, net.type, context);
        if (!sock.ok()) return std::move(sock).error();
        auto done = connectBy(*sock, a, deadline, context);
        if (done.ok()) return std::move(sock).value();
        if (!first) first = done.error();
        // connectBy reports Timeout once the shared deadline has passed, so the remaining
        // addresses would have no time left.
        if (done.error().Code() == ErrorCode::Timeout) break;
    }
    // ResolveAddress gives an error rather than an empty list, so reaching this line means that at
    // least one attempt failed and was stored.
    return *first;
}

}  // namespace

// An empty host becomes wildcard or loopback addresses, a numeric one is used as it stands, and
// only a name goes to the resolver. A successful result holds at least one address, which dial and
// ListenTCP rely on when they dereference their first error.
Result<std::vector<SockAddr>> ResolveAddress(std::string_view network, std::string_view address,
                                             AddressUse use, Duration timeout) {
    const Network net = TRY(parseNetwork(network));
    const HostPort hp = TRY(SplitHostPort(address));
    const uint16_t port = TRY(parsePort(address, hp.port));
    auto fits = [&](const SockAddr& a) {
        return net.family == AF_UNSPEC || a.Family() == net.family;
    };
    std::vector<SockAddr> out;
    if (hp.host.empty()) {
        for (int family : {AF_INET6, AF_INET}) {
            SockAddr a = use == AddressUse::Listen
                             ? wildcard(family, port)
                             : *NumericSockAddr(family == AF_INET6 ? "::1" : "127.0.0.1", port);
            if (fits(a)) out.push_back(a);
        }
        // A dialer of "tcp" reaches this machine over IPv4 first, as most servers listen there.
        if (use == AddressUse::Dial && out.size() == 2) std::swap(out[0], out[1]);
        return out;
    }
    if (auto a = NumericSockAddr(hp.host, port)) {
        // A literal of the wrong family, such as "[::1]:80" with "tcp4", is the caller's mistake
        // and so InvalidArgument. A name that has no address of the family is NotFound instead.
        if (!fits(*a)) {
            return Error::New(Sprintf("address %s: not a %s address", address, network),
                              ErrorCode::InvalidArgument);
        }
        return std::vector<SockAddr>{*a};
    }
    const std::vector<std::string> found = TRY(http::LookupHost(hp.host, timeout));
    for (const std::string& text : found) {
        if (auto a = NumericSockAddr(text, port); a && fits(*a)) out.push_back(*a);
    }
    if (out.empty()) {
        return Error::New(Sprintf("lookup %s: no %s address", hp.host, network),
                          ErrorCode::NotFound);
    }
    return out;
}

Result<Fd> ListenTCP(std::string_view network, std::string_view address, int backlog) {
    const std::string context = Sprintf("net: listen %s %s", network, address);
    Network net = TRY(parseNetwork(network));
    if (net.type != SOCK_STREAM)
        return Error::New(context + ": not a stream network", ErrorCode::InvalidArgument);
    auto addrs = ResolveAddress(network, address, AddressUse::Listen, std::chrono::seconds(5));
    if (!addrs.ok()) return Error::Wrap(context, addrs.error());
    std::optional<Error> first;
    for (const SockAddr& a : *addrs) {
        Fd sock = TRY(newSocket(a, SOCK_STREAM, context));
        // Lets a restarted server bind its port while connections of the previous run are still in
        // TIME_WAIT.
        const int one = 1;
        ::setsockopt(sock.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (a.Family() == AF_INET6) {
            // "tcp6" is IPv6 alone; "tcp" on the IPv6 wildcard takes IPv4 as well.
            const int v6only = net.family == AF_INET6 ? 1 : 0;
            ::setsockopt(sock.get(), IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
        }
        if (::bind(sock.get(), a.Raw(), a.len) != 0 || ::listen(sock.get(), backlog) != 0) {
            // Kept in a local because building the Error may change errno, and the value is needed
            // again below.
            const int err = errno;
            if (!first) first = Error::FromErrno(context, err);
            // Only a machine without IPv6 moves on to the next family's wildcard.
            if (err == EAFNOSUPPORT || err == EADDRNOTAVAIL) continue;
            return Error::FromErrno(context, err);
        }
        return sock;
    }
    return *first;
}

Result<Fd> AcceptTCP(const Fd& listener) {
    for (;;) {
        int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) return Fd(fd);
        // ECONNABORTED concerns one peer that left before it was accepted; the listener still
        // works, so the loop goes on.
        if (errno != EINTR && errno != ECONNABORTED) return Error::FromErrno("net: accept", errno);
    }
}

bool AcceptBackoff::Shortage(int err) {
    // Descriptors of the process or the system, or kernel memory, have run out. These can pass by
    // themselves, so waiting makes sense, unlike for other accept errors.
    return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}

// Returns the wait as it was before doubling: from 10 ms the caller gets 10 and the next call 20,
// up to kLongestWait. Nothing here sets it back, so AcceptRetrying starts a new one for each call.
std::chrono::milliseconds AcceptBackoff::Next() {
    const auto wait = wait_;
    wait_ = std::min(wait_ * 2, kLongestWait);
    return wait;
}

Result<Fd> AcceptRetrying(const Fd& listener, const std::function<bool()>& stop) {
    AcceptBackoff backoff;
    for (;;) {
        const int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) return Fd(fd);
        const int err = errno;
        if (err == EINTR || err == ECONNABORTED) continue;
        // stop may be empty. It is asked only after a shortage, so it does not interrupt an accept
        // that is blocked.
        if (!AcceptBackoff::Shortage(err) || (stop && stop()))
            return Error::FromErrno("net: accept", err);
        // NOTE: the shortage is checked before the socket, so a listener shut down keeps
        // failing the same way; poll with no events still reports its hang-up.
        pollfd p{listener.get(), 0, 0};
        // With no events asked for, a waiting connection does not end the poll, which therefore
        // serves as the pause. A result above 0 means that the listener itself is finished; a
        // timeout or a signal leads to another accept.
        if (::poll(&p, 1, int(backoff.Next().count())) > 0)
            return Error::FromErrno("net: accept", err);
    }
}

// The text is empty both when the peer cannot be read and when it is not an internet address, as
// on a Unix socket.
std::string PeerHost(int fd) {
    auto peer = SockAddr::FromFd(fd, true);
    if (!peer.ok()) return "";
    uint16_t port = 0;
    return hostText(*peer, &port);
}

Result<Fd> DialTCP(std::string_view network, std::string_view address, Duration timeout) {
    return dial(network, address, timeout, SOCK_STREAM);
}

// Connecting a datagram socket only fixes its peer and sends nothing, so success does not show
// that anyone is listening.
Result<Fd> DialUDP(std::string_view network, std::string_view address, Duration timeout) {
    return dial(network, address, timeout, SOCK_DGRAM);
}

// send may take only part: if 6 of 10 bytes go out, the next round sends the other 4. After an
// error some bytes may already be sent, and the caller is not told how many. MSG_NOSIGNAL makes a
// closed peer an EPIPE error instead of a SIGPIPE that could end the process.
Result<void> SendAll(const Fd& sock, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(sock.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error::FromErrno("net: write", errno);
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

// Succeeds only with all n bytes; for n of 0 it returns without touching the socket. If the peer
// closes early the result is Closed, and buf may hold the part that did arrive.
Result<void> RecvFull(const Fd& sock, char* buf, size_t n) {
    while (n > 0) {
        const ssize_t k = ::recv(sock.get(), buf, n, 0);
        if (k < 0) {
            if (errno == EINTR) continue;
            return Error::FromErrno("net: read", errno);
        }
        if (k == 0) return Error::New("net: connection closed", ErrorCode::Closed);
        buf += k;
        n -= static_cast<size_t>(k);
    }
    return {};
}

// The peer reads what was already sent and then sees the end of the stream. Receiving still works,
// and the descriptor stays open.
Result<void> CloseWrite(const Fd& sock) {
    if (::shutdown(sock.get(), SHUT_WR) != 0) return Error::FromErrno("net: close write", errno);
    return {};
}

}  // namespace zelko::base
