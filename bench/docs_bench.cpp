// The documentation index: building it over every manual page and embedded document, and
// the latency of a few hundred one- and two-word queries drawn from those texts, beside
// apropos(1) answering the same words from the machine's manual database. apropos starts one
// process per query, as a user typing into a terminal would, so its figures include that
// start and the read of its database. The like-for-like side does the same on ours: this
// program started again with "--query <words>" builds the index as the desktop does at start,
// runs the one query and prints every hit, one process per query. A third side searches the
// index already built, in process, as the search overlay does per keystroke; it has no
// reference. The corpora differ: ours is the system's own pages and documents, apropos reads
// every page installed on this machine.
//
// Each "query" run times every query once and reports the 50th and 99th percentile of the
// single-query latencies; the sides' runs alternate, five of each.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "apps/docs/docs.h"
#include "apps/searchd/searchd.h"
#include "base/proc.h"
#include "child_bench.h"
#include "platform/man/man.h"

namespace zelko::bench {
namespace {

constexpr int kQueries = 300;
constexpr int kRounds = 5;
constexpr const char* kApropos = "/usr/bin/apropos";

// Words of three letters or more from every manual page, then kQueries queries of one or two
// of them picked by a fixed seed.
std::vector<std::string> pickQueries() {
    std::vector<std::string> words;
    for (const std::string& name : man::List()) {
        const std::optional<man::Page> p = man::Lookup(name);
        if (!p) continue;
        for (const searchd::token& t : searchd::tokenize(p->Desc + "\n" + p->Synopsis)) {
            const bool ascii = std::all_of(t.term.begin(), t.term.end(),
                                           [](char c) { return c >= 'a' && c <= 'z'; });
            if (ascii && t.term.size() >= 3) words.push_back(t.term);
        }
    }
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
    std::mt19937_64 rng(20261229);
    std::uniform_int_distribution<size_t> pick(0, words.size() - 1);
    std::vector<std::string> out;
    for (int i = 0; i < kQueries; i++) {
        std::string q = words[pick(rng)];
        if (i % 2 == 1) q += " " + words[pick(rng)];
        out.push_back(std::move(q));
    }
    return out;
}

const std::vector<std::string>& queries() {
    static const std::vector<std::string> q = pickQueries();
    return q;
}

// What the child prints for a query: every hit, best first, one line each as apropos prints
// its matches (the title, then the excerpt with its line breaks as spaces).
std::string hitLines(const searchd::Index& idx, const std::string& query) {
    std::string out;
    for (const searchd::Hit& h : idx.Search(query, 0)) {
        std::string excerpt = h.Snippet;
        std::replace(excerpt.begin(), excerpt.end(), '\n', ' ');
        out += h.Title + " - " + excerpt + "\n";
    }
    return out;
}

// The child: the index built from nothing, the words searched as one query, the hits printed.
int runQuery(int argc, char** argv) {
    std::string query;
    for (int i = 2; i < argc; i++) query += (i > 2 ? " " : "") + std::string(argv[i]);
    const std::unique_ptr<searchd::Index> idx = docs::BuildIndex();
    const std::string out = hitLines(*idx, query);
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

const searchd::Index& builtIndex() {
    static const std::unique_ptr<searchd::Index> idx = docs::BuildIndex();
    return *idx;
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
    return v[i];
}

// Per-side figures over all runs, for the summary printed at the end.
std::map<std::string, std::vector<double>> summary;

void report(benchmark::State& state, const std::string& side, const std::vector<double>& us) {
    const double p50 = percentile(us, 0.50), p99 = percentile(us, 0.99);
    state.counters["p50_us"] = p50;
    state.counters["p99_us"] = p99;
    summary[side + " p50_us"].push_back(p50);
    summary[side + " p99_us"].push_back(p99);
}

void buildOurs(benchmark::State& state) {
    size_t docs = 0;
    for (auto _ : state) {
        std::unique_ptr<searchd::Index> idx = docs::BuildIndex();
        docs = idx->Size();
        benchmark::DoNotOptimize(idx);
    }
    state.counters["docs"] = static_cast<double>(docs);
}

void queryOurs(benchmark::State& state) {
    const searchd::Index& idx = builtIndex();
    size_t hits = 0, answered = 0;
    std::vector<double> us;
    for (auto _ : state) {
        us.clear();
        for (const std::string& q : queries()) {
            const auto t0 = std::chrono::steady_clock::now();
            // The search overlay asks for at most six entries.
            const std::vector<searchd::Hit> h = idx.Search(q, 6);
            us.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
                    .count());
            hits += h.size();
            answered += h.empty() ? 0 : 1;
        }
    }
    report(state, "ours, in process", us);
    state.counters["hits"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
    state.counters["answered"] =
        static_cast<double>(answered) / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations() * kQueries);
}

// The query's words as separate arguments after `head`, as a shell would pass them.
std::vector<std::string> commandLine(std::vector<std::string> head, const std::string& q) {
    for (size_t at = 0; at <= q.size();) {
        const size_t sp = std::min(q.find(' ', at), q.size());
        head.push_back(q.substr(at, sp - at));
        at = sp + 1;
    }
    return head;
}

// The same environment on both sides of the whole-process comparison.
const std::vector<std::string> kChildEnv{"PATH=/usr/bin:/bin", "LANG=C"};

// One process per query on our side: the bench program started again in its child mode.
// Before timing, each query's output is checked against the same search run in process, so
// the child is known to build the whole index and answer.
void queryOursProcess(benchmark::State& state) {
    std::vector<std::string> want;
    for (const std::string& q : queries()) want.push_back(hitLines(builtIndex(), q));
    const std::string self = selfPath();
    std::vector<double> us;
    double cpuMs = 0;
    size_t answered = 0;
    for (auto _ : state) {
        us.clear();
        const double cpu0 = childCpuMs();
        for (size_t i = 0; i < queries().size(); i++) {
            const std::vector<std::string> argv = commandLine({self, "--query"}, queries()[i]);
            const auto t0 = std::chrono::steady_clock::now();
            base::Result<std::string> out =
                base::RunCapture(argv, kChildEnv, std::chrono::minutes(1));
            us.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
                    .count());
            if (!out.ok()) {
                state.SkipWithError(out.error().Message().c_str());
                return;
            }
            if (out.value() != want[i]) {
                state.SkipWithError(("the child's hits differ for: " + queries()[i]).c_str());
                return;
            }
            answered += out.value().empty() ? 0 : 1;
        }
        cpuMs += childCpuMs() - cpu0;
    }
    report(state, "ours, process", us);
    state.counters["answered"] =
        static_cast<double>(answered) / static_cast<double>(state.iterations());
    state.counters["cpu_ms_per_query"] = cpuMs / kQueries / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations() * kQueries);
}

void queryApropos(benchmark::State& state) {
    if (::access(kApropos, X_OK) != 0) {
        state.SkipWithError("no /usr/bin/apropos on this machine");
        for (auto _ : state) {
        }
        return;
    }
    std::vector<double> us;
    double cpuMs = 0;
    size_t answered = 0;
    for (auto _ : state) {
        us.clear();
        const double cpu0 = childCpuMs();
        for (const std::string& q : queries()) {
            const std::vector<std::string> argv = commandLine({kApropos}, q);
            const auto t0 = std::chrono::steady_clock::now();
            base::Result<std::string> out =
                base::RunCapture(argv, kChildEnv, std::chrono::minutes(1));
            us.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
                    .count());
            // apropos exits with 16 when nothing matched; anything else is a failure.
            if (!out.ok() && out.error().Message().find("exit status 16") == std::string::npos) {
                state.SkipWithError(out.error().Message().c_str());
                return;
            }
            answered += out.ok() ? 1 : 0;
        }
        cpuMs += childCpuMs() - cpu0;
    }
    report(state, "apropos", us);
    state.counters["answered"] =
        static_cast<double>(answered) / static_cast<double>(state.iterations());
    state.counters["cpu_ms_per_query"] = cpuMs / kQueries / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations() * kQueries);
}

}  // namespace
}  // namespace zelko::bench

int main(int argc, char** argv) {
    using namespace zelko::bench;
    if (argc >= 2 && std::string(argv[1]) == "--query") return runQuery(argc, argv);
    benchmark::RegisterBenchmark("build/ours", buildOurs)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(kRounds);
    // "query/ours" and "query/linux" are the like-for-like pair (a process per query on both
    // sides); the in-process search has a name of its own and no reference.
    for (int r = 0; r < kRounds; r++) {
        benchmark::RegisterBenchmark("query-in-process/ours", queryOurs)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1)
            ->UseRealTime();
        benchmark::RegisterBenchmark("query/ours", queryOursProcess)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1)
            ->UseRealTime();
        benchmark::RegisterBenchmark("query/linux", queryApropos)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1)
            ->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\n%zu queries of one or two words; min / median / max over %d runs\n",
                queries().size(), kRounds);
    for (auto& [name, v] : summary) {
        std::sort(v.begin(), v.end());
        std::printf("%-26s %10.1f %10.1f %10.1f\n", name.c_str(), v.front(), v[v.size() / 2],
                    v.back());
    }
    return 0;
}
