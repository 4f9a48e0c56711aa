// The operations of the service "svchost", for clients without a kernel of their own.

#include <chrono>
#include <memory>
#include <optional>

#include "base/crypto.h"
#include "base/encoding.h"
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

// Random bytes in a desktop session's token.
constexpr size_t kDeskTokenBytes = 32;
constexpr std::string_view kTooMany = "too many desktop sessions";

// Overwrites `s` with zeros where it lies: volatile stores, so that they are made though
// nothing reads the string again.
void wipe(std::string& s) {
    volatile char* p = s.data();
    for (size_t i = 0; i < s.size(); ++i) p[i] = '\0';
}

// NOTE: a RawJSON gives its text only as const; the Msg it is in is not const, so writing
// through it is sound.
void wipe(base::json::RawJSON& data) {
    wipe(const_cast<std::string&>(data.str()));
}

// A line for a desktop shell session comes as a JSON object; PID 1's own shell takes a
// string.
bool deskForm(const base::json::RawJSON& data) {
    const size_t at = data.str().find_first_not_of(" \t\r\n");
    return at != std::string::npos && data.str()[at] == '{';
}

// The key a desktop session is kept under.
std::string deskKey(std::string_view token) {
    const base::crypto::Sha256Digest d = base::crypto::Sha256(token);
    return std::string(reinterpret_cast<const char*>(d.data()), d.size());
}

}  // namespace

Msg SvcHost::deskLogin(Msg& request) {
    deskLoginArg arg;
    std::optional<Msg> bad = unmarshalArg(request.Data, arg);
    wipe(request.Data);
    if (bad) return *bad;
    // Whatever the outcome, the password goes once the hook is done with it.
    struct wiped {
        std::string& s;
        ~wiped() { wipe(s); }
    } pass{arg.Pass};
    DeskLoginHook hook;
    {
        base::MutexLock lock(hooksMu_);
        hook = deskLogin_;
    }
    if (!hook) return failure("desktop login not wired");
    {
        // Checked before the password too, so that a full table costs no password check.
        base::MutexLock lock(deskMu_);
        if (desk_.size() >= kMaxDeskSessions) return failure(std::string(kTooMany));
    }
    auto random = base::crypto::RandomBytes(kDeskTokenBytes);
    if (!random.ok()) return failure("desktop login: " + random.error().Message());
    const std::string token = base::HexEncode(random.value());
    wipe(random.value());
    auto shell = hook(arg.User, arg.Pass);
    if (!shell.ok()) return failure(shell.error().Message());
    auto session = std::make_shared<deskSession>(arg.User, std::move(shell).release_value());
    {
        base::MutexLock lock(deskMu_);
        if (desk_.size() < kMaxDeskSessions) {
            desk_.emplace(deskKey(token), std::move(session));
            return reply(ops::svchost::kDeskLogin, token);
        }
    }
    // Other logins filled the table while the hook ran; the shell goes outside the lock.
    return failure(std::string(kTooMany));
}

Msg SvcHost::deskLogout(const Msg& request) {
    std::string token;
    if (auto bad = unmarshalArg(request.Data, token)) return *bad;
    std::shared_ptr<deskSession> gone;
    {
        base::MutexLock lock(deskMu_);
        if (auto it = desk_.find(deskKey(token)); it != desk_.end()) {
            gone = std::move(it->second);
            desk_.erase(it);
        }
    }
    // A line still running keeps its session; the last one out ends the shell, outside
    // deskMu_.
    gone.reset();
    return okReply(ops::svchost::kDeskLogout);
}

Msg SvcHost::deskRights(const Msg& request) {
    std::string token;
    if (auto bad = unmarshalArg(request.Data, token)) return *bad;
    std::string user;
    {
        base::MutexLock lock(deskMu_);
        if (auto it = desk_.find(deskKey(token)); it != desk_.end()) user = it->second->user;
    }
    if (user.empty())
        return failure(std::string(ops::svchost::kNotLoggedIn),
                       kernel::Status::AccessDenied.Code());
    AccountRightsHook rights;
    {
        base::MutexLock lock(hooksMu_);
        rights = accountRights_;
    }
    // Without the rule wired nobody may: the same as a login that is neither root nor owner.
    return reply(ops::svchost::kDeskRights, rights && rights(user));
}

Msg SvcHost::deskShell(const Msg& request) {
    deskShellArg arg;
    if (auto bad = unmarshalArg(request.Data, arg)) return *bad;
    std::shared_ptr<deskSession> session;
    if (!arg.Session.empty()) {
        base::MutexLock lock(deskMu_);
        if (auto it = desk_.find(deskKey(arg.Session)); it != desk_.end()) session = it->second;
    }
    if (!session)
        return failure(std::string(ops::svchost::kNotLoggedIn),
                       kernel::Status::AccessDenied.Code());
    base::MutexLock line(session->mu);
    return reply(ops::svchost::kShell, session->shell(arg.Line));
}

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
            // A desktop session's line is that session's, its token the credential.
            if (deskForm(request.Data)) return deskShell(request);
            [[fallthrough]];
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
        case ops::svchost::kDeskLogin:
            return deskLogin(request);
        case ops::svchost::kDeskLogout:
            return deskLogout(request);
        case ops::svchost::kDeskRights:
            return deskRights(request);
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
