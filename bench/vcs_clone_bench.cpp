// A clone of the same repository on loopback TCP: ours from a sync server over its disk
// store ("Clone/ours") beside git cloning from its own daemon ("Clone/linux"), both into a
// fresh directory on disk with the files checked out. Each clone runs in a child process of
// its own, so the counter peak_mb is that process's peak resident memory above an idle child's
// (ours) or the largest of git's processes (git); repo_mb is the repository's object bytes.
// The repository: 1,000 files of 8 KiB and 20 further commits of 50 changed files each.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/net.h"
#include "base/time.h"
#include "platform/vcs/os_fs.h"
#include "platform/vcs/repo.h"
#include "platform/vcs/sync.h"

namespace {

using namespace zelko;
namespace fs = std::filesystem;

constexpr int kFiles = 1000;
constexpr size_t kFileBytes = 8 << 10;
constexpr int kCommits = 20;
constexpr int kChangedPerCommit = 50;

std::string text(std::mt19937& rng) {
    static const char words[][8] = {"alpha ", "beta ", "gamma ", "delta ", "eps ", "zeta\n"};
    std::string s;
    while (s.size() < kFileBytes) s += words[rng() % 6];
    s.resize(kFileBytes);
    return s;
}

int sh(const std::string& cmd) {
    return std::system(cmd.c_str());
}

// Both repositories from the same files and commits.
struct Fixture {
    fs::path top;
    std::string oursDir, gitDir;
    double repoMB = 0;

    Fixture() {
        top = fs::temp_directory_path() / ("vcs_bench." + std::to_string(::getpid()));
        fs::create_directories(top);
        oursDir = (top / "ours").string();
        gitDir = (top / "git" / "repo").string();
        fs::create_directories(oursDir);
        fs::create_directories(gitDir);
        vcs::GitOSFS disk;
        vcs::Repo repo = vcs::Repo::Open(disk, oursDir);
        (void)repo.Init();
        sh("git -C " + gitDir + " init -q -b main && git -C " + gitDir +
           " config user.email b@example.org && git -C " + gitDir + " config user.name b");
        std::mt19937 rng(7);
        for (int c = 0; c <= kCommits; ++c) {
            std::vector<std::string> paths;
            const int n = c == 0 ? kFiles : kChangedPerCommit;
            for (int i = 0; i < n; ++i) {
                const std::string name = "f" + std::to_string(c == 0 ? i : rng() % kFiles) + ".txt";
                const std::string body = text(rng);
                std::ofstream(oursDir + "/" + name) << body;
                std::ofstream(gitDir + "/" + name) << body;
                paths.push_back(name);
            }
            (void)repo.Add(paths);
            (void)repo.Commit("c" + std::to_string(c), base::Time::Unix(1000 + c));
            sh("cd " + gitDir + " && git add -A && git commit -qm c" + std::to_string(c));
        }
        for (const auto& e : fs::recursive_directory_iterator(oursDir + "/.git/objects"))
            if (e.is_regular_file()) repoMB += static_cast<double>(e.file_size());
        repoMB /= 1 << 20;
        sh("git -C " + gitDir + " gc -q");
    }
    ~Fixture() { fs::remove_all(top); }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// Runs `body` in a child process and gives its peak resident memory in MiB.
template <typename F>
double inChild(F body) {
    pid_t pid = ::fork();
    if (pid == 0) {
        body();
        ::_exit(0);
    }
    int status = 0;
    rusage ru{};
    ::wait4(pid, &status, 0, &ru);
    return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

void BM_CloneOurs(benchmark::State& state) {
    Fixture& f = fixture();
    // The server: a child process of its own answering on a loopback port until killed.
    base::Fd ln = MUST(base::ListenTCP("tcp4", "127.0.0.1:0"));
    const std::string addr = MUST(base::SockAddr::FromFd(ln.get(), false)).String();
    pid_t server = ::fork();
    if (server == 0) {
        vcs::GitOSFS disk;
        vcs::Repo repo = vcs::Repo::Open(disk, f.oursDir);
        for (;;) {
            auto c = base::AcceptTCP(ln);
            if (!c.ok()) ::_exit(0);
            (void)vcs::Serve(repo, std::move(c).release_value());
        }
    }
    ln.reset();
    const double idle = inChild([] {});
    double peak = 0;
    int n = 0;
    for (auto _ : state) {
        const std::string dest = (f.top / ("clone-ours-" + std::to_string(n++))).string();
        peak = std::max(
            peak, inChild([&] {
                      vcs::GitOSFS disk;
                      vcs::Repo repo = vcs::Repo::Open(disk, dest);
                      auto conn = base::DialTCP("tcp4", addr, std::chrono::seconds(10));
                      if (!conn.ok() || !vcs::Clone(repo, std::move(conn).release_value()).ok())
                          ::_exit(1);
                  }) - idle);
        state.PauseTiming();
        fs::remove_all(dest);
        state.ResumeTiming();
    }
    ::kill(server, SIGKILL);
    ::waitpid(server, nullptr, 0);
    state.counters["peak_mb"] = peak;
    state.counters["repo_mb"] = f.repoMB;
    state.SetItemsProcessed(state.iterations());  // one whole clone each
}
BENCHMARK(BM_CloneOurs)
    ->Name("Clone/ours")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

void BM_CloneGit(benchmark::State& state) {
    Fixture& f = fixture();
    const std::string port = std::to_string(20000 + ::getpid() % 20000);
    pid_t daemon = ::fork();
    if (daemon == 0) {
        const std::string base = "--base-path=" + (f.top / "git").string();
        const std::string portArg = "--port=" + port;
        ::execlp("git", "git", "daemon", "--reuseaddr", "--export-all", "--listen=127.0.0.1",
                 portArg.c_str(), base.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::usleep(500 * 1000);
    double peak = 0;
    int n = 0;
    for (auto _ : state) {
        const std::string dest = (f.top / ("clone-git-" + std::to_string(n++))).string();
        peak = std::max(peak, inChild([&] {
                            const std::string url = "git://127.0.0.1:" + port + "/repo";
                            pid_t p = ::fork();
                            if (p == 0) {
                                ::execlp("git", "git", "clone", "-q", url.c_str(), dest.c_str(),
                                         static_cast<char*>(nullptr));
                                ::_exit(127);
                            }
                            int st = 0;
                            ::waitpid(p, &st, 0);
                            // The largest of git's processes, the helpers it ran included.
                            rusage ru{};
                            ::getrusage(RUSAGE_CHILDREN, &ru);
                            std::ofstream(dest + ".rss") << ru.ru_maxrss;
                        }));
        std::ifstream in(dest + ".rss");
        double kb = 0;
        in >> kb;
        peak = std::max(peak, kb / 1024.0);
        state.PauseTiming();
        fs::remove_all(dest);
        fs::remove(dest + ".rss");
        state.ResumeTiming();
    }
    ::kill(daemon, SIGTERM);
    ::waitpid(daemon, nullptr, 0);
    state.counters["peak_mb"] = peak;
    state.counters["repo_mb"] = f.repoMB;
    state.SetItemsProcessed(state.iterations());  // one whole clone each
}
BENCHMARK(BM_CloneGit)
    ->Name("Clone/linux")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
