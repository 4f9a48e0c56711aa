// Time to a DHCP lease against dnsmasq, ours beside BusyBox's udhcpc. The client end "eth0"
// of a veth pair is in a network namespace of the program's own; dnsmasq serves the other
// end from a second one. Needs root; without it nothing is measured.
//
//   DHCPLease/ours:  one DISCOVER/OFFER/REQUEST/ACK exchange of our client, in this process
//   DHCPLease/linux: `busybox udhcpc -q -n` for one lease (its script does nothing), a
//                    process start each time
// Neither side applies the lease: both measure the exchange.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "base/file.h"
#include "base/fmt.h"
#include "base/proc.h"
#include "net/netsvc/internal/hostnet.h"
#include "netns_bench.h"

using namespace zelko;

namespace {

struct Setup {
    std::string dir;
    std::optional<base::Child> server;  // the shell that becomes dnsmasq
    netsvc::HostConfig host;
    netsvc::internal::Iface eth0;

    ~Setup() {
        if (server) {
            (void)server->Kill(SIGTERM);
            (void)server->Wait();
        }
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
};

Setup* g = nullptr;

base::Result<std::string> udhcpc() {
    return base::RunCapture({"/bin/busybox", "udhcpc", "-i", "eth0", "-n", "-q", "-f", "-s",
                             "/bin/true", "-t", "5", "-T", "1"},
                            {}, std::chrono::seconds(20));
}

base::Result<std::unique_ptr<Setup>> setUp() {
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) return base::Error::FromErrno("unshare", errno);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return base::Error::FromErrno("mount --make-rprivate /", errno);
    auto s = std::make_unique<Setup>();
    char tmpl[] = "/tmp/dhcp-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) return base::Error::FromErrno("mkdtemp", errno);
    s->dir = tmpl;
    TRY(benchns::ip({"link", "set", "lo", "up"}));

    // The server's namespace: a shell in a new one waits for its end of the pair, gives it
    // the address and becomes dnsmasq.
    base::SpawnOptions srv;
    srv.path = "/bin/sh";
    srv.namespaces = CLONE_NEWNET;
    srv.argv = {
        srv.path, "-c",
        "for i in $(seq 100); do ip link show srv0 >/dev/null 2>&1 && break; sleep 0.05; done;"
        " ip addr add 10.78.0.1/24 dev srv0 && ip link set srv0 up && ip link set lo up &&"
        " exec dnsmasq --keep-in-foreground --conf-file=/dev/null --no-resolv --no-hosts"
        " --user=root --pid-file= --port=0 --interface=srv0 --bind-interfaces"
        " --dhcp-range=10.78.0.50,10.78.0.50,255.255.255.0,1h --dhcp-option=3,10.78.0.1"
        " --dhcp-option=6,10.78.0.1 --dhcp-leasefile=" +
            s->dir + "/leases"};
    srv.env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
    s->server = TRY(base::Spawn(srv));
    TRY(benchns::ip({"link", "add", "eth0", "type", "veth", "peer", "name", "srv0", "netns",
                     std::to_string(s->server->pid())}));
    TRY(benchns::ip({"link", "set", "eth0", "up"}));
    s->eth0 = TRY(netsvc::internal::InterfaceByName("eth0"));
    s->host.resolvConf = s->dir + "/resolv.conf";

    // Both sides get a lease once before they are timed (dnsmasq is ready once it answers).
    base::Result<netsvc::internal::Lease> first =
        base::Error::New("no lease", base::ErrorCode::Timeout);
    for (int i = 0; i < 5 && !first.ok(); ++i) first = netsvc::internal::RunDHCP(s->host, s->eth0);
    if (!first.ok()) return base::Errorf("our client: %w", first.error());
    if (first->ip.String() != "10.78.0.50")
        return base::Error::New("leased " + first->ip.String(), base::ErrorCode::Internal);
    auto theirs = udhcpc();
    if (!theirs.ok()) return base::Errorf("udhcpc: %w", theirs.error());
    return s;
}

void lease(benchmark::State& state, base::Result<void> (*get)()) {
    if (!g) return state.SkipWithError("no network namespace (needs root)");
    for (auto _ : state) {
        auto done = get();
        if (!done.ok()) return state.SkipWithError(done.error().Message().c_str());
    }
    state.SetItemsProcessed(state.iterations());
}

base::Result<void> ours() {
    TRY(netsvc::internal::RunDHCP(g->host, g->eth0));
    return {};
}
base::Result<void> theirs() {
    TRY(udhcpc());
    return {};
}

}  // namespace

void timing(benchmark::internal::Benchmark* b) {
    b->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMicrosecond)->Repetitions(5);
}

BENCHMARK_CAPTURE(lease, ours, ours)->Name("DHCPLease/ours")->Apply(timing);
BENCHMARK_CAPTURE(lease, busybox, theirs)->Name("DHCPLease/linux")->Apply(timing);

int main(int argc, char** argv) {
    return benchns::Main(argc, argv, "dhcp_bench", setUp, g);
}
