// The service phase: every service object, the saved state, the journal flusher, the
// disk-backed home tree, and registration under the isolation policy; and lazy isolation.
#include <cstdlib>

#include "apps/product/product.h"
#include "base/fmt.h"
#include "core/svc/crond.h"
#include "core/svc/devmgr.h"
#include "core/svc/display.h"
#include "core/svc/hostfs.h"
#include "core/svc/initd.h"
#include "core/svc/placeholders.h"
#include "core/svc/socketmgr.h"
#include "core/svc/state.h"
#include "core/svc/tracer.h"
#include "core/svc/weatherd.h"
#include "core/system/internal.h"

namespace zelko::system::internal {

namespace {

std::string join(std::string_view dir, std::string_view name) {
    std::string out(dir);
    if (!out.empty() && out.back() != '/') out += '/';
    return out + std::string(name);
}

std::string parentDir(std::string_view dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
    const size_t slash = dir.rfind('/');
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return "/";
    return std::string(dir.substr(0, slash));
}

constexpr const char* kLazyNames[] = {"devmgr",     "netstack", "crond",  "weatherd",
                                      "containerd", "socketd",  "traced", "proxyd"};

void applyProductFromDisk(std::string_view stateDir) {
    if (!env("ZELKO_PRODUCT").empty()) return;
    const std::string id = product::ReadFile(stateDir);
    if (!id.empty()) ::setenv("ZELKO_PRODUCT", id.c_str(), 1);
}

void mountHostStorage(bootState& st) {
    const bool installed = st.profile == boot::ProfileInstalledDisk;
    const std::string root = installed ? "/zelko-data/home/user" : env("ZELKO_HOSTFS_ROOT");
    if (root.empty()) return;
    auto home = svc::NewHostFS("/home/user", root);
    if (!home.ok()) {
        st.log("init", "hostfs: " + home.error().Message());
        return;
    }
    if (auto seeded = home.value()->EnsureDefaultProfile(); !seeded.ok()) {
        st.log("init", "hostfs: profile seed: " + seeded.error().Message());
    }
    st.fsHost->Mount("/home/user", home.value());
    st.log("init", "HostFS mounted at /home/user → " + root);
    if (!installed) return;
    auto data = svc::NewHostFS("/zelko-data", "/zelko-data");
    if (!data.ok()) {
        st.log("init", "hostfs data: " + data.error().Message());
        return;
    }
    st.fsHost->Mount("/zelko-data", data.value());
    st.log("init", "HostFS mounted at /zelko-data (data partition)");
}

}  // namespace

std::vector<serviceRow> serviceSet::entries() const {
    return {
        {"devmgr", devMgr, ""},
        {"fshost", fsHost, ""},
        {"netstack", netStack, ""},
        {"display", display, ""},
        {"httpd", httpd, ""},
        {"pkgmgr", pkgMgr, parentDir(stateDir)},
        {"procfs", procFS, ""},
        {"initd", initD, ""},
        {"crond", cronD, ""},
        {"weatherd", weatherD, ""},
        {"containerd", containerMgr, ""},
        {"socketd", socketMgr, ""},
        {"traced", tracer, ""},
        {"component_mgr", compMgr, ""},
        {"proxyd", proxySvc, ""},
        {"morv", morv, join(stateDir, "morv")},
        {"gitd", gitd, join(stateDir, "git")},
        {"dbd", dbd, join(stateDir, "sql")},
    };
}

std::unique_ptr<serviceSet> newServiceSet(svc::SvcHost& host, kernel::Kernel& k,
                                          kernel::Handle rootProc, std::string_view stateDir) {
    auto s = std::make_unique<serviceSet>();
    const std::string dir(stateDir);
    s->stateDir = dir;
    s->fsHost = svc::NewFsHost();
    s->devMgr = svc::NewDevMgr();
    s->netStack = svc::NewNetStack();
    s->display = svc::NewDisplay();
    s->sessMgr = svc::NewSessionMgr();
    s->httpd = svc::NewHTTPD(&host);
    s->pkgMgr = svc::NewPkgMgr(&host, parentDir(dir));
    s->procFS = svc::NewProcFS(k, rootProc);
    s->initD = svc::NewInitD();
    s->cronD = svc::NewCronD();
    s->weatherD = svc::NewWeatherD();
    s->containerMgr = svc::NewContainerMgr();
    s->socketMgr = svc::NewSocketMgr();
    s->tracer = svc::NewTracer();
    s->compMgr = svc::NewComponentMgr();
    s->proxySvc = svc::NewProxySvc();
    s->morv = svc::NewMorv(join(dir, "morv"));
    s->gitd = svc::NewGitd(join(dir, "git"));
    s->dbd = svc::NewDBD(join(dir, "sql"));
    return s;
}

bool fastBootOn(boot::Profile profile) {
    const std::string v = env("ZELKO_FAST_BOOT");
    if (v == "1") return true;
    return profile == boot::ProfileLiveUSB && v != "0";
}

bool registersInProcess(std::string_view name, bool fastBoot,
                        const std::function<bool(std::string_view)>& isolatable) {
    return fastBoot || name == "fshost" || !isolatable(name);
}

void phaseServices(bootState& st) {
    st.host = svc::NewSvcHost(*st.k, st.rootProc);
    st.log("svchost", "Starting service host (component_manager)");
    st.services = newServiceSet(*st.host, *st.k, st.rootProc, st.stateDir);
    st.fsHost = st.services->fsHost;
    st.sessMgr = st.services->sessMgr;
    st.compMgr = st.services->compMgr;
    applyProductFromDisk(st.stateDir);
    st.log("init", "Hardware: " + std::string(boot::ProductName(st.profile)));
    st.log("init", "Boot profile: " + std::string(boot::String(st.profile)));
    if (st.profile == boot::ProfileInstalledDisk)
        st.log("init", "Persistent state: " + st.stateDir);

    if (svc::LoadState(st.stateDir, st.fsHost.get(), *st.sessMgr).ok()) {
        st.log("init", "Restored filesystem + users from disk");
    } else {
        st.log("init", "Fresh boot (no saved state)");
    }
    if (!st.stateDir.empty()) {
        bootState* self = &st;
        svc::InstallJournalFlusher(
            st.stateDir, *st.fsHost, *st.sessMgr,
            [self](const base::Error& e) { self->log("fshost", "journal flush: " + e.Message()); });
        auto ticker = base::Ticker::Start("journal-flush", std::chrono::seconds(30),
                                          [] { svc::RequestJournalFlush(); });
        if (ticker.ok()) st.journalTicker = std::move(ticker.value());
    }
    st.fsHost->SetProcFS(st.services->procFS);
    mountHostStorage(st);
    st.sessMgr->ApplyBootCredentials();

    const std::vector<serviceRow> rows = st.services->entries();
    st.log("svchost", base::Sprintf("Registering %d services…", rows.size() + 1));
    bootState* self = &st;
    st.host->SetReport([self](std::string_view name, std::string_view text) {
        self->log("svchost",
                  name.empty() ? std::string(text) : std::string(name) + ": " + std::string(text));
    });

    const bool fast = fastBootOn(st.profile);
    std::mutex logMu;
    std::vector<base::Task> registrations;
    for (const serviceRow& row : rows) {
        if (registersInProcess(row.name, fast, svc::SvcHost::Isolatable)) {
            st.host->Register(row.svc);
            st.compMgr->RegisterRuntime(row.name, "core", 1, 0);
            st.log("svchost", "Service registered: " + row.name);
            continue;
        }
        auto body = [self, row, &logMu](base::CancelToken&) {
            auto started = self->host->RegisterRemote(row.name, row.arg);
            std::lock_guard<std::mutex> lock(logMu);
            if (started.ok()) {
                const pid_t pid = self->host->RemotePID(row.name);
                self->compMgr->RegisterRuntime(row.name, "core", pid, 0);
                self->log("svchost",
                          base::Sprintf("Service registered (pid %d): %s", pid, row.name));
                return;
            }
            self->host->Register(row.svc);
            self->compMgr->RegisterRuntime(row.name, "core", 1, 0);
            self->log("svchost", base::Sprintf("Service registered (in-proc, %v): %s",
                                               started.error().Message(), row.name));
        };
        auto task = base::Task::Start("reg-" + row.name, body);
        if (task.ok()) {
            registrations.push_back(std::move(task.value()));
        } else {
            body(*std::make_unique<base::CancelToken>());
        }
    }
    // RegisterRemote gives up on a silent child after its own start deadline, so this join
    // is bounded.
    for (auto& t : registrations) t.Join();

    st.host->Register(st.sessMgr);
    st.compMgr->RegisterRuntime("sessionmgr", "core", 1, 0);
    st.log("svchost", "Service registered: sessionmgr");
    st.serviceCount = static_cast<int>(rows.size()) + 1;
}

void lazyIsolate(bootState& st, base::CancelToken& stop) {
    if (env("ZELKO_LAZY_ISOLATE") == "0" || !st.host) return;
    if (stop.WaitFor(std::chrono::seconds(3))) return;
    for (const char* name : kLazyNames) {
        if (st.host->IsRemote(name)) continue;
        auto moved = st.host->RegisterRemote(name, "");
        if (!moved.ok()) {
            st.log("svchost",
                   base::Sprintf("isolate %s: %v (stays in-proc)", name, moved.error().Message()));
            continue;
        }
        const pid_t pid = st.host->RemotePID(name);
        if (st.compMgr) st.compMgr->RegisterRuntime(name, "core", pid, 0);
        st.log("svchost", base::Sprintf("Service isolated: %s → own process (pid %d)", name, pid));
        if (stop.WaitFor(std::chrono::milliseconds(200))) return;
    }
}

}  // namespace zelko::system::internal
