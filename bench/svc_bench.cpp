// Service calls: the in-process path of Call, and the round trip of a call to a service in a
// child process (envelope, frame, the child's Handle, the reply) against a plain Unix-socket
// echo of the same bytes between two processes. Round trips report p50 and p99 in
// microseconds as counters.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/io.h"
#include "core/kernel/kernel.h"
#include "core/svc/fshost/ops.h"
#include "core/svc/service_mode.h"
#include "core/svc/svchost.h"
#include "core/svc/wire.h"

namespace {

using zelko::svc::Msg;

// Echoes its argument.
class EchoService final : public zelko::svc::Service {
  public:
    // TxID is not carried over into the reply, and Err is left as Msg constructs it.
    // SvcRoundTripOurs takes a non-empty Err as a failed call.
    Msg Handle(Msg request) override {
        Msg m;
        m.Ordinal = request.Ordinal;
        m.Data = std::move(request.Data);
        return m;
    }
    std::string Name() const override { return "benchecho"; }
};

// Factory that main hands to runServiceMode, so the child makes its own EchoService instead of
// sharing the one Host registers. Any name but "benchecho" gives null.
std::unique_ptr<zelko::svc::Service> build(std::string_view name, zelko::svc::Caller*,
                                           std::string_view) {
    if (name != "benchecho") return nullptr;
    return std::make_unique<EchoService>();
}

// All three benchmarks send this one request, which keeps their payloads equal. The ordinal
// selects nothing here: EchoService copies it back and no directory is read.
Msg benchRequest() {
    Msg m;
    m.TxID = 1;
    m.Ordinal = zelko::svc::ops::fshost::kReadDir;
    m.Data = "\"/home/user/projects/zelko/src/core/svc/svchost.cpp\"";
    return m;
}

// Sorts the caller's samples in place and picks by index: 1000 samples give p50 from index 500 and
// p99 from index 990. With no samples it returns before indexing and sets no counters.
void reportLatency(benchmark::State& state, std::vector<double>& us) {
    if (us.empty()) return;
    std::sort(us.begin(), us.end());
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

// Member order matters: boot must exist before the constructor body uses its kernel, and host,
// declared last, is destroyed first, while the kernel and the writer are still alive.
struct Host {
    zelko::kernel::BootResult boot = zelko::kernel::Boot();
    zelko::base::NullWriter quiet;
    std::unique_ptr<zelko::svc::SvcHost> host;
    Host() {
        boot.kernel->SetEchoWriter(&quiet);
        host = zelko::svc::NewSvcHost(*boot.kernel, boot.root);
        host->SetIsolatable([](std::string_view name) { return name == "benchecho"; });
        host->Register(std::make_shared<EchoService>());
    }
};

// RegisterRemote is not called here, so Call reaches the EchoService instance that Host registered
// in this process.
void SvcCallInproc(benchmark::State& state) {
    Host h;
    const Msg req = benchRequest();
    for (auto _ : state) {
        auto r = h.host->Call("benchecho", req);
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(SvcCallInproc)->Name("SvcCall/inproc");

void SvcRoundTripOurs(benchmark::State& state) {
    Host h;
    // Moving the service to its child happens before the loop, so the cost of starting that
    // process stays out of the samples.
    if (auto moved = h.host->RegisterRemote("benchecho", ""); !moved.ok()) {
        state.SkipWithError(moved.error().Message().c_str());
        return;
    }
    const Msg req = benchRequest();
    std::vector<double> us;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        auto r = h.host->Call("benchecho", req);
        auto t1 = std::chrono::steady_clock::now();
        // Checked after t1, so the test adds nothing to the sample, and a failed call leaves the
        // loop without recording one.
        if (!r.reply.Err.empty()) {
            state.SkipWithError(r.reply.Err.c_str());
            break;
        }
        us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    reportLatency(state, us);
    state.SetItemsProcessed(state.iterations());
}
// Real time, because the caller sleeps while the other process works and CPU time would leave that
// wait out.
BENCHMARK(SvcRoundTripOurs)->Name("SvcRoundTrip/ours")->UseRealTime();

void SvcRoundTripLinux(benchmark::State& state) {
    // The same bytes a call puts on the wire: the frame of the request envelope.
    std::string frame;
    const std::string body = zelko::svc::encodeWire(benchRequest());
    // The length goes in front of the body, so the echo carries the prefix as well as the
    // envelope.
    zelko::svc::internal::putU32(frame, static_cast<uint32_t>(body.size()));
    frame += body;
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        state.SkipWithError("socketpair");
        return;
    }
    pid_t pid = ::fork();
    // The child stays in this loop until _exit, which skips the exit handlers and stdio buffers
    // inherited from the parent. It closes its copy of sv[0] so that the parent's close is seen as
    // end of input; otherwise waitpid would block.
    if (pid == 0) {
        ::close(sv[0]);
        char buf[4096];
        for (;;) {
            ssize_t n = ::read(sv[1], buf, sizeof buf);
            if (n <= 0) ::_exit(0);
            if (::write(sv[1], buf, static_cast<size_t>(n)) != n) ::_exit(1);
        }
    }
    ::close(sv[1]);
    std::vector<double> us;
    char buf[4096];
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        if (::write(sv[0], frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) break;
        size_t got = 0;
        // A stream socket may return the echo in pieces, so reads are added up until the whole
        // frame is back.
        while (got < frame.size()) {
            ssize_t n = ::read(sv[0], buf, sizeof buf);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        auto t1 = std::chrono::steady_clock::now();
        us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    ::close(sv[0]);
    ::waitpid(pid, nullptr, 0);
    reportLatency(state, us);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(SvcRoundTripLinux)->Name("SvcRoundTrip/linux")->UseRealTime();

}  // namespace

// The service check comes before benchmark::Initialize, so a child started for the echo service
// runs no benchmarks itself. With SIGPIPE ignored first, in both roles, writing to a closed socket
// returns an error instead of ending the process.
int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    // Run again by RegisterRemote, this program serves the echo service.
    if (const char* svc = std::getenv("ZELKO_SVC"); svc != nullptr && *svc != '\0') {
        const char* sock = std::getenv("ZELKO_SVC_SOCK");
        return zelko::svc::internal::runServiceMode(svc, sock == nullptr ? "" : sock, build);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
