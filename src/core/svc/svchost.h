#pragma once

// The registry of the services of one process and the one place where a request is
// routed: in process on the caller's thread, to a child process over its socket, or (for a
// router-only host) to PID 1's router. It is itself the service "svchost" and serves the
// router socket through which child processes reach every other service.
//
// Lock order: mu_ before the kernel lock; routerMu_ and hooksMu_ are never held with mu_.
// deskMu_ is never held with another lock; a desktop session's own lock is held only while
// its shell runs one line, with none of the host's.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/budget.h"
#include "base/error.h"
#include "base/sync.h"
#include "base/thread_annotations.h"
#include "core/kernel/kernel.h"
#include "core/svc/child.h"
#include "core/svc/conn_server.h"
#include "core/svc/proto.h"
#include "core/svc/router.h"

namespace zelko::svc {

// One registered service.
struct ServiceEntry {
    std::string Name;
    // The in-process object; for a service moved into a child it is kept only to answer
    // again should the child's record be dropped.
    std::shared_ptr<Service> Svc;
    // The kernel channel pair of an in-process service; 0 for the others.
    kernel::Handle ChannelH = 0;
    kernel::Handle ClientH = 0;
    // The kernel process object made for the service; 0 for "svchost".
    kernel::Koid ProcKoid = 0;
};

class SvcHost final : public Service, public Caller {
  public:
    using ReportHook = std::function<void(std::string_view name, std::string_view text)>;
    using ShellHook = std::function<std::string(std::string_view line)>;
    using PowerHook = std::function<void()>;
    using ProvisionHook =
        std::function<base::Result<void>(std::string_view user, std::string_view pass)>;
    using AccountRightsHook = std::function<bool(std::string_view account)>;
    // Checks the password of `user` and gives a new shell logged in as that user; its
    // error text is what the caller of DeskLogin sees.
    using DeskLoginHook =
        std::function<base::Result<ShellHook>(std::string_view user, std::string_view pass)>;

    // How long RegisterRemote waits for a new child to answer on its socket.
    static constexpr std::chrono::seconds kStartDeadline{10};
    // Router connections served at once; more are closed unread.
    static constexpr size_t kMaxRouterConns = 256;
    // Bytes that requests being read on all router connections may hold at once: two
    // frames of the largest size. A connection whose frame would pass it is dropped.
    static constexpr size_t kRouterBuffer = size_t{2} * kMaxFrame;
    // Desktop shell sessions open at once; one more login is refused.
    static constexpr size_t kMaxDeskSessions = 64;

    // Kills every child, stops the router and joins every task of the host.
    ~SvcHost() override;
    SvcHost(const SvcHost&) = delete;
    SvcHost& operator=(const SvcHost&) = delete;

    // Registers the in-process `svc` under its Name, replacing any entry of that name; a
    // kernel process object and channel pair are made for it (0 when the kernel refuses).
    ServiceEntry Register(std::shared_ptr<Service> svc);
    // Moves the service `name` into a supervised child process built with `arg`. Errors:
    // "not isolatable: " + name; the router's, the executable's or the child's start error,
    // also when the child exits or stays silent before it serves. After an error the
    // registry routes `name` as before (an older child killed on the way is forgotten, so an
    // in-process object of that name answers again).
    base::Result<void> RegisterRemote(std::string_view name, std::string_view arg);
    // Every child of `name` started from now on keeps the state a request of `setOp` put
    // its predecessor in across its restarts (RemoteSvc::KeepAcrossRestarts).
    void KeepAcrossRestarts(std::string_view name, uint32_t setOp, uint32_t clearOp);
    // Routes one request (see the .cpp for the order).
    CallResult Call(std::string_view service, Msg request) override;
    // Every registered name, sorted, "svchost" included.
    std::vector<std::string> ListServices() const;
    bool IsRemote(std::string_view name) const;
    // The child's process id; 0 when the name is not remote.
    pid_t RemotePID(std::string_view name) const;
    // Waits up to `deadline` for the supervisor of the child `name` to end; false when the
    // name is not remote or the time ran out.
    bool WaitRemote(std::string_view name, std::chrono::milliseconds deadline) const;
    // The router socket's path; empty before the router starts.
    std::string RouterSocket() const;
    // Starts the router once; a listen error is returned, and AlreadyExists ("svc: router
    // <path>: in use by another instance") when another host, of this process or another,
    // serves the same socket directory.
    base::Result<void> EnsureRouter();
    // Router connections refused or dropped so far: peers that may not route, connections
    // over the cap and requests over the memory budget.
    uint64_t RouterRefusals() const;
    // Kills every child and closes the router's listener.
    void Shutdown();
    // Which names RegisterRemote may move into a child: those `isolatable` accepts. Until
    // it is set, none. Set before the host is shared with other threads.
    void SetIsolatable(std::function<bool(std::string_view name)> isolatable);
    // Whether `name` may move into a child process.
    bool Isolatable(std::string_view name) const;

    void SetReport(ReportHook hook);
    void SetShellExec(ShellHook hook);
    void SetPowerHooks(PowerHook reboot, PowerHook halt);
    void SetProvisionHook(ProvisionHook hook);
    // Whether a login account is root or the machine's owner, for the requests of SSH
    // session processes; until it is set, only "root" is.
    void SetAccountRights(AccountRightsHook hook);
    // How DeskLogin checks a login on the screen and builds that user's shell; until it is
    // set, every desktop login fails.
    void SetDeskLoginHook(DeskLoginHook hook);
    // From now on every call goes to the router socket at `sock`.
    void UseRouter(std::string sock);
    // Arguments after the executable for every child started from now on; the program
    // passes none (a child learns its role from its environment), tests name their entry.
    void SetChildArgs(std::vector<std::string> args);

    std::string Name() const override { return "svchost"; }
    // The operations of svchost_ops.h.
    Msg Handle(Msg request) override;

  private:
    friend std::unique_ptr<SvcHost> NewSvcHost(kernel::Kernel&, kernel::Handle);
    SvcHost(kernel::Kernel& k, kernel::Handle proc);

    void enterSelf();
    base::Result<std::string> ensureSockDir();
    bool admitPeer(const base::Fd& conn);
    // The name of the child service whose process is `pid`; "" for any other process.
    std::string childNamed(pid_t pid) const EXCLUDES(mu_);
    // The login that the SSH session process `pid` acts for: one started in this process,
    // or by the "sshd" child; nothing for any other process.
    std::optional<std::string> sessionLogin(pid_t pid);
    // The caller a request of `account`'s session is made for.
    CallerID callerOf(const std::string& account) const EXCLUDES(hooksMu_);
    void serveRouterConn(int fd);
    void report(std::string_view name, std::string_view text);
    Msg power(std::string_view word, bool reboot);
    // The desktop shell sessions' operations (svchost_service.cpp).
    Msg deskLogin(Msg& request) EXCLUDES(hooksMu_, deskMu_);
    Msg deskLogout(const Msg& request) EXCLUDES(deskMu_);
    Msg deskShell(const Msg& request) EXCLUDES(deskMu_);
    Msg deskRights(const Msg& request) EXCLUDES(hooksMu_, deskMu_);

    kernel::Kernel& k_;
    const kernel::Handle proc_;
    const kernel::Koid procKoid_;

    struct registered {
        ServiceEntry entry;
        kernel::Handle procH = 0;  // the handle kSysProcessCreate gave for the process object
    };
    mutable base::SharedMutex mu_;
    std::map<std::string, registered, std::less<>> services_ GUARDED_BY(mu_);
    std::map<std::string, std::shared_ptr<RemoteSvc>, std::less<>> remotes_ GUARDED_BY(mu_);
    std::vector<std::string> childArgs_ GUARDED_BY(mu_);
    std::map<std::string, std::pair<uint32_t, uint32_t>, std::less<>> kept_ GUARDED_BY(mu_);

    base::Mutex dirMu_;
    std::string sockDir_ GUARDED_BY(dirMu_);

    std::function<bool(std::string_view)> isolatable_;  // set before the host is shared

    mutable base::Mutex hooksMu_;
    ReportHook report_ GUARDED_BY(hooksMu_);
    ShellHook shellExec_ GUARDED_BY(hooksMu_);
    PowerHook powerReboot_ GUARDED_BY(hooksMu_), powerHalt_ GUARDED_BY(hooksMu_);
    ProvisionHook provisionOwner_ GUARDED_BY(hooksMu_);
    AccountRightsHook accountRights_ GUARDED_BY(hooksMu_);
    DeskLoginHook deskLogin_ GUARDED_BY(hooksMu_);
    std::shared_ptr<routerClient> routerOnly_ GUARDED_BY(hooksMu_);

    // One desktop shell session: a login on the screen and the shell it got.
    struct deskSession {
        deskSession(std::string u, ShellHook sh) : user(std::move(u)), shell(std::move(sh)) {}
        const std::string user;
        base::Mutex mu;  // one line at a time
        ShellHook shell GUARDED_BY(mu);
    };
    base::Mutex deskMu_;
    // By the SHA-256 of the session's token, so that a lookup's time says nothing of the
    // tokens.
    std::map<std::string, std::shared_ptr<deskSession>, std::less<>> desk_ GUARDED_BY(deskMu_);

    base::Mutex powerMu_;
    base::Task powerTask_ GUARDED_BY(powerMu_);  // the one-shot timer of 905 and 906

    // Outlive the router's connection tasks, which use them.
    internal::RefusalLog routerRefusals_;
    base::Budget routerBudget_{kRouterBuffer};

    mutable base::Mutex routerMu_;
    std::string routerSock_ GUARDED_BY(routerMu_);
    base::Fd routerLock_ GUARDED_BY(routerMu_);  // held from the first start on
    std::unique_ptr<internal::ConnServer> routerLn_ GUARDED_BY(routerMu_);
};

// A host for the process `proc` of `k`, holding only itself as "svchost".
std::unique_ptr<SvcHost> NewSvcHost(kernel::Kernel& k, kernel::Handle proc);

}  // namespace zelko::svc
