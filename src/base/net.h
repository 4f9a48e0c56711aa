#pragma once

// Sockets. Unix-domain stream sockets with the peer's credentials: the transport of service
// children, the router and application brokers. TCP and UDP over IPv4 and IPv6, addressed as
// "host:port" texts with a network name ("tcp", "tcp4", "tcp6", "udp", "udp4", "udp6"), names
// resolved by http::LookupHost (the binary is static and has no resolver of the C library).

#include <sys/socket.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "base/file.h"

namespace zelko::base {

// Listens on a new socket at `path` (an old socket file there is removed first); the
// socket is CLOEXEC. Fails for a path too long for a socket address.
Result<Fd> ListenUnix(std::string_view path, int backlog = 64);
// Waits for the next connection; the descriptor is CLOEXEC. EINTR is retried.
Result<Fd> AcceptUnix(const Fd& listener);
// Connects to the socket at `path`.
Result<Fd> ConnectUnix(std::string_view path);

// Who is at the other end of a connected unix socket, as the kernel recorded it when the
// connection was made (SO_PEERCRED).
struct PeerCred {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};
Result<PeerCred> PeerCredentials(const Fd& conn);

// ---- internet sockets ----

struct HostPort {
    std::string host;  // without the brackets of an IPv6 literal; empty in ":80"
    std::string port;
};

// Splits "host:port", "[v6]:port" or ":port". Fails with InvalidArgument
// ("address x: missing port in address", "...: too many colons in address",
// "...: missing ']' in address", "...: unexpected '[' in address").
Result<HostPort> SplitHostPort(std::string_view address);
// "host:port", with the host in brackets when it holds a colon.
std::string JoinHostPort(std::string_view host, std::string_view port);

// One socket address of either family.
struct SockAddr {
    sockaddr_storage storage{};
    socklen_t len = 0;

    int Family() const { return storage.ss_family; }
    const sockaddr* Raw() const { return reinterpret_cast<const sockaddr*>(&storage); }
    // "127.0.0.1:80", "[::1]:80".
    std::string String() const;
    static Result<SockAddr> FromFd(int fd, bool peer);
};

// The socket address of a numeric host ("10.0.0.1", "::1") and a port; nullopt for a name.
std::optional<SockAddr> NumericSockAddr(std::string_view host, uint16_t port);

enum class AddressUse { Listen, Dial };

// The addresses of `address` for `network`, in the resolver's order, kept to the network's
// family. An empty host means every address of the machine for Listen (the IPv6 wildcard
// first for "tcp" and "udp", then the IPv4 one) and the loopback address for Dial. Fails with
// InvalidArgument for an unknown network ("net: unknown network \"x\"") or a bad address or
// port, NotFound when the name has no address of the wanted family.
Result<std::vector<SockAddr>> ResolveAddress(std::string_view network, std::string_view address,
                                             AddressUse use, Duration timeout);

// A listening TCP socket (CLOEXEC, SO_REUSEADDR) on `address`; the IPv6 wildcard of "tcp"
// also takes IPv4. Errors read "net: listen <network> <address>: <cause>".
Result<Fd> ListenTCP(std::string_view network, std::string_view address, int backlog = 128);
// Waits for the next connection; the descriptor is CLOEXEC. EINTR is retried.
Result<Fd> AcceptTCP(const Fd& listener);
// How a listener outlives running out of descriptors or kernel memory: such an accept error
// is a shortage that passes, met by waiting 10 ms, then twice as long each time up to 1 s.
class AcceptBackoff {
  public:
    // Whether the accept error `err` (an errno) is a shortage worth waiting out.
    static bool Shortage(int err);
    // The wait before the next attempt.
    std::chrono::milliseconds Next();
    // A connection was accepted: the next shortage starts again from the shortest wait.
    void Reset() { wait_ = kFirstWait; }

  private:
    static constexpr std::chrono::milliseconds kFirstWait{10};
    static constexpr std::chrono::milliseconds kLongestWait{1000};
    std::chrono::milliseconds wait_ = kFirstWait;
};
// As AcceptTCP, on a unix or TCP listener that must outlive a shortage (AcceptBackoff): it
// waits and tries again, so a server serves again once descriptors are freed. A listener
// shut down meanwhile ends the wait with the accept's error, and so does `stop` (checked
// between waits) when it says so.
Result<Fd> AcceptRetrying(const Fd& listener, const std::function<bool()>& stop = nullptr);
// The address of the peer of a connected socket without its port ("127.0.0.1", "::1");
// empty for a unix socket or a peer already gone.
std::string PeerHost(int fd);
// A connected TCP socket (CLOEXEC), trying each address in turn within one `timeout` for the
// whole dial. Errors read "net: dial <network> <address>: <cause>", Timeout when time ran out.
Result<Fd> DialTCP(std::string_view network, std::string_view address, Duration timeout);
// A UDP socket connected to `address`, so that it takes datagrams from that peer only.
Result<Fd> DialUDP(std::string_view network, std::string_view address, Duration timeout);

// Writes all of `bytes` to a socket; a peer that went away is an error, never SIGPIPE.
Result<void> SendAll(const Fd& sock, std::string_view bytes);
// Reads exactly `n` bytes; a stream that ends first fails with Closed ("net: connection closed").
Result<void> RecvFull(const Fd& sock, char* buf, size_t n);
// Ends the sending direction of a connection: the peer reads the end of the stream.
Result<void> CloseWrite(const Fd& sock);

}  // namespace zelko::base
