// The text filters over a 60 MiB text: grep, sort and wc of vez beside GNU grep, sort and wc
// in the same run. The text stays under the 64 MiB that a capture holds, as the sorted text
// and cat's output pass through one. Ours reads the file from the in-memory tree through the file
// host, as a user's `wc -l f` does; the GNU tools read the same bytes from a host file in the page
// cache and run in the C locale (byte order, as our sort). Items are input bytes.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/proc.h"
#include "cli/shell/shell.h"
#include "core/kernel/kernel.h"
#include "core/svc/accounts/sessionmgr.h"
#include "core/svc/fshost/fshost.h"
#include "core/svc/svchost.h"

namespace {

using namespace zelko;

constexpr size_t kTextBytes = 60 << 20;
constexpr char kTreePath[] = "/big.txt";

// Lines of a few words from a small vocabulary with a number, about 50 bytes each, so that
// about one line in 200 holds "zebra".
std::string makeText() {
    static const std::vector<std::string> words = {
        "alpha", "beta",  "gamma", "delta", "kernel", "shell", "pipe",  "filter", "service",
        "disk",  "tree",  "node",  "file",  "entry",  "text",  "line",  "word",   "value",
        "key",   "store", "bytes", "cache", "queue",  "event", "timer", "port",   "zebra"};
    std::mt19937_64 rng(42);
    std::string text;
    text.reserve(kTextBytes + 128);
    while (text.size() < kTextBytes) {
        const int n = 3 + static_cast<int>(rng() % 6);
        for (int i = 0; i < n; ++i) {
            const uint64_t r = rng() % 1000;
            // "zebra" rarely, the rest evenly.
            const std::string& w = r < 3 ? words.back() : words[r % (words.size() - 1)];
            text += w;
            text += ' ';
        }
        text += std::to_string(rng() % 1000000);
        text += '\n';
    }
    return text;
}

// One shell over a booted kernel, a service host, the file host and the session manager,
// with the text in its tree, and the same text in a host file.
struct textSystem {
    kernel::BootResult boot = kernel::Boot();
    std::unique_ptr<svc::SvcHost> host = svc::NewSvcHost(*boot.kernel, boot.root);
    std::shared_ptr<svc::FsHost> fs = svc::NewFsHost();
    std::shared_ptr<svc::SessionMgr> sessions = svc::NewSessionMgr(svc::TemplatePasswords{"", ""});
    std::unique_ptr<shell::Shell> sh;
    std::string hostPath;
    size_t size = 0;

    textSystem() {
        host->Register(fs);
        host->Register(sessions);
        sh = std::make_unique<shell::Shell>(*boot.kernel, boot.root, *host, *sessions, fs.get(), "",
                                            nullptr);
        const std::string text = makeText();
        size = text.size();
        (void)fs->root().WriteFile(kTreePath, text, false);
        hostPath = "/tmp/zelko-text-bench-" + std::to_string(::getpid()) + ".txt";
        std::ofstream(hostPath, std::ios::binary) << text;
    }
    ~textSystem() { std::remove(hostPath.c_str()); }
};

textSystem& sys() {
    static textSystem s;
    return s;
}

// Items and bytes are both the input's bytes, so bench.sh's ratio is one of throughputs.
void countInput(benchmark::State& state) {
    const auto bytes = static_cast<int64_t>(state.iterations() * sys().size);
    state.SetItemsProcessed(bytes);
    state.SetBytesProcessed(bytes);
}

void runOurs(benchmark::State& state, const std::string& line, size_t minOut) {
    textSystem& s = sys();
    for (auto _ : state) {
        const std::string out = s.sh->Exec(line);
        if (s.sh->LastExit() != 0 || out.size() < minOut) {
            state.SkipWithError(("vez gave: " + out.substr(0, 80)).c_str());
            return;
        }
    }
    countInput(state);
}

void runLinux(benchmark::State& state, std::vector<std::string> argv, size_t minOut) {
    textSystem& s = sys();
    argv.push_back(s.hostPath);
    for (auto _ : state) {
        auto out =
            base::RunCapture(argv, {"LC_ALL=C", "PATH=/usr/bin:/bin"}, std::chrono::seconds(120));
        if (!out.ok() || out.value().size() < minOut) {
            state.SkipWithError("the GNU tool gave an unexpected result");
            return;
        }
    }
    countInput(state);
}

void Grep_ours(benchmark::State& state) {
    runOurs(state, "grep zebra /big.txt", 1000);
}
void Grep_linux(benchmark::State& state) {
    runLinux(state, {"/usr/bin/grep", "-F", "zebra"}, 1000);
}
void GrepCount_ours(benchmark::State& state) {
    runOurs(state, "grep -c zebra /big.txt", 2);
}
void GrepCount_linux(benchmark::State& state) {
    runLinux(state, {"/usr/bin/grep", "-c", "-F", "zebra"}, 2);
}
void Sort_ours(benchmark::State& state) {
    runOurs(state, "sort /big.txt", kTextBytes);
}
// Through wc -c: the sorted text leaves the process as ours leaves the command, and is
// larger than what RunCapture keeps.
void Sort_linux(benchmark::State& state) {
    runLinux(state, {"/bin/sh", "-c", "sort \"$0\" | wc -c"}, 2);
}
void WcLines_ours(benchmark::State& state) {
    runOurs(state, "wc -l /big.txt", 2);
}
void WcLines_linux(benchmark::State& state) {
    runLinux(state, {"/usr/bin/wc", "-l"}, 2);
}
void Wc_ours(benchmark::State& state) {
    runOurs(state, "wc /big.txt", 6);
}
void Wc_linux(benchmark::State& state) {
    runLinux(state, {"/usr/bin/wc"}, 6);
}
// The same count with the text coming down a pipe from cat.
void WcPipe_ours(benchmark::State& state) {
    runOurs(state, "cat /big.txt | wc -l", 2);
}
void WcPipe_linux(benchmark::State& state) {
    runLinux(state, {"/bin/sh", "-c", "cat \"$0\" | wc -l"}, 2);
}

#define TEXT_BENCH(fn, name)                                                                \
    BENCHMARK(fn##_ours)->Name(name "/ours")->Unit(benchmark::kMillisecond)->UseRealTime(); \
    BENCHMARK(fn##_linux)->Name(name "/linux")->Unit(benchmark::kMillisecond)->UseRealTime()

TEXT_BENCH(Grep, "Grep60MB");
TEXT_BENCH(GrepCount, "GrepCount60MB");
TEXT_BENCH(Sort, "Sort60MB");
TEXT_BENCH(WcLines, "WcLines60MB");
TEXT_BENCH(Wc, "Wc60MB");
TEXT_BENCH(WcPipe, "WcPipe60MB");

}  // namespace

BENCHMARK_MAIN();
