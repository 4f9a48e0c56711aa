// The operations of the service "svchost", for clients without a kernel of their own.

#include <chrono>

#include "core/kernel/snapshot.h"
#include "core/svc/svchost.h"

namespace zelko::svc {

namespace {

constexpr uint32_t kOpList = 900;
constexpr uint32_t kOpStopping = 901;
constexpr uint32_t kOpKlog = 902;
constexpr uint32_t kOpSnapshot = 903;
constexpr uint32_t kOpShell = 904;
constexpr uint32_t kOpReboot = 905;
constexpr uint32_t kOpHalt = 906;
constexpr uint32_t kOpProvision = 907;

constexpr int64_t kSysDebugRead = 91;
constexpr int64_t kSysObjectSnapshot = 127;
constexpr auto kPowerDelay = std::chrono::milliseconds(250);

Msg failure(std::string err, int64_t code = 0) {
    Msg m;
    m.Err = std::move(err);
    m.Code = code;
    return m;
}

}  // namespace

// The argument of operation 907.
struct ownerArg {
    std::string User;
    std::string Pass;
};
ZELKO_JSON_FIELDS(ownerArg, (User, "user"), (Pass, "pass"))

Msg SvcHost::power(std::string_view word, bool reboot) {
    PowerHook hook;
    {
        base::MutexLock lock(hooksMu_);
        hook = reboot ? powerReboot_ : powerHalt_;
    }
    const std::string w(word);
    if (!hook) return failure(w + ": pid1 has no power hook (this build cannot " + w + ")");
    // The reply goes out first; the hook runs on a timer task of its own.
    auto task = base::Task::Start("svc-power", [hook](base::CancelToken& stop) {
        if (!stop.WaitFor(kPowerDelay)) hook();
    });
    if (!task.ok()) return failure(w + ": " + task.error().Message());
    {
        base::MutexLock lock(powerMu_);
        powerTask_ = std::move(task).release_value();
    }
    return reply(reboot ? kOpReboot : kOpHalt, w + " accepted by pid1");
}

Msg SvcHost::Handle(Msg request) {
    switch (request.Ordinal) {
        case kOpList:
            return reply(kOpList, ListServices());
        case kOpStopping: {
            std::string name;
            if (auto bad = unmarshalArg(request.Data, name)) return *bad;
            std::shared_ptr<RemoteSvc> rec;
            {
                base::ReaderLock lock(mu_);
                if (auto it = remotes_.find(name); it != remotes_.end()) rec = it->second;
            }
            if (rec) rec->PrepareStop();
            Msg m;
            m.Ordinal = kOpStopping;
            return m;
        }
        case kOpKlog: {
            uint64_t n = 0;
            if (auto bad = unmarshalArg(request.Data, n)) return *bad;
            kernel::SyscallArgs args;
            args.U0 = n;
            kernel::SyscallResult r = k_.Syscall(proc_, kSysDebugRead, args);
            if (!r.Status.IsOK())
                return failure("kernel debug read: " + r.Status.Error(), r.Status.Code());
            return reply(kOpKlog, r.Str);
        }
        case kOpSnapshot: {
            kernel::SyscallResult r = k_.SyscallRead(proc_, kSysObjectSnapshot, {});
            if (!r.Status.IsOK() || r.Snap == nullptr)
                return failure("kernel object snapshot unavailable", r.Status.Code());
            return reply(kOpSnapshot, *r.Snap);
        }
        case kOpShell: {
            std::string line;
            if (auto bad = unmarshalArg(request.Data, line)) return *bad;
            ShellHook hook;
            {
                base::MutexLock lock(hooksMu_);
                hook = shellExec_;
            }
            if (!hook) return failure("shell not wired (run from pid1)");
            return reply(kOpShell, hook(line));
        }
        case kOpReboot:
            return power("reboot", true);
        case kOpHalt:
            return power("shutdown", false);
        case kOpProvision: {
            ownerArg arg;
            if (auto bad = unmarshalArg(request.Data, arg)) return *bad;
            ProvisionHook hook;
            {
                base::MutexLock lock(hooksMu_);
                hook = provisionOwner_;
            }
            if (!hook)
                return failure("provisioning not wired (this build cannot provision over IPC)");
            if (auto made = hook(arg.User, arg.Pass); !made.ok())
                return failure(made.error().Message());
            return reply(kOpProvision, "owner " + arg.User + " created and bound to this device");
        }
        default:
            return failure("unknown svchost operation");
    }
}

}  // namespace zelko::svc
