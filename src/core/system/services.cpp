// The service phase: every service object, the saved state, the journal flusher, the
// disk-backed home tree, and registration under the isolation policy; and lazy isolation.
#include <cstdlib>

#include "apps/product/product.h"
#include "base/fmt.h"
#include "base/thread_annotations.h"
#include "core/svc/fshost/hostfs.h"
#include "core/svc/fshost/state.h"
#include "core/svc/gitd/ops.h"
#include "core/svc/morv/ops.h"
#include "core/svc/netstack/netstack.h"
#include "core/svc/table/table.h"
#include "core/system/internal.h"
#include "core/system/system.h"
#include "net/netsvc/netstart.h"
#include "net/netsvc/nic.h"
#include "net/tcpip/addr.h"
#include "net/tcpip/stack.h"
#include "platform/appmanifest/manifest.h"
#include "platform/container/runtime.h"

namespace zelko::system::internal {

namespace {

// An explicit ZELKO_PRODUCT wins over the id stored in the state directory, and an empty value
// counts as not set. phaseServices calls this before it starts the journal ticker and the
// registration tasks, because setenv must not race with another thread that reads the environment.
void applyProductFromDisk(std::string_view stateDir) {
    if (!env("ZELKO_PRODUCT").empty()) return;
    const std::string id = product::ReadFile(stateDir);
    // The last argument makes setenv overwrite, so a variable that exists but is empty is replaced
    // too.
    if (!id.empty()) ::setenv("ZELKO_PRODUCT", id.c_str(), 1);
}

// An installed disk uses its fixed home directory and ignores ZELKO_HOSTFS_ROOT; every other
// profile gets a disk-backed home only when that variable names a root. Failures are logged and
// not returned, so the boot goes on without the mount.
void mountHostStorage(bootState& st) {
    const bool installed = st.profile == boot::ProfileInstalledDisk;
    const std::string root = installed ? "/zelko-data/home/user" : env("ZELKO_HOSTFS_ROOT");
    if (root.empty()) return;
    auto home = svc::NewHostFS("/home/user", root);
    if (!home.ok()) {
        st.log("init", "hostfs: " + home.error().Message());
        // Leaving here also skips the /zelko-data mount below, even on an installed disk.
        return;
    }
    // A failed seed is only logged: the home tree is still mounted, without a complete default
    // profile.
    if (auto seeded = home.value()->EnsureDefaultProfile(); !seeded.ok()) {
        st.log("init", "hostfs: profile seed: " + seeded.error().Message());
    }
    st.fsHost()->Mount("/home/user", home.value());
    st.log("init", "HostFS mounted at /home/user → " + root);
    if (!installed) return;
    auto data = svc::NewHostFS("/zelko-data", "/zelko-data");
    if (!data.ok()) {
        st.log("init", "hostfs data: " + data.error().Message());
        return;
    }
    st.fsHost()->Mount("/zelko-data", data.value());
    st.log("init", "HostFS mounted at /zelko-data (data partition)");
}

}  // namespace

// Both the service environment and the login shells take their network tools from here. The
// lambdas ask for the user-space stack at each call and do not hold a pointer to it, so the table
// may be built before a stack exists.
svc::NetTools netTools() {
    svc::NetTools t;
    t.stackIPv4 = netsvc::StackIPv4;
    t.stackResolve = [](std::string_view name) -> base::Result<std::string> {
        tcpip::Stack* stack = netsvc::UserStack();
        if (stack == nullptr) return base::Error::New("netstack: no user-space stack");
        // TRY leaves the lambda with the resolver's error, so only a resolved address is turned
        // into text.
        return TRY(stack->Resolve(name, netsvc::UserStackDNS())).String();
    };
    t.stackPing = [](std::string_view ip, int count) -> std::string {
        tcpip::Stack* stack = netsvc::UserStack();
        const std::optional<tcpip::IP> target = tcpip::ParseIP(ip);
        // This hook returns plain text and has no error to give back, so a missing stack and an
        // address that does not parse both end in this one message.
        if (stack == nullptr || !target) return "ping: no user-space stack";
        return stack->Ping(count, *target);
    };
    t.ping = netsvc::Ping;
    t.tcpPing = netsvc::TCPPing;
    t.configureNIC = [](std::string_view iface) { return netsvc::ConfigureNICByName(iface); };
    return t;
}

// phaseServices passes the real host, kernel and root process, while a child service process
// passes null and 0. A service builder must therefore cope with an environment that has no host or
// kernel.
svc::ServiceEnv serviceEnv(svc::SvcHost* host, kernel::Kernel* k, kernel::Handle rootProc) {
    svc::ServiceEnv e;
    e.host = host;
    e.kernel = k;
    e.rootProc = rootProc;
    e.net = netTools();
    // Only the process that acts as init names the machine, as it does at boot.
    if (isOSInit()) e.hostName = svc::SystemHostNameSetter();
    e.containers = container::RuntimeHooks();
    // A child started for "compositor" serves the desktop session.
    e.compositor = [](svc::Caller* caller, std::string_view arg) {
        return newCompositorService(caller, arg);
    };
    // An isolated application's process is started under its instance name.
    e.apps = [](std::string_view name, svc::Caller* caller, std::string_view arg) {
        return appmanifest::ProcessRegistry().BuildApp(name, caller, arg);
    };
    return e;
}

// Builds an object for each row that has a maker, including services that will later run in a
// child: registerServices falls back on that object when the child does not start. Entries point
// into the rows, so the table must outlive the set.
serviceSet::serviceSet(std::span<const svc::ServiceRow> rows, const svc::ServiceEnv& env,
                       std::string_view stateDir) {
    entries_.reserve(rows.size());
    for (const svc::ServiceRow& row : rows) {
        // A row without a maker gets no entry, so it is neither registered nor counted.
        if (row.make == nullptr) continue;
        std::string arg = row.arg != nullptr ? row.arg(stateDir) : std::string();
        std::shared_ptr<svc::Service> made = row.make(env, env.host, arg);
        // The argument is kept beside the object because RegisterRemote later hands the same
        // string to the child. It is moved only now, after the maker has used it.
        entries_.push_back({&row, std::move(arg), std::move(made)});
    }
}

// Puts the service name in front of a report exactly once. For the name "gitd", the text "gitd:
// gitd: up" loses both leads and comes back as "gitd: up", while "gitd restarted" already opens
// with the name and stays as it is. An empty name leaves the text alone.
std::string reportLine(std::string_view name, std::string_view text) {
    if (name.empty()) return std::string(text);
    const std::string lead = std::string(name) + ": ";
    while (text.starts_with(lead)) text.remove_prefix(lead.size());
    if (text.starts_with(std::string(name) + " ")) return std::string(text);
    return lead + std::string(text);
}

// Fast boot keeps services in this process at boot. "1" turns it on for every profile; on a live
// USB it is on unless the value is "0". So "yes" leaves it off on an installed disk, and on for a
// live USB.
bool fastBootOn(boot::Profile profile) {
    const std::string v = env("ZELKO_FAST_BOOT");
    if (v == "1") return true;
    return profile == boot::ProfileLiveUSB && v != "0";
}

// A service gets its own process only if its row asks for a child, fast boot is off and the
// isolation policy agrees. The policy is asked last, so it is not consulted for rows that stay
// here anyway.
bool registersInProcess(const svc::ServiceRow& row, bool fastBoot,
                        const std::function<bool(std::string_view)>& isolatable) {
    return row.where != svc::Placement::Child || fastBoot || !isolatable(row.name);
}

// Registers the set in three steps: in-process services at once, children in parallel tasks, and
// the Pid1Last rows after all those tasks have been joined. Each entry ends up registered, because
// a child that fails to start is replaced by the object already built for it.
void registerServices(svc::SvcHost& host, svc::ComponentMgr& compMgr, const serviceSet& set,
                      bool fastBoot, const std::function<bool(std::string_view)>& isolatable,
                      const std::function<void(std::string_view)>& log) {
    // The 1 stands where the child branch passes the child's pid: the service runs in this
    // process.
    auto inProcess = [&](const serviceSet::entry& e) {
        host.Register(e.svc);
        compMgr.RegisterRuntime(std::string(e.row->name), "core", 1, 0);
        log("Service registered: " + std::string(e.row->name));
    };
    base::Mutex logMu;
    std::vector<base::Task> registrations;
    for (const serviceSet::entry& e : set.entries()) {
        if (e.row->where == svc::Placement::Pid1Last) continue;
        if (registersInProcess(*e.row, fastBoot, isolatable)) {
            inProcess(e);
            continue;
        }
        // Everything is captured by reference, which holds only because the tasks are joined
        // before this function returns. A task that outlived the call would use a dead mutex and
        // dead callbacks.
        auto body = [&host, &compMgr, &log, &logMu, &e](base::CancelToken&) {
            const std::string name(e.row->name);
            auto started = host.RegisterRemote(name, e.arg);
            // Taken after RegisterRemote, so slow child starts overlap and only the bookkeeping
            // and the log lines of the tasks are serialized.
            base::MutexLock lock(logMu);
            if (started.ok()) {
                const pid_t pid = host.RemotePID(name);
                compMgr.RegisterRuntime(name, "core", pid, 0);
                log(base::Sprintf("Service registered (pid %d): %s", pid, name));
                return;
            }
            // The child did not start: serve the object built with the set and log the reason.
            host.Register(e.svc);
            compMgr.RegisterRuntime(name, "core", 1, 0);
            log(base::Sprintf("Service registered (in-proc, %v): %s", started.error().Message(),
                              name));
        };
        auto task = base::Task::Start("reg-" + std::string(e.row->name), body);
        if (task.ok()) {
            registrations.push_back(std::move(task.value()));
        } else {
            // No task could be started, so the same work runs here and holds up the loop until
            // this child has answered or failed. The token is never cancelled.
            base::CancelToken none;
            body(none);
        }
    }
    // RegisterRemote gives up on a silent child after its own start deadline, so this join
    // is bounded.
    for (auto& t : registrations) t.Join();
    // These rows wait until the join has settled every other service, whether in a child or in
    // this process.
    for (const serviceSet::entry& e : set.entries())
        if (e.row->where == svc::Placement::Pid1Last) inProcess(e);
}

// Moves the rows marked lazy out of this process one at a time, after boot. A service that is
// already remote is skipped, so a second run over the same set does no harm.
void isolateLazy(svc::SvcHost& host, svc::ComponentMgr* compMgr, const serviceSet& set,
                 std::chrono::milliseconds pause, base::CancelToken& stop,
                 const std::function<void(std::string_view)>& log) {
    for (const serviceSet::entry& e : set.entries()) {
        if (!e.row->lazy) continue;
        const std::string name(e.row->name);
        if (host.IsRemote(name)) continue;
        auto moved = host.RegisterRemote(name, e.arg);
        if (!moved.ok()) {
            log(base::Sprintf("isolate %s: %v (stays in-proc)", name, moved.error().Message()));
            // A failed move goes straight to the next service, without the pause.
            continue;
        }
        const pid_t pid = host.RemotePID(name);
        if (compMgr != nullptr) compMgr->RegisterRuntime(name, "core", pid, 0);
        log(base::Sprintf("Service isolated: %s → own process (pid %d)", name, pid));
        // The pause spreads the moves out, and a stop request during it ends the whole pass.
        // Services not reached yet stay where they are.
        if (stop.WaitFor(pause)) return;
    }
}

// The order matters: the host comes first, then the environment that points to it, then the
// service objects, then the saved state, and registration last, so that no service is registered
// before the state has been loaded.
void phaseServices(bootState& st) {
    st.host = svc::NewSvcHost(*st.k, st.rootProc);
    st.env = serviceEnv(st.host.get(), st.k.get(), st.rootProc);
    // The isolation callback keeps this pointer for later calls, so it must point to the
    // environment stored in the boot state and not to a local copy.
    const svc::ServiceEnv* env = &st.env;
    st.host->SetIsolatable([env](std::string_view name) { return svc::Isolatable(*env, name); });
    // A server the product started at boot (or anyone since) serves again after its child
    // was restarted.
    st.host->KeepAcrossRestarts("gitd", svc::ops::gitd::kStart, svc::ops::gitd::kStop);
    st.host->KeepAcrossRestarts("morv", svc::ops::morv::kStart, svc::ops::morv::kStop);
    st.log("svchost", "Starting service host (component_manager)");
    // fsHost(), sessMgr() and compMgr() return null until this set exists, so the dereferences
    // below must stay after it.
    st.services = std::make_unique<serviceSet>(svc::ServiceTable(), st.env, st.stateDir);
    svc::FsHost& fsHost = *st.fsHost();
    svc::SessionMgr& sessMgr = *st.sessMgr();
    applyProductFromDisk(st.stateDir);
    st.log("init", "Hardware: " + std::string(boot::ProductName(st.profile)));
    st.log("init", "Boot profile: " + std::string(boot::String(st.profile)));
    if (st.profile == boot::ProfileInstalledDisk)
        st.log("init", "Persistent state: " + st.stateDir);

    if (auto loaded = svc::LoadState(st.stateDir, &fsHost, sessMgr); loaded.ok()) {
        st.log("init", "Restored filesystem + users from disk");
    } else {
        st.log("init", "Fresh boot (no saved state)");
        // A state file that was there but unreadable says where it was kept.
        if (!base::IsNotFound(loaded.error())) st.log("init", loaded.error().Message());
    }
    bootState* self = &st;
    // Without a state directory there is nothing to flush to, so neither the flusher nor its
    // ticker is made.
    if (!st.stateDir.empty()) {
        st.journal = std::make_unique<svc::JournalFlusher>(
            st.stateDir, fsHost, sessMgr,
            [self](const base::Error& e) { self->log("fshost", "journal flush: " + e.Message()); });
        svc::JournalFlusher* journal = st.journal.get();
        auto ticker = base::Ticker::Start("journal-flush", std::chrono::seconds(30),
                                          [journal] { journal->Flush(); });
        // Keeping the ticker in the boot state lets it run on after this phase. If it could not
        // start, the boot goes on without the periodic flush.
        if (ticker.ok()) st.journalTicker = std::move(ticker.value());
    }
    fsHost.SetProcFS(st.services->as<svc::ProcFS>("procfs"));
    mountHostStorage(st);
    // Returns at once: the passwords are stretched on a task of the manager's own.
    sessMgr.ApplyBootCredentials();

    // Counts the entries built, so rows without a maker are left out, and so is the SSH server,
    // which startSSHD registers separately.
    const size_t count = st.services->entries().size();
    st.log("svchost", base::Sprintf("Registering %d services…", count));
    st.host->SetReport([self](std::string_view name, std::string_view text) {
        self->log("svchost", reportLine(name, text));
    });
    // The logins of SSH sessions change the machine when they are root or its owner, by the
    // shell's rule; set before the SSH server can start a session.
    svc::SessionMgr* accounts = &sessMgr;
    st.host->SetAccountRights([accounts](std::string_view account) {
        return svc::RootOrOwner(account, accounts->OwnerUser());
    });
    // The SSH server's child starts beside the others (the menu waits for it). NOTE: it may
    // serve before the interactive phase sets the host's hooks; nobody logs in that early.
    auto sshd = base::Task::Start("sshd-start", [self](base::CancelToken&) { startSSHD(*self); });
    // The task is handed to the boot state and not joined here, so this phase can end while the
    // SSH server is still starting.
    if (sshd.ok()) st.sshdStart = std::move(sshd).release_value();
    registerServices(
        *st.host, *st.compMgr(), *st.services, fastBootOn(st.profile),
        [env](std::string_view name) { return svc::Isolatable(*env, name); },
        [self](std::string_view line) { self->log("svchost", line); });
    st.serviceCount = static_cast<int>(count);
    st.mark("services", base::Sprintf("%d up", st.serviceCount));
}

// Runs after boot and is on unless ZELKO_LAZY_ISOLATE is "0". It waits three seconds first, and a
// stop during that wait means no service is moved.
void lazyIsolate(bootState& st, base::CancelToken& stop) {
    if (env("ZELKO_LAZY_ISOLATE") == "0" || !st.host || !st.services) return;
    if (stop.WaitFor(std::chrono::seconds(3))) return;
    bootState* self = &st;
    isolateLazy(*st.host, st.compMgr(), *st.services, std::chrono::milliseconds(200), stop,
                [self](std::string_view line) { self->log("svchost", line); });
}

// The pointer is borrowed: the service set owns the object, so it must not be used after the set
// is gone. It is null before phaseServices has built the set; the next two accessors follow the
// same rule.
svc::FsHost* bootState::fsHost() const {
    return services ? services->as<svc::FsHost>("fshost").get() : nullptr;
}

svc::SessionMgr* bootState::sessMgr() const {
    return services ? services->as<svc::SessionMgr>("sessionmgr").get() : nullptr;
}

svc::ComponentMgr* bootState::compMgr() const {
    return services ? services->as<svc::ComponentMgr>("component_mgr").get() : nullptr;
}

}  // namespace zelko::system::internal
