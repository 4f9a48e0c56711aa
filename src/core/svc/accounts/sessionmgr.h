#pragma once

// The service "sessionmgr": the user accounts with their password hashes, who is logged in,
// the session-locked flag and the machine binding of the saved state.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/sync.h"
#include "base/thread_annotations.h"
#include "core/svc/accounts/ops.h"
#include "core/svc/proto.h"

namespace zelko::svc {

class FsHost;

// The template passwords of root and user, a setting of the system image. They apply only
// when ZELKO_ALLOW_INSECURE_DEFAULT_USERS is "1"; an empty one leaves the password empty.
struct TemplatePasswords {
    std::string root;
    std::string user;
};

// The template passwords this image was built with.
TemplatePasswords ImageTemplatePasswords();

// Makes wrong passwords cost time. After n failures in a row an account, and a source (who
// sent the attempts), waits kFirstDelay * 2^(n-1), up to kMaxDelay: the failing attempt before
// its answer, and any attempt made meanwhile before it is checked, so parallel guesses queue
// one delay apart. A success clears both; a key quiet for kForget starts over.
class LoginThrottle {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using Sleeper = std::function<void(std::chrono::steady_clock::duration)>;
    static constexpr std::chrono::seconds kFirstDelay{1};
    static constexpr std::chrono::seconds kMaxDelay{30};
    static constexpr std::chrono::minutes kForget{15};
    // Accounts, and sources, tracked at once; the longest quiet ones go first beyond it.
    static constexpr size_t kMaxTracked = 4096;

    // The steady clock, and real sleeps.
    LoginThrottle();
    // Tests measure the delays with a clock of their own.
    void SetClock(Clock clock, Sleeper sleep);

    // Waits until `account` and `source` may make an attempt, and holds back the next one.
    void Before(std::string_view account, std::string_view source);
    // Counts a failure of both, then waits out the delay it earns.
    void Failed(std::string_view account, std::string_view source);
    void Succeeded(std::string_view account, std::string_view source);
    // How many accounts and sources are tracked now.
    size_t Tracked() const;

  private:
    struct entry {
        int failures = 0;
        std::chrono::steady_clock::time_point next{};  // no attempt is checked before it
        std::chrono::steady_clock::time_point last{};  // the last failure
    };
    using table = std::map<std::string, entry, std::less<>>;
    entry& lookupLocked(table& t, std::string_view key, std::chrono::steady_clock::time_point now)
        REQUIRES(mu_);

    mutable base::Mutex mu_;
    Clock clock_ GUARDED_BY(mu_);
    Sleeper sleep_ GUARDED_BY(mu_);
    table accounts_ GUARDED_BY(mu_);
    table sources_ GUARDED_BY(mu_);
};

// When a new manager applies the boot passwords: at once, or only in ApplyBootCredentials
// (start-up calls it once it has restored the saved state), root and user having no password
// until then.
enum class BootPasswords { Now, Deferred };

class SessionMgr final : public Service {
  public:
    // The operations of sessionmgr_ops.h; every failure is an error reply with operation 0.
    Msg Handle(Msg request) override;
    std::string Name() const override { return "sessionmgr"; }

    // The delays after wrong passwords (operations 503 and 504); tests give it a clock of their
    // own.
    LoginThrottle& Throttle() { return throttle_; }

    // Re-applies the boot password variables to root and user, unless the state is bound to
    // a machine or has an owner. A password not applied here before is stretched on a task of
    // the manager's own: meanwhile a login is checked against the password being applied, and
    // whatever needs the hash itself (the saved state, a changed password) waits for it.
    void ApplyBootCredentials();

    // The account (without its hash) when `password` is right; logs the user in and upgrades
    // a legacy hash. An unknown name and a wrong password both give nothing.
    std::optional<UserInfo> Authenticate(std::string_view name, std::string_view password);
    // The account (without its hash) when `password` is right, after the waits a login's
    // wrong passwords cost; it logs nobody in and leaves the lock as it is. For logins that
    // are not the console's (a remote shell). A login that names the address it came from
    // (`from`) is throttled apart from those of other addresses, so a guesser elsewhere
    // neither slows nor locks it out.
    std::optional<UserInfo> CheckPassword(std::string_view name, std::string_view password,
                                          std::string_view from = {});

    // The name of the user who logged in last; empty before the first login.
    std::string CurrentUser() const;
    // The account `name` without its hash; nothing when there is none.
    std::optional<UserInfo> Account(std::string_view name) const;
    bool Locked() const;

    // The machine binding of the saved state. Binding an owner takes the template passwords
    // away from root and user.
    void SetMachineBinding(std::string machineID, std::string ownerUser);
    std::string MachineID() const;
    std::string OwnerUser() const;
    // Whether an owner must still be set up on the machine `machineID`; never for an empty
    // identity.
    bool NeedsProvisioning(std::string_view machineID) const;

    // Every account with its hash, for the saved state.
    std::map<std::string, UserInfo> ExportUsers() const;
    // Adds or replaces the saved accounts; an empty saved hash keeps a non-empty one held
    // under the same name.
    void ImportUsers(const std::map<std::string, UserInfo>& saved);

  private:
    friend std::unique_ptr<SessionMgr> NewSessionMgr(TemplatePasswords templates,
                                                     BootPasswords when);
    friend base::Result<void> ProvisionOwner(SessionMgr& m, FsHost* host,
                                             std::string_view machineID, std::string_view name,
                                             std::string_view password, std::string_view confirm);
    explicit SessionMgr(TemplatePasswords templates) : templates_(std::move(templates)) {}

    Msg whoAmI() const;
    Msg listUsers() const;
    Msg addUser(const Msg& request);
    Msg changePassword(const Msg& request);
    Msg logIn(const Msg& request);
    Msg checkPassword(const Msg& request);
    // What a right password does besides answering.
    enum class OnSuccess { LogIn, Nothing };
    // Waits out the throttle, then checks the password under the lock.
    std::optional<UserInfo> throttledCheck(std::string_view name, std::string_view password,
                                           OnSuccess effect, std::string_view from = {});
    std::optional<UserInfo> verifyLocked(std::string_view name, std::string_view password)
        REQUIRES(mu_);
    Msg lockSession();
    std::optional<UserInfo> authenticateLocked(std::string_view name, std::string_view password)
        REQUIRES(mu_);
    void setPasswordLocked(const std::string& name, const std::string& password, bool fromTemplate)
        REQUIRES(mu_);
    void setHashLocked(const std::string& name, std::string hash, bool fromTemplate) REQUIRES(mu_);
    // Whether `password` is that of the account `name`, whose stored hash is `stored`.
    bool passwordMatchesLocked(std::string_view name, std::string_view stored,
                               std::string_view password) const REQUIRES_SHARED(mu_);
    // One boot password that ApplyBootCredentials stretches on its task.
    struct stretchJob {
        std::string name;
        std::string password;
        bool fromTemplate = false;
    };
    // Gives root and user the hashes made here before from their boot variables' passwords;
    // marks the other non-empty ones pending and gives them to stretch.
    std::vector<stretchJob> planBootPasswordsLocked() REQUIRES(mu_);
    // Stretches the passwords, then puts each hash in place of the pending one.
    void installBootHashes(const std::vector<stretchJob>& jobs) EXCLUDES(mu_);
    bool bootPendingLocked(std::string_view name) const REQUIRES_SHARED(mu_);
    // Waits until the boot passwords being stretched are in place.
    void awaitBootHashes() const EXCLUDES(mu_, stretchMu_);
    bool needsProvisioningLocked(std::string_view machineID) const REQUIRES_SHARED(mu_);
    // The first user and group id from `from` on that no account holds: ids stay unique.
    int64_t freeUserIDLocked(int64_t from) const REQUIRES_SHARED(mu_);

    const TemplatePasswords templates_;
    LoginThrottle throttle_;
    mutable base::SharedMutex mu_;
    std::map<std::string, UserInfo> users_ GUARDED_BY(mu_);
    std::string currentUser_ GUARDED_BY(mu_);
    bool locked_ GUARDED_BY(mu_) = false;
    std::string machineID_ GUARDED_BY(mu_);
    std::string ownerUser_ GUARDED_BY(mu_);
    // Hashes that came from a template password, by account name, so that they can be taken
    // away once an owner exists.
    std::map<std::string, std::string> templateHashes_ GUARDED_BY(mu_);
    // The hashes made here from the boot variables, by account name, each with the SHA-256 of
    // the password it was made from: applying the same variables again reuses the hash, and a
    // login with that password, while the account still holds that hash, needs no second
    // stretching. A pending one is being stretched, and nothing changes its account's hash
    // before it is in place. NOTE: the password itself stays in this process's environment
    // anyway.
    struct bootHash {
        std::string hash;
        std::array<uint8_t, 32> password;
        bool pending = false;
    };
    std::map<std::string, bootHash, std::less<>> bootHashes_ GUARDED_BY(mu_);
    // The task stretching the pending boot passwords. Declared last: it is joined before
    // anything it uses goes away.
    mutable base::Mutex stretchMu_;
    mutable base::Task stretching_ GUARDED_BY(stretchMu_);
};

// A manager with root and user, their passwords from the boot variables.
std::unique_ptr<SessionMgr> NewSessionMgr(BootPasswords when = BootPasswords::Now);
std::unique_ptr<SessionMgr> NewSessionMgr(TemplatePasswords templates,
                                          BootPasswords when = BootPasswords::Now);

}  // namespace zelko::svc
