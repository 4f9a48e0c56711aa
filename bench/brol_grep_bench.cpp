// The agent's grep_search over a tree of 20,000 entries (100 directories of 199 files, about
// 1.6 KiB each) beside GNU `grep -rn` over the same files, in the same run.
//
// Ours: the grep_search tool run in process, as the agent's run task calls it, over the tree
// in the file host's in-memory tree: every directory listed and every file read through the
// file service, each line matched with RE2, the matching lines kept as "path:line: text".
// GNU grep: one `grep -rn` process (C locale) over the same files written to a host directory
// under /tmp, read from the page cache, printing "path:line:text" into a pipe. The pattern
// matches 40 lines spread over the whole tree, below grep_search's 50-match stop, so both
// sides read every file to its end. Items are files searched.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/fmt.h"
#include "base/json.h"
#include "base/proc.h"
#include "cli/commands/brol/internal/brol.h"
#include "cli/shell/shell.h"
#include "core/kernel/kernel.h"
#include "core/svc/accounts/sessionmgr.h"
#include "core/svc/fshost/fshost.h"
#include "core/svc/svchost.h"

namespace {

using namespace zelko;

constexpr int kDirs = 100;
constexpr int kFilesPerDir = 199;  // with the directories, 20,000 entries: the walk's limit
constexpr int kFiles = kDirs * kFilesPerDir;
constexpr int kLinesPerFile = 32;
constexpr int kMatches = 40;
constexpr char kTreeRoot[] = "/bench";

// Lines of a few words from a small vocabulary with a number; 40 of the files carry one
// line with "needle" and two digits.
std::string fileText(std::mt19937_64& rng, bool withNeedle) {
    static const std::vector<std::string> words = {
        "alpha", "beta",  "gamma", "delta", "kernel", "shell", "pipe",  "filter", "service",
        "disk",  "tree",  "node",  "file",  "entry",  "text",  "line",  "word",   "value",
        "key",   "store", "bytes", "cache", "queue",  "event", "timer", "port",   "zebra"};
    std::string text;
    const int needleLine = withNeedle ? static_cast<int>(rng() % kLinesPerFile) : -1;
    for (int l = 0; l < kLinesPerFile; ++l) {
        const int n = 5 + static_cast<int>(rng() % 6);
        for (int i = 0; i < n; ++i) {
            text += words[rng() % words.size()];
            text += ' ';
        }
        if (l == needleLine) text += base::Sprintf("needle%02d ", static_cast<int>(rng() % 100));
        text += std::to_string(rng() % 1000000);
        text += '\n';
    }
    return text;
}

// One shell over a booted kernel, a service host, the file host and the session manager,
// with the tree in the file host's tree and the same files in a host directory.
struct grepSystem {
    kernel::BootResult boot = kernel::Boot();
    std::unique_ptr<svc::SvcHost> host = svc::NewSvcHost(*boot.kernel, boot.root);
    std::shared_ptr<svc::FsHost> fs = svc::NewFsHost();
    std::shared_ptr<svc::SessionMgr> sessions = svc::NewSessionMgr(svc::TemplatePasswords{"", ""});
    std::unique_ptr<shell::Shell> sh;
    commands::brol::brolSession session;
    std::vector<dezaru::Tool> tools;
    std::string hostDir;

    grepSystem() {
        host->Register(fs);
        host->Register(sessions);
        sh = std::make_unique<shell::Shell>(*boot.kernel, boot.root, *host, *sessions, fs.get(), "",
                                            nullptr);
        tools = commands::brol::brolCursorTools(commands::brol::Env{*sh, session});
        hostDir = "/tmp/zelko-grep-bench-" + std::to_string(::getpid());
        std::mt19937_64 rng(42);
        (void)fs->root().Mkdir(kTreeRoot);
        std::filesystem::create_directories(hostDir);
        int needles = 0;
        for (int d = 0; d < kDirs; ++d) {
            const std::string dir = base::Sprintf("/d%03d", d);
            (void)fs->root().Mkdir(kTreeRoot + dir);
            std::filesystem::create_directories(hostDir + dir);
            for (int f = 0; f < kFilesPerDir; ++f) {
                // Every 497th file, so that the needles reach the tree's last directory.
                const int index = d * kFilesPerDir + f;
                const bool needle = index % 497 == 3 && needles < kMatches;
                if (needle) ++needles;
                const std::string text = fileText(rng, needle);
                const std::string file = base::Sprintf("%s/f%03d.txt", dir, f);
                (void)fs->root().WriteFile(kTreeRoot + file, text, false);
                std::ofstream(hostDir + file, std::ios::binary) << text;
            }
        }
    }
    ~grepSystem() { std::filesystem::remove_all(hostDir); }

    const dezaru::Tool& grep() const { return tools[1]; }
};

grepSystem& sys() {
    static grepSystem s;
    return s;
}

// Lines, the last one with or without its line break.
size_t lineCount(const std::string& text) {
    size_t n = !text.empty() && text.back() != '\n' ? 1 : 0;
    for (const char c : text) n += c == '\n' ? 1 : 0;
    return n;
}

void runOurs(benchmark::State& state, const std::string& input) {
    grepSystem& s = sys();
    const auto parsed = base::json::Parse(input);
    const base::CancelToken ctx;
    for (auto _ : state) {
        const dezaru::ToolResult r = s.grep().Run(ctx, parsed.value());
        if (r.Err || lineCount(r.Output) != kMatches) {
            state.SkipWithError(("grep_search gave: " + r.Output.substr(0, 120)).c_str());
            return;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFiles);
}

// User and system time of the ended children so far, in milliseconds.
double childCPUMillis() {
    struct rusage ru {};
    ::getrusage(RUSAGE_CHILDREN, &ru);
    auto ms = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
    };
    return ms(ru.ru_utime) + ms(ru.ru_stime);
}

void runLinux(benchmark::State& state, std::vector<std::string> argv) {
    grepSystem& s = sys();
    argv.push_back(s.hostDir);
    const double cpuBefore = childCPUMillis();
    for (auto _ : state) {
        auto out =
            base::RunCapture(argv, {"LC_ALL=C", "PATH=/usr/bin:/bin"}, std::chrono::seconds(120));
        if (!out.ok() || lineCount(out.value()) != kMatches) {
            state.SkipWithError("grep gave an unexpected result");
            return;
        }
    }
    // grep's own CPU time: the bench's CPU column holds only the waiting parent's.
    state.counters["grep_cpu_ms"] =
        (childCPUMillis() - cpuBefore) / static_cast<double>(state.iterations());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFiles);
}

void GrepTree_ours(benchmark::State& state) {
    runOurs(state, R"({"pattern":"needle[0-9][0-9]","path":"/bench","case_sensitive":true})");
}
void GrepTree_linux(benchmark::State& state) {
    runLinux(state, {"/usr/bin/grep", "-rn", "needle[0-9][0-9]"});
}
// grep_search's default: case-insensitive, beside grep -rni.
void GrepTreeNoCase_ours(benchmark::State& state) {
    runOurs(state, R"({"pattern":"needle[0-9][0-9]","path":"/bench"})");
}
void GrepTreeNoCase_linux(benchmark::State& state) {
    runLinux(state, {"/usr/bin/grep", "-rni", "needle[0-9][0-9]"});
}

#define GREP_BENCH(fn, name)                                                                \
    BENCHMARK(fn##_ours)->Name(name "/ours")->Unit(benchmark::kMillisecond)->UseRealTime(); \
    BENCHMARK(fn##_linux)->Name(name "/linux")->Unit(benchmark::kMillisecond)->UseRealTime()

GREP_BENCH(GrepTree, "GrepTree20k");
GREP_BENCH(GrepTreeNoCase, "GrepTree20kNoCase");

}  // namespace

BENCHMARK_MAIN();
