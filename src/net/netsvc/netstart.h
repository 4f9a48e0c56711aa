#pragma once

// The network start at boot (loopback, the boot interface, the user-space stack on the tap
// "kivtap0") and the small network tools the rest of the system uses: the one-line summary,
// interface lines and address queries, a TCP connect ping, an HTTP fetch and an ICMP ping.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "net/netsvc/host.h"
#include "net/tcpip/addr.h"

namespace zelko::tcpip {
class Stack;
}

namespace zelko::netsvc {

// The stack's fixed identity on its tap.
inline constexpr std::string_view kTapName = "kivtap0";
inline constexpr std::string_view kTapHostCIDR = "10.10.0.1/24";
inline constexpr std::string_view kStackIPv4 = "10.10.0.2";

// The name server the stack asks when neither the name-server file nor the kernel's boot
// configuration names one; ZELKO_FALLBACK_DNS replaces it.
inline constexpr std::string_view kDefaultFallbackDNS = "1.1.1.1";

// True in the process that acts as init: process id 1, or ZELKO_ROLE "worker". Only there
// do Setup and StartStack change the host's network.
bool IsRealBoot();

// Brings the network up on a real boot (loopback, the boot interface, the stack) and gives
// the summary: "<iface> <address>, dns <servers>" (or "no dns"), " | tcpip:10.10.0.2" while
// the stack runs; "no network interface" when no interface beside loopback has an address.
// Never fails; blocks as long as the DHCP exchange takes.
std::string Setup();
std::string Setup(const HostConfig& host, const LogFn& log);

// The running user-space stack, or nullptr before it started (and outside a real boot).
// Set once and never cleared; a reader sees either no stack or the stack with its name
// server.
tcpip::Stack* UserStack();
// The stack's name server; 0.0.0.0 until the stack started.
tcpip::IP UserStackDNS();
// Starts the stack on a real boot (once: later calls give the same stack); nullptr outside
// a real boot or when the tap cannot be opened, and a later call tries again.
tcpip::Stack* StartStack();
tcpip::Stack* StartStack(const HostConfig& host, const LogFn& log);
// "10.10.0.2" while the stack runs, else empty.
std::string StackIPv4();

// The address of the first interface that is up, not loopback and has an IPv4 address; empty
// when there is none.
std::string PrimaryIPv4();
// The first IPv4 address of `name`; empty for no such interface or no address.
std::string InterfaceIPv4(std::string_view name);
// The gateway of `name`'s default route in the kernel's route table; empty when none.
std::string DefaultGateway(std::string_view name);
std::string DefaultGateway(std::string_view name, const HostConfig& host);
// One line per host interface: "%-7s %-4s <address>/<prefix> ...". On a listing failure the
// one line "net: <error>".
std::vector<std::string> Info();

// `count` TCP connects to `target` ("host", "host:port", an IPv6 literal; port 80 when none),
// 3 s each, 300 ms apart after a success; every outcome is a line; the last line is
// "<connects>/<count> connects" without a line end.
std::string TCPPing(std::string_view target, int count);
// GETs `url` (12 s for the whole request) and reports the status line, the bytes read (4096
// at most), the time taken and the first 280 bytes of the trimmed body. Any status is a
// report; a transport error is the error.
base::Result<std::string> Fetch(std::string_view url);
// `count` ICMP echo requests over a raw socket of the host's stack, 2 s each; every outcome
// is a line, the last "<replies>/<count> replies". Errors: the resolver's, "no IPv4 address
// for <host>", "raw ICMP socket (need root): ...".
base::Result<std::string> Ping(std::string_view host, int count);

}  // namespace zelko::netsvc
