#include "core/svc/child.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "base/fmt.h"
#include "base/net.h"
#include "core/svc/service_mode.h"
#include "core/svc/sockdir.h"
#include "core/svc/wire.h"

extern char** environ;

namespace zelko::svc {

using base::Error;
using base::ErrorCode;
using base::Result;
using namespace std::chrono_literals;

namespace {

constexpr size_t kMaxPartialLine = size_t{1} << 20;
constexpr int kDialTries = 100;
constexpr auto kDialGap = 20ms;
// A fresh child serves within a few milliseconds, later on a loaded machine: the first look
// for its socket comes that soon, and the gap doubles up to a few milliseconds, so that a
// child that is ready waits little for the parent to notice. A look costs a failed connect.
constexpr auto kFirstReadyGap = 500us;
constexpr auto kReadyGapCap = 2ms;
// Restarts back off so a child that dies at once does not spin: doubling from the first
// delay up to the cap, and from the first again after a child that ran a while.
constexpr auto kRestartFirst = 100ms;
constexpr auto kRestartCap = 30s;
constexpr auto kStableRun = 10s;

// The tag of every child a RemoteSvc starts for a service; the router serves these.
constexpr std::string_view kChildTag = "svc-child";
// The tag of an isolated application: it reaches other services only through its broker.
constexpr std::string_view kAppChildTag = "svc-app";

// Every setting that holds a secret (scripts/check_secrets.sh holds the code's look-ups to
// this list), and the one service whose child process reads it; "" when only PID 1 does.
struct secretSetting {
    std::string_view name;
    std::string_view service;
};
constexpr secretSetting kSecretSettings[] = {
    {"ZELKO_ROOT_PASSWORD", ""},  // the boot passwords: the session manager, in PID 1
    {"ZELKO_USER_PASSWORD", ""},
    {"ZELKO_MORV_TOKEN", "morv"},  // the object store's write credential
    {"DEZARU_API_KEY", ""},
    {"BROL_API_KEY", ""},
};

// The secret setting `entry` ("NAME=value") holds, if any.
const secretSetting* secretOf(std::string_view entry) {
    for (const secretSetting& s : kSecretSettings)
        if (entry.size() > s.name.size() && entry.starts_with(s.name) &&
            entry[s.name.size()] == '=')
            return &s;
    return nullptr;
}

// What the child of service `name` does not inherit: the parent's service identity, its
// sandbox, and every secret but the ones that service reads itself.
bool dropped(std::string_view entry, std::string_view name) {
    if (entry.starts_with("ZELKO_SVC") || entry.starts_with("ZELKO_SANDBOX=")) return true;
    const secretSetting* secret = secretOf(entry);
    return secret != nullptr && secret->service != name;
}

// The socket of the child `name` in `sockDir`.
std::string childSock(std::string_view sockDir, std::string_view name) {
    return std::string(sockDir) + "/" + std::string(name) + ".sock";
}

}  // namespace

bool IsSecretEnv(std::string_view entry) {
    return secretOf(entry) != nullptr;
}

std::vector<std::string> StripServiceEnv(const std::vector<std::string>& env) {
    static constexpr std::string_view kIdentity[] = {
        "ZELKO_SVC=", "ZELKO_SVC_SOCK=", "ZELKO_SVC_ARG=", "ZELKO_SVC_ROUTER=", "ZELKO_SVC_APP="};
    std::vector<std::string> kept;
    kept.reserve(env.size());
    for (const std::string& e : env) {
        bool drop = IsSecretEnv(e);
        for (std::string_view p : kIdentity) drop = drop || e.starts_with(p);
        if (!drop) kept.push_back(e);
    }
    return kept;
}

bool IsServiceChild(pid_t pid) {
    return base::SpawnedByUs(pid, kChildTag);
}

bool IsAppChild(pid_t pid) {
    return base::SpawnedByUs(pid, kAppChildTag);
}

namespace internal {

std::vector<std::string> childEnv(const std::vector<std::string>& parent, std::string_view name,
                                  std::string_view sock, std::string_view router,
                                  std::string_view arg) {
    std::vector<std::string> env;
    env.reserve(parent.size() + 4);
    for (const std::string& e : parent)
        if (!dropped(e, name)) env.push_back(e);
    env.push_back("ZELKO_SVC=" + std::string(name));
    env.push_back("ZELKO_SVC_SOCK=" + std::string(sock));
    if (!router.empty()) env.push_back("ZELKO_SVC_ROUTER=" + std::string(router));
    if (!arg.empty()) env.push_back("ZELKO_SVC_ARG=" + std::string(arg));
    return env;
}

std::vector<std::string> currentEnv() {
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
    return env;
}

}  // namespace internal

Result<void> lineWriter::Write(std::string_view bytes) {
    buf_.append(bytes);
    size_t start = 0;
    for (size_t nl; (nl = buf_.find('\n', start)) != std::string::npos; start = nl + 1) {
        std::string_view line(buf_.data() + start, nl - start);
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty() && sink_) sink_(prefix_ + ": " + std::string(line));
    }
    buf_.erase(0, start);
    if (buf_.size() > kMaxPartialLine) buf_.clear();
    return {};
}

Result<std::string> selfExecutable() {
    char exe[4096];
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return Error::FromErrno("svc: readlink /proc/self/exe", errno);
    std::string path(exe, static_cast<size_t>(n));
    // A mount made since the start (a tmpfs over /tmp in PID 1) can hide the program's own
    // path; the kernel's link to the running program still reaches it.
    if (::access(path.c_str(), X_OK) != 0) return std::string("/proc/self/exe");
    return path;
}

std::unique_ptr<RemoteSvc> newRemoteSvc(std::string_view name, std::string_view sockDir,
                                        std::string_view selfBin, std::string_view router,
                                        std::string_view arg) {
    std::unique_ptr<RemoteSvc> r(new RemoteSvc());
    r->name_ = name;
    r->sock_ = childSock(sockDir, name);
    r->selfBin_ = selfBin;
    r->router_ = router;
    r->SetArg(std::string(arg));
    return r;
}

namespace internal {

Result<std::unique_ptr<RemoteSvc>> spawnApp(std::string_view name, std::string_view arg,
                                            std::string_view router, int maxRestarts,
                                            ReportFn report, SandboxPolicy policy,
                                            std::vector<std::string> args, StartHook onStart) {
    std::string exe = TRY(selfExecutable());
    std::string dir = TRY(SockDir());
    std::unique_ptr<RemoteSvc> r = newRemoteSvc(name, dir, exe, router, arg);
    r->sandbox_ = std::move(policy);
    r->onStart_ = std::move(onStart);
    r->SetReport(std::move(report));
    r->SetArgs(std::move(args));
    {
        base::MutexLock lock(r->procMu_);
        r->app_ = true;
        r->maxRestarts_ = maxRestarts;
        // No start-up handshake here: the application's own start-up decides when it is up.
        r->ready_ = true;
    }
    TRY(r->spawn());
    TRY(r->supervise());
    return r;
}

}  // namespace internal

Result<std::unique_ptr<RemoteSvc>> SpawnChildSandboxed(std::string_view name, std::string_view arg,
                                                       std::string_view router, int maxRestarts,
                                                       ReportFn report, SandboxPolicy policy,
                                                       StartHook onStart) {
    return internal::spawnApp(name, arg, router, maxRestarts, std::move(report), std::move(policy),
                              {}, std::move(onStart));
}

namespace {

// Whether the process behind `pidfd` has ended; never waits.
bool pidfdExited(int pidfd) {
    pollfd p{pidfd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

// Fails unless the process listening on `sock` is `pid`, of this process's effective uid.
Result<void> servedBy(const std::string& sock, pid_t pid, const std::string& what) {
    auto conn = base::ConnectUnix(sock);
    if (!conn.ok()) return Error::Wrap(what, conn.error());
    // The credentials of a connecting socket's peer are those of the process that listens.
    auto peer = base::PeerCredentials(conn.value());
    if (!peer.ok()) return Error::Wrap(what, peer.error());
    const uid_t uid = ::geteuid();
    if (peer->pid != pid || peer->uid != uid)
        return Error::New(
            base::Sprintf("%s: %s is served by pid %d (uid %d), not by pid %d (uid %d)", what, sock,
                          peer->pid, peer->uid, pid, uid),
            ErrorCode::PermissionDenied);
    return {};
}

}  // namespace

Result<std::unique_ptr<RemoteSvc>> AdoptChild(std::string_view name, pid_t pid) {
    // NOTE: the record is made only once every check has passed: dropping a record stops its
    // process and removes its socket, which a refused adoption must leave alone.
    const std::string dir = TRY(SockDir());
    const std::string sock = childSock(dir, name);
    const std::string what = "svc: adopt " + std::string(name);
    // 1. The socket is served by that process, of this user.
    TRY(servedBy(sock, pid, what));
    // 2. Hold the process itself, so that signals never reach another one under its pid.
    const int held = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (held < 0) return Error::FromErrno(base::Sprintf("%s: pidfd_open %d", what, pid), errno);
    base::Fd pidfd(held);
    // 3. The pid may have been recycled between 1 and 2: the process held must be the one that
    // still serves.
    TRY(servedBy(sock, pid, what));
    if (pidfdExited(pidfd.get()))
        return Error::New(base::Sprintf("%s: pid %d has exited", what, pid), ErrorCode::NotFound);
    std::unique_ptr<RemoteSvc> r = newRemoteSvc(name, dir, "", "", "");
    {
        base::MutexLock lock(r->procMu_);
        r->adopted_ = true;
        r->adoptedPID_ = pid;
        r->adoptedPidfd_ = std::move(pidfd);
        r->ready_ = true;
    }
    return r;
}

RemoteSvc::~RemoteSvc() {
    Stop();
    supervisor_.Join();
}

void RemoteSvc::SetArg(std::string arg) {
    base::MutexLock lock(procMu_);
    arg_ = std::move(arg);
}

void RemoteSvc::SetArgs(std::vector<std::string> args) {
    base::MutexLock lock(procMu_);
    args_ = std::move(args);
}

void RemoteSvc::SetReport(ReportFn report) {
    base::MutexLock lock(reportMu_);
    reportFn_ = std::move(report);
}

void RemoteSvc::SetReplyTimeout(std::chrono::milliseconds limit) {
    base::MutexLock lock(mu_);
    replyTimeout_ = limit;
    if (reader_) reader_->SetTimeout(limit);
}

int RemoteSvc::Restarts() const {
    base::MutexLock lock(procMu_);
    return restart_;
}

void RemoteSvc::KeepAcrossRestarts(uint32_t setOp, uint32_t clearOp) {
    base::MutexLock lock(mu_);
    keepSet_ = setOp;
    keepClear_ = clearOp;
}

void RemoteSvc::replayKept() {
    std::optional<Msg> kept;
    {
        base::MutexLock lock(mu_);
        kept = kept_;
    }
    if (!kept) return;
    auto replayed = Call(*kept);
    if (!replayed.ok())
        report(name_ + " restarted, not set up again: " + replayed.error().Message());
    else if (!replayed->Err.empty())
        report(name_ + " restarted, not set up again: " + replayed->Err);
}

bool RemoteSvc::Alive() const {
    {
        base::MutexLock lock(procMu_);
        if (adopted_) return !dead_ && !pidfdExited(adoptedPidfd_.get());
    }
    return !done_.IsCanceled();
}

pid_t RemoteSvc::PID() const {
    base::MutexLock lock(procMu_);
    return lastPid_ != 0 ? lastPid_ : adoptedPID_;
}

bool RemoteSvc::Wait(std::chrono::milliseconds deadline) const {
    return done_.WaitFor(deadline);
}

void RemoteSvc::PrepareStop() {
    base::MutexLock lock(procMu_);
    stop_ = true;
    stopCv_.NotifyAll();
}

void RemoteSvc::Stop() {
    {
        base::MutexLock lock(procMu_);
        stop_ = true;
        if (adopted_) dead_ = true;
        if (cmd_) {
            (void)cmd_->Kill(SIGKILL);  // an exited child has nothing left to kill
        } else if (adoptedPidfd_.valid()) {
            // A process that has ended has nothing left to kill.
            (void)::syscall(SYS_pidfd_send_signal, adoptedPidfd_.get(), SIGKILL, nullptr, 0);
        }
        stopCv_.NotifyAll();
    }
    if (!sock_.empty()) ::unlink(sock_.c_str());
}

void RemoteSvc::report(std::string_view text) {
    base::MutexLock lock(reportMu_);
    if (reportFn_) reportFn_(text);
}

Result<void> RemoteSvc::spawn() {
    base::MutexLock lock(procMu_);
    ::unlink(sock_.c_str());
    base::SpawnOptions cmd;
    cmd.path = selfBin_;
    cmd.argv.push_back(selfBin_);
    cmd.argv.insert(cmd.argv.end(), args_.begin(), args_.end());
    cmd.env = internal::childEnv(internal::currentEnv(), name_, sock_, router_, arg_);
    // The starter's pid, not the child's parent as it first sees it: that may be the reaper
    // already, when this process ended right after the start.
    if (app_) cmd.env.push_back(std::string(kAppChildEnv) + "=" + std::to_string(::getpid()));
    cmd.tag = std::string(app_ ? kAppChildTag : kChildTag);
    std::vector<std::string> gaps = TRY(applySandbox(cmd, sandbox_));
    if (!gaps.empty()) {
        std::string text = name_ + " sandbox: NOT enforced: ";
        for (size_t i = 0; i < gaps.size(); ++i) text += (i ? ", " : "") + gaps[i];
        report(text);
    }
    int pipefd[2];
    if (::pipe2(pipefd, O_CLOEXEC) != 0) return Error::FromErrno("svc: pipe", errno);
    base::Fd rd(pipefd[0]), wr(pipefd[1]);
    ::fcntl(rd.get(), F_SETFL, O_NONBLOCK);
    cmd.fds = {{wr.get(), 2}};
    // A session of its own: an interrupt typed at the console reaches the foreground
    // command, never a service or an isolated application.
    cmd.session = base::SessionMode::NewSession;
    // The hook hears of the start before the child can run, and of its pid after.
    if (onStart_) onStart_(0);
    base::Result<base::Child> started = base::Spawn(cmd);
    if (!started.ok()) {
        if (onStart_) onStart_(-1);
        return started.error();
    }
    base::Child child = std::move(started).release_value();
    if (onStart_) onStart_(child.pid());
    lastPid_ = child.pid();
    cmd_.emplace(std::move(child));
    stderr_ = std::move(rd);
    startedAt_ = std::chrono::steady_clock::now();
    {
        base::MutexLock rl(reportMu_);
        // Its lines come from Write, which runs under reportMu_.
        errLines_ =
            std::make_unique<lineWriter>(name_, [this](std::string_view line) REQUIRES(reportMu_) {
                if (reportFn_) reportFn_(line);
            });
    }
    return {};
}

Result<void> RemoteSvc::supervise() {
    supervisor_ = TRY(base::Task::Start("svc-" + name_, [this](base::CancelToken&) {
        superviseLoop();
        done_.Cancel();
    }));
    return {};
}

Result<base::ExitStatus> RemoteSvc::waitExit(base::Child& child, int errFd) {
    auto pump = [&]() -> bool {  // false at the end of the output
        char buf[4096];
        for (;;) {
            ssize_t n = ::read(errFd, buf, sizeof buf);
            if (n > 0) {
                base::MutexLock lock(reportMu_);
                (void)errLines_->Write(std::string_view(buf, static_cast<size_t>(n)));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            return n < 0 && errno == EAGAIN;
        }
    };
    bool errOpen = errFd >= 0;
    for (;;) {
        pollfd fds[2] = {{child.pidfd(), POLLIN, 0}, {errFd, POLLIN, 0}};
        int r = ::poll(fds, errOpen ? 2 : 1, -1);
        if (r < 0 && errno != EINTR) break;
        if (r <= 0) continue;
        if (errOpen && fds[1].revents != 0) errOpen = pump();
        // After the exit, what the child wrote last is still in the pipe.
        if (fds[0].revents != 0) {
            if (errOpen) pump();
            break;
        }
    }
    return child.Wait();
}

void RemoteSvc::superviseLoop() {
    auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(kRestartFirst);
    for (;;) {
        base::Child* child = nullptr;
        int errFd = -1;
        {
            base::MutexLock lock(procMu_);
            if (!cmd_) return;
            child = &*cmd_;
            errFd = stderr_.get();
        }
        auto status = waitExit(*child, errFd);
        std::string result = !status.ok()               ? status.error().Message()
                             : status.value().Success() ? "ok"
                                                        : status.value().String();
        int count = 0, limit = 0;
        bool ready = false;
        std::chrono::steady_clock::duration ran{};
        {
            base::MutexLock lock(procMu_);
            stderr_.reset();
            if (stop_) return;
            ran = std::chrono::steady_clock::now() - startedAt_;
            ready = ready_;
            lastExit_ = result;
            if (!ready) {
                startFailed_ = true;
            } else {
                // A child that is given up on was not restarted: the count says how many times
                // it was.
                count = restart_ + 1;
                limit = maxRestarts_;
                if (limit <= 0 || count <= limit) restart_ = count;
            }
        }
        {
            base::MutexLock lock(mu_);
            dropConnLocked();
        }
        if (!ready) {
            report(name_ + " exited (" + result + ") before serving");
            ::unlink(sock_.c_str());
            return;
        }
        if (limit > 0 && count > limit) {
            report(name_ + " exited (" + result + ") — giving up after " + std::to_string(limit) +
                   " restarts");
            ::unlink(sock_.c_str());
            return;
        }
        report(name_ + " exited (" + result + ") — restarting (#" + std::to_string(count) + ")");
        if (ran >= kStableRun)
            delay = std::chrono::duration_cast<std::chrono::milliseconds>(kRestartFirst);
        {
            const auto until = std::chrono::steady_clock::now() + delay;
            base::MutexLock lock(procMu_);
            while (!stop_) {
                if (!stopCv_.WaitUntil(procMu_, until)) break;
            }
            if (stop_) return;
        }
        delay =
            std::min(delay * 2, std::chrono::duration_cast<std::chrono::milliseconds>(kRestartCap));
        if (auto started = spawn(); !started.ok()) {
            report(name_ + " restart failed: " + started.error().Message());
            return;
        }
        replayKept();
    }
}

Result<void> RemoteSvc::awaitReady(std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    std::chrono::microseconds gap = kFirstReadyGap;
    for (;; gap = std::min<std::chrono::microseconds>(gap * 2, kReadyGapCap)) {
        if (auto c = base::ConnectUnix(sock_); c.ok()) {
            base::MutexLock lock(procMu_);
            if (!startFailed_) {
                ready_ = true;
                lock.Unlock();
                base::MutexLock call(mu_);
                dropConnLocked();
                conn_ = std::move(c).release_value();
                reader_ = std::make_unique<internal::BufferedFdReader>(conn_.get());
                reader_->SetTimeout(replyTimeout_);
                return {};
            }
        }
        if (done_.WaitFor(gap)) {
            base::MutexLock lock(procMu_);
            return Error::New(name_ + " exited (" + lastExit_ + ") before serving",
                              ErrorCode::Unavailable);
        }
        if (std::chrono::steady_clock::now() >= until) {
            Stop();
            return Error::New(
                name_ + " did not serve within " + std::to_string(deadline.count()) + " ms",
                ErrorCode::Timeout);
        }
    }
}

void RemoteSvc::dropConnLocked() {
    reader_.reset();
    conn_.reset();
}

Result<base::Fd> RemoteSvc::dial() {
    Result<base::Fd> c = base::ConnectUnix(sock_);
    for (int i = 1; i < kDialTries && !c.ok(); ++i) {
        std::this_thread::sleep_for(kDialGap);
        c = base::ConnectUnix(sock_);
    }
    return c;
}

Result<Msg> RemoteSvc::Call(const Msg& request) {
    base::MutexLock lock(mu_);
    // The child serves the request for the same account as this thread.
    const std::string body = encodeWire(request, CurrentCaller());
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (conn_.valid() && internal::connStale(conn_.get())) dropConnLocked();
        if (!conn_.valid()) {
            conn_ = TRY(dial());
            reader_ = std::make_unique<internal::BufferedFdReader>(conn_.get());
            reader_->SetTimeout(replyTimeout_);
        }
        if (!internal::sendFrame(conn_.get(), body).ok()) {
            dropConnLocked();
            continue;
        }
        // NOTE: from here on the child may have run the request, so it is never sent again.
        auto reply = readFrame(*reader_);
        if (!reply.ok()) {
            dropConnLocked();
            return Error::Wrap("no reply", reply.error());
        }
        if (keepSet_ != 0 && reply->Err.empty()) {
            if (request.Ordinal == keepSet_) kept_ = request;
            if (request.Ordinal == keepClear_) kept_.reset();
        }
        return reply;
    }
    {
        base::MutexLock p(procMu_);
        if (adopted_) dead_ = true;
    }
    return Error::New("remote service unreachable: " + name_, ErrorCode::Unavailable);
}

}  // namespace zelko::svc
