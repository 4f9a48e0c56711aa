// The network commands: thin front ends of "netstack" (ifconfig, route, netstat, nslookup,
// hostname) and "proxyd" (proxy), the host's ping and DHCP set-up, and nc.

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/fmt.h"
#include "base/net.h"
#include "base/strconv.h"
#include "base/sync.h"
#include "cli/shell/shell.h"
#include "core/svc/netstack/client.h"
#include "core/svc/netstack/netstack.h"
#include "core/svc/proxyd/client.h"

namespace zelko::shell {

namespace {

using Args = std::vector<std::string>;
using namespace std::chrono_literals;

// "-w 0": the dial waits as long as the kernel's own connect does.
constexpr base::Duration kNoDialLimit = std::chrono::hours(24);

// How many probes ping sends.
constexpr int kPingCount = 4;

}  // namespace

std::string fmtBytes(int64_t n) {
    if (n >= (int64_t{1} << 30)) return base::Sprintf("%.1fG", static_cast<double>(n) / (1 << 30));
    if (n >= (int64_t{1} << 20)) return base::Sprintf("%.1fM", static_cast<double>(n) / (1 << 20));
    if (n >= (int64_t{1} << 10)) return base::Sprintf("%.1fK", static_cast<double>(n) / (1 << 10));
    return base::Sprintf("%dB", n);
}

std::string defaultPingTarget() {
    const char* v = ::getenv("ZELKO_PING_TARGET");
    return v != nullptr && *v != '\0' ? v : "1.1.1.1";
}

void Shell::cmdIfconfig(const Args&) {
    auto rows = svc::NetStackClient(host_).Interfaces();
    if (!rows.ok()) return println(rows.error().Message());
    for (const svc::NetIface& i : rows.value()) {
        printf("%s: <%s> mtu %d\n", i.Name, i.State, i.MTU);
        if (!i.MAC.empty()) printf("    ether %s\n", i.MAC);
        if (!i.IPv4.empty()) printf("    inet  %s\n", i.IPv4);
        if (!i.IPv6.empty()) printf("    inet6 %s\n", i.IPv6);
        if (i.RxBytes > 0 || i.TxBytes > 0)
            printf("    RX: %d bytes  TX: %d bytes\n", i.RxBytes, i.TxBytes);
        println("");
    }
}

void Shell::cmdRoute(const Args&) {
    auto rows = svc::NetStackClient(host_).Routes();
    if (!rows.ok()) return println(rows.error().Message());
    printf("%-18s %-18s %-8s %s\n", "DESTINATION", "GATEWAY", "IFACE", "METRIC");
    for (const svc::NetRoute& r : rows.value())
        printf("%-18s %-18s %-8s %d\n", r.Dest, r.Gateway, r.Iface, r.Metric);
}

void Shell::cmdNetstat(const Args&) {
    auto rows = svc::NetStackClient(host_).Connections();
    if (!rows.ok()) return println(rows.error().Message());
    printf("%-6s %-22s %-22s %-12s %5s %s\n", "PROTO", "LOCAL", "REMOTE", "STATE", "PID",
           "PROGRAM");
    for (const svc::NetConn& c : rows.value())
        printf("%-6s %-22s %-22s %-12s %5d %s\n", c.Proto, c.Local, c.Remote, c.State, c.PID,
               c.Program);
}

void Shell::cmdNslookup(const Args& args) {
    if (args.empty()) return println("usage: nslookup <host>");
    auto found = svc::NetStackClient(host_).Resolve(args[0]);
    if (!found.ok()) return println(found.error().Message());
    printf("Name: %s\nAddress: %s\n", found.value().Host, found.value().IP);
}

void Shell::cmdHostname(const Args& args) {
    if (args.empty()) return println(svc::kDefaultHostName);
    auto set = svc::NetStackClient(host_).SetHostName(args[0]);
    if (!set.ok()) return println(set.error().Message());
    if (set.value().System) {
        printf("hostname set to: %s\n", args[0]);
    } else {
        printf(
            "hostname set to: %s (netstack's record only; the machine's host name is "
            "unchanged)\n",
            args[0]);
    }
}

void Shell::cmdPing(const Args& args) {
    const std::string target = args.empty() ? defaultPingTarget() : args[0];
    const svc::NetTools& tools = netTools_;
    if (!tools.ping || !tools.tcpPing) return notAvailable("ping");
    auto report = tools.ping(target, kPingCount);
    if (report.ok()) return println(report.value());
    printf("ping: ICMP unavailable (%v) \u2014 using TCP\n", report.error());
    println(tools.tcpPing(target, kPingCount));
}

void Shell::cmdDhcp(const Args& args) {
    if (args.empty()) {
        println("usage: dhcp <iface>");
        return setExit(1);
    }
    const svc::NetTools& tools = netTools_;
    if (!tools.configureNIC) return notAvailable("dhcp");
    auto summary = tools.configureNIC(args[0]);
    if (!summary.ok()) {
        println("dhcp: " + summary.error().Message());
        return setExit(1);
    }
    println("dhcp: " + summary.value());
}

void Shell::proxyUsage() {
    println("usage: proxy <subcommand> [args]");
    println("  proxy add <id> <listen> <backend> [proto]  start forwarding");
    println("  proxy remove <id>                          stop forwarding");
    println("  proxy list                                 show active rules");
}

void Shell::cmdProxy(const Args& args) {
    svc::ProxyCall pc(host_);
    const std::string sub = args.empty() ? "" : args[0];
    if (sub == "add") {
        if (args.size() < 4) {
            println("usage: proxy add <id> <listen> <backend> [proto]");
            return println("  e.g. proxy add web :8080 10.0.0.1:80");
        }
        const std::string proto = args.size() > 4 ? args[4] : "tcp";
        if (auto r = pc.Add(args[1], args[2], args[3], proto); !r.ok())
            return println("error: " + r.error().Message());
        return printf("proxy %q: %s \u2192 %s (%s)\n", args[1], args[2], args[3], proto);
    }
    if (sub == "remove" || sub == "rm" || sub == "del") {
        if (args.size() < 2) return println("usage: proxy remove <id>");
        if (auto r = pc.Remove(args[1]); !r.ok()) return println("error: " + r.error().Message());
        return printf("proxy %q removed\n", args[1]);
    }
    if (sub == "list" || sub == "ls") {
        auto rules = pc.List();
        if (!rules.ok()) return println("error: " + rules.error().Message());
        if (rules.value().empty()) return println("no active proxy rules");
        printf("%-12s  %-20s  %-22s  %-5s  %6s  %8s  %8s\n", "ID", "LISTEN", "BACKEND", "PROTO",
               "ACTIVE", "TX", "RX");
        println(base::strconv::Repeat("\u2500", 85));
        for (const proxy::RuleStats& s : rules.value())
            printf("%-12s  %-20s  %-22s  %-5s  %6d  %8s  %8s\n", s.Rule.ID, s.Rule.Listen,
                   s.Rule.Backend, s.Rule.Proto, s.ActiveConns, fmtBytes(s.TxBytes),
                   fmtBytes(s.RxBytes));
        return;
    }
    proxyUsage();
}

// nc ------------------------------------------------------------------------------------------

namespace {

base::Result<void> ncProbe(std::string_view network, std::string_view address,
                           base::Duration limit) {
    if (network == "udp") {
        TRY(base::DialUDP(network, address, limit));
        return {};
    }
    TRY(base::DialTCP(network, address, limit));
    return {};
}

}  // namespace

void ncTransfer(const base::Fd& conn, base::LineReader& input, base::Writer& out, bool halfClose,
                bool tcp) {
    std::atomic<bool> finished{false};
    auto receiver = base::Task::Start("nc-recv", [&](base::CancelToken&) {
        char buf[16 << 10];
        for (;;) {
            const ssize_t n = ::recv(conn.get(), buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            (void)out.Write(std::string_view(buf, static_cast<size_t>(n)));
        }
        finished.store(true);
    });
    if (!receiver.ok()) {
        (void)base::Stderr().Write("nc: " + receiver.error().Message() + "\n");
        return;
    }
    while (!finished.load()) {
        std::optional<std::string> line = input.ReadLine();
        if (!line) break;
        if (!base::SendAll(conn, *line + "\n").ok()) break;
    }
    if (!finished.load() && halfClose && tcp) (void)base::CloseWrite(conn);
    receiver.value().Join();
}

std::shared_ptr<base::LineReader> Shell::ncInput() {
    // A line run without a terminal has no input: the transfer only receives.
    return scanner_ ? scanner_ : base::LineReader::FromString("");
}

void Shell::ncListen(const std::string& port, bool halfClose) {
    auto ln = base::ListenTCP("tcp", ":" + port);
    if (!ln.ok()) {
        printf("nc: %v\n", ln.error());
        return setExit(1);
    }
    auto local = base::SockAddr::FromFd(ln.value().get(), false);
    (void)base::Stderr().Write(
        base::Sprintf("nc: listening on %s\n", local.ok() ? local.value().String() : ":" + port));
    auto conn = base::AcceptTCP(ln.value());
    ln.value().reset();  // one connection only
    if (!conn.ok()) {
        printf("nc: %v\n", conn.error());
        return setExit(1);
    }
    auto peer = base::SockAddr::FromFd(conn.value().get(), true);
    (void)base::Stderr().Write(
        base::Sprintf("nc: connection from %s\n", peer.ok() ? peer.value().String() : "?"));
    ncTransfer(conn.value(), *ncInput(), Writer(), halfClose, true);
}

void Shell::cmdNc(const Args& args) {
    bool udp = false, probe = false, halfClose = false, listen = false;
    base::Duration limit = 10s;
    std::vector<std::string> pos;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-u") {
            udp = true;
        } else if (a == "-z") {
            probe = true;
        } else if (a == "-N") {
            halfClose = true;
        } else if (a == "-l") {
            listen = true;
        } else if (a == "-w") {
            if (i + 1 >= args.size()) continue;
            if (auto secs = base::strconv::ParseInt(args[++i]); secs.ok())
                limit = secs.value() > 0 ? base::Duration(std::chrono::seconds(secs.value()))
                                         : kNoDialLimit;
        } else {
            pos.push_back(a);
        }
    }
    if (listen) {
        if (pos.empty()) {
            println("usage: nc -l <port>");
            return setExit(1);
        }
        return ncListen(pos.back(), halfClose);
    }
    if (pos.size() < 2) {
        println("usage: nc [-u] [-z] [-N] [-w secs] <host> <port>");
        return setExit(1);
    }
    const std::string address = base::JoinHostPort(pos[0], pos[1]);
    const std::string network = udp ? "udp" : "tcp";
    if (probe) {
        if (auto r = ncProbe(network, address, limit); !r.ok()) {
            printf("nc: %s closed (%v)\n", address, r.error());
            return setExit(1);
        }
        return printf("nc: %s open\n", address);
    }
    auto conn =
        udp ? base::DialUDP(network, address, limit) : base::DialTCP(network, address, limit);
    if (!conn.ok()) {
        printf("nc: %v\n", conn.error());
        return setExit(1);
    }
    (void)base::Stderr().Write(base::Sprintf("nc: connected to %s\n", address));
    ncTransfer(conn.value(), *ncInput(), Writer(), halfClose, !udp);
}

}  // namespace zelko::shell
