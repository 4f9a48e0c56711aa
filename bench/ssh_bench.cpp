// `ssh host true`: OpenSSH's ssh (the password from sshpass) logs in and runs one command,
// against the whole tarmun in host mode (its SSH server on port 22, the command in a session
// process of its own) and against OpenSSH's sshd on port 2222, on the same machine, in network
// and mount namespaces of this program's own. Both sides: the same RSA host key (the one
// tarmun made), the same key exchange, cipher and MAC, password authentication, a fresh
// client process per login.
//   ZELKO_BENCH_TARMUN  the program (default build/release/src/main/tarmun)
//
// Needs root (namespaces; sshd's own password check reads a shadow file that is bound over
// /etc/shadow in the private mount namespace only), ssh, sshpass and /usr/sbin/sshd.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/file.h"
#include "base/fmt.h"
#include "base/proc.h"
#include "netns_bench.h"

namespace {

using namespace zelko;
using namespace std::chrono_literals;

constexpr char kPassword[] = "bench-ssh-secret";
const std::vector<std::string> kAlgorithms = {
    "-o", "KexAlgorithms=curve25519-sha256", "-o", "Ciphers=aes128-ctr", "-o", "MACs=hmac-sha2-256",
    "-o", "HostKeyAlgorithms=rsa-sha2-512"};

std::string tarmunPath() {
    const char* v = std::getenv("ZELKO_BENCH_TARMUN");
    return v != nullptr && *v != '\0' ? v : "build/release/src/main/tarmun";
}

std::vector<std::string> sshArgv(int port) {
    std::vector<std::string> argv = {"/usr/bin/sshpass",
                                     "-p",
                                     kPassword,
                                     "/usr/bin/ssh",
                                     "-o",
                                     "StrictHostKeyChecking=no",
                                     "-o",
                                     "UserKnownHostsFile=/dev/null",
                                     "-o",
                                     "LogLevel=ERROR",
                                     "-o",
                                     "PubkeyAuthentication=no",
                                     "-o",
                                     "PreferredAuthentications=password"};
    argv.insert(argv.end(), kAlgorithms.begin(), kAlgorithms.end());
    for (const char* a : {"-p", "", "root@127.0.0.1", "true"}) argv.emplace_back(a);
    argv[argv.size() - 3] = std::to_string(port);
    return argv;
}

base::Result<void> sshTrue(int port) {
    TRY(base::RunCapture(sshArgv(port), {"PATH=/usr/bin:/bin"}, 60s));
    return {};
}

struct servers {
    std::string work;
    std::optional<base::Child> tarmun;
    base::Fd tarmunInput;  // held open: the boot menu waits on it
    std::optional<base::Child> sshd;

    ~servers() {
        for (auto* c : {&tarmun, &sshd}) {
            if (!*c) continue;
            (void)(*c)->Kill(SIGKILL);
            (void)(*c)->Wait();
        }
        if (!work.empty()) std::system(("rm -rf " + work).c_str());
    }
};

servers* gServers = nullptr;

base::Result<base::Child> spawnQuiet(std::vector<std::string> argv, std::vector<std::string> env,
                                     int stdinFd) {
    base::SpawnOptions o;
    o.path = argv[0];
    o.argv = std::move(argv);
    o.env = std::move(env);
    o.session = base::SessionMode::NewSession;
    if (stdinFd >= 0) o.fds = {{stdinFd, 0}};
    return base::Spawn(o);
}

// The whole of the set-up: namespaces, both servers, one login on each.
base::Result<std::unique_ptr<servers>> setUp() {
    const std::string program = tarmunPath();
    if (::access(program.c_str(), X_OK) != 0)
        return base::Error::New("no tarmun at " + program + " (make release)");
    for (const char* tool : {"/usr/bin/ssh", "/usr/bin/sshpass", "/usr/sbin/sshd"})
        if (::access(tool, X_OK) != 0) return base::Errorf("%s is missing", tool);
    // Before any thread: a network namespace with its own loopback, a mount namespace for the
    // shadow file and sshd's run directory.
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) return base::Error::FromErrno("unshare", errno);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return base::Error::FromErrno("mount private", errno);
    TRY(benchns::ip({"link", "set", "lo", "up"}));

    auto s = std::make_unique<servers>();
    char tmpl[] = "/tmp/ssh_bench.XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return base::Error::FromErrno("mkdtemp", errno);
    s->work = tmpl;
    const std::string state = s->work + "/state";

    // tarmun in host mode: as root, its SSH server listens on port 22.
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return base::Error::FromErrno("pipe", errno);
    base::Fd inRead(in[0]);
    s->tarmunInput.reset(in[1]);
    s->tarmun.emplace(TRY(spawnQuiet(
        {program},
        {"PATH=/usr/bin:/bin", "TERM=dumb", "NO_COLOR=1", "HOME=" + state, "TMPDIR=" + s->work,
         "ZELKO_STATE_DIR=" + state, std::string("ZELKO_ROOT_PASSWORD=") + kPassword},
        inRead.get())));
    // Its first login waits for the host key it makes.
    base::Result<void> first = base::Error::New("tarmun's SSH server never answered");
    for (int i = 0; i < 120 && !first.ok(); ++i) {
        first = sshTrue(22);
        if (!first.ok()) std::this_thread::sleep_for(500ms);
    }
    TRY(first);

    // OpenSSH's sshd with the same host key and root's password in a shadow file of its own.
    const std::string key = s->work + "/host_key";
    TRY(base::WriteFile(key, TRY(base::ReadFile(state + "/ssh_host_key")), 0600));
    const std::string hash = TRY(base::RunCapture({"/usr/bin/openssl", "passwd", "-6", kPassword},
                                                  {"PATH=/usr/bin:/bin"}, 10s));
    const std::string shadow = s->work + "/shadow";
    TRY(base::WriteFile(shadow, "root:" + hash.substr(0, hash.find('\n')) + ":19000:0:99999:7:::\n",
                        0600));
    if (::mount(shadow.c_str(), "/etc/shadow", nullptr, MS_BIND, nullptr) != 0)
        return base::Error::FromErrno("bind shadow", errno);
    if (::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0)
        return base::Error::FromErrno("mount /run", errno);
    if (::mkdir("/run/sshd", 0755) != 0) return base::Error::FromErrno("mkdir /run/sshd", errno);
    const std::string config = s->work + "/sshd_config";
    TRY(base::WriteFile(config,
                        "ListenAddress 127.0.0.1\nHostKey " + key +
                            "\nPermitRootLogin yes\nPasswordAuthentication yes\n"
                            "KbdInteractiveAuthentication no\nUsePAM no\n"
                            "PubkeyAuthentication no\nKexAlgorithms curve25519-sha256\n"
                            "Ciphers aes128-ctr\nMACs hmac-sha2-256\n"
                            "HostKeyAlgorithms rsa-sha2-512\nPidFile none\nStrictModes no\n"
                            "UseDNS no\nPrintMotd no\nPrintLastLog no\n",
                        0600));
    s->sshd.emplace(
        TRY(spawnQuiet({"/usr/sbin/sshd", "-D", "-e", "-f", config, "-p", "2222"}, {}, -1)));
    base::Result<void> ready = base::Error::New("OpenSSH's sshd never answered");
    for (int i = 0; i < 100 && !ready.ok(); ++i) {
        ready = sshTrue(2222);
        if (!ready.ok()) std::this_thread::sleep_for(100ms);
    }
    TRY(ready);
    return s;
}

void login(benchmark::State& state, int port) {
    if (gServers == nullptr) {
        state.SkipWithError("no servers (see the line above)");
        return;
    }
    for (auto _ : state) {
        if (auto r = sshTrue(port); !r.ok()) {
            state.SkipWithError(r.error().Message().c_str());
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());  // one login and command each
}

void BM_SshTrue_Ours(benchmark::State& state) {
    login(state, 22);
}
void BM_SshTrue_Linux(benchmark::State& state) {
    login(state, 2222);
}

BENCHMARK(BM_SshTrue_Ours)
    ->Name("ssh_true/ours")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10);
BENCHMARK(BM_SshTrue_Linux)
    ->Name("ssh_true/linux")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    return benchns::Main(argc, argv, "ssh_bench", setUp, gServers);
}
