// The shell's own speed: a pipeline of built-in commands and a 10,000-pass while loop,
// beside dash running the same work in the same run. dash runs `seq | wc` as host programs
// and its loop with its own test and arithmetic; vez runs everything built in.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/proc.h"
#include "core/kernel/kernel.h"
#include "core/svc/fshost.h"
#include "core/svc/sessionmgr.h"
#include "core/svc/svchost.h"
#include "cli/shell/shell.h"

namespace {

using namespace zelko;

struct miniSystem {
    kernel::BootResult boot = kernel::Boot();
    std::unique_ptr<svc::SvcHost> host = svc::NewSvcHost(*boot.kernel, boot.root);
    std::shared_ptr<svc::FsHost> fs = svc::NewFsHost();
    std::shared_ptr<svc::SessionMgr> sessions = svc::NewSessionMgr(svc::TemplatePasswords{"", ""});
    std::unique_ptr<shell::Shell> sh;
    miniSystem() {
        host->Register(fs);
        host->Register(sessions);
        sh = std::make_unique<shell::Shell>(*boot.kernel, boot.root, *host, *sessions, fs.get(),
                                            "", nullptr);
    }
};

void runDash(benchmark::State& state, const std::string& script, const std::string& want) {
    for (auto _ : state) {
        auto out = base::RunCapture({"/usr/bin/dash", "-c", script}, {"PATH=/usr/bin:/bin"},
                                     std::chrono::seconds(60));
        if (!out.ok() || out.value().find(want) == std::string::npos) {
            state.SkipWithError("dash gave an unexpected result");
            return;
        }
    }
}

void SeqWc_ours(benchmark::State& state) {
    miniSystem m;
    for (auto _ : state) {
        const std::string out = m.sh->Exec("seq 1 100000 | wc -l");
        if (out.find("100000") == std::string::npos) {
            state.SkipWithError(("vez gave: " + out.substr(0, 80)).c_str());
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(SeqWc_ours)->Name("SeqWc/ours")->Unit(benchmark::kMillisecond)->UseRealTime();

void SeqWc_dash(benchmark::State& state) {
    runDash(state, "seq 1 100000 | wc -l", "100000");
    state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(SeqWc_dash)->Name("SeqWc/linux")->Unit(benchmark::kMillisecond)->UseRealTime();

void WhileLoop_ours(benchmark::State& state) {
    miniSystem m;
    const std::vector<std::string> script = {"i=0", "while test $i -lt 10000; do",
                                             "i=$(expr $i + 1)", "done", "echo $i"};
    for (auto _ : state) {
        const std::string out = m.sh->captureOutput([&] { m.sh->executeScript(script); });
        if (out != "10000\n") {
            state.SkipWithError(("vez gave: " + out.substr(0, 80)).c_str());
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(WhileLoop_ours)->Name("WhileLoop/ours")->Unit(benchmark::kMillisecond)->UseRealTime();

void WhileLoop_dash(benchmark::State& state) {
    runDash(state, "i=0; while [ $i -lt 10000 ]; do i=$((i+1)); done; echo $i", "10000");
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(WhileLoop_dash)->Name("WhileLoop/linux")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
