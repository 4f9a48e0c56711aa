// The post-boot phase: the bootstrap daemon objects, kernel-log persistence, the boot
// summary, lazy isolation and the product's own services.
#include <cstdio>
#include <cstdlib>

#include "apps/product/product.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/file.h"
#include "base/fmt.h"
#include "core/kernel/call_numbers.h"
#include "core/svc/gitd/client.h"
#include "core/svc/morv/client.h"
#include "core/system/demos.h"
#include "core/system/internal.h"
#include "core/system/system.h"
#include "data/assets.h"
#include "graphics/style/style.h"
#include "net/netsvc/netstart.h"
#include "net/wifiblue/ui/wifi.h"

namespace zelko::system::internal {

namespace {

constexpr std::string_view kDataRoot = "/zelko-data";

void rotateKlog(const std::string& dir) {
    std::remove((dir + "/boot-3.log").c_str());
    std::rename((dir + "/boot-2.log").c_str(), (dir + "/boot-3.log").c_str());
    std::rename((dir + "/boot-1.log").c_str(), (dir + "/boot-2.log").c_str());
}

void dumpKlog(bootState& st, const std::string& path) {
    kernel::SyscallArgs args;
    args.U0 = 100000;
    kernel::SyscallResult r = st.k->Syscall(st.rootProc, kernel::kSysDebugRead, args);
    if (!r.Status.IsOK()) return;
    const std::string tmp = path + ".tmp";
    if (base::WriteFile(tmp, r.Str, 0644).ok()) std::rename(tmp.c_str(), path.c_str());
}

void startKlogPersist(bootState& st) {
    if (st.stateDir.substr(0, kDataRoot.size()) != kDataRoot) return;
    const std::string dir = st.stateDir + "/klog";
    if (!base::MkdirAll(dir, 0755).ok()) return;
    rotateKlog(dir);
    bootState* self = &st;
    st.startTask("klog-persist", [self, dir](base::CancelToken& stop) {
        do {
            dumpKlog(*self, dir + "/boot-1.log");
        } while (!stop.WaitFor(std::chrono::seconds(15)));
    });
}

}  // namespace

void wifiAutoReconnect(
    const std::function<std::pair<std::string, std::optional<base::Error>>()>& reconnect,
    const std::function<void(std::string_view)>& log,
    const std::function<bool(base::Duration)>& wait) {
    const size_t tries = kWifiRetryDelays.size() + 1;
    for (size_t n = 1;; ++n) {
        auto [name, err] = reconnect();
        if (name.empty()) return;
        if (!err) {
            log(n == 1 ? "Wi-Fi reconnected: " + name
                       : base::Sprintf("Wi-Fi reconnected: %s (after %d tries)", name, n));
            return;
        }
        if (n == tries) {
            log(base::Sprintf("Wi-Fi auto-reconnect %s gave up after %d tries: %s", name, tries,
                              err->Message()));
            return;
        }
        log(base::Sprintf("Wi-Fi auto-reconnect %s attempt %d failed (%s), retrying", name, n,
                          err->Message()));
        if (!wait(kWifiRetryDelays[n - 1])) return;
    }
}

namespace {

// The network task: the host network and the user-space stack, then the time-sync task and
// the ping of the boot demos. It runs beside the rest of the boot, which never waits for DHCP
// or a time server.
void startNetworkAsync(bootState& st) {
    bootState* self = &st;
    st.startTask("wifi-reconnect", [self](base::CancelToken& stop) {
        const wifi::Platform radio = wifi::RealPlatform();
        wifiAutoReconnect([&radio] { return wifi::AutoReconnect(radio); },
                          [self](std::string_view line) { self->log("init", line); },
                          [&stop](base::Duration d) { return !stop.WaitFor(d); });
    });
    st.startTask("network", [self](base::CancelToken& stop) {
        netsvc::HostConfig host = netsvc::DefaultHost();
        host.stop = &stop;
        const std::string summary =
            netsvc::Setup(host, [self](std::string_view line) { self->log("net", line); });
        self->log("init", "Network: " + summary);
        // Only the init process sets the machine's clock; a developer's host keeps its own.
        base::Task timeSyncTask;
        if (isOSInit() && !stop.IsCanceled()) {
            auto started = base::Task::Start("timesync", [self](base::CancelToken& stopSync) {
                runTimeSync(machineTimeSync(
                    [self](std::string_view line) { self->log("init", line); }, stopSync));
            });
            if (started.ok()) {
                timeSyncTask = std::move(started).value();
            } else {
                self->log("init", "timesync: " + started.error().Message());
            }
        }
        self->mark("network", "online");
        // The demos are this task's own: stopping it stops and joins them.
        std::vector<base::Task> demos;
        if (!stop.IsCanceled()) demos = startDemos(*self);
        if (const std::string target = env("ZELKO_PING"); !target.empty() && !stop.IsCanceled()) {
            self->log("init", "ping: " + target);
            auto report = netsvc::Ping(target, 4);
            self->print(report.ok() ? *report + "\n" : base::Sprintf("ping: %v\n", report.error()));
        }
        // The time-sync task re-syncs for the whole run: it is stopped and joined with this one.
        if (timeSyncTask.Running() || !demos.empty()) stop.Wait();
    });
}

void bootstrapDaemons(bootState& st) {
    for (const char* name : {"driver-host", "fshost-worker", "netstack-worker", "compositor",
                             "input-handler", "audio-mixer"}) {
        kernel::SyscallArgs args;
        args.Str = name;
        kernel::SyscallResult r = st.k->Syscall(st.rootProc, kernel::kSysProcessCreate, args);
        if (!r.Status.IsOK()) continue;
        if (svc::ComponentMgr* cm = st.compMgr())
            cm->RegisterRuntime(name, "bootstrap", 0, r.Value);
        st.log("init", base::Sprintf("Started daemon: %s (koid=%d)", name, r.Value));
    }
    st.daemonCount = 6;
}

void printSummary(bootState& st, std::chrono::milliseconds took) {
    std::string rule;
    for (int i = 0; i < 47; ++i) rule += "─";
    std::string out = "\n" + style::Muted(rule) + "\n";
    out += base::Sprintf("  %s | %s services | %s daemons | %s\n", style::Bold("Boot complete"),
                         style::Ok(std::to_string(st.serviceCount)),
                         style::Ok(std::to_string(st.daemonCount)),
                         style::Ok(std::to_string(took.count()) + "ms"));
    out += "  " + style::Muted("Architecture: ") + style::Accent("ZelkoKernel") +
           style::Muted(" ←syscall→ svc ←IPC→ shell") + "  " + style::Muted("· Talvenor") + "\n";
    out += style::Muted(rule) + "\n\n";
    st.print(out);
}

// What the log says of a product service's start: nothing when it started; a refusal word
// for word; for a request that never arrived, the host's word for why, not the reply it made.
template <typename T>
std::string startFailure(const base::Result<T>& started) {
    if (started.ok()) return "";
    const base::Error& err = started.error();
    if (!base::Is(err, svc::Refused()) && err.Cause() != nullptr) return err.Cause()->Message();
    return err.Message();
}

// True when the object store was started here.
bool autoStartProduct(bootState& st) {
    bool morvStarted = false;
    const product::Selection sel = product::Resolve();
    if (!sel.known) {
        st.log("init", "Unknown ZELKO_PRODUCT=" + env("ZELKO_PRODUCT") + " — falling back to base");
    }
    st.log("init",
           "Product: " + std::string(sel.product.Name) + " — " + std::string(sel.product.Tagline));
    for (std::string_view name : sel.product.AutoStart) {
        std::string ok;
        std::string err;
        if (name == "gitd") {
            err = startFailure(svc::GitdClient(*st.host).Start());
            ok = "Git hosting on :9418 (product auto-start)";
        } else if (name == "morv") {
            err = startFailure(svc::MorvClient(*st.host).Start());
            ok = "Morv listening on :9000 (product auto-start)";
        } else {
            continue;
        }
        if (!err.empty()) {
            st.log("init", "product " + std::string(name) + ": " + err);
        } else {
            st.log("init", ok);
            if (name == "morv") morvStarted = true;
        }
    }
    return morvStarted;
}

}  // namespace

std::string externalDataLine(int64_t size, std::string_view dir) {
    if (size < 1) return "External data: not installed (set ZELKO_DATA_DIR to enable)";
    return base::Sprintf("External data loaded: %d MB (%s)", size / 1048576, std::string(dir));
}

void phasePostBoot(bootState& st) {
    bootstrapDaemons(st);
    startKlogPersist(st);
    startNetworkAsync(st);
    st.log("init", externalDataLine(data::DataSize(), data::DataDir()));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - st.start);
    st.log("init", "Boot complete in " + base::FormatDuration(took));
    st.mark("ready", "");
    printSummary(st, took);
    // FIXME: the start-up chime waits for the speaker driver.
    bootState* self = &st;
    st.startTask("lazy-isolate", [self](base::CancelToken& stop) { lazyIsolate(*self, stop); });
    const bool morvStarted = autoStartProduct(st);
    startFleetAgent(st, morvStarted);
}

}  // namespace zelko::system::internal
