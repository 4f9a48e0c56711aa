#pragma once

// The operation numbers of "netstack", the network-stack service, and the records its replies
// carry; the service and its clients name them here. SetHostName answers kNotRootOrOwner to a
// caller that may not change the machine.

#include <array>
#include <cstdint>
#include <string>

#include "base/json.h"

namespace zelko::svc::ops::netstack {

inline constexpr uint32_t kInterfaces = 300;   // the interface list
inline constexpr uint32_t kPing = 301;         // a ping report for a host or address
inline constexpr uint32_t kRoutes = 302;       // the IPv4 route table
inline constexpr uint32_t kConnections = 303;  // the TCP and UDP sockets
inline constexpr uint32_t kResolve = 304;      // one name's address
inline constexpr uint32_t kSetHostName = 305;  // a new host name

// The operations that change nothing, which a read-only grant lets through.
inline constexpr std::array<uint32_t, 3> kReads = {kInterfaces, kRoutes, kConnections};

}  // namespace zelko::svc::ops::netstack

namespace zelko::svc {

// One interface row of the interface list.
struct NetIface {
    std::string Name;
    std::string State;  // "UP" or "DOWN"
    std::string MAC;    // lower-case "aa:bb:..."; empty when the interface has none
    std::string IPv4;   // the first IPv4 address with its prefix length, "10.0.0.2/24"
    std::string IPv6;   // the first IPv6 address with its prefix length
    int64_t MTU = 0;
    int64_t RxBytes = 0;
    int64_t TxBytes = 0;
    bool operator==(const NetIface&) const = default;
};
ZELKO_JSON_FIELDS(NetIface, (Name, "name"), (State, "state"), (MAC, "mac"), (IPv4, "ipv4"),
                  (IPv6, "ipv6"), (MTU, "mtu"), (RxBytes, "rx_bytes"), (TxBytes, "tx_bytes"))

// One row of the IPv4 route table.
struct NetRoute {
    std::string Dest;  // "0.0.0.0/0"
    std::string Gateway;
    std::string Iface;
    int64_t Metric = 0;
    bool operator==(const NetRoute&) const = default;
};
ZELKO_JSON_FIELDS(NetRoute, (Dest, "dest"), (Gateway, "gateway"), (Iface, "iface"),
                  (Metric, "metric"))

// One socket row.
struct NetConn {
    std::string Proto;  // "tcp", "tcp6", "udp" or "udp6"
    std::string Local;  // "127.0.0.1:22", "[::]:22"
    std::string Remote;
    std::string State;  // a TCP state name; for UDP empty or "LISTEN"
    int64_t PID = 0;    // always 0: the tables do not name the owner
    std::string Program;
    bool operator==(const NetConn&) const = default;
};
ZELKO_JSON_FIELDS(NetConn, (Proto, "proto"), (Local, "local"), (Remote, "remote"), (State, "state"),
                  (PID, "pid"), (Program, "program"))

// The answer of a name look-up: the name asked, the address found and who found it
// ("tcpip": the user-space stack, "kernel": the host's resolver).
struct NetLookup {
    std::string Host;
    std::string IP;
    std::string Via;
    bool operator==(const NetLookup&) const = default;
};
ZELKO_JSON_FIELDS(NetLookup, (Host, "host"), (IP, "ip"), (Via, "via"))

// The answer of a host-name change: the name, and whether the machine's own host name took it
// (false: only the service's record holds it).
struct NetHostName {
    std::string Name;
    bool System = false;
    bool operator==(const NetHostName&) const = default;
};
ZELKO_JSON_FIELDS(NetHostName, (Name, "name"), (System, "system"))

}  // namespace zelko::svc
