// The file services against the tools a user would otherwise run, in the same run: saving and
// loading a 100 MB tree (SaveState against tar -cf + sync on the same file system; LoadState
// into memory against tar -xf into tmpfs), and
// finding and listing 100,000 nodes (MemFS Find/ReadDir against find and ls -R over the same
// tree on tmpfs). The tools' times include starting their processes. Save and load report
// the step's peak memory ("peak_MB": the rise of our high-water RSS, or the tool's
// maximum RSS) beside the tree's size ("tree_MB"), in units of 10^6 bytes.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/file.h"
#include "base/proc.h"
#include "core/svc/accounts/sessionmgr.h"
#include "core/svc/fshost/fshost.h"
#include "core/svc/fshost/state.h"

namespace {

namespace base = zelko::base;
namespace svc = zelko::svc;
using Clock = std::chrono::steady_clock;

constexpr int kBigDirs = 100;
constexpr int kBigFilesPerDir = 100;
constexpr int kBigFiles = kBigDirs * kBigFilesPerDir;
constexpr size_t kBigFileSize = 10'000;
constexpr double kMB = 1e6;

constexpr int kWideDirs = 1000;
constexpr int kWideFilesPerDir = 99;  // with the directories, 100,000 nodes
constexpr char kPattern[] = "f77";

const std::vector<std::string> kToolEnv = {"LC_ALL=C", "PATH=/usr/bin:/bin"};

std::string padded(int n, int width) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*d", width, n);
    return buf;
}

// A fresh directory under `parent`.
base::Result<std::string> makeScratch(const std::string& parent, const char* name) {
    std::string templ = parent + "/" + name + "-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr)
        return base::Error::New("fs_bench: mkdtemp " + templ + ": " + std::strerror(errno),
                                base::ErrorCode::Internal);
    return templ;
}

void removeTree(const std::string& path) {
    if (path.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

// /dev/shm when it is a directory we can write to, else /tmp.
std::string tmpfsParent() {
    return ::access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm" : "/tmp";
}

long statusKB(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string want = std::string(key) + ":";
    while (std::getline(in, line))
        if (line.compare(0, want.size(), want) == 0) return std::atol(line.c_str() + want.size());
    return 0;
}

// The rise of this process's high-water RSS over one step. Freed heap is handed back first,
// so that the step cannot hide its allocations in pages the process already holds.
class PeakMeter {
  public:
    PeakMeter() {
        ::malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";
        before_ = statusKB("VmRSS");
    }
    double riseMB() const {
        return static_cast<double>(std::max(0L, statusKB("VmHWM") - before_)) * 1024 / kMB;
    }

  private:
    long before_ = 0;
};

constexpr char kTimeTool[] = "/usr/bin/time";

// Runs a tool to its end and gives its peak RSS in MB, or 0 when `peakFile` is empty or
// there is no /usr/bin/time. NOTE: the peak comes from /usr/bin/time around the tool, not
// from our own wait: a child that Spawn starts shares our memory until it execs, and the
// kernel counts that memory into the child's ru_maxrss.
base::Result<double> runTool(std::vector<std::string> argv, const std::string& cwd,
                             const std::string& peakFile) {
    const bool measure = !peakFile.empty() && ::access(kTimeTool, X_OK) == 0;
    if (measure) argv.insert(argv.begin(), {kTimeTool, "-f", "%M", "-o", peakFile});
    base::SpawnOptions opts;
    opts.path = argv[0];
    opts.argv = std::move(argv);
    opts.env = kToolEnv;
    opts.cwd = cwd;
    base::Child child = TRY(base::Spawn(opts));
    const base::ExitStatus status = TRY(child.Wait());
    if (!status.Success())
        return base::Error::New("fs_bench: " + opts.argv[measure ? 5 : 0] + ": " + status.String(),
                                base::ErrorCode::Internal);
    if (!measure) return 0.0;
    // The last line is the figure in KiB; a line about the exit status may precede it.
    const std::string text = TRY(base::ReadFile(peakFile));
    const size_t line = text.find_last_of('\n', text.size() >= 2 ? text.size() - 2 : 0);
    const long kib = std::atol(text.c_str() + (line == std::string::npos ? 0 : line + 1));
    return static_cast<double>(kib) * 1024 / kMB;
}

// Runs the tools one after another; the peak is the largest of theirs.
base::Result<double> runTools(const std::vector<std::vector<std::string>>& argvs,
                              const std::string& cwd, const std::string& peakFile) {
    double peak = 0;
    for (const auto& argv : argvs) peak = std::max(peak, TRY(runTool(argv, cwd, peakFile)));
    return peak;
}

// Builds the same tree in a MemFS (under `memRoot`, "" for the root) and in the real
// directory `realRoot`: `dirs` directories of `files` files each, file i holding `content(i)`.
base::Result<void> buildTree(svc::FsHost& host, const std::string& memRoot,
                             const std::string& realRoot, int dirs, int files, int dirWidth,
                             int fileWidth, const std::function<std::string(int)>& content) {
    if (!memRoot.empty()) TRY(host.EnsureDir(memRoot));
    int i = 0;
    for (int d = 0; d < dirs; ++d) {
        const std::string dir = "/d" + padded(d, dirWidth);
        TRY(host.root().Mkdir(memRoot + dir));
        TRY(base::MkdirAll(realRoot + dir, 0755));
        for (int f = 0; f < files; ++f, ++i) {
            const std::string path = dir + "/f" + padded(f, fileWidth);
            const std::string bytes = content(i);
            TRY(host.root().WriteFile(memRoot + path, bytes, false));
            TRY(base::WriteFile(realRoot + path, bytes, 0644));
        }
    }
    // The tree was built in one go; a save starts from an empty ring, as after any save.
    host.root().undo().reset();
    return {};
}

size_t countNodes(svc::FsHost& host) {
    size_t n = 0;
    host.root().visitNodes([&](const std::string&, const svc::fsNode&) { ++n; });
    return n;
}

// A tree shared by the benchmarks that use it, built on first use; a failed build is kept
// and skips every benchmark that asks for the tree.
template <typename T>
class Fixture {
  public:
    using Build = base::Result<void> (*)(T&);
    explicit Fixture(Build build) : build_(build) {}

    T* get(benchmark::State& state) {
        if (!tree_ && !error_) {
            auto t = std::make_unique<T>();
            if (auto built = build_(*t); !built.ok())
                error_ = std::make_unique<base::Error>(built.error());
            else
                tree_ = std::move(t);
        }
        if (error_) state.SkipWithError(error_->Message().c_str());
        return tree_.get();
    }
    T* peek() const { return tree_.get(); }
    // Removes the tree's directories.
    void reset() { tree_.reset(); }

  private:
    const Build build_;
    std::unique_ptr<T> tree_;
    std::unique_ptr<base::Error> error_;
};

// A tree of 10,000 printable 10 KB files in 100 directories, in a MemFS and in a real
// directory, with the saved state and the tar archive the load steps start from.
struct BigTree {
    std::string scratch;  // on the disk, holding everything below
    std::string realDir = "tree";
    std::string stateDir;
    std::string archive = "tree.tar";
    std::unique_ptr<svc::FsHost> host = svc::NewFsHost();
    std::unique_ptr<svc::SessionMgr> sessions = svc::NewSessionMgr(svc::TemplatePasswords{"", ""});
    size_t nodes = 0;

    ~BigTree() { removeTree(scratch); }
};

std::string bigContent(int i) {
    std::string s = "file " + std::to_string(i) + "\n";
    static const std::string line =
        "The quick brown fox jumps over the lazy dog; 0123456789 ABCDEFGHIJ klmnopqrst.\n";
    while (s.size() < kBigFileSize) s += line;
    s.resize(kBigFileSize - 1);
    s += '\n';
    return s;
}

base::Result<void> buildBigTree(BigTree& t) {
    t.scratch = TRY(makeScratch("/tmp", "zelko-fsbench"));
    svc::FsHost& host = *t.host;
    TRY(buildTree(host, "/data", t.scratch + "/" + t.realDir, kBigDirs, kBigFilesPerDir, 2, 3,
                  bigContent));
    t.nodes = countNodes(host);
    t.stateDir = t.scratch + "/state";
    TRY(svc::SaveState(t.stateDir, host, *t.sessions));
    TRY(runTools({{"/usr/bin/tar", "-cf", t.archive, t.realDir}, {"/usr/bin/sync"}}, t.scratch,
                 ""));
    return {};
}

Fixture<BigTree> bigTree(buildBigTree);

void reportSaveLoad(benchmark::State& state, double peakMB) {
    state.SetItemsProcessed(state.iterations() * kBigFiles);
    state.counters["peak_MB"] = peakMB;
    state.counters["tree_MB"] = static_cast<double>(kBigFiles * kBigFileSize) / kMB;
}

// One timed step per iteration; `prepare` and `cleanup` run outside the clock. A step
// reports its peak memory; the largest over the iterations is kept.
void runSteps(benchmark::State& state, const std::function<base::Result<void>()>& prepare,
              const std::function<base::Result<double>()>& step,
              const std::function<void()>& cleanup) {
    double peak = 0;
    for (auto _ : state) {
        if (auto ok = prepare(); !ok.ok()) {
            state.SkipWithError(ok.error().Message().c_str());
            break;
        }
        const auto t0 = Clock::now();
        auto r = step();
        const auto t1 = Clock::now();
        cleanup();
        if (!r.ok()) {
            state.SkipWithError(r.error().Message().c_str());
            break;
        }
        peak = std::max(peak, r.value());
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    reportSaveLoad(state, peak);
}

// A step's preparation that removes what the last one left at `path`.
std::function<base::Result<void>()> clearing(std::string path) {
    return [path = std::move(path)]() -> base::Result<void> {
        removeTree(path);
        return {};
    };
}

void Save100MBOurs(benchmark::State& state) {
    BigTree* t = bigTree.get(state);
    if (t == nullptr) return;
    const std::string dir = t->scratch + "/save";
    runSteps(
        state, clearing(dir),
        [&]() -> base::Result<double> {
            PeakMeter meter;
            TRY(svc::SaveState(dir, *t->host, *t->sessions));
            return meter.riseMB();
        },
        [&] { removeTree(dir); });
}

void Save100MBLinux(benchmark::State& state) {
    BigTree* t = bigTree.get(state);
    if (t == nullptr) return;
    const std::string out = t->scratch + "/out.tar";
    runSteps(
        state, clearing(out),
        [&]() -> base::Result<double> {
            return runTools({{"/usr/bin/tar", "-cf", "out.tar", t->realDir}, {"/usr/bin/sync"}},
                            t->scratch, t->scratch + "/peak");
        },
        [&] { removeTree(out); });
}

void Load100MBOurs(benchmark::State& state) {
    BigTree* t = bigTree.get(state);
    if (t == nullptr) return;
    std::unique_ptr<svc::FsHost> host;
    std::unique_ptr<svc::SessionMgr> sessions;
    size_t loaded = 0;
    runSteps(
        state,
        [&]() -> base::Result<void> {
            host = svc::NewFsHost();
            sessions = svc::NewSessionMgr(svc::TemplatePasswords{"", ""});
            return {};
        },
        [&]() -> base::Result<double> {
            PeakMeter meter;
            TRY(svc::LoadState(t->stateDir, host.get(), *sessions));
            return meter.riseMB();
        },
        [&] {
            loaded = countNodes(*host);
            host.reset();
            sessions.reset();
        });
    // A load that lost nodes would be fast for the wrong reason.
    if (loaded != t->nodes)
        state.SkipWithError(
            ("loaded " + std::to_string(loaded) + " nodes of " + std::to_string(t->nodes)).c_str());
}

// Ours builds the tree in memory, so tar extracts into memory too: into tmpfs, nothing synced.
// Both read their input from the same disk directory (in the page cache after the build).
void Load100MBLinux(benchmark::State& state) {
    BigTree* t = bigTree.get(state);
    if (t == nullptr) return;
    const std::string dir = tmpfsParent() + "/zelko-fsbench-extract-" + std::to_string(::getpid());
    runSteps(
        state, [&] { return base::MkdirAll(dir, 0755); },
        [&]() -> base::Result<double> {
            return runTools({{"/usr/bin/tar", "-xf", t->scratch + "/" + t->archive}}, dir,
                            t->scratch + "/peak");
        },
        [&] { removeTree(dir); });
}

BENCHMARK(Save100MBOurs)
    ->Name("Save100MB/ours")
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Save100MBLinux)
    ->Name("Save100MB/linux")
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Load100MBOurs)
    ->Name("Load100MB/ours")
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Load100MBLinux)
    ->Name("Load100MB/linux")
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// 1,000 directories of 99 empty files in a MemFS and on tmpfs.
struct WideTree {
    std::string scratch;
    std::unique_ptr<svc::FsHost> host = svc::NewFsHost();
    size_t memNodes = 0;   // every node of the MemFS, the seeded ones included
    size_t realNodes = 0;  // the real tree's directory and everything below it
    size_t matches = 0;

    ~WideTree() { removeTree(scratch); }
};

base::Result<void> buildWideTree(WideTree& t) {
    t.scratch = TRY(makeScratch(tmpfsParent(), "zelko-fsbench"));
    TRY(buildTree(*t.host, "", t.scratch, kWideDirs, kWideFilesPerDir, 3, 2,
                  [](int) { return std::string(); }));
    t.memNodes = countNodes(*t.host);
    t.realNodes = 1 + static_cast<size_t>(kWideDirs) * (1 + kWideFilesPerDir);
    // Both sides must find the same nodes for the times to compare.
    const auto ours = TRY(t.host->root().Find("/", kPattern));
    const std::string theirs = TRY(
        base::RunCapture({"/usr/bin/find", t.scratch, "-name", std::string("*") + kPattern + "*"},
                         kToolEnv, std::chrono::seconds(60)));
    t.matches = ours.size();
    const size_t lines = static_cast<size_t>(std::count(theirs.begin(), theirs.end(), '\n'));
    if (lines != t.matches)
        return base::Error::New("fs_bench: find matched " + std::to_string(lines) +
                                    " nodes, ours " + std::to_string(t.matches),
                                base::ErrorCode::Internal);
    return {};
}

Fixture<WideTree> wideTree(buildWideTree);

void Find100kOurs(benchmark::State& state) {
    WideTree* t = wideTree.get(state);
    if (t == nullptr) return;
    for (auto _ : state) {
        auto found = t->host->root().Find("/", kPattern);
        if (!found.ok()) {
            state.SkipWithError(found.error().Message().c_str());
            break;
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(t->memNodes));
    state.counters["nodes"] = static_cast<double>(t->memNodes);
    state.counters["matches"] = static_cast<double>(t->matches);
}

// One run of a tool over the wide tree per iteration, its output to /dev/null.
void runToolOverWide(benchmark::State& state, const std::vector<std::string>& argv) {
    WideTree* t = wideTree.get(state);
    if (t == nullptr) return;
    for (auto _ : state) {
        if (auto run = runTool(argv, t->scratch, ""); !run.ok()) {
            state.SkipWithError(run.error().Message().c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(t->realNodes));
    state.counters["nodes"] = static_cast<double>(t->realNodes);
}

void Find100kLinux(benchmark::State& state) {
    runToolOverWide(state, {"/usr/bin/find", ".", "-name", std::string("*") + kPattern + "*"});
    if (const WideTree* t = wideTree.peek())
        state.counters["matches"] = static_cast<double>(t->matches);
}

// Lists every directory from the root down, as ls -R does, discovering them from the
// listings themselves.
base::Result<size_t> listAll(svc::MemFS& fs) {
    size_t visited = 1;
    std::vector<std::string> pending = {"/"};
    while (!pending.empty()) {
        const std::string dir = std::move(pending.back());
        pending.pop_back();
        const auto entries = TRY(fs.ReadDir(dir));
        visited += entries.size();
        for (const auto& e : entries)
            if (e.IsDir) pending.push_back(dir == "/" ? "/" + e.Name : dir + "/" + e.Name);
    }
    return visited;
}

void Ls100kOurs(benchmark::State& state) {
    WideTree* t = wideTree.get(state);
    if (t == nullptr) return;
    size_t visited = 0;
    for (auto _ : state) {
        auto n = listAll(t->host->root());
        if (!n.ok()) {
            state.SkipWithError(n.error().Message().c_str());
            break;
        }
        visited = n.value();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(visited));
    state.counters["nodes"] = static_cast<double>(visited);
}

void Ls100kLinux(benchmark::State& state) {
    runToolOverWide(state, {"/usr/bin/ls", "-R", "."});
}

BENCHMARK(Find100kOurs)->Name("Find100k/ours")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Find100kLinux)->Name("Find100k/linux")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Ls100kOurs)->Name("Ls100k/ours")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Ls100kLinux)->Name("Ls100k/linux")->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The trees' destructors remove their directories.
    bigTree.reset();
    wideTree.reset();
    return 0;
}
