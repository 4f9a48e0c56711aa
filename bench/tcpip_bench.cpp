// Name look-up latency over the user-space stack, beside the same query over a kernel UDP
// socket in this process and beside `getent hosts` (the platform's resolver as a program).
// Everything runs in a network and mount namespace of the program's own: a tap with the
// host side at 10.10.0.1/24, dnsmasq answering there, the stack at 10.10.0.2, and a private
// /etc/resolv.conf naming 10.10.0.1 for getent. Needs root; without it nothing is measured.
//
//   DNSLookup/ours, DNSLookup/linux:             Resolve on the stack; the same query, the
//                                                same tries, over a kernel UDP socket
//   DNSLookupGetent/ours, DNSLookupGetent/linux: Resolve on the stack; `getent hosts`
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "base/crypto.h"
#include "base/file.h"
#include "base/proc.h"
#include "net/tcpip/dns.h"
#include "net/tcpip/stack.h"
#include "net/tcpip/tcpip_testing.h"
#include "netns_bench.h"

using namespace zelko;

namespace {

constexpr char kName[] = "stack.test";
const tcpip::IP kHost{{10, 10, 0, 1}};
const tcpip::IP kStackIP{{10, 10, 0, 2}};

struct Setup {
    std::string dir;
    std::optional<base::Child> dnsmasq;
    std::unique_ptr<tcpip::StoppableTap> link;
    std::unique_ptr<tcpip::Stack> stack;
    std::thread input;

    ~Setup() {
        if (link) link->Stop();
        if (input.joinable()) input.join();
        if (dnsmasq) {
            (void)dnsmasq->Kill(SIGTERM);
            (void)dnsmasq->Wait();
        }
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
};

Setup* g = nullptr;

// One A query for `name` over a kernel UDP socket: a fresh socket and a random id, four
// tries of 1.5 s, as the stack's resolver does.
base::Result<tcpip::IP> kernelLookup(std::string_view name, tcpip::IP server) {
    base::Fd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return base::Error::FromErrno("socket", errno);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(53);
    std::memcpy(&a.sin_addr, server.b.data(), 4);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        return base::Error::FromErrno("connect", errno);
    std::string r = TRY(base::crypto::RandomBytes(2));
    uint16_t id = uint16_t(uint8_t(r[0]) << 8 | uint8_t(r[1]));
    std::string query = tcpip::BuildDNSQuery(id, name);
    char buf[1500];
    for (int attempt = 0; attempt < 4; ++attempt) {
        (void)::send(fd.get(), query.data(), query.size(), 0);
        pollfd p{fd.get(), POLLIN, 0};
        if (::poll(&p, 1, 1500) != 1) continue;
        ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
        if (n <= 0) continue;
        if (auto got = tcpip::ParseDNSA(std::string_view(buf, size_t(n)), id)) return *got;
    }
    return base::Error::New("kernel lookup: no answer", base::ErrorCode::NotFound);
}

base::Result<std::string> getent() {
    return base::RunCapture({"/usr/bin/getent", "hosts", kName}, {}, std::chrono::seconds(10));
}

base::Result<std::unique_ptr<Setup>> setUp() {
    // Both namespaces before any thread starts: a mount namespace cannot be unshared by a
    // process with threads.
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) return base::Error::FromErrno("unshare", errno);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return base::Error::FromErrno("mount --make-rprivate /", errno);
    auto s = std::make_unique<Setup>();
    char tmpl[] = "/tmp/tcpip-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) return base::Error::FromErrno("mkdtemp", errno);
    s->dir = tmpl;
    TRY(benchns::ip({"link", "set", "lo", "up"}));
    TRY(benchns::ip({"tuntap", "add", "dev", "kivtap0", "mode", "tap"}));
    TRY(benchns::ip({"addr", "add", "10.10.0.1/24", "dev", "kivtap0"}));
    TRY(benchns::ip({"link", "set", "kivtap0", "up"}));
    const std::string resolv = s->dir + "/resolv.conf";
    TRY(base::WriteFile(resolv, "nameserver 10.10.0.1\n", 0644));
    if (::mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
        return base::Error::FromErrno("bind /etc/resolv.conf", errno);

    base::SpawnOptions dns;
    dns.path = "/usr/sbin/dnsmasq";
    dns.argv = {dns.path,
                "--keep-in-foreground",
                "--conf-file=/dev/null",
                "--no-resolv",
                "--no-hosts",
                "--user=root",
                "--pid-file=",
                "--listen-address=10.10.0.1",
                "--bind-interfaces",
                "--local=/test/",
                "--host-record=stack.test,192.0.2.7"};
    s->dnsmasq = TRY(base::Spawn(dns));

    auto tap = TRY(tcpip::OpenTap("kivtap0"));
    s->link = std::make_unique<tcpip::StoppableTap>(std::move(tap));
    s->stack = tcpip::Stack::New(*s->link, tcpip::MAC{{0x52, 0x54, 0x00, 0x4b, 0x69, 0x76}},
                                 kStackIP, tcpip::IP{{255, 255, 255, 0}});
    s->stack->SetGateway(kHost);
    s->input = std::thread([st = s->stack.get()] { (void)st->Run(); });

    // dnsmasq is ready once it answers; every side is checked once before it is timed.
    base::Result<tcpip::IP> first =
        base::Error::New("dnsmasq did not answer", base::ErrorCode::Timeout);
    for (int i = 0; i < 50 && !first.ok(); ++i) {
        first = kernelLookup(kName, kHost);
        if (!first.ok()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!first.ok() || first->String() != "192.0.2.7")
        return base::Error::New("dnsmasq did not answer", base::ErrorCode::Unavailable);
    tcpip::IP viaStack = TRY(s->stack->Resolve(kName, kHost));
    if (viaStack.String() != "192.0.2.7")
        return base::Error::New("the stack resolved " + viaStack.String(),
                                base::ErrorCode::Internal);
    std::string out = TRY(getent());
    if (out.find("192.0.2.7") == std::string::npos)
        return base::Error::New("getent gave " + out, base::ErrorCode::Internal);
    return s;
}

base::Result<void> viaStack() {
    TRY(g->stack->Resolve(kName, kHost));
    return {};
}
base::Result<void> viaKernel() {
    TRY(kernelLookup(kName, kHost));
    return {};
}
base::Result<void> viaGetent() {
    TRY(getent());
    return {};
}

void lookups(benchmark::State& state, base::Result<void> (*lookup)()) {
    if (!g) return state.SkipWithError("no network namespace (needs root)");
    for (auto _ : state) {
        auto done = lookup();
        if (!done.ok()) return state.SkipWithError(done.error().Message().c_str());
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

void timing(benchmark::internal::Benchmark* b) {
    b->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMicrosecond);
}

BENCHMARK_CAPTURE(lookups, stack, viaStack)->Name("DNSLookup/ours")->Apply(timing);
BENCHMARK_CAPTURE(lookups, kernel, viaKernel)->Name("DNSLookup/linux")->Apply(timing);
BENCHMARK_CAPTURE(lookups, stack, viaStack)->Name("DNSLookupGetent/ours")->Apply(timing);
BENCHMARK_CAPTURE(lookups, getent, viaGetent)->Name("DNSLookupGetent/linux")->Apply(timing);

int main(int argc, char** argv) {
    return benchns::Main(argc, argv, "tcpip_bench", setUp, g);
}
