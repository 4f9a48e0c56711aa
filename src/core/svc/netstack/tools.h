#pragma once

// What the network service and the network commands take from the host beyond the service's
// tables, given by whoever runs the network: the user-space stack's calls and the host's
// pings and interface set-up. Apart from the service so that a command links its client only.

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zelko::svc {

// The user-space stack while it runs in this process, the host's resolver and pings; every
// member may be empty, and an empty one is not used.
struct NetTools {
    // The user-space stack's own address while it runs in this process, else "".
    std::function<std::string()> stackIPv4;
    // The stack's look-up of `name` through its name server; fails without one.
    std::function<base::Result<std::string>(std::string_view name)> stackResolve;
    // The stack's echo ping of a dotted IPv4 address; always a report.
    std::function<std::string(std::string_view ip, int count)> stackPing;
    // The host's ICMP ping; fails when the name does not resolve or no raw socket opens.
    std::function<base::Result<std::string>(std::string_view host, int count)> ping;
    // The host's TCP connect ping; always a report.
    std::function<std::string(std::string_view target, int count)> tcpPing;
    // The host's interface set-up by DHCP; the summary "eth0 10.0.2.15".
    std::function<base::Result<std::string>(std::string_view iface)> configureNIC;
};

// The host name the service starts with, which the shell shows as the machine's.
inline constexpr std::string_view kDefaultHostName = "zelko";

}  // namespace zelko::svc
