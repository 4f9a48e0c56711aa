#pragma once

// The operation numbers of "netstack", the network-stack service; the service and its clients
// name them here.

#include <cstdint>

namespace zelko::svc::ops::netstack {

inline constexpr uint32_t kInterfaces = 300;   // the interface list
inline constexpr uint32_t kPing = 301;         // a ping report for a host or address
inline constexpr uint32_t kRoutes = 302;       // the IPv4 route table
inline constexpr uint32_t kConnections = 303;  // the TCP and UDP sockets
inline constexpr uint32_t kResolve = 304;      // one name's address
inline constexpr uint32_t kSetHostName = 305;  // a new host name

}  // namespace zelko::svc::ops::netstack
