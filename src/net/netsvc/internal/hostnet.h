#pragma once

// The pieces of host interface set-up, open to the package's tests.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/file.h"
#include "net/netsvc/host.h"
#include "net/tcpip/addr.h"

namespace zelko::netsvc::internal {

// One address of an interface: 4 or 16 bytes and its prefix length.
struct IfAddr {
    std::string ip;
    int prefix = 0;
};

// One host interface as the kernel lists it.
struct Iface {
    std::string name;
    int index = 0;
    unsigned flags = 0;
    std::string hw;  // the hardware address bytes; empty when the kernel gave none
    std::vector<IfAddr> addrs;
};

// The host's interfaces in index order.
base::Result<std::vector<Iface>> ListInterfaces();
base::Result<Iface> InterfaceByName(std::string_view name);

// The first IPv4 address of `iface` (an IPv4-mapped IPv6 address counts), or none.
std::optional<tcpip::IP> IfaceIPv4(const Iface& iface);
// "eth*" and "en*".
bool IsWiredName(std::string_view name);

// Adds IFF_UP to the interface's current flags (read first, so nothing else is cleared).
base::Result<void> IfcfgUp(std::string_view name);
// Sets the address, then the netmask; the first failure is returned.
base::Result<void> SetIfAddr(std::string_view name, tcpip::IP addr, tcpip::IP mask);
// The route request: replace the main table's default route with one through `gateway` on
// interface `index`, asking the kernel to acknowledge.
std::string DefaultRouteMessage(int index, tcpip::IP gateway, uint32_t seq);
// Sends DefaultRouteMessage and reads the kernel's answer; its refusal is the error.
base::Result<void> AddDefaultRoute(int index, tcpip::IP gateway);

bool HasCarrier(const HostConfig& host, std::string_view name);
bool WaitCarrier(const HostConfig& host, std::string_view name, base::Duration timeout);
bool IsQEMUVM(const HostConfig& host);
// The interface the boot configures, from the listed interfaces.
std::optional<std::string> FirstPhysicalNIC(const HostConfig& host,
                                            const std::vector<Iface>& ifaces);

// ---- DHCP ----

inline constexpr uint8_t kDHCPDiscover = 1;
inline constexpr uint8_t kDHCPOffer = 2;
inline constexpr uint8_t kDHCPRequest = 3;
inline constexpr uint8_t kDHCPAck = 5;
inline constexpr size_t kDHCPPacketSize = 300;

struct Lease {
    uint8_t msgType = 0;
    tcpip::IP ip;
    tcpip::IP mask;
    tcpip::IP gateway;
    std::vector<tcpip::IP> dns;
    tcpip::IP serverIP;
    bool operator==(const Lease&) const = default;
};

// QEMU's user network: 10.0.2.15/24 through 10.0.2.2, name server 10.0.2.3.
Lease SlirpFallbackLease();
// Whether a failed exchange on `name` falls back to SlirpFallbackLease: only for a wired
// interface inside QEMU, the card the emulator's user network serves. Any other interface
// (a radio, a card of a real machine) without a lease has none.
bool TakesSlirpFallback(const HostConfig& host, std::string_view name);

// The 300-byte request: a DISCOVER, or a REQUEST for `offer` naming its server.
std::string DHCPPacket(uint8_t msgType, uint32_t xid, std::string_view hw,
                       const Lease* offer = nullptr);
// `pkt` in an IPv4 datagram from 0.0.0.0 to `dst` and a UDP one from `srcPort` to
// `dstPort`, both checksums filled in: what the client writes on the link.
std::string DHCPDatagram(std::string_view pkt, tcpip::IP dst, uint16_t dstPort, uint16_t srcPort);
// The UDP payload of an IPv4 datagram read off the link when it is to `port`; none for a
// datagram that is short, damaged (its header checksum), fragmented, not UDP or to another
// port. Bytes after the datagram's length (the link's padding) are not part of it.
std::optional<std::string_view> DHCPPayload(std::string_view dgram, uint16_t port);
// The lease in a reply; none when it is too short or has no usable message type.
std::optional<Lease> ParseDHCPReply(std::string_view pkt);
// Waits on the packet socket `sock` (its receive time-out set) for a reply of `wanted` type
// to `xid` sent to the client's `port`; other frames are passed over. Errors: the receive
// error (its time-out included), or "timeout" after `limit`.
base::Result<Lease> RecvDHCP(const base::Fd& sock, uint16_t port, uint32_t xid, uint8_t wanted,
                             base::Duration limit);
// One DISCOVER/OFFER/REQUEST/ACK exchange on `iface`, on the link itself from 0.0.0.0 (a
// packet socket bound to it). Errors: "bad server address %q", "interface %q: no such network
// interface", the socket's ("packet socket: ...", "bind <name>: ..."), "no DHCPOFFER after
// <wait>", "no DHCPACK after <wait>", or Canceled once `host` is stopped.
base::Result<Lease> RunDHCP(const HostConfig& host, const Iface& iface);

// Applies a lease: address and netmask, the default route when there is a gateway, the
// name-server file when it names servers. The first failed step is the error.
base::Result<void> ApplyLease(const HostConfig& host, const Iface& iface, const Lease& lease);

}  // namespace zelko::netsvc::internal
