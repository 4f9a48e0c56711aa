#include "core/svc/gitd/gitd.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "base/fmt.h"
#include "base/net.h"
#include "core/svc/gitd/ops.h"

namespace zelko::svc {

namespace {

using namespace std::chrono_literals;

// How often the accept task looks at its stop request while no connection arrives.
constexpr auto kAcceptPoll = 100ms;

bool envOn(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return false;
    const std::string_view s(v);
    return s == "1" || s == "true" || s == "on" || s == "yes";
}

}  // namespace

GitdSettings GitdSettingsFromEnv() {
    GitdSettings s;
    if (envOn("ZELKO_GITD_PUSH")) s.Pushes = vcs::Pushes::Accepted;
    if (envOn("ZELKO_GITD_REWIND")) s.Rewinds = vcs::Rewinds::Allowed;
    return s;
}

Gitd::Gitd(std::string repoDir, GitdSettings settings)
    : repoDir_(std::move(repoDir)),
      settings_(std::move(settings)),
      repo_(vcs::Repo::Open(fs_, repoDir_)),
      budget_(settings_.MaxHeld) {}

Gitd::~Gitd() {
    Stop();
    std::vector<connTask> conns;
    {
        base::MutexLock lock(connMu_);
        conns.swap(conns_);
    }
    for (connTask& c : conns) c.task.Join();
}

GitdStatus Gitd::Status() {
    base::MutexLock lock(mu_);
    GitdStatus st;
    st.Running = running_;
    st.Port = settings_.Port;
    st.RepoDir = repoDir_;
    st.Sessions = sessions_.load();
    base::MutexLock repoLock(repoMu_);
    st.Branch = repo_.CurrentBranch();
    if (auto log = repo_.Log(); log.ok()) st.Commits = static_cast<int64_t>(log.value().size());
    return st;
}

base::Result<void> Gitd::Start() {
    base::MutexLock lock(mu_);
    if (running_) return {};
    // 1. The directory and the repository; both stay when a later step fails.
    TRY(fs_.MkdirAll(repoDir_));
    {
        base::MutexLock repoLock(repoMu_);
        if (!repo_.Initialized()) TRY(repo_.Init());
    }
    // 2. The listener on every address, handed to the accept task, which closes it when it
    // ends.
    base::Fd ln = TRY(base::ListenTCP("tcp", base::Sprintf(":%d", settings_.Port)));
    acceptTask_ = TRY(base::Task::Start(
        "gitd-accept", [this, ln = std::make_shared<base::Fd>(std::move(ln))](
                           base::CancelToken& stop) { acceptLoop(std::move(*ln), stop); }));
    running_ = true;
    return {};
}

void Gitd::Stop() {
    base::MutexLock lock(mu_);
    acceptTask_.Stop();
    acceptTask_ = base::Task();
    running_ = false;
}

void Gitd::acceptLoop(base::Fd listener, base::CancelToken& stop) {
    // A shortage of descriptors or memory is waited out (base::AcceptBackoff), so the
    // pending connection does not spin the task and the listener serves again once some are
    // free.
    base::AcceptBackoff backoff;
    while (!stop.IsCanceled()) {
        pollfd p{listener.get(), POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(kAcceptPoll.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) continue;
        int err = r < 0 ? errno : 0;
        if (err == 0) {
            auto conn = base::AcceptTCP(listener);
            if (conn.ok()) {
                backoff.Reset();
                sessions_.fetch_add(1);
                serveConnection(std::move(conn).release_value());
                continue;
            }
            err = conn.error().Errno();
        }
        if (!base::AcceptBackoff::Shortage(err)) return;
        if (stop.WaitFor(backoff.Next())) return;
    }
}

bool Gitd::dropEarliestLocked() {
    // conns_ is in the order of acceptance: the first match is the oldest.
    for (connTask& c : conns_) {
        connState& st = *c.state;
        if (st.dropped || !st.socket.valid() || st.requestRead.load()) continue;
        // Wakes Serve from its wait for the peer; it fails and ends.
        ::shutdown(st.socket.get(), SHUT_RDWR);
        st.dropped = true;
        return true;
    }
    return false;
}

void Gitd::serveConnection(base::Fd conn) {
    std::string source = base::PeerHost(conn.get());
    auto state = std::make_shared<connState>();
    state->socket = base::Fd(::fcntl(conn.get(), F_DUPFD_CLOEXEC, 0));
    if (!state->socket.valid()) return;
    base::MutexLock lock(connMu_);
    std::erase_if(conns_, [](const connTask& c) { return c.task.Done(); });
    // Past either limit the connection is closed unanswered: the cap per source keeps a few
    // slow peers of one address from taking every slot, the cap in all bounds the tasks.
    // Peers of many addresses that never finish a request lose their slots to new
    // connections, oldest first, so they cannot keep out one that does.
    if (std::count_if(conns_.begin(), conns_.end(), [&](const connTask& c) {
            return c.source == source;
        }) >= static_cast<std::ptrdiff_t>(settings_.MaxPerSource))
        return;
    const auto open = std::count_if(conns_.begin(), conns_.end(), [](const connTask& c) {
        return !c.state->dropped && c.state->socket.valid();
    });
    if (open >= static_cast<std::ptrdiff_t>(settings_.MaxConnections) && !dropEarliestLocked())
        return;
    auto fd = std::make_shared<base::Fd>(std::move(conn));
    // Serve takes repoMu_ (its repoLock) around all its work on the repository.
    auto task =
        base::Task::Start("gitd-conn", [this, fd, state, repo = &repo_](base::CancelToken&) {
            vcs::ServeOptions options;
            options.pushes = settings_.Pushes;
            options.rewinds = settings_.Rewinds;
            options.limits = settings_.Limits;
            options.repoLock = &repoMu_;
            options.budget = &budget_;
            options.onRequest = [state] { state->requestRead.store(true); };
            // Failures inside a connection are the peer's and never reach the service's
            // replies.
            (void)vcs::Serve(*repo, std::move(*fd), options);
            base::MutexLock done(connMu_);
            state->socket.reset();
        });
    if (task.ok())
        conns_.push_back({std::move(task).release_value(), std::move(source), std::move(state)});
}

Msg Gitd::Handle(Msg request) {
    try {
        switch (request.Ordinal) {
            case ops::gitd::kStatus:
                return reply(ops::gitd::kStatus, Status());
            case ops::gitd::kStart:
                if (auto started = Start(); !started.ok())
                    return errorReply("gitd: " + started.error().Message());
                return reply(ops::gitd::kStart, Status());
            case ops::gitd::kStop:
                Stop();
                return reply(ops::gitd::kStop, Status());
            default:
                return errorReply("unknown gitd operation");
        }
    } catch (const std::bad_alloc&) {
        return errorReply("gitd: out of memory");
    }
}

std::unique_ptr<Service> NewGitd(std::string_view dir) {
    return std::make_unique<Gitd>(std::string(dir), GitdSettingsFromEnv());
}

}  // namespace zelko::svc
