// Host start-up of tarmun: from the process's start to the boot menu ("Select ") on a
// pseudo-terminal, with the child services started as usual ("children") and with every
// service in process (ZELKO_FAST_BOOT=1, "inproc"). Each start gets a fresh home and state
// directory on tmpfs; the counter "start_ms" is the time per start. No reference program:
// the goal is an absolute time.
//   ZELKO_BENCH_TARMUN  the program (default build/release/src/main/tarmun)

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/proc.h"

namespace {

namespace base = zelko::base;
using Clock = std::chrono::steady_clock;

std::string tarmunPath() {
    const char* v = std::getenv("ZELKO_BENCH_TARMUN");
    return v != nullptr && *v != '\0' ? v : "build/release/src/main/tarmun";
}

// Starts tarmun on a fresh terminal and gives the seconds until the menu shows.
base::Result<double> startToMenu(const std::string& program, bool inProcess) {
    std::string home = "/dev/shm/zelko-start-bench-XXXXXX";
    if (::access("/dev/shm", W_OK) != 0) home = "/tmp/zelko-start-bench-XXXXXX";
    if (::mkdtemp(home.data()) == nullptr) return base::Error::FromErrno("mkdtemp", errno);
    struct removeHome {
        std::string path;
        ~removeHome() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    } cleanup{home};
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        return base::Error::FromErrno("openpty", errno);
    base::Fd term(master), side(slave);
    ::fcntl(term.get(), F_SETFD, FD_CLOEXEC);
    ::fcntl(side.get(), F_SETFD, FD_CLOEXEC);
    base::SpawnOptions opts;
    opts.path = program;
    opts.env = {"PATH=/usr/bin:/bin", "TERM=dumb", "NO_COLOR=1", "HOME=" + home,
                "ZELKO_STATE_DIR=" + home + "/state"};
    if (inProcess) opts.env.push_back("ZELKO_FAST_BOOT=1");
    opts.fds = {{side.get(), 0}, {side.get(), 1}, {side.get(), 2}};
    opts.session = base::SessionMode::NewSession;
    const auto start = Clock::now();
    base::Child child = TRY(base::Spawn(opts));
    side = base::Fd();
    std::string seen;
    const auto deadline = start + std::chrono::seconds(20);
    double took = -1;
    while (took < 0 && Clock::now() < deadline) {
        pollfd pfd = {term.get(), POLLIN, 0};
        if (::poll(&pfd, 1, 1000) <= 0) continue;
        char buf[8192];
        const ssize_t n = ::read(term.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        seen.append(buf, static_cast<size_t>(n));
        if (seen.find("Select ") != std::string::npos)
            took = std::chrono::duration<double>(Clock::now() - start).count();
    }
    // The end of its terminal ends tarmun as a user's would, its child services stopped with
    // it; a kill would leave them running.
    term = base::Fd();
    if (!child.WaitFor(std::chrono::seconds(10)).ok()) {
        (void)child.Kill(SIGKILL);
        (void)child.Wait();
    }
    if (took < 0)
        return base::Error::New("no menu; last: " +
                                seen.substr(seen.size() > 300 ? seen.size() - 300 : 0));
    return took;
}

void StartToMenu(benchmark::State& state, bool inProcess) {
    const std::string program = tarmunPath();
    if (::access(program.c_str(), X_OK) != 0) {
        state.SkipWithError(("no tarmun at " + program + " (make release)").c_str());
        return;
    }
    double total = 0;
    for (auto _ : state) {
        auto took = startToMenu(program, inProcess);
        if (!took.ok()) {
            state.SkipWithError(took.error().Message().c_str());
            return;
        }
        state.SetIterationTime(took.value());
        total += took.value();
    }
    state.counters["start_ms"] = total * 1e3 / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK_CAPTURE(StartToMenu, children, false)
    ->Name("StartToMenu/children/ours")
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StartToMenu, inproc, true)
    ->Name("StartToMenu/inproc/ours")
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
