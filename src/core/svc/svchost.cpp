#include "core/svc/svchost.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "base/fmt.h"
#include "base/net.h"
#include "base/proc.h"
#include "base/strconv.h"
#include "core/kernel/call_numbers.h"
#include "core/svc/remote.h"
#include "core/svc/rights.h"
#include "core/svc/service_mode.h"
#include "core/svc/sockdir.h"
#include "core/svc/wire.h"

namespace zelko::svc {

using base::Error;
using base::ErrorCode;
using base::Result;

namespace {

// The parent of `pid` as the kernel has it now; 0 when it cannot be read.
pid_t parentOf(pid_t pid) {
    auto stat = base::ReadFile(base::Sprintf("/proc/%d/stat", pid), 4096);
    if (!stat.ok()) return 0;
    // The state, then the parent.
    const std::vector<std::string> f = base::ProcStatFields(*stat);
    if (f.size() < 2) return 0;
    auto parent = base::strconv::ParseInt(f[1], 10, 32);
    return parent.ok() && *parent > 0 ? static_cast<pid_t>(*parent) : 0;
}

Error statusError(kernel::Status s, ErrorCode code) {
    return Error::New(s.Error(), code);
}

// Takes the lock that says which host serves the router socket `path` in `dir`; it is held
// for as long as the descriptor stays open.
Result<base::Fd> lockRouterDir(const std::string& dir, const std::string& path) {
    const std::string lockPath = dir + "/router.lock";
    base::Fd held(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!held.valid()) return Error::FromErrno("svc: open " + lockPath, errno);
    if (::flock(held.get(), LOCK_EX | LOCK_NB) == 0) return held;
    if (errno == EWOULDBLOCK)
        return Error::New("svc: router " + path + ": in use by another instance",
                          ErrorCode::AlreadyExists);
    return Error::FromErrno("svc: lock " + lockPath, errno);
}

}  // namespace

std::unique_ptr<SvcHost> NewSvcHost(kernel::Kernel& k, kernel::Handle proc) {
    std::unique_ptr<SvcHost> host(new SvcHost(k, proc));
    host->enterSelf();
    return host;
}

SvcHost::SvcHost(kernel::Kernel& k, kernel::Handle proc)
    : k_(k),
      proc_(proc),
      procKoid_(k.ProcKoid(proc)),
      routerRefusals_([this](std::string_view line) { report("svchost", line); }) {}

void SvcHost::enterSelf() {
    registered self;
    self.entry.Name = "svchost";
    // The host does not own itself: an aliasing pointer with no owner.
    self.entry.Svc = std::shared_ptr<Service>(std::shared_ptr<Service>(), this);
    base::WriterLock lock(mu_);
    services_.emplace("svchost", std::move(self));
}

SvcHost::~SvcHost() {
    Shutdown();
    {
        base::MutexLock lock(powerMu_);
        powerTask_.Stop();
    }
    std::map<std::string, std::shared_ptr<RemoteSvc>, std::less<>> remotes;
    {
        base::WriterLock lock(mu_);
        remotes.swap(remotes_);
    }
    // Each record joins its supervisor as it goes.
    remotes.clear();
}

ServiceEntry SvcHost::Register(std::shared_ptr<Service> svc) {
    registered reg;
    reg.entry.Name = svc->Name();
    reg.entry.Svc = std::move(svc);
    kernel::SyscallArgs args;
    args.Str = reg.entry.Name;
    // A refusal (a job policy, say) leaves ProcKoid 0; the service is registered anyway.
    kernel::SyscallResult made = k_.Syscall(proc_, kernel::kSysProcessCreate, args);
    if (made.Status.IsOK()) {
        reg.entry.ProcKoid = made.Value;
        reg.procH = made.H0;
    }
    auto [end0, end1] = k_.CreateServiceChannel(procKoid_, reg.entry.Name);
    reg.entry.ChannelH = end0;
    reg.entry.ClientH = end1;
    ServiceEntry out = reg.entry;
    base::WriterLock lock(mu_);
    services_[out.Name] = std::move(reg);
    return out;
}

void SvcHost::SetIsolatable(std::function<bool(std::string_view)> isolatable) {
    isolatable_ = std::move(isolatable);
}

bool SvcHost::Isolatable(std::string_view name) const {
    return isolatable_ && isolatable_(name);
}

Result<std::string> SvcHost::ensureSockDir() {
    base::MutexLock lock(dirMu_);
    if (sockDir_.empty()) sockDir_ = TRY(SockDir());
    return sockDir_;
}

Result<void> SvcHost::RegisterRemote(std::string_view name, std::string_view arg) {
    if (!Isolatable(name))
        return Error::New("not isolatable: " + std::string(name), ErrorCode::InvalidArgument);
    const std::string dir = TRY(ensureSockDir());

    std::shared_ptr<RemoteSvc> old;
    std::vector<std::string> childArgs;
    std::optional<std::pair<uint32_t, uint32_t>> keep;
    {
        base::ReaderLock lock(mu_);
        if (auto it = remotes_.find(name); it != remotes_.end()) old = it->second;
        childArgs = childArgs_;
        if (auto it = kept_.find(name); it != kept_.end()) keep = it->second;
    }
    if (old) old->Stop();
    // A failure from here on must not leave the killed child routed: its record goes, and
    // the in-process object of that name, if any, answers again.
    auto fail = [&](Error err) -> Result<void> {
        if (old) {
            std::shared_ptr<RemoteSvc> gone;
            {
                base::WriterLock lock(mu_);
                if (auto it = remotes_.find(name); it != remotes_.end() && it->second == old) {
                    gone = std::move(it->second);
                    remotes_.erase(it);
                }
            }
        }
        return err;
    };

    if (auto router = EnsureRouter(); !router.ok()) return fail(router.error());
    auto exe = selfExecutable();
    if (!exe.ok()) return fail(exe.error());

    std::shared_ptr<RemoteSvc> rec = newRemoteSvc(name, dir, exe.value(), RouterSocket(), arg);
    rec->SetArgs(std::move(childArgs));
    if (keep) rec->KeepAcrossRestarts(keep->first, keep->second);
    const std::string n(name);
    rec->SetReport([this, n](std::string_view text) { report(n, text); });
    if (auto started = rec->spawn(); !started.ok()) return fail(started.error());
    if (auto sup = rec->supervise(); !sup.ok()) {
        rec->Stop();
        return fail(sup.error());
    }
    // NOTE: nothing waits for a child without a deadline; one that dies or stays silent
    // before it serves is stopped and the registry routes as before.
    if (auto ready = rec->awaitReady(kStartDeadline); !ready.ok()) {
        rec->Stop();
        return fail(ready.error());
    }

    kernel::SyscallArgs args;
    args.Str = n;
    kernel::SyscallResult made = k_.Syscall(proc_, kernel::kSysProcessCreate, args);
    registered reg;
    reg.entry.Name = n;
    if (made.Status.IsOK()) {
        reg.entry.ProcKoid = made.Value;
        reg.procH = made.H0;
    }
    std::shared_ptr<RemoteSvc> replaced;
    {
        base::WriterLock lock(mu_);
        if (auto it = services_.find(name); it != services_.end()) {
            if (it->second.procH != 0) {
                kernel::SyscallArgs kill;
                kill.H0 = it->second.procH;
                (void)k_.Syscall(proc_, kernel::kSysProcessKill, kill);
            }
            reg.entry.Svc = std::move(it->second.entry.Svc);
        }
        services_[n] = std::move(reg);
        auto& slot = remotes_[n];
        replaced = std::move(slot);
        slot = std::move(rec);
    }
    return {};
}

void SvcHost::KeepAcrossRestarts(std::string_view name, uint32_t setOp, uint32_t clearOp) {
    base::WriterLock lock(mu_);
    kept_[std::string(name)] = {setOp, clearOp};
}

CallResult SvcHost::Call(std::string_view service, Msg request) {
    std::shared_ptr<routerClient> viaRouter;
    {
        base::MutexLock lock(hooksMu_);
        viaRouter = routerOnly_;
    }
    if (viaRouter) return viaRouter->Call(service, std::move(request));

    std::shared_ptr<RemoteSvc> remote;
    std::shared_ptr<Service> local;
    {
        base::ReaderLock lock(mu_);
        if (auto it = remotes_.find(service); it != remotes_.end()) remote = it->second;
        if (auto it = services_.find(service); it != services_.end()) local = it->second.entry.Svc;
    }
    if (remote) {
        auto reply = remote->Call(request);
        if (reply.ok()) return CallResult{std::move(reply).release_value(), std::nullopt};
        return CallResult{internal::transportFailure("remote", service, reply.error()),
                          statusError(kernel::Status::Unavailable, ErrorCode::Unavailable)};
    }
    if (local) {
        const uint32_t tx = request.TxID;
        Msg reply = handleSafely(*local, std::move(request));
        reply.TxID = tx;
        return CallResult{std::move(reply), std::nullopt};
    }
    Msg m;
    m.Err = "service not found: " + std::string(service);
    m.Code = kernel::Status::NotFound.Code();
    return CallResult{std::move(m), statusError(kernel::Status::NotFound, ErrorCode::NotFound)};
}

std::vector<std::string> SvcHost::ListServices() const {
    std::vector<std::string> names;
    base::ReaderLock lock(mu_);
    names.reserve(services_.size());
    for (const auto& [name, reg] : services_) names.push_back(name);  // the map is sorted
    return names;
}

bool SvcHost::IsRemote(std::string_view name) const {
    base::ReaderLock lock(mu_);
    return remotes_.find(name) != remotes_.end();
}

pid_t SvcHost::RemotePID(std::string_view name) const {
    std::shared_ptr<RemoteSvc> rec;
    {
        base::ReaderLock lock(mu_);
        if (auto it = remotes_.find(name); it != remotes_.end()) rec = it->second;
    }
    return rec ? rec->PID() : 0;
}

bool SvcHost::WaitRemote(std::string_view name, std::chrono::milliseconds deadline) const {
    std::shared_ptr<RemoteSvc> rec;
    {
        base::ReaderLock lock(mu_);
        if (auto it = remotes_.find(name); it != remotes_.end()) rec = it->second;
    }
    return rec && rec->Wait(deadline);
}

std::string SvcHost::RouterSocket() const {
    base::MutexLock lock(routerMu_);
    return routerSock_;
}

Result<void> SvcHost::EnsureRouter() {
    base::MutexLock lock(routerMu_);
    if (routerLn_) return {};
    const std::string dir = TRY(ensureSockDir());
    const std::string path = dir + "/router.sock";
    // Listening removes whatever file is at the path, so a second instance over the same
    // directory would take the socket from under the first: the lock says one serves it.
    if (!routerLock_.valid()) routerLock_ = TRY(lockRouterDir(dir, path));
    base::Fd ln = TRY(base::ListenUnix(path));
    internal::ConnServer::Limits limits;
    limits.maxConns = kMaxRouterConns;
    limits.onFull = [this] {
        routerRefusals_.Refused(
            base::Sprintf("router: refused a connection: %d already open", kMaxRouterConns));
    };
    routerLn_ = TRY(internal::ConnServer::Start(
        "svc-router", std::move(ln), [this](const base::Fd& c) { return admitPeer(c); },
        [this](int fd) { serveRouterConn(fd); }, std::move(limits)));
    routerSock_ = path;
    return {};
}

uint64_t SvcHost::RouterRefusals() const {
    return routerRefusals_.Count();
}

bool SvcHost::admitPeer(const base::Fd& conn) {
    auto peer = base::PeerCredentials(conn);
    if (!peer.ok()) {
        routerRefusals_.Refused("router: refused a peer: " + peer.error().Message());
        return false;
    }
    const base::PeerCred& p = peer.value();
    if (IsAppChild(p.pid)) {
        routerRefusals_.Refused(base::Sprintf(
            "router: refused pid %d: an isolated application reaches services through its broker",
            p.pid));
        return false;
    }
    // Only the service children this program started, and this process itself, may route;
    // never the host programs a shell runs.
    if (IsServiceChild(p.pid) || (p.pid == ::getpid() && p.uid == ::geteuid())) return true;
    // And the SSH login sessions: started by the SSH server in this process, or by the
    // "sshd" child.
    if (base::SpawnedByUs(p.pid, kSSHSessionTag)) return true;
    if (const pid_t parent = parentOf(p.pid); parent > 0 && childNamed(parent) == "sshd")
        return true;
    routerRefusals_.Refused(base::Sprintf(
        "router: refused pid %d (uid %d): not started by this program", p.pid, p.uid));
    return false;
}

std::string SvcHost::childNamed(pid_t pid) const {
    base::ReaderLock lock(mu_);
    for (const auto& [name, rec] : remotes_)
        if (rec->PID() == pid) return name;
    return "";
}

std::optional<std::string> SvcHost::sessionLogin(pid_t pid) {
    if (auto account = SessionAccount(pid)) return account;
    const pid_t parent = parentOf(pid);
    if (parent <= 0 || childNamed(parent) != "sshd") return std::nullopt;
    auto account = callFor<std::string>(*this, "sshd", request(kSessionAccountOp, int64_t{pid}));
    if (!account.ok() || account->empty()) return std::nullopt;
    return std::move(account).release_value();
}

CallerID SvcHost::callerOf(const std::string& account) const {
    AccountRightsHook rights;
    {
        base::MutexLock lock(hooksMu_);
        rights = accountRights_;
    }
    return CallerID{account, rights ? rights(account) : RootOrOwner(account, "")};
}

void SvcHost::serveRouterConn(int fd) {
    internal::BufferedFdReader reader(fd);
    // The peer was admitted by its credentials; they also name the requests' source, and
    // which child service it is, if any, is looked up per request, as a child may be started
    // after its first connection.
    struct ucred cred {};
    socklen_t len = sizeof cred;
    const bool known = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0;
    const pid_t peer = known ? cred.pid : 0;
    const CallSourceScope source(known ? base::Sprintf("pid %d", cred.pid) : "router");
    // A service child and this process name the account they call for in each request; any
    // other peer is an SSH session process and calls for its login, whatever it names.
    std::optional<std::string> login;
    if (!IsServiceChild(peer) && peer != ::getpid()) {
        login = sessionLogin(peer);
        if (!login) {
            routerRefusals_.Refused(
                base::Sprintf("router: refused pid %d: no login session acts for it", peer));
            return;
        }
    }
    for (;;) {
        // What this request holds of the budget goes back once its reply is out.
        base::Budget::Hold held(routerBudget_);
        auto frame = readBytes(reader, [&](size_t more) { return held.Take(more); });
        if (!frame.ok()) {
            if (frame.error().Code() == ErrorCode::NoMemory)
                routerRefusals_.Refused("router: dropped a connection: " + frame.error().Message());
            return;
        }
        // A bad frame or an envelope of another kind ends the connection without a reply.
        auto routed = decodeRoute(frame.value());
        if (!routed.ok()) return;
        frame.value().clear();
        frame.value().shrink_to_fit();
        const uint32_t tx = routed.value().msg.TxID;
        const std::string& target = routed.value().target;
        const uint32_t op = routed.value().msg.Ordinal;
        if (const std::string child = childNamed(peer);
            !child.empty() && !ServiceMayCall(child, target, op)) {
            Msg refused = errorReply(
                base::Sprintf("not permitted: %s may not call %s op %d", child, target, op));
            refused.TxID = tx;
            if (!internal::sendMsg(fd, refused).ok()) return;
            continue;
        }
        const CallerScope acting(login ? callerOf(*login) : std::move(routed.value().as));
        CallResult result = Call(target, std::move(routed.value().msg));
        result.reply.TxID = tx;
        if (!internal::sendMsg(fd, result.reply).ok()) return;
    }
}

void SvcHost::Shutdown() {
    std::vector<std::shared_ptr<RemoteSvc>> recs;
    {
        base::ReaderLock lock(mu_);
        for (const auto& [name, rec] : remotes_) recs.push_back(rec);
    }
    for (auto& rec : recs) rec->Stop();
    std::unique_ptr<internal::ConnServer> ln;
    {
        base::MutexLock lock(routerMu_);
        ln = std::move(routerLn_);
    }
    // Joined outside routerMu_: a connection task's call may need it.
    ln.reset();
}

void SvcHost::report(std::string_view name, std::string_view text) {
    ReportHook hook;
    {
        base::MutexLock lock(hooksMu_);
        hook = report_;
    }
    if (hook) hook(name, text);
}

void SvcHost::SetReport(ReportHook hook) {
    base::MutexLock lock(hooksMu_);
    report_ = std::move(hook);
}

void SvcHost::SetShellExec(ShellHook hook) {
    base::MutexLock lock(hooksMu_);
    shellExec_ = std::move(hook);
}

void SvcHost::SetPowerHooks(PowerHook reboot, PowerHook halt) {
    base::MutexLock lock(hooksMu_);
    powerReboot_ = std::move(reboot);
    powerHalt_ = std::move(halt);
}

void SvcHost::SetProvisionHook(ProvisionHook hook) {
    base::MutexLock lock(hooksMu_);
    provisionOwner_ = std::move(hook);
}

void SvcHost::SetAccountRights(AccountRightsHook hook) {
    base::MutexLock lock(hooksMu_);
    accountRights_ = std::move(hook);
}

void SvcHost::SetDeskLoginHook(DeskLoginHook hook) {
    base::MutexLock lock(hooksMu_);
    deskLogin_ = std::move(hook);
}

void SvcHost::UseRouter(std::string sock) {
    base::MutexLock lock(hooksMu_);
    routerOnly_ = std::make_shared<routerClient>(std::move(sock));
}

void SvcHost::SetChildArgs(std::vector<std::string> args) {
    base::WriterLock lock(mu_);
    childArgs_ = std::move(args);
}

}  // namespace zelko::svc
