// The model client against the scripted model server (tests/integration/model_server.py) on
// loopback.
//
// FirstTextByte: one Agent::Run per iteration on a fresh conversation; the reply is message
// start, a text block and its first text delta, more text, the end. The server stamps every
// event with CLOCK_MONOTONIC just before writing it (and logs the stamps); OnText writes each
// piece to a pipe drained by another thread, as a terminal would get it, and the time after
// the first piece's write() returned is taken with the same clock. The counters are the
// added latency from the server's send of the first text event to that write: median, 99th
// percentile and maximum over the iterations, in microseconds.
//
// ToolRoundTrips: one Run per iteration whose script is 100 replies each asking for one
// trivial tool (it returns "ok"), then an end of turn; Continue always agrees. The counter is
// the wall time per round trip (one request with its streamed reply, the tool, and the
// results appended), including the server's own work: decoding the request and checking it
// against its schema in python, which grows with the conversation; server_ms_per_round_trip
// is that share, from the server's log (body read to first event written).

#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "apps/dezaru/agent.h"
#include "apps/dezaru/model_server_testing.h"

namespace {

using namespace zelko;
using dezaru::testing::Entry;
using dezaru::testing::MessageDelta;
using dezaru::testing::MessageStart;
using dezaru::testing::ModelServer;
using dezaru::testing::Script;
using dezaru::testing::TextBlock;
using dezaru::testing::ToolBlock;

constexpr int kTextRuns = 200;
constexpr int kToolRuns = 5;
constexpr int kRoundTrips = 100;

int64_t monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

// A pipe whose reading end a thread drains, standing for the terminal.
class Terminal {
  public:
    Terminal() {
        if (::pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
        reader_ = std::thread([fd = fds_[0]] {
            char buf[4096];
            while (::read(fd, buf, sizeof buf) > 0) {
            }
        });
    }
    ~Terminal() {
        ::close(fds_[1]);
        reader_.join();
        ::close(fds_[0]);
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    bool Write(std::string_view s) const {
        return ::write(fds_[1], s.data(), s.size()) == static_cast<ssize_t>(s.size());
    }

  private:
    int fds_[2];
    std::thread reader_;
};

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * double(v.size() - 1) + 0.5));
    return v[i];
}

void FirstTextByte(benchmark::State& state) {
    // Events: 0 message_start, 1 block start, 2 the first text delta, 3 block stop, then the
    // second block and the end.
    std::vector<std::string> entries;
    for (int i = 0; i < kTextRuns; ++i) {
        entries.push_back(Entry({MessageStart(), TextBlock(0, "Hello"), TextBlock(1, ", world."),
                                 MessageDelta("end_turn")},
                                R"("stamp": true)"));
    }
    ModelServer server(ZELKO_MODEL_SERVER, Script(entries));
    Terminal terminal;
    dezaru::Agent agent;
    agent.APIKey = "bench-key";
    agent.MessagesURL = server.URL();
    std::vector<int64_t> firstWritten;
    bool first = true;
    agent.OnText = [&](std::string_view piece) {
        if (!terminal.Write(piece)) return;
        if (first) {
            firstWritten.push_back(monotonicNs());
            first = false;
        }
    };
    base::CancelToken ctx;
    for (auto _ : state) {
        agent.Reset();
        first = true;
        auto r = agent.Run(ctx, "hi");
        if (!r.ok()) {
            state.SkipWithError(r.error().Message().c_str());
            return;
        }
    }
    std::vector<double> added;
    const auto reqs = server.Requests();
    for (size_t i = 0; i < reqs.size() && i < firstWritten.size(); ++i) {
        const auto* sent = reqs[i].Find("sent_ns");
        if (sent == nullptr || sent->Items().size() < 3) continue;
        const int64_t at = sent->Items()[2].AsInt64().value_or(0);
        added.push_back(double(firstWritten[i] - at) / 1000.0);
    }
    state.counters["added_us_median"] = percentile(added, 0.5);
    state.counters["added_us_p99"] = percentile(added, 0.99);
    state.counters["added_us_max"] = percentile(added, 1.0);
    state.counters["samples"] = double(added.size());
}
BENCHMARK(FirstTextByte)->Iterations(kTextRuns)->Unit(benchmark::kMillisecond)->UseRealTime();

void ToolRoundTrips(benchmark::State& state) {
    std::vector<std::string> entries;
    for (int run = 0; run < kToolRuns; ++run) {
        for (int i = 0; i < kRoundTrips; ++i) {
            entries.push_back(
                Entry({MessageStart(), ToolBlock(0, "t" + std::to_string(i), "noop", "{}"),
                       MessageDelta("tool_use")}));
        }
        entries.push_back(Entry({MessageStart(), TextBlock(0, "done"), MessageDelta("end_turn")}));
    }
    ModelServer server(ZELKO_MODEL_SERVER, Script(entries));
    dezaru::Agent agent;
    agent.APIKey = "bench-key";
    agent.MessagesURL = server.URL();
    dezaru::Tool noop;
    noop.Name = "noop";
    noop.Description = "does nothing";
    noop.Schema = base::json::Parse(R"({"type":"object","properties":{}})").value();
    noop.Run = [](const base::CancelToken&, const base::json::Value&) {
        return dezaru::ToolResult{"ok", std::nullopt};
    };
    agent.Tools = {noop};
    agent.Continue = [](int64_t) { return true; };
    base::CancelToken ctx;
    for (auto _ : state) {
        agent.Reset();
        auto r = agent.Run(ctx, "go");
        if (!r.ok()) {
            state.SkipWithError(r.error().Message().c_str());
            return;
        }
    }
    state.counters["s_per_round_trip"] =
        benchmark::Counter(double(kRoundTrips), benchmark::Counter::kIsIterationInvariantRate |
                                                    benchmark::Counter::kInvert);
    // The server's share: from having read a request's body to writing the reply's first
    // event (decoding, the schema check, the log line of the previous request).
    double serverNs = 0;
    for (const auto& r : server.Requests()) {
        const auto* got = r.Find("received_ns");
        const auto* sent = r.Find("sent_ns");
        if (got == nullptr || sent == nullptr || sent->Items().empty()) continue;
        serverNs += double(sent->Items()[0].AsInt64().value_or(0) - got->AsInt64().value_or(0));
    }
    state.counters["server_ms_per_round_trip"] =
        serverNs / 1e6 / double(kToolRuns * (kRoundTrips + 1));
}
BENCHMARK(ToolRoundTrips)->Iterations(kToolRuns)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
