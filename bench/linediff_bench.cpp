// The agent's line diff over two 2,000-line files beside GNU diff -u on the same two files,
// one process per diff on both sides: linediff_child (this source built with
// ZELKO_LINEDIFF_CHILD, and linked statically as the system's own program is) reads the two
// files, builds the unified hunks with 3 lines of context and prints them with file headers,
// as `diff -u` does. Both sides write to /dev/null and start the same way (base::Spawn, an
// empty environment); within one run each "/ours" is followed by its "/linux", so the sides
// alternate.
//
// The files differ in 1%, 10% or 50% of their lines (a changed line, a deleted one or one
// inserted before it), in two layouts: spread over the whole file, whose middle (between the
// common head and tail) is past the comparison's table bound and is listed as deleted and
// inserted without comparing; and within 1,300 lines in the middle of the file, which the
// longest-common-subsequence comparison takes. A pair of empty files times the start alone.
// An in-process row times unifiedDiff on the texts already read; it has no reference.

#ifdef ZELKO_LINEDIFF_CHILD

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/commands/brol/internal/brol.h"

namespace {

// A whole file in one read, as diff reads it; empty when it cannot be read.
std::string readAll(const char* path) {
    std::string text;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
        text.resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        while (got < text.size()) {
            const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        text.resize(got);
    }
    ::close(fd);
    return text;
}

}  // namespace

// The child: the two files read, diffed and printed as `diff -u` prints its hunks.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: linediff_child <old> <new>\n", stderr);
        return 2;
    }
    const std::string a = readAll(argv[1]), b = readAll(argv[2]);
    const std::vector<std::string> hunks = zelko::commands::brol::unifiedDiff(a, b, 3);
    if (hunks.empty()) return 0;
    std::string out = std::string("--- ") + argv[1] + "\n+++ " + argv[2] + "\n";
    size_t size = out.size();
    for (const std::string& h : hunks) size += h.size() + 1;
    out.reserve(size);
    for (const std::string& h : hunks) {
        out += h;
        out += '\n';
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

#else

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base/fmt.h"
#include "base/proc.h"
#include "child_bench.h"
#include "cli/commands/brol/internal/brol.h"

namespace zelko::bench {
namespace {

namespace brol = commands::brol;

constexpr int kLines = 2000;
constexpr int kWindowFirst = 350, kWindowEnd = 1650;  // the 1,300-line window
constexpr const char* kDiff = "/usr/bin/diff";

constexpr const char* kChild = ZELKO_LINEDIFF_CHILD_PATH;

std::string sourceLine(std::mt19937_64& rng, int i) {
    static const char* const kWords[] = {"total",  "weight", "count", "offset", "buffer",
                                         "result", "index",  "limit", "value",  "cursor"};
    std::uniform_int_distribution<int> word(0, 9), num(0, 9999);
    return base::Sprintf("    %s_%d = %s(%s_%d, %d);  // line %d", kWords[word(rng)], num(rng),
                         kWords[word(rng)], kWords[word(rng)], num(rng), num(rng), i);
}

struct textPair {
    std::string name;
    std::string oldText, newText;
    std::string oldPath, newPath;
};

// 2,000 lines, and a copy with `percent` of them changed, deleted or preceded by a new line,
// at positions drawn from [first, end).
textPair makePair(const std::string& name, int percent, int first, int end, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<std::string> lines;
    for (int i = 0; i < kLines; i++) lines.push_back(sourceLine(rng, i));
    std::vector<int> positions;
    for (int i = first; i < end; i++) positions.push_back(i);
    std::shuffle(positions.begin(), positions.end(), rng);
    positions.resize(static_cast<size_t>(kLines * percent / 100));
    std::sort(positions.begin(), positions.end());
    // The first and last lines of the range always change, so the middle spans all of it.
    positions.front() = first;
    positions.back() = end - 1;

    textPair p;
    p.name = name;
    std::uniform_int_distribution<int> kind(0, 3);
    size_t next = 0;
    for (int i = 0; i < kLines; i++) {
        p.oldText += lines[i] + "\n";
        if (next < positions.size() && positions[next] == i) {
            next++;
            const int k = kind(rng);
            if (k == 0) continue;                                 // deleted
            if (k == 1) p.newText += sourceLine(rng, -i) + "\n";  // inserted before it
            if (k >= 2) {
                p.newText += sourceLine(rng, i) + "\n";  // changed
                continue;
            }
        }
        p.newText += lines[i] + "\n";
    }
    p.oldPath = writeTemp("linediff", "-" + name + "-old", p.oldText);
    p.newPath = writeTemp("linediff", "-" + name + "-new", p.newText);
    return p;
}

std::vector<textPair>& pairs() {
    static std::vector<textPair> all = [] {
        std::vector<textPair> v;
        v.push_back(makePair("spread-1pct", 1, 0, kLines, 1));
        v.push_back(makePair("spread-10pct", 10, 0, kLines, 2));
        v.push_back(makePair("spread-50pct", 50, 0, kLines, 3));
        v.push_back(makePair("window-1pct", 1, kWindowFirst, kWindowEnd, 4));
        v.push_back(makePair("window-10pct", 10, kWindowFirst, kWindowEnd, 5));
        v.push_back(makePair("window-50pct", 50, kWindowFirst, kWindowEnd, 6));
        textPair empty;
        empty.name = "empty";
        empty.oldPath = writeTemp("linediff", "-empty-old", "");
        empty.newPath = writeTemp("linediff", "-empty-new", "");
        v.push_back(std::move(empty));
        return v;
    }();
    return all;
}

// One process, its output on /dev/null; `want` is its exit code (diff gives 1 when the files
// differ).
void timeProcess(benchmark::State& state, const std::vector<std::string>& argv, int want) {
    double cpuMs = 0;
    for (auto _ : state) {
        const double before = childCpuMs();
        base::SpawnOptions opts;
        opts.path = argv[0];
        opts.argv = argv;
        auto child = base::Spawn(opts);
        if (!child.ok()) {
            state.SkipWithError(child.error().Message().c_str());
            break;
        }
        auto status = child.value().Wait();
        cpuMs += childCpuMs() - before;
        if (!status.ok() || status.value().code != want) {
            state.SkipWithError(status.ok() ? status.value().String().c_str()
                                            : status.error().Message().c_str());
            break;
        }
    }
    state.counters["cpu_ms"] =
        cpuMs / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
    state.SetItemsProcessed(state.iterations());
}

size_t countLines(const std::string& s) {
    return static_cast<size_t>(std::count(s.begin(), s.end(), '\n'));
}

void registerAll() {
    for (const textPair& p : pairs()) {
        const int want = p.oldText == p.newText ? 0 : 1;
        // Before timing: the child prints what unifiedDiff gives in process.
        std::string expected = base::Sprintf("--- %s\n+++ %s\n", p.oldPath, p.newPath);
        const std::vector<std::string> hunks = brol::unifiedDiff(p.oldText, p.newText, 3);
        for (const std::string& h : hunks) expected += h + "\n";
        if (hunks.empty()) expected.clear();
        auto ours = base::RunCapture({kChild, p.oldPath, p.newPath}, {}, std::chrono::minutes(1));
        if (!ours.ok() || ours.value() != expected) {
            std::fprintf(stderr, "linediff_bench: %s: the child does not print the diff\n",
                         p.name.c_str());
            std::exit(1);
        }
        // How much each side prints, for the record (not timed).
        auto theirs = base::RunCapture(
            {"/bin/sh", "-c", base::Sprintf("%s -u %s %s; true", kDiff, p.oldPath, p.newPath)}, {},
            std::chrono::minutes(1));
        std::fprintf(stderr, "%s: %zu old lines, %zu new; ours prints %zu lines, diff -u %zu\n",
                     p.name.c_str(), countLines(p.oldText), countLines(p.newText),
                     countLines(expected), theirs.ok() ? countLines(theirs.value()) : 0);

        const std::string name = "diff2000/" + p.name;
        benchmark::RegisterBenchmark((name + "/ours").c_str(),
                                     [&p](benchmark::State& s) {
                                         timeProcess(s, {kChild, p.oldPath, p.newPath}, 0);
                                     })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark((name + "/linux").c_str(),
                                     [&p, want](benchmark::State& s) {
                                         timeProcess(s, {kDiff, "-u", p.oldPath, p.newPath}, want);
                                     })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    for (const textPair& p : pairs()) {
        if (p.oldText.empty()) continue;
        benchmark::RegisterBenchmark(("diff2000-in-process/" + p.name + "/ours").c_str(),
                                     [&p](benchmark::State& s) {
                                         for (auto _ : s) {
                                             auto h = brol::unifiedDiff(p.oldText, p.newText, 3);
                                             benchmark::DoNotOptimize(h);
                                         }
                                         s.SetItemsProcessed(s.iterations());
                                     })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
}

}  // namespace
}  // namespace zelko::bench

int main(int argc, char** argv) {
    zelko::bench::registerAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const zelko::bench::textPair& p : zelko::bench::pairs()) {
        ::unlink(p.oldPath.c_str());
        ::unlink(p.newPath.c_str());
    }
    return 0;
}

#endif  // ZELKO_LINEDIFF_CHILD
