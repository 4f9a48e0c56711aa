// The operations of the service "svchost", for clients without a kernel of their own.

#include <chrono>

#include "core/kernel/call_numbers.h"
#include "core/kernel/snapshot.h"
#include "core/svc/rights.h"
#include "core/svc/svchost.h"
#include "core/svc/svchost/ops.h"

namespace zelko::svc {

namespace {

constexpr auto kPowerDelay = std::chrono::milliseconds(250);

Msg failure(std::string err, int64_t code = 0) {
    Msg m;
    m.Err = std::move(err);
    m.Code = code;
    return m;
}

}  // namespace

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
    return reply(reboot ? ops::svchost::kReboot : ops::svchost::kHalt, w + " accepted by pid1");
}

Msg SvcHost::Handle(Msg request) {
    switch (request.Ordinal) {
        case ops::svchost::kShell:
        case ops::svchost::kReboot:
        case ops::svchost::kHalt:
        case ops::svchost::kProvision:
            // PID 1's shell, the power and the owner account are the machine's.
            if (auto refused = RefuseUnlessRootOrOwner()) return *refused;
            break;
        default:
            break;
    }
    switch (request.Ordinal) {
        case ops::svchost::kList:
            return reply(ops::svchost::kList, ListServices());
        case ops::svchost::kStopping: {
            std::string name;
            if (auto bad = unmarshalArg(request.Data, name)) return *bad;
            std::shared_ptr<RemoteSvc> rec;
            {
                base::ReaderLock lock(mu_);
                if (auto it = remotes_.find(name); it != remotes_.end()) rec = it->second;
            }
            if (rec) rec->PrepareStop();
            Msg m;
            m.Ordinal = ops::svchost::kStopping;
            return m;
        }
        case ops::svchost::kKlog: {
            uint64_t n = 0;
            if (auto bad = unmarshalArg(request.Data, n)) return *bad;
            kernel::SyscallArgs args;
            args.U0 = n;
            kernel::SyscallResult r = k_.Syscall(proc_, kernel::kSysDebugRead, args);
            if (!r.Status.IsOK())
                return failure("kernel debug read: " + r.Status.Error(), r.Status.Code());
            return reply(ops::svchost::kKlog, r.Str);
        }
        case ops::svchost::kSnapshot: {
            kernel::SyscallResult r = k_.SyscallRead(proc_, kernel::kSysObjectSnapshot, {});
            if (!r.Status.IsOK() || r.Snap == nullptr)
                return failure("kernel object snapshot unavailable", r.Status.Code());
            return reply(ops::svchost::kSnapshot, *r.Snap);
        }
        case ops::svchost::kShell: {
            std::string line;
            if (auto bad = unmarshalArg(request.Data, line)) return *bad;
            ShellHook hook;
            {
                base::MutexLock lock(hooksMu_);
                hook = shellExec_;
            }
            if (!hook) return failure("shell not wired (run from pid1)");
            return reply(ops::svchost::kShell, hook(line));
        }
        case ops::svchost::kReboot:
            return power("reboot", true);
        case ops::svchost::kHalt:
            return power("shutdown", false);
        case ops::svchost::kProvision: {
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
            return reply(ops::svchost::kProvision,
                         "owner " + arg.User + " created and bound to this device");
        }
        default:
            return failure("unknown svchost operation");
    }
}

}  // namespace zelko::svc
