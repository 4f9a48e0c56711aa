#pragma once

// Where the host's network set-up reads and writes: the kernel's files, the name-server file
// and the DHCP exchange's ports and waits. The defaults are the machine's own; tests point
// them at a directory or a namespace of their own.

#include <functional>
#include <string>
#include <string_view>

#include "base/duration.h"
#include "base/sync.h"

namespace zelko::netsvc {

struct HostConfig {
    std::string resolvConf = "/etc/resolv.conf";
    std::string sysClassNet = "/sys/class/net";
    std::string sysVendor = "/sys/class/dmi/id/sys_vendor";
    std::string productName = "/sys/class/dmi/id/product_name";
    std::string cpuinfo = "/proc/cpuinfo";
    std::string procNetRoute = "/proc/net/route";
    std::string procNetPnp = "/proc/net/pnp";
    // Per-interface IPv4 settings: "<dir>/<interface>/forwarding".
    std::string ipv4Conf = "/proc/sys/net/ipv4/conf";

    // The DHCP exchange: server and client ports, the address requests go to, and its waits.
    uint16_t dhcpServerPort = 67;
    uint16_t dhcpClientPort = 68;
    std::string dhcpServerAddr = "255.255.255.255";
    base::Duration offerWait = std::chrono::seconds(30);
    base::Duration ackWait = std::chrono::seconds(10);
    base::Duration receiveWait = std::chrono::seconds(2);
    base::Duration carrierWait = std::chrono::seconds(4);
    // Choosing among several interfaces: how long to look for a carrier.
    base::Duration chooseWait = std::chrono::seconds(5);

    // When set (borrowed), the waits above end early once it is canceled: the boot's network
    // task must not hold up a shutdown for the length of a DHCP exchange.
    const base::CancelToken* stop = nullptr;
    bool Stopped() const { return stop != nullptr && stop->IsCanceled(); }
};

// Where the network start reports what went wrong on the way (a failed lease, a tap that
// would not open); its summary shows only what came up.
using LogFn = std::function<void(std::string_view)>;

// The machine's own paths and the standard ports.
const HostConfig& DefaultHost();

}  // namespace zelko::netsvc
