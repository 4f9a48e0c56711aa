#pragma once

// Helpers of the media benchmarks (h264_bench, mp4_bench): their inputs are made at bench
// time in a folder of their own, and both sides run as processes of their own under
// /usr/bin/time, so that each side's time includes its start and its reading of the file and
// its peak memory is its own.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/file.h"
#include "base/fmt.h"
#include "base/proc.h"
#include "base/strconv.h"

namespace zelko::bench {

// A temporary folder for one run of a benchmark program, removed when the program ends.
inline const std::string& WorkDir() {
    struct Dir {
        std::string path;
        Dir() {
            char tmpl[] = "/tmp/media_bench_XXXXXX";
            if (::mkdtemp(tmpl) != nullptr) path = tmpl;
        }
        ~Dir() {
            std::error_code ec;
            if (!path.empty()) std::filesystem::remove_all(path, ec);
        }
    };
    static const Dir dir;
    return dir.path;
}

// Runs `script` with /bin/sh in the work folder, with this program's environment.
inline base::Result<void> Shell(const std::string& script) {
    base::SpawnOptions opts;
    opts.path = "/bin/sh";
    opts.argv = {"sh", "-c", script};
    opts.inherit_env = base::InheritEnv::Yes;
    opts.cwd = WorkDir();
    auto child = TRY(base::Spawn(opts));
    auto st = TRY(child.Wait());
    if (!st.Success()) return base::Errorf("bench: %q: %s", script, st.String());
    return {};
}

// Starts this program again with `args` (its own side of a benchmark).
inline std::vector<std::string> Self(std::vector<std::string> args) {
    std::error_code ec;
    std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    args.insert(args.begin(), exe);
    return args;
}

// Runs argv under /usr/bin/time, its standard output discarded, and gives its peak resident memory
// in kilobytes.
inline base::Result<int64_t> TimedRun(const std::vector<std::string>& argv) {
    std::string report = WorkDir() + "/time.txt";
    base::SpawnOptions opts;
    opts.path = "/usr/bin/time";
    opts.argv = {"time", "-f", "%M", "-o", report};
    opts.argv.insert(opts.argv.end(), argv.begin(), argv.end());
    opts.inherit_env = base::InheritEnv::Yes;
    opts.fds = {{2, 2}};  // its complaints, for scripts/bench.sh to show
    auto child = TRY(base::Spawn(opts));
    auto st = TRY(child.Wait());
    if (!st.Success()) return base::Errorf("bench: %s: %s", argv[0], st.String());
    std::string text = TRY(base::ReadFile(report));
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return base::strconv::ParseInt(text.substr(text.rfind('\n') + 1));
}

// One benchmark side: each iteration is one run of argv; counts `items` per run and reports
// the run's peak memory (MB) as a counter.
inline void RunSide(benchmark::State& state, const base::Result<std::vector<std::string>>& argv,
                    int64_t items) {
    if (!argv.ok()) return state.SkipWithError(argv.error().Message().c_str());
    double peak = 0;
    for (auto _ : state) {
        auto kb = TimedRun(*argv);
        if (!kb.ok()) return state.SkipWithError(kb.error().Message().c_str());
        peak = std::max(peak, static_cast<double>(*kb) / 1024.0);
    }
    state.counters["peak_MB"] = peak;
    state.SetItemsProcessed(state.iterations() * items);
}

// One side of a media benchmark that the program runs on a file when started with its flag.
struct Side {
    std::string_view flag;
    base::Result<int64_t> (*run)(const std::string& path);
};

// The main function of a media benchmark: `<program> <flag> <file>` runs that side on the
// file and prints its count (one side's run, timed by the benchmark, or a check); anything
// else runs the benchmarks.
inline int Main(int argc, char** argv, std::initializer_list<Side> sides) {
    for (const Side& side : sides) {
        if (argc != 3 || side.flag != argv[1]) continue;
        auto n = side.run(argv[2]);
        if (!n.ok()) {
            std::fprintf(stderr, "%s\n", n.error().Message().c_str());
            return 1;
        }
        std::printf("%lld\n", static_cast<long long>(*n));
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace zelko::bench
