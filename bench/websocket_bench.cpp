// The web engine's WebSocket client beside python3-websockets' client, round trips to one
// echo server of python3-websockets on loopback (bench/ws_echo_bench.py): a 64-byte text
// message ("WSEcho64Text/ours" against "WSEcho64Text/linux") and a 64 KiB binary one. One
// iteration is one connection and kRoundTrips round trips on it, each a write of the message
// and a read of its echo (checked); only the round trips are timed, on both sides: ours with
// DialWebSocket, WriteText or WriteBinary and ReadMessage in this program, theirs a python
// client process timing itself. The server runs on CPU 12 and both clients on CPU 13.

#include <benchmark/benchmark.h>
#include <sched.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "base/fmt.h"
#include "base/strconv.h"
#include "web/fetch/internal/peer_testing.h"
#include "web/fetch/websocket.h"

namespace {

using namespace zelko;
using Clock = std::chrono::steady_clock;

constexpr int kServerCPU = 12;
constexpr int kClientCPU = 13;
constexpr int kRoundTrips = 1000;
constexpr auto kPeerWait = std::chrono::seconds(60);
const std::string kScript = std::string(ZELKO_BENCH_DIR) + "/ws_echo_bench.py";

enum class Kind { Text, Binary };

// The echo server, on CPU 12 and for the whole run of this program; this program then moves
// to CPU 13.
struct Server {
    Server()
        : peer({"/usr/bin/taskset", "-c", std::to_string(kServerCPU), "/usr/bin/python3", kScript,
                "serve"}) {
        if (auto line = peer.WaitLine("port ", kPeerWait))
            url = "ws://127.0.0.1:" + line->substr(5);
        cpu_set_t cpus;
        CPU_ZERO(&cpus);
        CPU_SET(kClientCPU, &cpus);
        ::sched_setaffinity(0, sizeof cpus, &cpus);
    }
    fetch::testing::Peer peer;
    std::string url;  // empty when the server did not start
};

const std::string& serverURL() {
    static Server server;
    return server.url;
}

// kRoundTrips round trips of `message` on one connection; their time.
base::Result<Clock::duration> roundTrips(const std::string& url, Kind kind,
                                         const std::string& message) {
    auto conn = TRY(fetch::DialWebSocket(url));
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kRoundTrips; ++i) {
        TRY(kind == Kind::Text ? conn->WriteText(message) : conn->WriteBinary(message));
        fetch::Message echo = TRY(conn->ReadMessage());
        if (echo.Data != message || echo.Binary != (kind == Kind::Binary))
            return base::Errorf("bench: the echo of message %d differs", i);
    }
    const Clock::duration took = Clock::now() - start;
    TRY(conn->Close());
    return took;
}

void EchoOurs(benchmark::State& state, Kind kind, size_t size) {
    const std::string& url = serverURL();
    if (url.empty()) return state.SkipWithError("bench: the echo server did not start");
    const std::string message(size, kind == Kind::Text ? 't' : 'b');
    for (auto _ : state) {
        auto took = roundTrips(url, kind, message);
        if (!took.ok()) return state.SkipWithError(took.error().Message().c_str());
        state.SetIterationTime(std::chrono::duration<double>(*took).count());
    }
    state.SetItemsProcessed(state.iterations() * kRoundTrips);
}

void EchoPython(benchmark::State& state, Kind kind, size_t size) {
    const std::string& url = serverURL();
    if (url.empty()) return state.SkipWithError("bench: the echo server did not start");
    for (auto _ : state) {
        fetch::testing::Peer client({"/usr/bin/taskset", "-c", std::to_string(kClientCPU),
                                     "/usr/bin/python3", kScript, "client", url,
                                     std::to_string(kRoundTrips), std::to_string(size),
                                     kind == Kind::Text ? "text" : "binary"});
        const std::optional<std::string> line = client.WaitLine("", kPeerWait);
        auto seconds = line ? base::strconv::ParseFloat(*line)
                            : base::Result<double>(base::Errorf("bench: no time from python"));
        if (!seconds.ok()) return state.SkipWithError(seconds.error().Message().c_str());
        state.SetIterationTime(*seconds);
    }
    state.SetItemsProcessed(state.iterations() * kRoundTrips);
}

// "/linux" names the reference side, python3-websockets here, as scripts/bench.sh pairs them.
BENCHMARK_CAPTURE(EchoOurs, text, Kind::Text, 64)
    ->Name("WSEcho64Text/ours")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EchoPython, text, Kind::Text, 64)
    ->Name("WSEcho64Text/linux")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EchoOurs, binary, Kind::Binary, 64 << 10)
    ->Name("WSEcho64KBinary/ours")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EchoPython, binary, Kind::Binary, 64 << 10)
    ->Name("WSEcho64KBinary/linux")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
