/*
 * Keeps the unit table behind Handle, which picks the operation by the request's ordinal, decodes
 * the unit name where one is needed and calls the matching method. Those methods take mu_
 * themselves, shared for list and status and exclusive for changes, and look the unit up in
 * services_. A successful start, stop, enable or disable also appends to logBuf_, whose length
 * gives the next start its process number. NewInitD must record the boot time before it fills the
 * table, because the units running at boot copy it.
 */
#include "core/svc/initd/initd.h"

#include <mutex>
#include <new>

#include "core/svc/initd/ops.h"

namespace zelko::svc {

namespace {

// Bounds the log; its length feeds the process numbers of started units.
constexpr size_t kMaxLog = 500;
// The process number of the first start after boot.
constexpr int64_t kFirstStartPID = 100;

// One row of the built-in table. Rows with running false carry mainPID 0, and the other numbers
// end at 16, below kFirstStartPID, so a started unit cannot get a number that a boot unit holds.
struct unitDefault {
    const char* name;
    const char* description;
    const char* type;
    std::vector<std::string> after;
    const char* wantedBy;
    const char* execStart;
    bool running;
    int64_t mainPID;
    int64_t memoryKB;
    double cpu;
};

// Built once, on the first call. Row order does not reach clients, since services_ sorts by name:
// audit stands last here and first in a list reply.
const std::vector<unitDefault>& defaults() {
    static const std::vector<unitDefault> all = {
        {"kernel",
         "Pellar Microkernel",
         "simple",
         {},
         "multi-user.target",
         "/boot/kernel",
         true,
         1,
         8192,
         0.5},
        {"svchost",
         "Service Host (Component Manager)",
         "simple",
         {},
         "multi-user.target",
         "/usr/sbin/svchost",
         true,
         2,
         4096,
         0.3},
        {"fshost",
         "Filesystem Host",
         "simple",
         {"kernel"},
         "multi-user.target",
         "/usr/sbin/fshost",
         true,
         3,
         16384,
         0.2},
        {"devmgr",
         "Device Manager",
         "simple",
         {"kernel"},
         "multi-user.target",
         "/usr/sbin/devmgr",
         true,
         4,
         2048,
         0.1},
        {"netstack",
         "Network Stack",
         "simple",
         {"devmgr"},
         "multi-user.target",
         "/usr/sbin/netstack",
         true,
         5,
         8192,
         0.4},
        {"display",
         "Display Compositor",
         "simple",
         {"devmgr"},
         "graphical.target",
         "/usr/sbin/display-server",
         true,
         6,
         32768,
         1.2},
        {"sessionmgr",
         "Session Manager",
         "simple",
         {"svchost"},
         "multi-user.target",
         "/usr/sbin/sessionmgr",
         true,
         7,
         2048,
         0.1},
        {"httpd",
         "HTTP Server Daemon",
         "simple",
         {"netstack", "fshost"},
         "multi-user.target",
         "/usr/sbin/httpd",
         false,
         0,
         4096,
         0},
        {"sshd",
         "SSH Daemon",
         "forking",
         {"netstack"},
         "multi-user.target",
         "/usr/sbin/sshd",
         false,
         0,
         2048,
         0},
        {"cron",
         "Cron Job Scheduler",
         "simple",
         {"svchost"},
         "multi-user.target",
         "/usr/sbin/crond",
         true,
         10,
         1024,
         0.05},
        {"dbus",
         "D-Bus Message Bus",
         "simple",
         {},
         "multi-user.target",
         "/usr/bin/dbus-daemon",
         true,
         11,
         3072,
         0.1},
        {"udevd",
         "Device Event Daemon",
         "forking",
         {"kernel"},
         "sysinit.target",
         "/usr/sbin/udevd",
         true,
         12,
         4096,
         0.2},
        {"journald",
         "Journal Logging Service",
         "simple",
         {},
         "sysinit.target",
         "/usr/sbin/journald",
         true,
         13,
         8192,
         0.15},
        {"resolved",
         "DNS Resolver Daemon",
         "simple",
         {"netstack"},
         "multi-user.target",
         "/usr/sbin/resolved",
         true,
         14,
         2048,
         0.05},
        {"timesyncd",
         "NTP Time Sync Daemon",
         "simple",
         {"netstack"},
         "multi-user.target",
         "/usr/sbin/timesyncd",
         true,
         15,
         1024,
         0.02},
        {"bluetooth",
         "Bluetooth Service",
         "simple",
         {"udevd"},
         "multi-user.target",
         "/usr/sbin/bluetoothd",
         false,
         0,
         2048,
         0},
        {"docker",
         "Container Runtime",
         "forking",
         {"netstack", "fshost"},
         "multi-user.target",
         "/usr/bin/dockerd",
         false,
         0,
         65536,
         0},
        {"cups",
         "Print Service",
         "simple",
         {"netstack"},
         "multi-user.target",
         "/usr/sbin/cupsd",
         false,
         0,
         4096,
         0},
        {"avahi",
         "mDNS/DNS-SD Service Discovery",
         "simple",
         {"netstack"},
         "multi-user.target",
         "/usr/sbin/avahi-daemon",
         false,
         0,
         2048,
         0},
        {"audit",
         "Security Audit Logger",
         "simple",
         {},
         "sysinit.target",
         "/usr/sbin/auditd",
         true,
         16,
         4096,
         0.1},
    };
    return all;
}

// Asked by stop alone, so these units can still be disabled. The names must match those in
// defaults() for the refusal to apply.
bool critical(const std::string& name) {
    return name == "kernel" || name == "svchost";
}

Msg unitNotFound(const std::string& name) {
    return errorReply("unit not found: " + name);
}

// The unit name of a request; an argument that does not decode names no unit.
std::string unitName(const Msg& request) {
    std::string name;
    // Clearing drops whatever a failed decode may have left in name; the lookup then misses,
    // because no default unit has an empty name.
    if (!base::json::Unmarshal(request.Data.str(), name).ok()) name.clear();
    return name;
}

}  // namespace

std::unique_ptr<InitD> NewInitD() {
    return NewInitD(base::Now);
}

std::unique_ptr<InitD> NewInitD(std::function<base::Time()> now) {
    // Plain new, because the constructor is private and std::make_unique could not reach it.
    std::unique_ptr<InitD> d(new InitD(std::move(now)));
    {
        // Held for this block only: registerDefaults takes mu_ itself, so the lock must be
        // released before that call.
        base::WriterLock lock(d->mu_);
        d->bootTime_ = d->now_();
    }
    d->registerDefaults();
    return d;
}

void InitD::registerDefaults() {
    base::WriterLock lock(mu_);
    for (const unitDefault& u : defaults()) {
        ManagedService s;
        s.Name = u.name;
        s.Description = u.description;
        // One flag sets both State and Enabled, so a unit that runs at boot is also enabled and
        // the others begin stopped and disabled.
        s.State = u.running ? ServiceState::Running : ServiceState::Stopped;
        s.Enabled = u.running;
        s.Type = u.type;
        s.After = u.after;
        s.WantedBy = u.wantedBy;
        s.ExecStart = u.execStart;
        s.MainPID = u.mainPID;
        s.Memory = u.memoryKB;
        s.CPU = u.cpu;
        // A stopped unit keeps the default StartedAt, which its status shows as year 1.
        if (u.running) {
            s.StartedAt = bootTime_;
            s.PID = s.MainPID;
        }
        services_.insert_or_assign(s.Name, std::move(s));
    }
}

// The name is decoded before the called method takes the lock. A failed allocation becomes an
// error reply instead of leaving Handle; other exceptions pass through.
Msg InitD::Handle(Msg request) {
    try {
        switch (request.Ordinal) {
            case ops::initd::kList:
                return list();
            case ops::initd::kStart:
                return start(unitName(request));
            case ops::initd::kStop:
                return stop(unitName(request));
            case ops::initd::kStatus:
                return status(unitName(request));
            case ops::initd::kEnable:
                return setEnabled(unitName(request), true);
            case ops::initd::kDisable:
                return setEnabled(unitName(request), false);
            default:
                return errorReply("unknown initd operation");
        }
    } catch (const std::bad_alloc&) {
        return errorReply("initd: out of memory");
    }
}

Msg InitD::list() const {
    std::vector<svcInfo> rows;
    {
        // The rows are copied under the shared lock and encoded after its release, so a writer
        // does not wait for the encoding.
        base::ReaderLock lock(mu_);
        rows.reserve(services_.size());
        for (const auto& [name, s] : services_) {
            rows.push_back({s.Name, std::string(String(s.State)), s.Enabled, s.Description});
        }
    }
    return reply(ops::initd::kList, rows);
}

// The checks come before the first change, so a refusal leaves the record and the log as they
// were. Dependencies are checked one level deep, in the order of After, and the first that is down
// is named; none is started on the unit's behalf.
Msg InitD::start(const std::string& name) {
    base::WriterLock lock(mu_);
    auto it = services_.find(name);
    if (it == services_.end()) return unitNotFound(name);
    ManagedService& s = it->second;
    if (s.State == ServiceState::Running) return errorReply(name + " is already running");
    for (const std::string& dep : s.After) {
        // A dependency the table does not know is no obstacle.
        auto d = services_.find(dep);
        if (d != services_.end() && d->second.State != ServiceState::Running) {
            return errorReply("dependency '" + dep + "' is not running");
        }
    }
    s.State = ServiceState::Running;
    s.StartedAt = now_();
    // Read before logLocked adds the line for this start: an empty log gives 0 + 100 = 100, two
    // entries give 102. As the log is held to kMaxLog entries, the numbers run from 100 to 600.
    s.MainPID = s.PID = static_cast<int64_t>(logBuf_.size()) + kFirstStartPID;
    // Counts the first start too, so a unit that was down at boot shows 1 once started.
    ++s.Restarts;
    logLocked(name, "Started " + s.Description);
    return reply(ops::initd::kStart, "Started " + name);
}

Msg InitD::stop(const std::string& name) {
    base::WriterLock lock(mu_);
    auto it = services_.find(name);
    if (it == services_.end()) return unitNotFound(name);
    ManagedService& s = it->second;
    if (s.State != ServiceState::Running) return errorReply(name + " is not running");
    if (critical(name)) return errorReply("cannot stop critical service: " + name);
    s.State = ServiceState::Stopped;
    s.PID = s.MainPID = 0;
    // start does not set CPU, so the figure stays 0 after the unit runs again.
    s.CPU = 0;
    logLocked(name, "Stopped " + s.Description);
    return reply(ops::initd::kStop, "Stopped " + name);
}

Msg InitD::status(const std::string& name) const {
    base::ReaderLock lock(mu_);
    auto it = services_.find(name);
    if (it == services_.end()) return unitNotFound(name);
    // Built while the lock is held, because it->second refers into the table and a writer could
    // change it.
    return reply(ops::initd::kStatus, it->second);
}

// The old value is not looked at: enabling an enabled unit succeeds and logs again, and each entry
// raises the next start's number by one until the log is full.
Msg InitD::setEnabled(const std::string& name, bool enabled) {
    const std::string word = enabled ? "Enabled" : "Disabled";
    base::WriterLock lock(mu_);
    auto it = services_.find(name);
    if (it == services_.end()) return unitNotFound(name);
    it->second.Enabled = enabled;
    logLocked(name, word + " " + it->second.Description);
    // Disabling answers with the enable operation's number; the shell expects it.
    return reply(ops::initd::kEnable, word + " " + name);
}

// Calls now_ with mu_ held, so the clock must not call back into this InitD.
void InitD::logLocked(const std::string& unit, std::string message) {
    logBuf_.push_back({now_(), unit, std::move(message)});
    while (logBuf_.size() > kMaxLog) logBuf_.pop_front();
}

}  // namespace zelko::svc
