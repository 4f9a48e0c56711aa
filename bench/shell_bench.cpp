// The shell beside dash on the same two scripts, `seq 1 100000 | wc -l` and a 10,000-pass
// loop counting with expr, measured two ways:
//   process  a whole process that reads the script on standard input, as a user runs it:
//            tarmun through its menu, a login and the script, ended by the end of its input
//            (its start-up included; its state directory on tmpfs, as dash keeps nothing),
//            against `dash` reading the same script;
//   session  the script run by a shell that is already running: vez's Exec in this process,
//            against one long-lived dash reading from a pipe.
// Each shell runs the script as it stands: dash's seq, wc and expr are programs, vez's are
// built in. WhileLoopBuiltin gives dash the loop with its built-in arithmetic instead, so that
// neither side starts a process per pass.
//   ZELKO_BENCH_TARMUN  the program (default build/release/src/main/tarmun)

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/proc.h"
#include "cli/shell/shell.h"
#include "core/kernel/kernel.h"
#include "core/svc/accounts/sessionmgr.h"
#include "core/svc/fshost/fshost.h"
#include "core/svc/svchost.h"

namespace {

using namespace zelko;

constexpr char kPassword[] = "bench-login";
const std::vector<std::string> kSeqWc = {"seq 1 100000 | wc -l"};
const std::vector<std::string> kLoop = {"i=0", "while test $i -lt 10000; do", "i=$(expr $i + 1)",
                                        "done", "echo $i"};
// The same loop with dash's own arithmetic: vez's expr is built in, so neither side starts a
// process per pass.
const std::vector<std::string> kLoopArith = {"i=0", "while test $i -lt 10000; do", "i=$((i + 1))",
                                             "done", "echo $i"};

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

std::string tarmunPath() {
    const char* v = std::getenv("ZELKO_BENCH_TARMUN");
    return v != nullptr && *v != '\0' ? v : "build/release/src/main/tarmun";
}

// A scratch directory on tmpfs, removed with the object.
struct scratch {
    std::string path;
    scratch() {
        std::string t = "/dev/shm/zelko-shell-bench-XXXXXX";
        if (::access("/dev/shm", W_OK) != 0) t = "/tmp/zelko-shell-bench-XXXXXX";
        if (::mkdtemp(t.data()) != nullptr) path = t;
    }
    ~scratch() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
};

// Runs `argv` with `input` as its standard input and gives what it printed.
base::Result<std::string> runWithInput(const std::vector<std::string>& argv,
                                       const std::vector<std::string>& env,
                                       const std::string& inputPath) {
    base::Fd in(::open(inputPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid()) return base::Error::FromErrno("open " + inputPath, errno);
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return base::Error::FromErrno("pipe", errno);
    base::Fd rd(p[0]);
    base::Fd wr(p[1]);
    base::SpawnOptions opts;
    opts.path = argv[0];
    opts.argv = argv;
    opts.env = env;
    opts.fds = {{in.get(), 0}, {wr.get(), 1}, {wr.get(), 2}};
    base::Child child = TRY(base::Spawn(opts));
    wr = base::Fd();
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(rd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    const base::ExitStatus st = TRY(child.Wait());
    if (!st.Success()) return base::Error::New(argv[0] + ": " + st.String());
    return out;
}

void checkOutput(benchmark::State& state, const base::Result<std::string>& out,
                 const std::string& want, const char* who) {
    if (!out.ok()) {
        state.SkipWithError((std::string(who) + ": " + out.error().Message()).c_str());
    } else if (out.value().find(want) == std::string::npos) {
        const std::string& o = out.value();
        state.SkipWithError(
            (std::string(who) + " gave: " + o.substr(o.size() > 300 ? o.size() - 300 : 0)).c_str());
    }
}

// The whole tarmun: menu entry 2, the login, the script, "exit" back to the menu, then the end
// of the input.
void processOurs(benchmark::State& state, const std::vector<std::string>& script,
                 const std::string& want, int64_t items) {
    const std::string program = tarmunPath();
    if (::access(program.c_str(), X_OK) != 0) {
        state.SkipWithError(("no tarmun at " + program + " (make release)").c_str());
        return;
    }
    scratch dir;
    const std::string input = dir.path + "/input";
    if (!base::WriteFile(
             input, "2\nuser\n" + std::string(kPassword) + "\n" + joined(script) + "exit\n", 0644)
             .ok()) {
        state.SkipWithError("cannot write the input");
        return;
    }
    const std::vector<std::string> env = {"PATH=/usr/bin:/bin",
                                          "TERM=dumb",
                                          "NO_COLOR=1",
                                          "HOME=" + dir.path,
                                          "ZELKO_STATE_DIR=" + dir.path + "/state",
                                          std::string("ZELKO_USER_PASSWORD=") + kPassword};
    for (auto _ : state) {
        checkOutput(state, runWithInput({program}, env, input), want, "tarmun");
    }
    state.SetItemsProcessed(state.iterations() * items);
}

void processDash(benchmark::State& state, const std::vector<std::string>& script,
                 const std::string& want, int64_t items) {
    scratch dir;
    const std::string input = dir.path + "/input";
    if (!base::WriteFile(input, joined(script), 0644).ok()) {
        state.SkipWithError("cannot write the input");
        return;
    }
    for (auto _ : state) {
        checkOutput(state, runWithInput({"/usr/bin/dash"}, {"PATH=/usr/bin:/bin"}, input), want,
                    "dash");
    }
    state.SetItemsProcessed(state.iterations() * items);
}

struct miniSystem {
    kernel::BootResult boot = kernel::Boot();
    std::unique_ptr<svc::SvcHost> host = svc::NewSvcHost(*boot.kernel, boot.root);
    std::shared_ptr<svc::FsHost> fs = svc::NewFsHost();
    std::shared_ptr<svc::SessionMgr> sessions = svc::NewSessionMgr(svc::TemplatePasswords{"", ""});
    std::unique_ptr<shell::Shell> sh;
    miniSystem() {
        host->Register(fs);
        host->Register(sessions);
        sh = std::make_unique<shell::Shell>(*boot.kernel, boot.root, *host, *sessions, fs.get(), "",
                                            nullptr);
    }
};

void sessionOurs(benchmark::State& state, const std::vector<std::string>& script,
                 const std::string& want, int64_t items) {
    miniSystem m;
    for (auto _ : state) {
        const std::string out = m.sh->captureOutput([&] { m.sh->executeScript(script); });
        if (out.find(want) == std::string::npos) {
            state.SkipWithError(("vez gave: " + out.substr(0, 80)).c_str());
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * items);
}

// One dash for the whole benchmark; each script is followed by an echo of a marker, and the
// script's run ends where the marker comes back.
class dashSession {
  public:
    base::Result<void> Start() {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            return base::Error::FromErrno("pipe", errno);
        base::Fd childIn(in[0]), childOut(out[1]);
        toDash_ = base::Fd(in[1]);
        fromDash_ = base::Fd(out[0]);
        base::SpawnOptions opts;
        opts.path = "/usr/bin/dash";
        opts.env = {"PATH=/usr/bin:/bin"};
        opts.fds = {{childIn.get(), 0}, {childOut.get(), 1}, {childOut.get(), 2}};
        child_ = std::make_unique<base::Child>(TRY(base::Spawn(opts)));
        return {};
    }
    ~dashSession() {
        toDash_ = base::Fd();  // the end of its input ends dash
        if (child_) (void)child_->Wait();
    }
    base::Result<std::string> Run(const std::string& script) {
        const std::string text = script + "echo " + kMarker + "\n";
        if (::write(toDash_.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            return base::Error::FromErrno("write to dash", errno);
        std::string out;
        char buf[65536];
        while (out.size() < kMarkerLine.size() ||
               out.compare(out.size() - kMarkerLine.size(), kMarkerLine.size(), kMarkerLine) != 0) {
            const ssize_t n = ::read(fromDash_.get(), buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return base::Error::New("dash ended: " + out);
            out.append(buf, static_cast<size_t>(n));
        }
        out.resize(out.size() - kMarkerLine.size());
        return out;
    }

  private:
    static constexpr const char* kMarker = "@@done@@";
    const std::string kMarkerLine = std::string(kMarker) + "\n";
    base::Fd toDash_, fromDash_;
    std::unique_ptr<base::Child> child_;
};

void sessionDash(benchmark::State& state, const std::vector<std::string>& script,
                 const std::string& want, int64_t items) {
    dashSession dash;
    if (auto started = dash.Start(); !started.ok()) {
        state.SkipWithError(started.error().Message().c_str());
        return;
    }
    const std::string text = joined(script);
    for (auto _ : state) checkOutput(state, dash.Run(text), want, "dash");
    state.SetItemsProcessed(state.iterations() * items);
}

#define SHELL_BENCH(fn, id, name, script, want, items) \
    BENCHMARK_CAPTURE(fn, id, script, want, items)     \
        ->Name(name)                                   \
        ->Unit(benchmark::kMillisecond)                \
        ->UseRealTime()

SHELL_BENCH(processOurs, seqWcProcess, "SeqWc/process/ours", kSeqWc, "100000", 100000);
SHELL_BENCH(processDash, seqWcProcess, "SeqWc/process/linux", kSeqWc, "100000", 100000);
SHELL_BENCH(sessionOurs, seqWcSession, "SeqWc/session/ours", kSeqWc, "100000", 100000);
SHELL_BENCH(sessionDash, seqWcSession, "SeqWc/session/linux", kSeqWc, "100000", 100000);
SHELL_BENCH(processOurs, loopProcess, "WhileLoop/process/ours", kLoop, "10000\n", 10000);
SHELL_BENCH(processDash, loopProcess, "WhileLoop/process/linux", kLoop, "10000\n", 10000);
SHELL_BENCH(sessionOurs, loopSession, "WhileLoop/session/ours", kLoop, "10000\n", 10000);
SHELL_BENCH(sessionDash, loopSession, "WhileLoop/session/linux", kLoop, "10000\n", 10000);
SHELL_BENCH(processOurs, arithProcess, "WhileLoopBuiltin/process/ours", kLoop, "10000\n", 10000);
SHELL_BENCH(processDash, arithProcess, "WhileLoopBuiltin/process/linux", kLoopArith, "10000\n",
            10000);
SHELL_BENCH(sessionOurs, arithSession, "WhileLoopBuiltin/session/ours", kLoop, "10000\n", 10000);
SHELL_BENCH(sessionDash, arithSession, "WhileLoopBuiltin/session/linux", kLoopArith, "10000\n",
            10000);

}  // namespace

BENCHMARK_MAIN();
