// Host interface set-up against dnsmasq: run inside the client network namespace of
// netsvc_dhcp.sh, whose "eth0" is one end of a veth pair with dnsmasq serving DHCP on the
// other end, in a namespace of its own. The name-server file is a path in a scratch
// directory, never this machine's; addresses and routes are checked with `ip -j`.
//
//   netsvc_dhcp <scratch dir>
#include <net/if.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "base/file.h"
#include "checks.h"
#include "net/netsvc/internal/hostnet.h"
#include "net/netsvc/netstart.h"
#include "net/netsvc/nic.h"
#include "net/tcpip/stack.h"

namespace netsvc = zelko::netsvc;
namespace tcpip = zelko::tcpip;
using namespace std::chrono_literals;
using zelko::checks::expect;

namespace {

std::string run(const std::string& cmd) {
    return zelko::checks::run(cmd).out;
}

std::string readFile(const std::string& path) {
    auto text = zelko::base::ReadFile(path);
    return text.ok() ? *text : std::string("(unreadable)");
}

nlohmann::json ipJSON(const std::string& args) {
    auto j = nlohmann::json::parse(run("ip -j " + args), nullptr, false);
    return j.is_discarded() ? nlohmann::json::array() : j;
}

// "10.77.0.x/24" entries of `dev`'s IPv4 addresses.
std::vector<std::string> ipv4Of(const std::string& dev) {
    std::vector<std::string> out;
    for (const auto& link : ipJSON("-4 addr show dev " + dev))
        for (const auto& a : link.value("addr_info", nlohmann::json::array()))
            out.push_back(a.value("local", "") + "/" + std::to_string(a.value("prefixlen", 0)));
    return out;
}

// The default route's gateway and device.
std::string defaultRoute() {
    for (const auto& r : ipJSON("-4 route show default"))
        return r.value("gateway", "") + " dev " + r.value("dev", "");
    return "none";
}

bool hasFlag(const std::string& dev, const std::string& flag) {
    for (const auto& link : ipJSON("link show dev " + dev))
        for (const auto& f : link.value("flags", nlohmann::json::array()))
            if (f == flag) return true;
    return false;
}

std::string errorText(const zelko::base::Result<std::string>& r) {
    return r.ok() ? "success: " + *r : r.error().Message();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: netsvc_dhcp <scratch dir>\n");
        return 2;
    }
    const std::string dir = argv[1];
    netsvc::HostConfig host;
    host.resolvConf = dir + "/resolv.conf";
    host.sysVendor = dir + "/sys_vendor";  // not a virtual machine unless a case says so
    host.productName = dir + "/product_name";
    host.cpuinfo = dir + "/cpuinfo";
    host.offerWait = 3s;
    host.ackWait = 3s;
    host.carrierWait = 1s;

    // 1. A lease from dnsmasq on an interface that is down and promiscuous: it comes up
    // without losing its other flags, and the lease is applied.
    const auto start = std::chrono::steady_clock::now();
    auto text = netsvc::ConfigureNICByName("eth0", host);
    const auto took = std::chrono::steady_clock::now() - start;
    expect(text.ok() && *text == "eth0 10.77.0.50", "lease obtained: " + errorText(text));
    expect(hasFlag("eth0", "UP") && hasFlag("eth0", "PROMISC") && hasFlag("eth0", "MULTICAST"),
           "eth0 is up and keeps PROMISC and MULTICAST: " + run("ip -br link show dev eth0"));
    const auto addrs = ipv4Of("eth0");
    expect(addrs == std::vector<std::string>{"10.77.0.50/24"},
           "ip -j addr shows 10.77.0.50/24 on eth0: " + run("ip -br -4 addr show dev eth0"));
    expect(defaultRoute() == "10.77.0.1 dev eth0",
           "ip -j route: default via 10.77.0.1 dev eth0, got " + defaultRoute());
    expect(readFile(host.resolvConf) == "nameserver 10.77.0.1\nnameserver 10.77.0.2\n",
           "name servers from the lease in order: " + readFile(host.resolvConf));
    std::printf("lease in %lld ms\n",
                (long long)std::chrono::duration_cast<std::chrono::milliseconds>(took).count());

    // 2. An interface with an address is answered at once, with no exchange.
    const auto again = std::chrono::steady_clock::now();
    text = netsvc::ConfigureNICByName("eth0", host);
    expect(text.ok() && *text == "eth0 10.77.0.50" && std::chrono::steady_clock::now() - again < 1s,
           "an addressed interface is answered at once: " + errorText(text));

    // 3. A lease whose name servers cannot be written is an error, not the success text.
    run("ip addr flush dev eth0");
    netsvc::HostConfig unwritable = host;
    unwritable.resolvConf = dir + "/missing/resolv.conf";
    text = netsvc::ConfigureNICByName("eth0", unwritable);
    expect(!text.ok() && text.error().Message().rfind(
                             "eth0: writing " + unwritable.resolvConf + ": ", 0) == 0,
           "a failed name-server write is reported: " + errorText(text));

    // 4. A gateway off every subnet of the interface: the kernel refuses the route, and the
    // refusal is reported.
    auto eth0 = netsvc::internal::InterfaceByName("eth0");
    netsvc::internal::Lease offLink;
    offLink.ip = tcpip::IP{{10, 77, 0, 60}};
    offLink.mask = tcpip::IP{{255, 255, 255, 0}};
    offLink.gateway = tcpip::IP{{192, 0, 2, 1}};
    auto applied = netsvc::internal::ApplyLease(host, *eth0, offLink);
    expect(!applied.ok() && applied.error().Message() ==
                                "default route via 192.0.2.1: netlink: network is unreachable",
           "an off-link gateway is reported: " +
               (applied.ok() ? std::string("success") : applied.error().Message()));

    // A netmask the kernel refuses (not contiguous) is reported too.
    netsvc::internal::Lease badMask = offLink;
    badMask.mask = tcpip::IP{{255, 0, 255, 0}};
    badMask.gateway = tcpip::IP{};
    applied = netsvc::internal::ApplyLease(host, *eth0, badMask);
    expect(!applied.ok() && applied.error().Message() ==
                                "setting netmask 255.0.255.0: SIOCSIFNETMASK: invalid argument",
           "a refused netmask is reported: " +
               (applied.ok() ? std::string("success") : applied.error().Message()));

    // 5. A wired interface whose peer is down has no carrier.
    text = netsvc::ConfigureNICByName("ethnc0", host);
    expect(!text.ok() && text.error().Message() == "ethnc0: no carrier (cable unplugged?)",
           "no carrier: " + errorText(text));

    // 6. No server: the exchange's error outside a virtual machine, the emulator's lease
    // inside one.
    netsvc::HostConfig quick = host;
    quick.offerWait = 1s;
    text = netsvc::ConfigureNICByName("ethq0", quick);
    expect(!text.ok() && text.error().Message() == "DHCP on ethq0: no DHCPOFFER after 1s",
           "no server outside QEMU: " + errorText(text));
    (void)zelko::base::WriteFile(quick.sysVendor, "QEMU\n", 0644);
    text = netsvc::ConfigureNICByName("ethq0", quick);
    expect(text.ok() && *text == "ethq0 10.0.2.15",
           "the fall-back lease inside QEMU: " + errorText(text));
    expect(ipv4Of("ethq0") == std::vector<std::string>{"10.0.2.15/24"} &&
               defaultRoute() == "10.0.2.2 dev ethq0" &&
               readFile(quick.resolvConf) == "nameserver 10.0.2.3\n",
           "fall-back applied: " + run("ip -br -4 addr show dev ethq0") + defaultRoute());

    // 7. The network start as the init process would run it: the stack on its tap, with
    // forwarding turned on for the tap alone and the name server of the lease.
    (void)zelko::base::WriteFile(host.resolvConf, "nameserver 10.77.0.1\n", 0644);
    ::setenv("ZELKO_ROLE", "worker", 1);
    std::vector<std::string> logged;
    const std::string summary =
        netsvc::Setup(host, [&](std::string_view l) { logged.emplace_back(l); });
    std::printf("summary: %s\n", summary.c_str());
    for (const std::string& l : logged) std::printf("logged: %s\n", l.c_str());
    tcpip::Stack* stack = netsvc::UserStack();
    expect(stack != nullptr && netsvc::StartStack(host, [](std::string_view) {}) == stack,
           "the stack runs, once");
    expect(netsvc::UserStackDNS().String() == "10.77.0.1",
           "its name server: " + netsvc::UserStackDNS().String());
    expect(summary.find(", dns 10.77.0.1 | tcpip:10.10.0.2") != std::string::npos,
           "summary: " + summary);
    expect(readFile("/proc/sys/net/ipv4/conf/kivtap0/forwarding") == "1\n" &&
               readFile("/proc/sys/net/ipv4/conf/all/forwarding") == "0\n" &&
               readFile("/proc/sys/net/ipv4/conf/eth0/forwarding") == "0\n" &&
               readFile("/proc/sys/net/ipv4/ip_forward") == "0\n",
           "forwarding on kivtap0 alone");
    expect(ipv4Of("kivtap0") == std::vector<std::string>{"10.10.0.1/24"},
           "the tap's host end is 10.10.0.1/24");
    auto ping = netsvc::Ping("10.10.0.2", 2);
    expect(ping.ok() && ping->size() > 11 && ping->substr(ping->size() - 11) == "2/2 replies",
           "the host's ping reaches the stack: " + (ping.ok() ? *ping : ping.error().Message()));
    expect(netsvc::DefaultGateway("ethq0") == "10.0.2.2",
           "gateway of ethq0: " + netsvc::DefaultGateway("ethq0"));

    // The stack's input runs until the process ends.
    std::_Exit(zelko::checks::finish());
}
