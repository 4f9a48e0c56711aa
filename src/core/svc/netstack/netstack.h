#pragma once

// The service "netstack": the machine's interfaces, IPv4 routes and sockets as the host's
// network stack reports them, name look-ups and pings (through the user-space stack when it
// runs in this process, else the host's), and the host name.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/thread_annotations.h"
#include "core/svc/netstack/ops.h"
#include "core/svc/netstack/tools.h"
#include "core/svc/proto.h"

namespace zelko::svc {

// Where the service reads the host's state; tests point it at fixtures.
struct NetStackFiles {
    std::string procNet = "/proc/net";      // route, tcp, tcp6, udp, udp6
    std::string sysNet = "/sys/class/net";  // <name>/statistics/{rx,tx}_bytes
};

// Sets the machine's host name; fails with the system's error.
using HostNameSetter = std::function<base::Result<void>(std::string_view name)>;

class NetStack final : public Service {
  public:
    // `setHostName` empty: a new host name changes the service's record only, and the reply
    // says so.
    NetStack(HostNameSetter setHostName, NetStackFiles files = {}, NetTools tools = {});

    std::string Name() const override { return "netstack"; }
    // The operations of ops.h.
    Msg Handle(Msg request) override;

    // The host name last set ("zelko" at first).
    std::string HostName() const;

  private:
    Msg ping(const Msg& request);
    Msg resolve(const Msg& request);
    Msg setHostName(const Msg& request);
    const NetTools& tools() const { return tools_; }

    const HostNameSetter setHostName_;
    const NetStackFiles files_;
    const NetTools tools_;
    mutable base::SharedMutex mu_;
    std::string hostName_ GUARDED_BY(mu_) = std::string(kDefaultHostName);
};

// The setter of the machine's host name (sethostname). Only the process that acts as init
// hands it to the service, as only it names the machine at boot.
HostNameSetter SystemHostNameSetter();

// "netstack" as the service table builds it, over the host's files and `tools`.
std::unique_ptr<Service> NewNetStack(HostNameSetter setHostName, NetTools tools = {});

namespace internal {

// The host's interfaces in the platform's order, with their statistics from `sysNet`; fails
// when the interface list cannot be read.
base::Result<std::vector<NetIface>> hostInterfaces(std::string_view sysNet);
// "addr/prefix" for an address of 4 or 16 bytes; an IPv4-mapped IPv6 address reads as IPv4.
// `isV4` tells which kind the address counts as.
std::string addressText(std::string_view bytes, int prefix, bool& isV4);
// The rows of a /proc/net/route text.
std::vector<NetRoute> parseRoutes(std::string_view text);
// The rows of a /proc/net/{tcp,tcp6,udp,udp6} text, named `proto`.
std::vector<NetConn> parseSockets(std::string_view text, std::string_view proto);
// A socket address field "0100007F:0016" as "127.0.0.1:22"; a field that does not decode is
// given back unchanged.
std::string socketAddress(std::string_view field);
// The name of a TCP state code ("0A": "LISTEN"); "" for any other code.
std::string_view tcpStateName(std::string_view code);

}  // namespace internal

}  // namespace zelko::svc
