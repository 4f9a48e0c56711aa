// The peak memory of servers that peers who have proved nothing attack: the mesh hub with
// 40 peers that each announce a 16 MiB frame and trickle it, the kernel bridge with four
// streams that send 16 MiB frames as fast as they can to a channel nobody reads, and the
// repository server with four 400 MB pushes at once, with its message budget shared by the
// connections and without.
//
// Each server is this program started again ("--hub", "--bridge", "--gitd <dir> shared|own"),
// so that its peak resident set (VmHWM of /proc/<pid>/status, read once the attack is over)
// is its own; the attack runs in this process. peak_MB and start_MB are 10^6 bytes.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/file.h"
#include "base/net.h"
#include "base/proc.h"
#include "base/sync.h"
#include "core/kernel/call_numbers.h"
#include "core/kernel/kernel.h"
#include "hid/kbridge/kbridge.h"
#include "net/mesh/mesh.h"
#include "platform/vcs/os_fs.h"
#include "platform/vcs/repo.h"
#include "platform/vcs/sync.h"

namespace {

using namespace zelko;
using namespace std::chrono_literals;

std::string selfPath() {
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

// The number after `key` in /proc/<pid>/status, in kB; -1 when missing.
long statusKB(pid_t pid, const std::string& key) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(f, line);)
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
    return -1;
}

std::string bigEndian32(size_t n) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(n >> shift);
    return out;
}

// ---- the servers (child side) ----

// Listens on a loopback port and writes it to `portFile` once listening.
base::Fd listenAndTell(const std::string& portFile) {
    base::Fd ln = MUST(base::ListenTCP("tcp4", "127.0.0.1:0", 256));
    const std::string address = MUST(base::SockAddr::FromFd(ln.get(), false)).String();
    MUST(base::WriteFile(portFile + ".tmp", address, 0644));
    std::filesystem::rename(portFile + ".tmp", portFile);
    return ln;
}

int serveHub(const std::string& portFile) {
    base::Fd ln = listenAndTell(portFile);
    (void)mesh::ServeHub(ln);
    return 0;
}

int serveBridge(const std::string& portFile) {
    base::Fd ln = listenAndTell(portFile);
    kernel::BootResult boot = kernel::Boot();
    std::vector<std::unique_ptr<kbridge::Bridge>> bridges;
    for (;;) {
        auto conn = base::AcceptTCP(ln);
        if (!conn.ok()) return 1;
        kernel::SyscallArgs a;
        a.Str = "attacked";
        kernel::SyscallResult pair = boot.kernel->Syscall(boot.root, kernel::kSysChannelCreate, a);
        // pair.H0 is never read: everything the peer sends stays queued there.
        auto bridge = kbridge::Bridge::New(*boot.kernel, boot.root, pair.H1, std::move(*conn));
        if (!bridge->Start().ok()) return 1;
        bridges.push_back(std::move(bridge));
    }
}

int serveGitd(const std::string& portFile, const std::string& dir, bool shared) {
    vcs::GitOSFS fs;
    vcs::Repo repo = vcs::Repo::Open(fs, dir);
    MUST(repo.Init());
    base::Mutex repoLock;
    vcs::MessageBudget budget(size_t{1} << 30);  // gitd's MaxHeld
    base::Fd ln = listenAndTell(portFile);
    std::vector<std::thread> conns;
    for (;;) {
        auto conn = base::AcceptTCP(ln);
        if (!conn.ok()) break;
        conns.emplace_back([&, fd = std::move(*conn)]() mutable {
            vcs::ServeOptions options;
            options.pushes = vcs::Pushes::Accepted;
            options.repoLock = &repoLock;
            options.budget = shared ? &budget : nullptr;
            (void)vcs::Serve(repo, std::move(fd), options);
        });
    }
    for (auto& t : conns) t.join();
    return 0;
}

// ---- the attacks (this side) ----

// A server started as this program with `args`; killed when it goes.
class server {
  public:
    explicit server(std::vector<std::string> args) {
        portFile_ = "/tmp/zelko-budgets-bench-" + std::to_string(::getpid()) + ".port";
        std::filesystem::remove(portFile_);
        base::SpawnOptions o;
        o.path = selfPath();
        o.argv = {o.path, args[0], portFile_};
        o.argv.insert(o.argv.end(), args.begin() + 1, args.end());
        o.fds = {{2, 2}};
        child_.emplace(MUST(base::Spawn(o)));
        for (int i = 0; i < 5000 && !std::filesystem::exists(portFile_); ++i)
            std::this_thread::sleep_for(1ms);
        address_ = MUST(base::ReadFile(portFile_));
    }
    ~server() {
        (void)child_->Kill(SIGKILL);
        (void)child_->WaitFor(10s);
        std::filesystem::remove(portFile_);
    }
    const std::string& address() const { return address_; }
    pid_t pid() const { return child_->pid(); }

  private:
    std::string portFile_;
    std::string address_;
    std::optional<base::Child> child_;
};

void report(benchmark::State& state, const server& s, long startKB) {
    state.counters["peak_MB"] = static_cast<double>(statusKB(s.pid(), "VmHWM:")) * 1024 / 1e6;
    state.counters["start_MB"] = static_cast<double>(startKB) * 1024 / 1e6;
}

// 40 peers announce a 16 MiB register frame each and send it in 64 KiB pieces, 20 ms apart.
void HubAttack(benchmark::State& state) {
    for (auto _ : state) {
        server hub({"--hub"});
        std::this_thread::sleep_for(100ms);
        const long startKB = statusKB(hub.pid(), "VmRSS:");
        std::vector<std::thread> peers;
        for (int i = 0; i < 40; ++i) {
            peers.emplace_back([&, i] {
                auto c = base::DialTCP("tcp", hub.address(), 5s);
                if (!c.ok()) return;
                const std::string name = "peer" + std::to_string(i);
                const size_t data = mesh::kMaxFrame - 8 - name.size();
                std::string frame = bigEndian32(mesh::kMaxFrame) + std::string(2, '\0') +
                                    bigEndian32(name.size()).substr(2) + name + bigEndian32(data) +
                                    std::string(data, 'x');
                for (size_t at = 0; at < frame.size(); at += 64 << 10) {
                    if (!base::SendAll(*c, std::string_view(frame).substr(at, 64 << 10)).ok())
                        return;  // dropped by the hub
                    std::this_thread::sleep_for(20ms);
                }
                std::this_thread::sleep_for(500ms);
            });
        }
        for (auto& t : peers) t.join();
        report(state, hub, startKB);
    }
}

// Four streams send 16 frames of 16 MiB each, as fast as the bridge takes them.
void BridgeAttack(benchmark::State& state) {
    for (auto _ : state) {
        server bridge({"--bridge"});
        std::this_thread::sleep_for(100ms);
        const long startKB = statusKB(bridge.pid(), "VmRSS:");
        const std::string frame =
            bigEndian32(kbridge::kMaxFrame) + std::string(kbridge::kMaxFrame, 'x');
        std::vector<std::thread> streams;
        for (int i = 0; i < 4; ++i) {
            streams.emplace_back([&] {
                auto c = base::DialTCP("tcp", bridge.address(), 5s);
                if (!c.ok()) return;
                // A stream whose inward pump has ended is not read: its sends stop at the
                // socket's buffer, so each waits for room at most a moment.
                timeval limit{2, 0};
                ::setsockopt(c->get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
                for (int f = 0; f < 16; ++f)
                    if (!base::SendAll(*c, frame).ok()) return;
            });
        }
        for (auto& t : streams) t.join();
        std::this_thread::sleep_for(500ms);
        report(state, bridge, startKB);
    }
}

// Four pushes of about 400 MB each (four 75 MB objects in base64) at once.
void GitdAttack(benchmark::State& state, bool shared) {
    std::string msg =
        R"({"op":"push","branch":"main","head":")" + std::string(40, 'a') + R"(","objs":[)";
    for (int i = 0; i < 4; ++i) {
        if (i > 0) msg += ",";
        msg += R"({"h":")" + std::string(40, 'b') + R"(","d":")" + std::string(100'000'000, 'Q') +
               R"("})";
    }
    msg += "]}\n";
    for (auto _ : state) {
        const std::string dir = "/tmp/zelko-budgets-bench-repo-" + std::to_string(::getpid());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        {
            server gitd({"--gitd", dir, shared ? "shared" : "own"});
            std::this_thread::sleep_for(100ms);
            const long startKB = statusKB(gitd.pid(), "VmRSS:");
            std::vector<std::thread> pushes;
            for (int i = 0; i < 4; ++i) {
                pushes.emplace_back([&] {
                    auto c = base::DialTCP("tcp", gitd.address(), 5s);
                    if (!c.ok()) return;
                    if (!base::SendAll(*c, msg).ok()) return;  // refused unread
                    timeval limit{60, 0};
                    ::setsockopt(c->get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
                    char buf[4096];
                    while (::recv(c->get(), buf, sizeof buf, 0) > 0) {
                    }
                });
            }
            for (auto& t : pushes) t.join();
            report(state, gitd, startKB);
        }
        std::filesystem::remove_all(dir);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--hub") return serveHub(argv[2]);
    if (argc == 3 && std::string(argv[1]) == "--bridge") return serveBridge(argv[2]);
    if (argc == 5 && std::string(argv[1]) == "--gitd")
        return serveGitd(argv[2], argv[3], std::string(argv[4]) == "shared");
    ::signal(SIGPIPE, SIG_IGN);
    // One attack per iteration: a server's peak is the peak of one attack.
    const std::pair<const char*, std::function<void(benchmark::State&)>> attacks[] = {
        {"HubAttack/ours", HubAttack},
        {"BridgeAttack/ours", BridgeAttack},
        {"GitdAttack/shared/ours", [](benchmark::State& s) { GitdAttack(s, true); }},
        {"GitdAttack/own/ours", [](benchmark::State& s) { GitdAttack(s, false); }},
    };
    for (const auto& [name, run] : attacks)
        benchmark::RegisterBenchmark(name, run)
            ->Iterations(1)
            ->Unit(benchmark::kSecond)
            ->UseRealTime();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
