#pragma once

// A small IPv4 stack in user space on one frame device: Ethernet, ARP, IPv4 and ICMP echo,
// UDP endpoints with a name resolver and a ping, and a TCP engine.
//
// Lock order: mu_, then arpMu_, then wmu_. icmpMu_ is never held with another lock. TCP
// input and the retransmission tick hold mu_ while they send; a send takes arpMu_ shared for
// the cache look-up and then wmu_ for the write.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/duration.h"
#include "base/error.h"
#include "base/sync.h"
#include "base/thread_annotations.h"
#include "base/time.h"
#include "net/tcpip/addr.h"
#include "net/tcpip/link.h"

namespace zelko::tcpip {

class Stack;

inline constexpr uint8_t kProtoICMP = 1;
inline constexpr uint8_t kProtoTCP = 6;
inline constexpr uint8_t kProtoUDP = 17;

// The ARP cache holds at most this many addresses; learning one more forgets the address
// learned or refreshed longest ago, so hostile traffic cannot grow it without end.
inline constexpr size_t kARPCacheLimit = 1024;

// Ephemeral ports (UDP endpoints, active TCP opens) are drawn at random from this range.
inline constexpr uint16_t kEphemeralFirst = 49152;

namespace internal {
struct TCPConn;
}

// The key of a TCP connection: the remote address and port and the local port.
struct TCPKey {
    IP rip;
    uint16_t rport = 0;
    uint16_t lport = 0;
    auto operator<=>(const TCPKey&) const = default;
};

// One UDP endpoint, bound to a random local port and connected to one remote address and
// port: only datagrams from that address and port reach it.
class UDPConn {
  public:
    ~UDPConn();
    UDPConn(const UDPConn&) = delete;
    UDPConn& operator=(const UDPConn&) = delete;

    // Sends one datagram to the remote.
    void Write(std::string_view payload);
    // The next queued payload; Timeout ("udp: read timeout") when `timeout` passes first.
    base::Result<std::string> Read(base::Duration timeout);
    // Leaves the stack's table; later datagrams are dropped. Idempotent; the destructor
    // closes too.
    void Close();

    uint16_t LocalPort() const { return localPort_; }
    IP Remote() const { return remote_; }
    uint16_t RemotePort() const { return remotePort_; }

  private:
    friend class Stack;
    using Queue = base::Chan<std::string>;
    UDPConn(Stack& s, uint16_t localPort, IP remote, uint16_t remotePort, std::shared_ptr<Queue> rx)
        : s_(s), localPort_(localPort), remote_(remote), remotePort_(remotePort), rx_(rx) {}

    Stack& s_;  // outlives the endpoint
    const uint16_t localPort_;
    const IP remote_;
    const uint16_t remotePort_;
    std::shared_ptr<Queue> rx_;  // shared with the stack's table, 8 payloads
    bool closed_ = false;
};

// One TCP connection as a byte stream over the engine.
class Conn {
  public:
    ~Conn();
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;

    // Waits for received bytes and gives up to `n` of them; 0 once the peer has closed and
    // everything was read. Errors: "tcp: i/o timeout" (Timeout) when the read deadline
    // passes; "connection reset" or "retransmit timeout" after such a teardown.
    base::Result<size_t> Read(char* buf, size_t n);
    // Sends all of `data` in segments of at most 1460 bytes; never waits. Fails with Closed
    // ("tcp: connection closed") once the local side has closed or the connection is gone.
    base::Result<size_t> Write(std::string_view data);
    // Sends FIN when established (the connection leaves the table once everything sent is
    // acknowledged) and tears a half-open connection down. Idempotent.
    void Close();

    // The stack's address and the local port; the remote address and port.
    std::pair<IP, uint16_t> LocalAddr() const;
    std::pair<IP, uint16_t> RemoteAddr() const;
    // A zero time point means no deadline. Writes never wait, so the write deadline only
    // stands for the stream's usual shape.
    void SetDeadline(base::MonoTime t);
    void SetReadDeadline(base::MonoTime t);
    void SetWriteDeadline(base::MonoTime t);

  private:
    friend class Stack;
    Conn(Stack& s, std::shared_ptr<internal::TCPConn> c) : s_(s), c_(std::move(c)) {}

    Stack& s_;  // outlives the connection
    std::shared_ptr<internal::TCPConn> c_;
    base::MonoTime readDead_{};
    base::MonoTime writeDead_{};
};

// A TCP listener on one local port, with a queue of established connections.
class Listener {
  public:
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // The next established connection; Timeout ("tcp: accept timeout") when `timeout`
    // passes first, Closed ("tcp: listener closed") after Close.
    base::Result<std::unique_ptr<Conn>> Accept(base::Duration timeout);
    // Leaves the stack's table; connections already queued stay queued. Idempotent.
    void Close();
    uint16_t Port() const { return port_; }

  private:
    friend class Stack;
    using Queue = base::Chan<std::unique_ptr<Conn>>;
    Listener(Stack& s, uint16_t port, std::shared_ptr<Queue> q)
        : s_(s), port_(port), acceptCh_(q) {}

    Stack& s_;  // outlives the listener
    const uint16_t port_;
    std::shared_ptr<Queue> acceptCh_;
    bool closed_ = false;
};

class Stack {
  public:
    using LogFn = std::function<void(const std::string&)>;

    // A stack on `link` (borrowed: it outlives the stack, which never closes it) with its
    // Ethernet address, IPv4 address and netmask. Empty tables, no gateway, a log that drops
    // every line.
    static std::unique_ptr<Stack> New(Link& link, MAC mac, IP ip, IP mask);
    // Stops the retransmission tick. Run must have returned before.
    ~Stack();
    Stack(const Stack&) = delete;
    Stack& operator=(const Stack&) = delete;

    // The next hop for addresses off the subnet; 0.0.0.0 for none.
    void SetGateway(IP gw);
    // Where the stack's log lines go; set before Run.
    void SetLog(LogFn log);

    // Starts the TCP retransmission tick, then reads frames from the link and handles them
    // one at a time until a read fails, and returns that error.
    base::Result<void> Run();
    // Frame input: what Run does with every frame it reads. Only one thread at a time.
    void HandleFrame(std::string_view frame);

    // The cache read and write.
    std::optional<MAC> LookupARP(IP ip) const;
    void SetARP(IP ip, MAC mac);
    // The MAC of `ip` from the cache, else up to 50 ARP requests 20 ms apart; none after that.
    std::optional<MAC> ResolveMAC(IP ip);
    // Sends one IPv4 packet; a next hop missing from the cache gets the broadcast MAC.
    void SendIPv4(uint8_t protocol, std::string_view payload, IP dst);

    // A UDP endpoint to `remote`:`remotePort` on a random free port of 49152 to 65535. Fails
    // when the random source fails or no free port was drawn.
    base::Result<std::unique_ptr<UDPConn>> DialUDP(uint16_t remotePort, IP remote);
    // The IPv4 address of `name` from the name server `server` (port 53), four tries of
    // 1.5 s. Errors: "dns: no A record for <name>" (NotFound), or the random source's.
    base::Result<IP> Resolve(std::string_view name, IP server);
    // `count` echo requests to `target`, 2 s each, 300 ms apart; every outcome is a line of
    // the report, which ends "<replies>/<count> replies" without a line end.
    std::string Ping(int count, IP target);

    // A listener on `port`. Fails with AlreadyExists when the port has one.
    base::Result<std::unique_ptr<Listener>> Listen(uint16_t port);
    // Opens a connection to `remote`:`port` from a random local port and waits up to
    // `timeout` for the handshake. Errors: "tcp: dial timeout" (Timeout), "connection reset".
    base::Result<std::unique_ptr<Conn>> DialTCP(IP remote, uint16_t port, base::Duration timeout);

    IP Address() const { return ip_; }
    MAC HardwareAddress() const { return mac_; }

  private:
    friend class UDPConn;
    friend class Conn;
    friend class Listener;
    friend struct StackTestPeer;

    struct UDPEndpoint {
        IP remote;
        uint16_t remotePort;
        std::shared_ptr<UDPConn::Queue> rx;
    };
    struct ARPEntry {
        MAC mac;
        std::list<IP>::iterator age;
    };
    using IPKey = std::array<uint8_t, 4>;
    struct IPKeyHash {
        size_t operator()(const IPKey& k) const {
            return size_t(k[0]) << 24 | size_t(k[1]) << 16 | size_t(k[2]) << 8 | k[3];
        }
    };
    using Waiter = base::Chan<base::MonoTime>;

    Stack(Link& link, MAC mac, IP ip, IP mask) : link_(link), mac_(mac), ip_(ip), mask_(mask) {}

    void logf(const std::string& line) const { log_(line); }
    IP nextHop(IP dst) const;
    void sendEth(uint16_t etherType, std::string_view payload, MAC dst) EXCLUDES(wmu_);
    // One frame, one uninterrupted write. A failed write loses the frame; the peers' retries
    // cover it.
    void writeFrameLocked(std::string_view frame) REQUIRES(wmu_);
    void handleARP(std::string_view pkt);
    void sendARPRequest(IP target);
    void cacheARP(IP ip, MAC mac) { SetARP(ip, mac); }
    void handleIPv4(std::string_view pkt, MAC srcMAC);
    void handleICMP(std::string_view msg, IP src);
    void handleUDP(std::string_view dgram, IP src);
    void sendUDP(uint16_t sport, uint16_t dport, std::string_view payload, IP dst);
    base::Result<uint16_t> ephemeralPortLocked(bool (Stack::*inUse)(uint16_t) const) REQUIRES(mu_);
    bool udpPortInUseLocked(uint16_t port) const REQUIRES(mu_);
    bool tcpPortInUseLocked(uint16_t port) const REQUIRES(mu_);

    // TCP engine (tcp.cpp).
    void handleTCP(std::string_view seg, IP src);
    void tcpInputLocked(internal::TCPConn& c, std::string_view seg, IP src) REQUIRES(mu_);
    bool rstAcceptableLocked(const internal::TCPConn& c, uint32_t seq, uint32_t ack,
                             uint8_t flags) const REQUIRES(mu_);
    void emitLocked(internal::TCPConn& c, uint32_t seq, uint8_t flags, std::string_view data)
        REQUIRES(mu_);
    void sendNewLocked(internal::TCPConn& c, uint8_t flags, std::string_view data) REQUIRES(mu_);
    void teardownLocked(internal::TCPConn& c, const std::optional<base::Error>& err) REQUIRES(mu_);
    void retransmitTick(base::MonoTime now) EXCLUDES(mu_);

    Link& link_;
    const MAC mac_;
    const IP ip_;
    const IP mask_;
    std::atomic<uint32_t> gateway_{0};  // IP bytes, big-endian
    LogFn log_ = [](const std::string&) {};

    base::Mutex wmu_;

    mutable base::SharedMutex arpMu_;
    std::unordered_map<IPKey, ARPEntry, IPKeyHash> arp_ GUARDED_BY(arpMu_);
    std::list<IP> arpAge_ GUARDED_BY(arpMu_);  // oldest first

    base::Mutex mu_;
    std::map<TCPKey, std::shared_ptr<internal::TCPConn>> tcpConns_ GUARDED_BY(mu_);
    std::map<uint16_t, std::shared_ptr<Listener::Queue>> tcpLis_ GUARDED_BY(mu_);
    std::map<uint16_t, UDPEndpoint> udpConns_ GUARDED_BY(mu_);

    base::Mutex icmpMu_;
    std::map<uint16_t, std::shared_ptr<Waiter>> icmpWaiters_ GUARDED_BY(icmpMu_);

    base::Ticker retransmit_;
};

}  // namespace zelko::tcpip
