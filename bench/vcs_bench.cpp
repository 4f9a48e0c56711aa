// The repository store beside git doing the same work on the same disk: add and commit of a
// 10,000-file tree, status of that tree with nothing changed, and the log of 1,000 commits.
//
// Durability is the same on both sides: ours syncs HEAD, refs, the branch list and the index
// (each replaced through a synced temporary and a synced directory) and never the objects;
// git runs with core.fsync=reference,index (refs and the index synced, loose objects not).
// Ours runs in this process; git pays a process start per command (three for add and commit,
// one for status and for log), a millisecond or two each beside the work measured.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/proc.h"
#include "platform/vcs/os_fs.h"
#include "platform/vcs/repo.h"

namespace {

using namespace zelko;

constexpr int kFiles = 10000;
constexpr int kCommits = 1000;

// A fresh directory, removed at its end.
struct scratch {
    std::string dir;
    scratch() {
        char tmpl[] = "/var/tmp/zelko-vcs-bench-XXXXXX";
        dir = ::mkdtemp(tmpl);
    }
    ~scratch() { std::filesystem::remove_all(dir); }
};

std::string treePath(int i) {
    return "d" + std::to_string(i / 100) + "/f" + std::to_string(i % 100) + ".txt";
}

// 10,000 files of about 200 bytes each in 100 directories.
std::vector<std::string> writeTree(const std::string& dir) {
    std::vector<std::string> paths;
    for (int i = 0; i < kFiles; ++i) {
        if (i % 100 == 0) (void)base::MkdirAll(dir + "/d" + std::to_string(i / 100), 0755);
        std::string content;
        for (int line = 0; line < 8; ++line)
            content +=
                "file " + std::to_string(i) + " line " + std::to_string(line) + " of the tree\n";
        paths.push_back(treePath(i));
        (void)base::WriteFile(dir + "/" + paths.back(), content, 0644);
    }
    return paths;
}

bool git(const std::string& dir, std::vector<std::string> args, std::string* out = nullptr) {
    std::vector<std::string> argv = {"/usr/bin/git",
                                     "-C",
                                     dir,
                                     "-c",
                                     "core.fsync=reference,index",
                                     "-c",
                                     "core.fsyncMethod=fsync",
                                     "-c",
                                     "user.name=bench",
                                     "-c",
                                     "user.email=bench@localhost"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = base::RunCapture(argv, {"HOME=" + dir, "GIT_CONFIG_NOSYSTEM=1", "PATH=/usr/bin:/bin"},
                              std::chrono::minutes(10));
    if (r.ok() && out) *out = std::move(r.value());
    return r.ok();
}

// 1. Add and commit of a 10,000-file tree into a new repository.
// The scratch directory of an iteration is made and removed outside the timed part.
void AddCommit_ours(benchmark::State& state) {
    std::unique_ptr<scratch> s;
    vcs::GitOSFS fs;
    for (auto _ : state) {
        state.PauseTiming();
        s.reset();
        s = std::make_unique<scratch>();
        auto paths = writeTree(s->dir);
        vcs::Repo repo = vcs::Repo::Open(fs, s->dir);
        state.ResumeTiming();
        if (!repo.Init().ok() || !repo.Add(paths).ok() ||
            !repo.Commit("tree", base::Time::Unix(1700000000)).ok())
            return state.SkipWithError("add and commit failed");
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}
void AddCommit_git(benchmark::State& state) {
    std::unique_ptr<scratch> s;
    for (auto _ : state) {
        state.PauseTiming();
        s.reset();
        s = std::make_unique<scratch>();
        writeTree(s->dir);
        state.ResumeTiming();
        if (!git(s->dir, {"init", "-q"}) || !git(s->dir, {"add", "-A"}) ||
            !git(s->dir, {"commit", "-q", "-m", "tree"}))
            return state.SkipWithError("git add and commit failed");
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}

// A scratch directory with our store over it.
struct repoDir {
    scratch s;
    vcs::GitOSFS fs;
    vcs::Repo repo = vcs::Repo::Open(fs, s.dir);
};

// One committed 10,000-file tree per side, made once.
struct committedTree : repoDir {
    explicit committedTree(bool ours) {
        auto paths = writeTree(s.dir);
        if (ours) {
            (void)repo.Init();
            (void)repo.Add(paths);
            (void)repo.Commit("tree", base::Time::Unix(1700000000));
        } else {
            git(s.dir, {"init", "-q"});
            git(s.dir, {"add", "-A"});
            git(s.dir, {"commit", "-q", "-m", "tree"});
            git(s.dir, {"status", "--porcelain"});  // the first status refreshes the index
        }
    }
};

// 2. Status of the tree with nothing changed.
void Status_ours(benchmark::State& state) {
    static committedTree t(true);
    for (auto _ : state) {
        auto rows = t.repo.Status();
        if (!rows.ok() || rows->size() != kFiles) return state.SkipWithError("status failed");
        for (const vcs::FileState& row : *rows)
            if (row.Staged || row.Modified) return state.SkipWithError("status found a change");
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}
void Status_git(benchmark::State& state) {
    static committedTree t(false);
    for (auto _ : state) {
        std::string out;
        if (!git(t.s.dir, {"status", "--porcelain"}, &out) || !out.empty())
            return state.SkipWithError("git status failed");
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}

// 1,000 commits of one changing file per side, made once.
struct history : repoDir {
    explicit history(bool ours) {
        if (ours) {
            (void)repo.Init();
            for (int i = 0; i < kCommits; ++i) {
                (void)base::WriteFile(s.dir + "/f", "version " + std::to_string(i) + "\n", 0644);
                (void)repo.Add({"f"});
                (void)repo.Commit("commit " + std::to_string(i), base::Time::Unix(1700000000 + i));
            }
            return;
        }
        // git builds the same history in one process.
        std::string stream;
        for (int i = 0; i < kCommits; ++i) {
            std::string msg = "commit " + std::to_string(i) + "\n";
            std::string content = "version " + std::to_string(i) + "\n";
            stream += "commit refs/heads/main\ncommitter bench <bench@localhost> " +
                      std::to_string(1700000000 + i) + " +0000\ndata " +
                      std::to_string(msg.size()) + "\n" + msg + "M 644 inline f\ndata " +
                      std::to_string(content.size()) + "\n" + content + "\n";
        }
        git(s.dir, {"init", "-q"});
        (void)base::WriteFile(s.dir + "/stream", stream, 0644);
        (void)base::RunCapture(
            {"/bin/sh", "-c", "/usr/bin/git -C \"$0\" fast-import --quiet < \"$0/stream\"", s.dir},
            {"HOME=" + s.dir, "PATH=/usr/bin:/bin"}, std::chrono::minutes(10));
        git(s.dir, {"checkout", "-q", "main"});
    }
};

// 3. The log of 1,000 commits: every commit read, with its id, time and message.
void Log_ours(benchmark::State& state) {
    static history h(true);
    for (auto _ : state) {
        auto log = h.repo.Log();
        if (!log.ok() || log->size() != kCommits) return state.SkipWithError("log failed");
        std::string out;
        for (const vcs::LogEntry& e : *log)
            out += e.Hash + " " + std::to_string(e.Time) + " " + e.Message + "\n";
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * kCommits);
}
void Log_git(benchmark::State& state) {
    static history h(false);
    for (auto _ : state) {
        std::string out;
        if (!git(h.s.dir, {"log", "--format=%H %ct %s"}, &out) ||
            std::count(out.begin(), out.end(), '\n') != kCommits)
            return state.SkipWithError("git log failed");
    }
    state.SetItemsProcessed(state.iterations() * kCommits);
}

BENCHMARK(AddCommit_ours)
    ->Name("AddCommit10k/ours")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(AddCommit_git)
    ->Name("AddCommit10k/linux")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(Status_ours)->Name("StatusClean10k/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Status_git)->Name("StatusClean10k/linux")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Log_ours)->Name("Log1000/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Log_git)->Name("Log1000/linux")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
