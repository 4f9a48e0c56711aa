#pragma once

// The pieces of the network start and the diagnostics, open to the package's tests.

#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "net/netsvc/host.h"
#include "net/netsvc/internal/hostnet.h"
#include "net/tcpip/addr.h"

namespace zelko::netsvc::internal {

// "<name> <address>" of the first interface that is up, not loopback, with an IPv4 address.
std::string PrimaryIPv4(const std::vector<Iface>& ifaces);
// "dns a,b" from the name-server file's "nameserver" lines, or "no dns".
std::string DNSSummary(const HostConfig& host);
// The summary line from its parts.
std::string Summary(const std::string& primary, const std::string& dns, const std::string& stack);
// The first "nameserver <dotted quad>" line of exactly two fields in the name-server file,
// then in the kernel's boot configuration; else `fallback`.
tcpip::IP DNSFromPNP(const HostConfig& host, tcpip::IP fallback);
// Brings `name` up (adding IFF_UP) and gives it `cidr`.
base::Result<void> TapIfup(std::string_view name, std::string_view cidr);
// Turns on IPv4 forwarding for the one interface `name`.
base::Result<void> EnableForwarding(const HostConfig& host, std::string_view name);
std::vector<std::string> InfoLines(const std::vector<Iface>& ifaces);
// The address TCPPing dials: port 80 added when the target names none.
std::string TCPPingTarget(std::string_view target);
// The 16-byte echo request.
std::string ICMPEcho(uint16_t id, uint16_t seq);
// The fetch report from the status line, the body and the time taken.
std::string FetchReport(std::string_view proto, int status, std::string_view reason,
                        std::string_view body, base::Duration took);

}  // namespace zelko::netsvc::internal
