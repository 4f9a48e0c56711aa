// The Go formatter over every .go file of Go's own source tree in one process, beside gofmt
// -l over the same tree in one process: both read every file and format it in memory,
// neither writes. gofmt formats files on every core, so ours runs one task per usable core;
// the OneCore pair runs ours on one thread and gofmt with GOMAXPROCS=1. Items are files.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/proc.h"
#include "base/sync.h"
#include "platform/goformat/goformat.h"

namespace {

using namespace zelko;

constexpr char kGoRoot[] = "/usr/share/go-1.19/src";
constexpr char kGofmt[] = "/usr/lib/go-1.19/bin/gofmt";

std::vector<std::string> goFiles() {
    std::vector<std::string> files;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(kGoRoot, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (it->is_regular_file() && it->path().extension() == ".go")
            files.push_back(it->path().string());
    }
    return files;
}

// Reads and formats every file, `workers` files at a time; gives how many formatted.
size_t formatAll(const std::vector<std::string>& files, int workers) {
    std::atomic<size_t> next{0};
    std::atomic<size_t> formatted{0};
    auto body = [&](base::CancelToken&) {
        for (size_t i = next++; i < files.size(); i = next++) {
            std::ifstream in(files[i], std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            auto out = goformat::Format(text.str());
            if (out.ok()) formatted++;
            benchmark::DoNotOptimize(out);
        }
    };
    std::vector<base::Task> tasks;
    for (int w = 1; w < workers; w++) {
        auto t = base::Task::Start("goformat" + std::to_string(w), body);
        if (t.ok()) tasks.push_back(std::move(t.value()));
    }
    base::CancelToken token;
    body(token);
    for (auto& t : tasks) t.Join();
    return formatted;
}

void runOurs(benchmark::State& state, int workers) {
    const std::vector<std::string> files = goFiles();
    if (files.empty()) {
        state.SkipWithError("no Go source tree (golang-src)");
        return;
    }
    size_t formatted = 0;
    for (auto _ : state) formatted = formatAll(files, workers);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * files.size()));
    state.counters["formatted"] = static_cast<double>(formatted);
}

void runGofmt(benchmark::State& state, std::vector<std::string> env) {
    if (!std::filesystem::exists(kGofmt) || !std::filesystem::exists(kGoRoot)) {
        state.SkipWithError("gofmt or the Go source tree is not installed");
        return;
    }
    const size_t n = goFiles().size();
    for (auto _ : state) {
        // gofmt -l exits 2 because a few files of the tree are meant not to parse
        auto out = base::RunCapture({kGofmt, "-l", kGoRoot}, env, std::chrono::minutes(5));
        if (!out.ok() && out.error().Message().find("exit status 2") == std::string::npos) {
            state.SkipWithError(out.error().Message().c_str());
            return;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}

void GoFormatTree_ours(benchmark::State& state) {
    runOurs(state, base::UsableCPUs());
}
void GoFormatTree_linux(benchmark::State& state) {
    runGofmt(state, {});
}
void GoFormatTreeOneCore_ours(benchmark::State& state) {
    runOurs(state, 1);
}
void GoFormatTreeOneCore_linux(benchmark::State& state) {
    runGofmt(state, {"GOMAXPROCS=1"});
}

#define GOFORMAT_PAIR(name, fn)         \
    BENCHMARK(fn##_ours)                \
        ->Name(name "/ours")            \
        ->Unit(benchmark::kMillisecond) \
        ->UseRealTime()                 \
        ->Iterations(3);                \
    BENCHMARK(fn##_linux)               \
        ->Name(name "/linux")           \
        ->Unit(benchmark::kMillisecond) \
        ->UseRealTime()                 \
        ->Iterations(3)

GOFORMAT_PAIR("GoFormatTree", GoFormatTree);
GOFORMAT_PAIR("GoFormatTreeOneCore", GoFormatTreeOneCore);

}  // namespace

BENCHMARK_MAIN();
