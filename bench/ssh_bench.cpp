// OpenSSH's clients against the whole tarmun in host mode (its SSH server on port 22, a
// command in a session process of its own, SFTP on a task of the server) and against
// OpenSSH's sshd on port 2222 (its SFTP subsystem sftp-server), on the same machine, in network
// and mount namespaces of this program's own. Both sides: the same RSA host key (the one
// tarmun made), the same key exchange, cipher and MAC, password authentication, a fresh
// client process per login, the same shell start files (none: an empty file is bound over
// root's .bashrc in the private mount namespace, so that sshd's shell runs nothing more
// than ours does).
//   ssh_true      `ssh host true`
//   sftp_put/get  a 512 MiB put and get with `sftp -b` over the SSH transport
//   sftpd_put/get the same with `sftp -D` straight to the SFTP server (this program serving
//                 ServeSFTP, or sftp-server): the transfer without the transport
//   ZELKO_BENCH_TARMUN       the program (default build/release/src/main/tarmun), linked
//                            statically as shipped: with a shared libssh the packet MACs
//                            stay libssh's own
//   ZELKO_BENCH_SERVER_CPUS  CPUs of both servers and what they start (taskset's list form)
//   ZELKO_BENCH_CLIENT_CPUS  CPUs of the clients
//
// Needs root (namespaces; sshd's own password check reads a shadow file that is bound over
// /etc/shadow in the private mount namespace only), ssh, sftp, sshpass, /usr/sbin/sshd and
// /usr/lib/openssh/sftp-server.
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
#include "sftp_bench.h"

namespace {

using namespace zelko;
using namespace std::chrono_literals;

constexpr char kPassword[] = "bench-ssh-secret";
const std::vector<std::string> kAlgorithms = {
    "-o", "KexAlgorithms=curve25519-sha256", "-o", "Ciphers=aes128-ctr", "-o", "MACs=hmac-sha2-256",
    "-o", "HostKeyAlgorithms=rsa-sha2-512"};

constexpr size_t kSFTPBytes = size_t{512} << 20;
constexpr const char* kSFTPServer = "/usr/lib/openssh/sftp-server";

std::string setting(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? v : fallback;
}

std::string tarmunPath() {
    return setting("ZELKO_BENCH_TARMUN", "build/release/src/main/tarmun");
}

// `argv` on the CPUs the setting `cpusVar` names, or anywhere without it.
std::vector<std::string> pinned(std::vector<std::string> argv, const char* cpusVar) {
    const std::string cpus = setting(cpusVar, "");
    if (cpus.empty()) return argv;
    argv.insert(argv.begin(), {"/usr/bin/taskset", "-c", cpus});
    return argv;
}

// The client `program` (ssh or sftp) with the password and the options both sides share.
std::vector<std::string> clientArgv(const char* program) {
    std::vector<std::string> argv = {"/usr/bin/sshpass",
                                     "-p",
                                     kPassword,
                                     program,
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
    return argv;
}

base::Result<void> runClient(std::vector<std::string> argv) {
    TRY(base::RunCapture(pinned(std::move(argv), "ZELKO_BENCH_CLIENT_CPUS"), {"PATH=/usr/bin:/bin"},
                         120s));
    return {};
}

base::Result<void> sshTrue(int port) {
    std::vector<std::string> argv = clientArgv("/usr/bin/ssh");
    argv.insert(argv.end(), {"-p", std::to_string(port), "root@127.0.0.1", "true"});
    return runClient(std::move(argv));
}

struct servers {
    std::string work;
    std::string putBatch, getBatch;  // sftp -b files: put and get the 512 MiB file
    std::string ours, theirs;        // the SFTP homes: root's on our side, sftp-server's -d
    std::string self;                // this program, which serves `sftp -D` for our side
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

// An empty file over `path` when there is one, in this program's mount namespace only.
base::Result<void> hideStartFile(const std::string& path, const std::string& empty) {
    if (::access(path.c_str(), F_OK) != 0) return {};
    if (::mount(empty.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0)
        return base::Error::FromErrno("bind over " + path, errno);
    return {};
}

// The transfers' file and folders: local/big to put, a hard link to it in each home to get.
base::Result<void> makeTransfers(servers& s) {
    const std::string local = s.work + "/local";
    s.ours = s.work + "/home/root";
    s.theirs = s.work + "/theirs";
    for (const std::string& d : {local, s.ours, s.theirs}) TRY(base::MkdirAll(d, 0700));
    benchsftp::WriteRandomFile(local + "/big", kSFTPBytes);
    for (const std::string& home : {s.ours, s.theirs})
        if (::link((local + "/big").c_str(), (home + "/big").c_str()) != 0)
            return base::Error::FromErrno("link", errno);
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return base::Error::FromErrno("readlink /proc/self/exe", errno);
    s.self.assign(self, static_cast<size_t>(n));
    s.putBatch = s.work + "/put";
    s.getBatch = s.work + "/get";
    TRY(base::WriteFile(s.putBatch, "put " + local + "/big up\n", 0600));
    TRY(base::WriteFile(s.getBatch, "get big " + local + "/down\n", 0600));
    return {};
}

// The whole of the set-up: namespaces, both servers, one login on each.
base::Result<std::unique_ptr<servers>> setUp() {
    const std::string program = tarmunPath();
    if (::access(program.c_str(), X_OK) != 0)
        return base::Error::New("no tarmun at " + program + " (make release)");
    for (const char* tool :
         {"/usr/bin/ssh", "/usr/bin/sftp", "/usr/bin/sshpass", "/usr/sbin/sshd", kSFTPServer})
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
    TRY(makeTransfers(*s));
    // SSH's own shell start files: the same (none) on both sides.
    const std::string empty = s->work + "/empty";
    TRY(base::WriteFile(empty, "", 0644));
    TRY(hideStartFile("/root/.bashrc", empty));
    s->tarmun.emplace(TRY(spawnQuiet(
        pinned({program}, "ZELKO_BENCH_SERVER_CPUS"),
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
                            "UseDNS no\nPrintMotd no\nPrintLastLog no\n"
                            "Subsystem sftp " +
                            kSFTPServer + " -d " + s->theirs + "\n",
                        0600));
    s->sshd.emplace(
        TRY(spawnQuiet(pinned({"/usr/sbin/sshd", "-D", "-e", "-f", config, "-p", "2222"},
                              "ZELKO_BENCH_SERVER_CPUS"),
                       {}, -1)));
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

enum class Way { SSH, Direct };

// One 512 MiB transfer an iteration: over the SSH transport to the server on `port`, or
// straight to that side's SFTP server with `sftp -D`.
void transfer(benchmark::State& state, const std::string servers::*batch, Way way, int port) {
    if (gServers == nullptr) {
        state.SkipWithError("no servers (see the line above)");
        return;
    }
    const servers& s = *gServers;
    std::vector<std::string> argv;
    if (way == Way::SSH) {
        argv = clientArgv("/usr/bin/sftp");
        // NOTE: -b turns ssh's batch mode on, which would refuse the password from sshpass;
        // ssh takes the first value it is given.
        argv.insert(argv.end(), {"-o", "BatchMode=no", "-q", "-b", s.*batch, "-P",
                                 std::to_string(port), "root@127.0.0.1"});
    } else {
        // The server on the servers' CPUs, as sshd would have started it.
        std::vector<std::string> server =
            port == 22 ? std::vector<std::string>{s.self, "--serve", s.ours}
                       : std::vector<std::string>{kSFTPServer, "-d", s.theirs};
        std::string command;
        for (const std::string& a : pinned(server, "ZELKO_BENCH_SERVER_CPUS"))
            command += (command.empty() ? "" : " ") + a;
        argv = {"/usr/bin/sftp", "-q", "-b", s.*batch, "-D", command};
    }
    for (auto _ : state) {
        if (auto r = runClient(argv); !r.ok()) {
            state.SkipWithError(r.error().Message().c_str());
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());  // one transfer each
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSFTPBytes));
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

struct transferCase {
    const char* name;
    const std::string servers::*batch;
    Way way;
    int port;
};
const transferCase kTransfers[] = {
    {"sftp_put/ours", &servers::putBatch, Way::SSH, 22},
    {"sftp_put/linux", &servers::putBatch, Way::SSH, 2222},
    {"sftp_get/ours", &servers::getBatch, Way::SSH, 22},
    {"sftp_get/linux", &servers::getBatch, Way::SSH, 2222},
    {"sftpd_put/ours", &servers::putBatch, Way::Direct, 22},
    {"sftpd_put/linux", &servers::putBatch, Way::Direct, 2222},
    {"sftpd_get/ours", &servers::getBatch, Way::Direct, 22},
    {"sftpd_get/linux", &servers::getBatch, Way::Direct, 2222},
};

}  // namespace

int main(int argc, char** argv) {
    if (benchsftp::IsServeCommand(argc, argv)) return benchsftp::Serve(argv[2]);
    // One transfer a run: each is long enough on its own.
    for (const transferCase& c : kTransfers)
        benchmark::RegisterBenchmark(c.name, transfer, c.batch, c.way, c.port)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(1);
    return benchns::Main(argc, argv, "ssh_bench", setUp, gServers);
}
