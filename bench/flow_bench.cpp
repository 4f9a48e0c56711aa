// Flow records per second: 1,000,000 timer records through a numeric filter into a count,
// beside awk doing the same in a shell pipeline.
//   ours   the flow command's own pipeline in this process:
//          ingest timer:1ns:1000000 | filter n >= 2 | ship count
//          (the timer makes each record "n=<i> t=<unix seconds>" and splits it into its
//          fields; the filter reads n as a number; three tasks, channels of 16 between them)
//   linux  /bin/sh -c "seq 1 1000000 | awk '{print \"n=\" $1 \" t=\" systime()}' |
//          awk '{split each name=value word into a map} f[\"n\"] + 0 >= 2 {c++} END {print c}'"
//          (the first awk makes the same records, the second splits every word into fields,
//          reads n as a number (+ 0) and counts: 999,999 on both sides)
// CPU time per record is counted beside the wall time: ours on three threads, awk's in three
// processes (RUSAGE_CHILDREN).

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <string>

#include "apps/kivflow/builtins.h"
#include "apps/kivflow/flow.h"
#include "base/io.h"
#include "base/proc.h"

namespace {

using namespace zelko;

constexpr int64_t kRecords = 1000000;

double cpuSeconds(int who) {
    rusage u{};
    ::getrusage(who, &u);
    auto sec = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return sec(u.ru_utime) + sec(u.ru_stime);
}

void setCounters(benchmark::State& state, double cpu) {
    state.SetItemsProcessed(state.iterations() * kRecords);
    state.counters["cpu_ns_per_record"] =
        cpu * 1e9 / static_cast<double>(state.iterations() * kRecords);
}

// Never stores anything: the pipeline ends in the count sink.
class noStore final : public kivflow::ObjectStore {
  public:
    base::Result<int> Put(std::string_view, std::string_view, std::string_view) override {
        return 201;
    }
};

void FlowTimer_ours(benchmark::State& state) {
    const std::string text =
        "ingest timer:1ns:" + std::to_string(kRecords) + " | filter n >= 2 | ship count";
    base::StringWriter out;
    const std::function<void()> written;
    noStore store;
    const double cpu0 = cpuSeconds(RUSAGE_SELF);
    for (auto _ : state) {
        base::CancelToken ctx;
        kivflow::Outcome o = kivflow::Run(ctx, text, kivflow::BuiltinSources(),
                                          kivflow::BuiltinSinks(out, written, store));
        if (o.Err || o.Written != kRecords - 1) {
            state.SkipWithError("the flow gave an unexpected count");
            return;
        }
    }
    setCounters(state, cpuSeconds(RUSAGE_SELF) - cpu0);
}

void FlowTimer_linux(benchmark::State& state) {
    const std::string script = "seq 1 " + std::to_string(kRecords) +
                               " | awk '{print \"n=\" $1 \" t=\" systime()}'"
                               " | awk '{for (i = 1; i <= NF; i++) {eq = index($i, \"=\");"
                               " if (eq > 1) f[substr($i, 1, eq - 1)] = substr($i, eq + 1)}}"
                               " f[\"n\"] + 0 >= 2 {c++} END {print c}'";
    const double cpu0 = cpuSeconds(RUSAGE_CHILDREN);
    for (auto _ : state) {
        auto out = base::RunCapture({"/bin/sh", "-c", script}, {"LC_ALL=C", "PATH=/usr/bin:/bin"},
                                    std::chrono::minutes(5));
        if (!out.ok() || out.value() != std::to_string(kRecords - 1) + "\n") {
            state.SkipWithError("awk gave an unexpected count");
            return;
        }
    }
    setCounters(state, cpuSeconds(RUSAGE_CHILDREN) - cpu0);
}

BENCHMARK(FlowTimer_ours)->Name("FlowTimer1M/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FlowTimer_linux)->Name("FlowTimer1M/linux")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
