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
#include "cli/commands/command.h"
#include "cli/commands/net/internal.h"
#include "cli/commands/net/net.h"
#include "core/svc/netstack/client.h"
#include "core/svc/netstack/tools.h"
#include "core/svc/proxyd/client.h"

namespace zelko::commands::net {

namespace {

using namespace std::chrono_literals;

// "-w 0": the dial waits as long as the kernel's own connect does.
constexpr base::Duration kNoDialLimit = std::chrono::hours(24);

// How many probes ping sends.
constexpr int kPingCount = 4;

void cmdIfconfig(CommandContext& ctx) {
    auto rows = svc::NetStackClient(ctx.caller()).Interfaces();
    if (!rows.ok()) return ctx.println(rows.error().Message());
    for (const svc::NetIface& i : rows.value()) {
        ctx.printf("%s: <%s> mtu %d\n", i.Name, i.State, i.MTU);
        if (!i.MAC.empty()) ctx.printf("    ether %s\n", i.MAC);
        if (!i.IPv4.empty()) ctx.printf("    inet  %s\n", i.IPv4);
        if (!i.IPv6.empty()) ctx.printf("    inet6 %s\n", i.IPv6);
        if (i.RxBytes > 0 || i.TxBytes > 0)
            ctx.printf("    RX: %d bytes  TX: %d bytes\n", i.RxBytes, i.TxBytes);
        ctx.println("");
    }
}

void cmdRoute(CommandContext& ctx) {
    auto rows = svc::NetStackClient(ctx.caller()).Routes();
    if (!rows.ok()) return ctx.println(rows.error().Message());
    ctx.printf("%-18s %-18s %-8s %s\n", "DESTINATION", "GATEWAY", "IFACE", "METRIC");
    for (const svc::NetRoute& r : rows.value())
        ctx.printf("%-18s %-18s %-8s %d\n", r.Dest, r.Gateway, r.Iface, r.Metric);
}

void cmdNetstat(CommandContext& ctx) {
    auto rows = svc::NetStackClient(ctx.caller()).Connections();
    if (!rows.ok()) return ctx.println(rows.error().Message());
    ctx.printf("%-6s %-22s %-22s %-12s %5s %s\n", "PROTO", "LOCAL", "REMOTE", "STATE", "PID",
               "PROGRAM");
    for (const svc::NetConn& c : rows.value())
        ctx.printf("%-6s %-22s %-22s %-12s %5d %s\n", c.Proto, c.Local, c.Remote, c.State, c.PID,
                   c.Program);
}

void cmdNslookup(CommandContext& ctx) {
    const Args& args = ctx.args();
    if (args.empty()) return ctx.println("usage: nslookup <host>");
    auto found = svc::NetStackClient(ctx.caller()).Resolve(args[0]);
    if (!found.ok()) return ctx.println(found.error().Message());
    ctx.printf("Name: %s\nAddress: %s\n", found.value().Host, found.value().IP);
}

void cmdHostname(CommandContext& ctx) {
    const Args& args = ctx.args();
    if (args.empty()) return ctx.println(svc::kDefaultHostName);
    auto set = svc::NetStackClient(ctx.caller()).SetHostName(args[0]);
    if (!set.ok()) return ctx.println(set.error().Message());
    if (set.value().System) {
        ctx.printf("hostname set to: %s\n", args[0]);
    } else {
        ctx.printf(
            "hostname set to: %s (netstack's record only; the machine's host name is "
            "unchanged)\n",
            args[0]);
    }
}

void cmdPing(CommandContext& ctx) {
    const Args& args = ctx.args();
    const std::string target = args.empty() ? defaultPingTarget() : args[0];
    const svc::NetTools& tools = ctx.netTools();
    if (!tools.ping || !tools.tcpPing) return ctx.notAvailable("ping");
    auto report = tools.ping(target, kPingCount);
    if (report.ok()) return ctx.println(report.value());
    ctx.printf("ping: ICMP unavailable (%v) \u2014 using TCP\n", report.error());
    ctx.println(tools.tcpPing(target, kPingCount));
}

void cmdDhcp(CommandContext& ctx) {
    const Args& args = ctx.args();
    if (args.empty()) {
        ctx.println("usage: dhcp <iface>");
        return ctx.setExit(1);
    }
    const svc::NetTools& tools = ctx.netTools();
    if (!tools.configureNIC) return ctx.notAvailable("dhcp");
    auto summary = tools.configureNIC(args[0]);
    if (!summary.ok()) {
        ctx.println("dhcp: " + summary.error().Message());
        return ctx.setExit(1);
    }
    ctx.println("dhcp: " + summary.value());
}

void proxyUsage(CommandContext& ctx) {
    ctx.println("usage: proxy <subcommand> [args]");
    ctx.println("  proxy add <id> <listen> <backend> [proto]  start forwarding");
    ctx.println("  proxy remove <id>                          stop forwarding");
    ctx.println("  proxy list                                 show active rules");
}

void cmdProxy(CommandContext& ctx) {
    const Args& args = ctx.args();
    svc::ProxyCall pc(ctx.caller());
    const std::string sub = args.empty() ? "" : args[0];
    if (sub == "add") {
        if (args.size() < 4) {
            ctx.println("usage: proxy add <id> <listen> <backend> [proto]");
            return ctx.println("  e.g. proxy add web :8080 10.0.0.1:80");
        }
        const std::string proto = args.size() > 4 ? args[4] : "tcp";
        if (auto r = pc.Add(args[1], args[2], args[3], proto); !r.ok())
            return ctx.println("error: " + r.error().Message());
        return ctx.printf("proxy %q: %s \u2192 %s (%s)\n", args[1], args[2], args[3], proto);
    }
    if (sub == "remove" || sub == "rm" || sub == "del") {
        if (args.size() < 2) return ctx.println("usage: proxy remove <id>");
        if (auto r = pc.Remove(args[1]); !r.ok())
            return ctx.println("error: " + r.error().Message());
        return ctx.printf("proxy %q removed\n", args[1]);
    }
    if (sub == "list" || sub == "ls") {
        auto rules = pc.List();
        if (!rules.ok()) return ctx.println("error: " + rules.error().Message());
        if (rules.value().empty()) return ctx.println("no active proxy rules");
        ctx.printf("%-12s  %-20s  %-22s  %-5s  %6s  %8s  %8s\n", "ID", "LISTEN", "BACKEND", "PROTO",
                   "ACTIVE", "TX", "RX");
        ctx.println(base::strconv::Repeat("\u2500", 85));
        for (const proxy::RuleStats& s : rules.value())
            ctx.printf("%-12s  %-20s  %-22s  %-5s  %6d  %8s  %8s\n", s.Rule.ID, s.Rule.Listen,
                       s.Rule.Backend, s.Rule.Proto, s.ActiveConns, fmtBytes(s.TxBytes),
                       fmtBytes(s.RxBytes));
        return;
    }
    proxyUsage(ctx);
}

// nc ------------------------------------------------------------------------------------------

base::Result<void> ncProbe(std::string_view network, std::string_view address,
                           base::Duration limit) {
    if (network == "udp") {
        TRY(base::DialUDP(network, address, limit));
        return {};
    }
    TRY(base::DialTCP(network, address, limit));
    return {};
}

// The terminal's lines for nc; an empty source when the session has none (a line run
// without a terminal: the transfer only receives).
void ncTransferWithInput(CommandContext& ctx, const base::Fd& conn, bool halfClose, bool tcp) {
    std::shared_ptr<base::LineReader> none;
    base::LineReader* input = ctx.scanner();
    if (input == nullptr) {
        none = base::LineReader::FromString("");
        input = none.get();
    }
    ncTransfer(conn, *input, ctx.Writer(), halfClose, tcp);
}

void ncListen(CommandContext& ctx, const std::string& port, bool halfClose) {
    auto ln = base::ListenTCP("tcp", ":" + port);
    if (!ln.ok()) {
        ctx.printf("nc: %v\n", ln.error());
        return ctx.setExit(1);
    }
    auto local = base::SockAddr::FromFd(ln.value().get(), false);
    (void)base::Stderr().Write(
        base::Sprintf("nc: listening on %s\n", local.ok() ? local.value().String() : ":" + port));
    auto conn = base::AcceptTCP(ln.value());
    ln.value().reset();  // one connection only
    if (!conn.ok()) {
        ctx.printf("nc: %v\n", conn.error());
        return ctx.setExit(1);
    }
    auto peer = base::SockAddr::FromFd(conn.value().get(), true);
    (void)base::Stderr().Write(
        base::Sprintf("nc: connection from %s\n", peer.ok() ? peer.value().String() : "?"));
    ncTransferWithInput(ctx, conn.value(), halfClose, true);
}

void cmdNc(CommandContext& ctx) {
    const Args& args = ctx.args();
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
            ctx.println("usage: nc -l <port>");
            return ctx.setExit(1);
        }
        return ncListen(ctx, pos.back(), halfClose);
    }
    if (pos.size() < 2) {
        ctx.println("usage: nc [-u] [-z] [-N] [-w secs] <host> <port>");
        return ctx.setExit(1);
    }
    const std::string address = base::JoinHostPort(pos[0], pos[1]);
    const std::string network = udp ? "udp" : "tcp";
    if (probe) {
        if (auto r = ncProbe(network, address, limit); !r.ok()) {
            ctx.printf("nc: %s closed (%v)\n", address, r.error());
            return ctx.setExit(1);
        }
        return ctx.printf("nc: %s open\n", address);
    }
    auto conn =
        udp ? base::DialUDP(network, address, limit) : base::DialTCP(network, address, limit);
    if (!conn.ok()) {
        ctx.printf("nc: %v\n", conn.error());
        return ctx.setExit(1);
    }
    (void)base::Stderr().Write(base::Sprintf("nc: connected to %s\n", address));
    ncTransferWithInput(ctx, conn.value(), halfClose, !udp);
}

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

std::vector<Command> Rows() {
    using enum Family;
    return {
        {"ifconfig", {}, cmdIfconfig, Network, {Cell("ifconfig")}},
        {"ping", {}, cmdPing, Network, {Cell("ping [host]")}},
        {"route", {}, cmdRoute, Network, {Cell("route")}},
        {"netstat", {}, cmdNetstat, Network, {Cell("netstat")}},
        {"nslookup", {}, cmdNslookup, Network, {Cell("nslookup <host>")}},
        {"hostname", {}, cmdHostname, Network, {Cell("hostname [name]")}},
        {"dhcp", {}, cmdDhcp, Network},
        {"nc", {"netcat"}, cmdNc, Network},
        {"proxy", {}, cmdProxy, Network},
        {"conn", {}, internal::cmdConn, Network},
        {"wifi",
         {},
         internal::cmdWifi,
         Display,
         {Described("wifi | wifi scan <iface>", "Wi-Fi status, or scan for networks")}},
        {"bt", {}, internal::cmdBT, Display, {Described("bt", "Bluetooth adapters")}},
    };
}

}  // namespace zelko::commands::net
