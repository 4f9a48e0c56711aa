#include "core/svc/service_mode.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>

#include "base/file.h"
#include "base/fmt.h"
#include "base/io.h"
#include "base/net.h"
#include "base/sync.h"
#include "core/svc/conn_server.h"
#include "core/svc/remote.h"
#include "core/svc/router.h"
#include "core/svc/sandbox_linux.h"

namespace zelko::svc {

namespace {

std::string envOr(const char* key) {
    const char* v = std::getenv(key);
    return v == nullptr ? std::string() : std::string(v);
}

// A service's error output is a pipe whose only read end its parent holds. When the parent is
// gone (ended by a signal, say), nobody reads it any more and the pipe reports an error: the
// service ends with its parent instead of serving on as an orphan. Error output that is not
// a pipe (a terminal, a file) is not watched.
base::Task watchParent() {
    struct stat st {};
    if (::fstat(2, &st) != 0 || !S_ISFIFO(st.st_mode)) return {};
    auto stop = std::make_shared<base::Fd>(::eventfd(0, EFD_CLOEXEC));
    if (!stop->valid()) return {};
    auto task = base::Task::Start("svc-lifeline", [stop](base::CancelToken& token) {
        const int efd = stop->get();
        const auto id = token.OnCancel([efd] {
            const uint64_t one = 1;
            (void)!::write(efd, &one, sizeof one);
        });
        pollfd p[2] = {{2, 0, 0}, {efd, POLLIN, 0}};
        for (;;) {
            const int r = ::poll(p, 2, -1);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0 || p[1].revents != 0) break;
            if ((p[0].revents & (POLLERR | POLLHUP)) != 0) ::_exit(kExitServed);
        }
        token.RemoveCallback(id);
    });
    if (!task.ok()) return {};
    return std::move(task).release_value();
}

// The pid in `value`, or 0 when it holds none.
pid_t starterOf(const std::string& value) {
    pid_t pid = 0;
    const char* end = value.data() + value.size();
    auto [at, err] = std::from_chars(value.data(), end, pid);
    return err == std::errc() && at == end && pid > 0 ? pid : 0;
}

}  // namespace

Msg handleSafely(Service& svc, Msg request) {
    try {
        return svc.Handle(std::move(request));
    } catch (const std::bad_alloc&) {
        Msg m;
        m.Err = svc.Name() + ": out of memory";
        return m;
    } catch (const std::exception& e) {
        Msg m;
        m.Err = svc.Name() + ": " + e.what();
        return m;
    }
}

namespace internal {

void serveConn(Service& svc, int fd) {
    BufferedFdReader reader(fd);
    for (;;) {
        // Any error, an envelope of another kind included, ends the connection unanswered.
        auto request = readRequest(reader);
        if (!request.ok()) return;
        const uint32_t tx = request.value().msg.TxID;
        // Only the parent reaches this socket: the account it names is the one the request
        // is made for.
        const CallerScope acting(std::move(request.value().as));
        Msg reply = handleSafely(svc, std::move(request.value().msg));
        reply.TxID = tx;
        if (!sendMsg(fd, reply).ok()) return;
    }
}

int runServiceMode(std::string_view name, std::string_view sock, const ServiceBuilder& build) {
    // A parent that goes away mid-reply is an error on that connection, not a way to die; nor
    // is error output that nobody reads any more, which an application outliving its parent
    // writes to.
    ::signal(SIGPIPE, SIG_IGN);
    // An application's starter, or none for a service.
    const pid_t parent = starterOf(envOr(std::string(kAppChildEnv).c_str()));
    const bool app = parent > 0;
    // Ends the process with status 5 when it fails.
    enforceSandboxSelf(app ? DropPrivileges::Always : DropPrivileges::IfEnforced);

    std::unique_ptr<routerClient> router;
    if (std::string r = envOr("ZELKO_SVC_ROUTER"); !r.empty())
        router = std::make_unique<routerClient>(std::move(r));
    std::unique_ptr<Service> svc = build(name, router.get(), envOr("ZELKO_SVC_ARG"));
    if (svc == nullptr) {
        (void)base::Stderr().Write("zelko: cannot build service " + std::string(name) + "\n");
        return kExitNotBuilt;
    }

    base::Task run;
    if (auto* runnable = dynamic_cast<Runnable*>(svc.get())) {
        auto started =
            base::Task::Start("svc-run", [runnable](base::CancelToken&) { runnable->Run(); });
        if (started.ok()) run = std::move(started).release_value();
    }

    // ListenUnix removes whatever file is at the path first.
    auto ln = base::ListenUnix(sock);
    if (!ln.ok()) {
        (void)base::Stderr().Write("zelko: listen " + std::string(sock) + ": " +
                                   ln.error().Message() + "\n");
        ::_exit(kExitNoSocket);  // a running Run task is not waited for
    }
    // NOTE: an application outlives its parent, so that the compositor started after it can
    // adopt it; it ends by its own rule.
    base::Task lifeline = app ? base::Task() : watchParent();
    Service& served = *svc;
    // Only the parent talks to a child's socket; everything else reaches it through PID 1's
    // router. Refusals go to the parent as error output, at a bounded rate.
    RefusalLog refusals([](std::string_view line) {
        (void)base::Stderr().Write("zelko: " + std::string(line) + "\n");
    });
    auto admit = [&refusals, app, parent](const base::Fd& conn) {
        auto peer = base::PeerCredentials(conn);
        if (!peer.ok()) {
            refusals.Refused("refused a peer: " + peer.error().Message());
            return false;
        }
        const base::PeerCred& p = peer.value();
        const pid_t now = ::getppid();
        if (!app) {
            if (now > 0 && p.pid == now) return true;
            refusals.Refused(base::Sprintf("refused pid %d: not this service's parent", p.pid));
            return false;
        }
        // While its parent lives an application serves only it; once orphaned, the compositor
        // that adopts it, which runs as the same user.
        if (now == parent) {
            if (p.pid == parent) return true;
            refusals.Refused(base::Sprintf("refused pid %d: not this application's parent", p.pid));
            return false;
        }
        if (p.uid == ::geteuid()) return true;
        refusals.Refused(
            base::Sprintf("refused pid %d (uid %d): not this application's user", p.pid, p.uid));
        return false;
    };
    auto server = ConnServer::Start("svc-accept", std::move(ln).release_value(), admit,
                                    [&served](int fd) { serveConn(served, fd); });
    if (!server.ok()) ::_exit(kExitNoSocket);
    server.value()->Wait();
    // NOTE: the service's own Run may never return; the process ends with the listener.
    ::_exit(kExitServed);
}

}  // namespace internal

int RunServiceMode(std::string_view name, std::string_view sock, const ServiceBuilder& build) {
    return internal::runServiceMode(name, sock, build);
}

}  // namespace zelko::svc
