#pragma once

// Benchmarks that time whole processes: this program started again in a child mode beside a
// reference program, each reading its input from a file, one process per run. The child's
// own CPU time is reported beside the wall time, which on a loaded machine also counts
// waiting.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/proc.h"

namespace zelko::bench {

inline std::string selfPath() {
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

// Writes `text` to a file of this process's own under /tmp; `tag` names the benchmark.
inline std::string writeTemp(std::string_view tag, const std::string& suffix,
                             const std::string& text) {
    std::string path =
        "/tmp/zelko-" + std::string(tag) + "-bench-" + std::to_string(::getpid()) + suffix;
    std::ofstream(path) << text;
    return path;
}

// User and system time of every waited-for child so far, in milliseconds.
inline double childCpuMs() {
    struct rusage ru {};
    ::getrusage(RUSAGE_CHILDREN, &ru);
    auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(ru.ru_utime) + ms(ru.ru_stime);
}

// Runs `argv` once per iteration. Every run must print the same as the first one recorded
// in `first` (which the other side of the comparison may have set), and `want` when it is
// not null; otherwise the benchmark stops with the difference. Items are whole runs, so the
// two sides' rates compare.
inline void timeRuns(benchmark::State& state, const std::vector<std::string>& argv,
                     const char* want, std::string& first) {
    double cpuMs = 0;
    for (auto _ : state) {
        const double before = childCpuMs();
        auto out = base::RunCapture(argv, {}, std::chrono::minutes(5));
        cpuMs += childCpuMs() - before;
        if (!out.ok()) {
            state.SkipWithError(out.error().Message().c_str());
            break;
        }
        if (want != nullptr && out.value() != want) {
            state.SkipWithError(("unexpected output: " + out.value()).c_str());
            break;
        }
        if (first.empty()) first = out.value();
        if (out.value() != first) {
            state.SkipWithError(("the output differs: " + first + " / " + out.value()).c_str());
            break;
        }
    }
    state.counters["cpu_ms"] =
        cpuMs / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
    state.SetItemsProcessed(state.iterations());
}

// Registers "<name>/ours" then "<name>/linux" for each program, so that within one run the
// two sides alternate, and runs the benchmarks; `side(state, program, ours)` times one side.
template <class Program, size_t N, class Side>
int runSides(int argc, char** argv, const Program (&programs)[N], Side side) {
    for (const Program& p : programs) {
        for (const bool ours : {true, false}) {
            benchmark::RegisterBenchmark(
                (std::string(p.name) + (ours ? "/ours" : "/linux")).c_str(),
                [&p, ours, side](benchmark::State& s) { side(s, p, ours); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace zelko::bench
