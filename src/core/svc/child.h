#pragma once

// The parent's record of one child process of this program that serves a service (or an
// isolated application): it starts the program again in service mode, talks to the child
// over the child's socket one exchange at a time, reports each line of the child's error
// output and restarts the child when it exits.
//
// Lock order: procMu_ and mu_ are never held together; reportMu_ is taken last.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/file.h"
#include "base/io.h"
#include "base/proc.h"
#include "base/sync.h"
#include "base/thread_annotations.h"
#include "core/svc/conn_server.h"
#include "core/svc/proto.h"
#include "core/svc/sandbox_linux.h"

namespace zelko::svc {

class RemoteSvc;
// Receives one line of text about a child: its error output, sandbox gaps, exits.
using ReportFn = std::function<void(std::string_view text)>;
// Told of each start of a child: 0 as the start begins, before the process can run; then the
// new process's pid once it runs, or -1 when the start failed.
using StartHook = std::function<void(pid_t pid)>;

namespace internal {
// SpawnChildSandboxed with `args` after the executable (tests name their child entry).
base::Result<std::unique_ptr<RemoteSvc>> spawnApp(std::string_view name, std::string_view arg,
                                                  std::string_view router, int maxRestarts,
                                                  ReportFn report, SandboxPolicy policy,
                                                  std::vector<std::string> args,
                                                  StartHook onStart = {});
}  // namespace internal

// A child's standard error as the parent sees it: complete lines go to the sink as prefix,
// ": " and the line (trailing carriage returns cut, empty lines dropped).
class lineWriter final : public base::Writer {
  public:
    lineWriter(std::string prefix, ReportFn sink)
        : prefix_(std::move(prefix)), sink_(std::move(sink)) {}
    // Never fails; more than 1 MiB of an unfinished line is dropped.
    base::Result<void> Write(std::string_view bytes) override;

  private:
    const std::string prefix_;
    const ReportFn sink_;
    std::string buf_;
};

class RemoteSvc {
  public:
    // Kills the child and joins its supervisor.
    ~RemoteSvc();
    RemoteSvc(const RemoteSvc&) = delete;
    RemoteSvc& operator=(const RemoteSvc&) = delete;

    const std::string& Name() const { return name_; }
    // The path of the child's socket.
    const std::string& Sock() const { return sock_; }

    // The argument for the child's next start.
    void SetArg(std::string arg);
    // Arguments after the executable for every start from now on; the program passes none
    // (a child learns its role from its environment), tests name their child entry.
    void SetArgs(std::vector<std::string> args);
    // Where exits, restarts and the child's error output are reported; before the start.
    void SetReport(ReportFn report);
    // How long an exchange waits for the child's reply before it gives up; 2 minutes
    // unless set.
    void SetReplyTimeout(std::chrono::milliseconds limit);
    // How many times the child has been restarted.
    int Restarts() const;
    // A request of ordinal `setOp` that succeeded is sent again to every restarted child
    // once it serves, until one of `clearOp` succeeds: a child comes back in the state (a
    // started server, say) its predecessor was put in.
    void KeepAcrossRestarts(uint32_t setOp, uint32_t clearOp);
    // An adopted child: neither stopped nor reported gone by its pidfd. Otherwise: its
    // supervisor still runs.
    bool Alive() const;
    // The process id of the most recently started process, else the adopted one, else 0.
    pid_t PID() const;
    // Waits up to `deadline` for the supervisor to end; true when it has.
    bool Wait(std::chrono::milliseconds deadline) const;
    // The next exit of the child is not restarted (markStopping).
    void PrepareStop();
    // Makes the child stay down: PrepareStop, SIGKILL to the process through its pidfd (a
    // recycled pid is never hit), its socket file removed. Does not wait.
    void Stop();

    // One exchange with the child. A request is sent again only when sending it on a
    // stale connection failed; once it has been sent, a lost or late reply is the error.
    // Errors: the last connection error after 100 tries 20 ms apart; "no reply: " and the
    // cause; "remote service unreachable: " + name after two failed sends.
    base::Result<Msg> Call(const Msg& request);

    // Starts the child process (under procMu_); a start error leaves the record as it was.
    base::Result<void> spawn();
    // Starts the supervisor task with `report` for its notices.
    base::Result<void> supervise();
    // Waits until the child answers on its socket, up to `deadline`. Fails when the child
    // exits first ("<name> exited (<result>) before serving") or does not answer in time;
    // the child is then stopped.
    base::Result<void> awaitReady(std::chrono::milliseconds deadline);

  private:
    friend std::unique_ptr<RemoteSvc> newRemoteSvc(std::string_view, std::string_view,
                                                   std::string_view, std::string_view,
                                                   std::string_view);
    friend base::Result<std::unique_ptr<RemoteSvc>> internal::spawnApp(
        std::string_view, std::string_view, std::string_view, int, ReportFn, SandboxPolicy,
        std::vector<std::string>, StartHook);
    friend base::Result<std::unique_ptr<RemoteSvc>> AdoptChild(std::string_view, pid_t);
    RemoteSvc() = default;

    void report(std::string_view text);
    void superviseLoop();
    base::Result<base::ExitStatus> waitExit(base::Child& child, int errFd);
    base::Result<base::Fd> dial();
    void dropConnLocked() REQUIRES(mu_);
    void replayKept();

    std::string name_;
    std::string sock_;
    std::string selfBin_;
    std::string router_;

    // Lock order: mu_, then procMu_, then reportMu_.
    // The call lock: held for a whole exchange.
    base::Mutex mu_;
    base::Fd conn_ GUARDED_BY(mu_);
    std::unique_ptr<internal::BufferedFdReader> reader_ GUARDED_BY(mu_);  // reads conn_

    mutable base::Mutex procMu_;
    base::CondVar stopCv_;
    // Written only by spawn, which runs before the supervisor starts or on its task.
    std::optional<base::Child> cmd_ GUARDED_BY(procMu_);
    base::Fd stderr_ GUARDED_BY(procMu_);  // read end of the child's error output, non-blocking
    bool adopted_ GUARDED_BY(procMu_) = false;
    pid_t adoptedPID_ GUARDED_BY(procMu_) = 0;
    base::Fd adoptedPidfd_ GUARDED_BY(procMu_);  // the adopted process, taken once it was checked
    // An isolated application: tagged apart from the services and told so in its environment.
    bool app_ GUARDED_BY(procMu_) = false;
    bool dead_ GUARDED_BY(procMu_) = false;
    bool stop_ GUARDED_BY(procMu_) = false;
    // The child has answered once; before that an exit is final.
    bool ready_ GUARDED_BY(procMu_) = false;
    bool startFailed_ GUARDED_BY(procMu_) = false;  // it exited before it answered
    std::string lastExit_ GUARDED_BY(procMu_);
    int restart_ GUARDED_BY(procMu_) = 0;
    int maxRestarts_ GUARDED_BY(procMu_) = 0;
    pid_t lastPid_ GUARDED_BY(procMu_) = 0;
    std::chrono::steady_clock::time_point startedAt_ GUARDED_BY(procMu_);
    std::string arg_ GUARDED_BY(procMu_);
    std::vector<std::string> args_ GUARDED_BY(procMu_);
    std::chrono::milliseconds replyTimeout_ GUARDED_BY(mu_){std::chrono::minutes(2)};
    uint32_t keepSet_ GUARDED_BY(mu_) = 0, keepClear_ GUARDED_BY(mu_) = 0;
    std::optional<Msg> kept_ GUARDED_BY(mu_);
    SandboxPolicy sandbox_;
    StartHook onStart_;  // set before the first start, then only read
    ReportFn reportFn_ GUARDED_BY(reportMu_);

    base::Mutex reportMu_;
    std::unique_ptr<lineWriter> errLines_ GUARDED_BY(reportMu_);

    base::CancelToken done_;  // canceled when the supervisor ends
    base::Task supervisor_;
};

// A record for the child `name` whose socket is `sockDir` + "/" + name + ".sock"; no limit,
// no sandbox, no report function. Nothing is started.
std::unique_ptr<RemoteSvc> newRemoteSvc(std::string_view name, std::string_view sockDir,
                                        std::string_view selfBin, std::string_view router,
                                        std::string_view arg);
// Starts an isolated application: builds a record in SockDir, starts the child and its
// supervisor, which gives up after `maxRestarts` restarts (0 or less: never). The child is no
// service child (IsServiceChild is false: the router refuses it, its broker serves it), always
// drops its capabilities, outlives this process and, once this process is gone, serves any
// process of its user: the compositor that adopts it. Errors: finding the executable, the
// socket directory, starting the child. `onStart` hears of every start, restarts included,
// so that the child's broker can serve the new process and no other.
base::Result<std::unique_ptr<RemoteSvc>> SpawnChildSandboxed(
    std::string_view name, std::string_view arg, std::string_view router, int maxRestarts,
    ReportFn report, SandboxPolicy policy, StartHook onStart = {});
// Takes over the child `pid` started by an earlier parent. The process listening on its socket
// in SockDir must be `pid`, of this process's effective uid, checked again once a pidfd of `pid`
// is held, so that a recycled pid is never taken; Stop and Alive then go through that pidfd.
// No supervisor runs for it. Errors: "svc: adopt <name>: " and the connection's error; "...:
// <sock> is served by pid P (uid U), not by pid <pid> (uid <euid>)" (PermissionDenied); the
// pidfd's error; "...: pid <pid> has exited" (NotFound).
base::Result<std::unique_ptr<RemoteSvc>> AdoptChild(std::string_view name, pid_t pid);

// The path of this program's executable.
base::Result<std::string> selfExecutable();

// Whether an environment entry ("NAME=value") is a secret of this process (the boot
// passwords, the object store's credential, the API keys): no program started from a shell
// or a service inherits it, and a child service only the secret it reads itself.
bool IsSecretEnv(std::string_view entry);

// `env` in its order without the service identity ("ZELKO_SVC=", "ZELKO_SVC_SOCK=",
// "ZELKO_SVC_ARG=", "ZELKO_SVC_ROUTER=", "ZELKO_SVC_APP=") and the secrets: what a program that a
// service starts inherits, so it is neither taken for a service child nor handed the boot
// passwords.
std::vector<std::string> StripServiceEnv(const std::vector<std::string>& env);

// Whether `pid` is a live child that a RemoteSvc started for a service, as opposed to an
// isolated application or any other process this program runs.
bool IsServiceChild(pid_t pid);
// Whether `pid` is a live isolated application that SpawnChildSandboxed started.
bool IsAppChild(pid_t pid);

namespace internal {
// A child's environment: `parent` without the service-mode entries, ZELKO_SANDBOX and the
// secrets (passwords, API keys), then the child's own service-mode entries.
std::vector<std::string> childEnv(const std::vector<std::string>& parent, std::string_view name,
                                  std::string_view sock, std::string_view router,
                                  std::string_view arg);
// This process's environment as "KEY=value" entries.
std::vector<std::string> currentEnv();
}  // namespace internal

}  // namespace zelko::svc
