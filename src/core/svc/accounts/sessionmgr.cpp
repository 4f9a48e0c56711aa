// Lock order: stretchMu_, then mu_. The task stretching the boot passwords takes mu_ to put
// them in place, so nothing waits for it while holding mu_.
#include "core/svc/accounts/sessionmgr.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <set>
#include <thread>

#include "base/crypto.h"
#include "core/svc/accounts/ops.h"
#include "core/svc/accounts/passhash.h"
#include "core/svc/rights.h"

// The template passwords of the shipped image; an image build may set others, or none.
#ifndef ZELKO_IMAGE_ROOT_TEMPLATE_PASSWORD
#define ZELKO_IMAGE_ROOT_TEMPLATE_PASSWORD "xqzv"
#endif
#ifndef ZELKO_IMAGE_USER_TEMPLATE_PASSWORD
#define ZELKO_IMAGE_USER_TEMPLATE_PASSWORD "wjkx"
#endif

namespace zelko::svc {

namespace {

// Serves as both user and group id of the built-in "user" account, and as the base from which
// addUser counts up; root holds 0.
constexpr int64_t kFirstUserID = 1000;

// An unset variable and one set to nothing both come back as an empty string, so readBootPasswords
// treats them alike as no password given.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// The boot password of one template account, and whether it is the image's template.
struct bootPassword {
    std::string password;
    bool fromTemplate = false;
};

struct bootPasswords {
    bootPassword root;
    bootPassword user;
};

// Each account's own variable comes first; with the switch exactly "1", the templates then fill
// the slots still empty. With ZELKO_ROOT_PASSWORD "r00t", no ZELKO_USER_PASSWORD and the switch
// on, root gets "r00t" with fromTemplate false, and user gets templates.user with fromTemplate
// true.
bootPasswords readBootPasswords(const TemplatePasswords& templates) {
    bootPasswords p{{env("ZELKO_ROOT_PASSWORD")}, {env("ZELKO_USER_PASSWORD")}};
    if (env("ZELKO_ALLOW_INSECURE_DEFAULT_USERS") == "1") {
        auto fill = [](bootPassword& slot, const std::string& tmpl) {
            // The flag decides later whether SetMachineBinding takes the password away, so a slot
            // filled from its own variable must keep it false. An empty template leaves the slot
            // empty, and planBootPasswordsLocked skips such a slot.
            if (slot.password.empty() && !tmpl.empty()) slot = {tmpl, true};
        };
        fill(p.root, templates.root);
        fill(p.user, templates.user);
    }
    return p;
}

// The views carry an explicit length, so a zero byte inside a digest does not cut the comparison
// short.
bool sameDigest(const base::crypto::Sha256Digest& a, const base::crypto::Sha256Digest& b) {
    return base::crypto::ConstantTimeEqual(
        std::string_view(reinterpret_cast<const char*>(a.data()), a.size()),
        std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

// Takes its argument by value, so clearing the hash leaves the account in users_ untouched.
// Replies and returned accounts pass through here; ExportUsers is the one method that hands hashes
// out.
UserInfo withoutHash(UserInfo u) {
    u.PassHash.clear();
    return u;
}

}  // namespace

namespace {

// Who makes a password attempt: the router's sender, or "local" for this process.
std::string attemptSource() {
    std::string source = CallSource();
    return source.empty() ? "local" : source;
}

// Doubles from kFirstDelay: 1 failure gives 1 s, 2 give 2 s, 5 give 16 s, and 6 would give 32 s
// but are cut to 30 s. No failure means no delay.
std::chrono::steady_clock::duration delayAfter(int failures) {
    if (failures <= 0) return {};
    // The bound keeps the shift within an int however high the count climbs; kMaxDelay is already
    // reached at 5 doublings.
    const int doublings = std::min(failures - 1, 16);
    return std::min<std::chrono::steady_clock::duration>(
        LoginThrottle::kFirstDelay * (1 << doublings), LoginThrottle::kMaxDelay);
}

}  // namespace

LoginThrottle::LoginThrottle()
    : clock_(std::chrono::steady_clock::now),
      sleep_([](std::chrono::steady_clock::duration d) { std::this_thread::sleep_for(d); }) {}

// Before and Failed copy sleep_ under mu_ and call the copy after unlocking, so a wait already
// begun keeps the sleeper it started with.
void LoginThrottle::SetClock(Clock clock, Sleeper sleep) {
    base::MutexLock lock(mu_);
    clock_ = std::move(clock);
    sleep_ = std::move(sleep);
}

// Returns a reference into `t`, to be used only while the caller still holds mu_: a later lookup
// in the same table may evict the entry.
LoginThrottle::entry& LoginThrottle::lookupLocked(table& t, std::string_view key,
                                                  std::chrono::steady_clock::time_point now) {
    auto it = t.find(key);
    if (it == t.end()) {
        if (t.size() >= kMaxTracked) {
            // Names are the caller's to choose: the table must not grow with them.
            auto quietest = std::min_element(t.begin(), t.end(), [](const auto& a, const auto& b) {
                return std::max(a.second.last, a.second.next) <
                       std::max(b.second.last, b.second.next);
            });
            // The victim is the entry whose later time of `last` and `next` is earliest, so one
            // with attempts still queued counts as active. Evicting before the insert keeps the
            // table at kMaxTracked or below.
            t.erase(quietest);
        }
        it = t.emplace(std::string(key), entry{}).first;
    }
    entry& e = it->second;
    // Quiet time is measured from the last failure. The test against `next` keeps an entry while
    // attempts are still queued behind it; a reset would lose their spacing.
    if (e.failures > 0 && now - e.last > kForget && now >= e.next) e = entry{};
    return e;
}

void LoginThrottle::Before(std::string_view account, std::string_view source) {
    Sleeper sleep;
    std::chrono::steady_clock::duration wait{};
    {
        base::MutexLock lock(mu_);
        const auto now = clock_();
        entry& a = lookupLocked(accounts_, account, now);
        entry& s = lookupLocked(sources_, source, now);
        // The earliest moment that both keys allow. Moving both `next` values past it before mu_
        // is released is what makes a parallel caller queue behind this one once there are
        // failures; without failures the delay added is zero.
        const auto start = std::max({now, a.next, s.next});
        // The attempt after this one, should it come before this one's answer, waits a
        // whole delay more.
        a.next = start + delayAfter(a.failures);
        s.next = start + delayAfter(s.failures);
        wait = start - now;
        // Copied so that the wait can run after mu_ is released; sleeping under the lock would
        // hold up the attempts of every other account.
        sleep = sleep_;
    }
    if (wait > std::chrono::steady_clock::duration::zero()) sleep(wait);
}

void LoginThrottle::Failed(std::string_view account, std::string_view source) {
    Sleeper sleep;
    std::chrono::steady_clock::duration wait{};
    {
        base::MutexLock lock(mu_);
        const auto now = clock_();
        // The two pointers lead into different tables, so an eviction during one lookup cannot
        // leave the other dangling.
        for (entry* e :
             {&lookupLocked(accounts_, account, now), &lookupLocked(sources_, source, now)}) {
            ++e->failures;
            e->last = now;
            // Before may already have reserved a later time for queued attempts; the maximum keeps
            // a failure from pulling it forward.
            e->next = std::max(e->next, now + delayAfter(e->failures));
            // The larger of the two delays, not their sum: an account at 3 failures (4 s) tried
            // from a source at 1 failure (1 s) waits 4 s.
            wait = std::max(wait, delayAfter(e->failures));
        }
        sleep = sleep_;
    }
    sleep(wait);
}

// Erasing the entries drops the failure count and the hold on the next attempt together, for these
// two keys only.
void LoginThrottle::Succeeded(std::string_view account, std::string_view source) {
    base::MutexLock lock(mu_);
    if (auto it = accounts_.find(account); it != accounts_.end()) accounts_.erase(it);
    if (auto it = sources_.find(source); it != sources_.end()) sources_.erase(it);
}

size_t LoginThrottle::Tracked() const {
    base::MutexLock lock(mu_);
    return accounts_.size() + sources_.size();
}

TemplatePasswords ImageTemplatePasswords() {
    return {ZELKO_IMAGE_ROOT_TEMPLATE_PASSWORD, ZELKO_IMAGE_USER_TEMPLATE_PASSWORD};
}

std::unique_ptr<SessionMgr> NewSessionMgr(BootPasswords when) {
    return NewSessionMgr(ImageTemplatePasswords(), when);
}

std::unique_ptr<SessionMgr> NewSessionMgr(TemplatePasswords templates, BootPasswords when) {
    // The constructor is private and open to this friend function only, so std::make_unique could
    // not call it.
    std::unique_ptr<SessionMgr> m(new SessionMgr(std::move(templates)));
    std::vector<SessionMgr::stretchJob> jobs;
    {
        base::WriterLock lock(m->mu_);
        // Both accounts start with an empty hash, which verifyPass never matches, so no password
        // opens them until a hash is set.
        m->users_["root"] = {"root", 0, 0, "/root", "/bin/sh", {"root", "wheel"}, ""};
        m->users_["user"] = {"user", kFirstUserID, kFirstUserID, "/home/user", "/bin/sh", {"users"},
                             ""};
        if (when == BootPasswords::Now) jobs = m->planBootPasswordsLocked();
    }
    // Takes mu_ itself, so the block above has to end first. It runs on the calling thread: with
    // BootPasswords::Now the hashes are in place when the manager is returned, and with Deferred
    // there are no jobs.
    m->installBootHashes(jobs);
    return m;
}

void SessionMgr::setPasswordLocked(const std::string& name, const std::string& password,
                                   bool fromTemplate) {
    // Checked before hashPass, so that a missing account costs no stretching.
    if (users_.count(name) == 0) return;
    setHashLocked(name, hashPass(password), fromTemplate);
}

// Keeps templateHashes_ in step with users_: a template's hash is recorded, and a hash from any
// other password drops the record, so that SetMachineBinding leaves the account's new password
// alone.
void SessionMgr::setHashLocked(const std::string& name, std::string hash, bool fromTemplate) {
    auto it = users_.find(name);
    if (it == users_.end()) return;
    it->second.PassHash = std::move(hash);
    if (fromTemplate) {
        templateHashes_[name] = it->second.PassHash;
    } else {
        templateHashes_.erase(name);
    }
}

// While a boot password is pending, only its SHA-256 decides and `stored` is ignored. Afterwards
// the digest is a shortcut that counts only while the account still holds the hash made from that
// password. In the remaining cases verifyPass does the full check, so a boot password stops
// working once another hash is stored.
bool SessionMgr::passwordMatchesLocked(std::string_view name, std::string_view stored,
                                       std::string_view password) const {
    auto made = bootHashes_.find(name);
    if (made != bootHashes_.end()) {
        const bool same = sameDigest(made->second.password, base::crypto::Sha256(password));
        // The hash being made is of the password being applied, and it will stand.
        if (made->second.pending) return same;
        if (same && !stored.empty() && made->second.hash == stored) return true;
    }
    return verifyPass(stored, password);
}

bool SessionMgr::bootPendingLocked(std::string_view name) const {
    auto made = bootHashes_.find(name);
    return made != bootHashes_.end() && made->second.pending;
}

// The caller must make sure that no entry is pending, since a pending entry's hash is still empty
// and would be copied into the account. ApplyBootCredentials joins the earlier task for this
// reason.
std::vector<SessionMgr::stretchJob> SessionMgr::planBootPasswordsLocked() {
    const bootPasswords boot = readBootPasswords(templates_);
    std::vector<stretchJob> jobs;
    for (const auto& [name, p] : {std::pair{"root", boot.root}, std::pair{"user", boot.user}}) {
        if (p.password.empty() || users_.count(name) == 0) continue;
        const base::crypto::Sha256Digest digest = base::crypto::Sha256(p.password);
        auto made = bootHashes_.find(name);
        if (made != bootHashes_.end() && sameDigest(made->second.password, digest)) {
            // Same password as before: the finished hash goes back even over one that ImportUsers
            // stored meanwhile, without stretching again.
            setHashLocked(name, made->second.hash, p.fromTemplate);
            continue;
        }
        // From here until installBootHashes, logins are judged by this digest while users_ still
        // holds the previous hash.
        bootHashes_.insert_or_assign(name, bootHash{"", digest, true});
        jobs.push_back({name, p.password, p.fromTemplate});
    }
    return jobs;
}

void SessionMgr::ApplyBootCredentials() {
    // Held to the end of the method, so that awaitBootHashes cannot slip in between marking the
    // entries pending and storing the task it has to join.
    base::MutexLock stretch(stretchMu_);
    // One stretch at a time: none is under way while this one plans.
    stretching_.Join();
    std::vector<stretchJob> jobs;
    {
        base::WriterLock lock(mu_);
        // NOTE: an owner without a binding still counts: template logins never outlive one.
        if (!machineID_.empty() || !ownerUser_.empty()) return;
        jobs = planBootPasswordsLocked();
    }
    if (jobs.empty()) return;
    // The jobs are captured by copy because the task may outlive this call.
    auto started = base::Task::Start("boot-passwords",
                                     [this, jobs](base::CancelToken&) { installBootHashes(jobs); });
    if (started.ok()) {
        stretching_ = std::move(started).release_value();
    } else {
        // With no task running, the pending entries must be resolved here, or logins would go on
        // being judged by the digest alone.
        installBootHashes(jobs);
    }
}

void SessionMgr::installBootHashes(const std::vector<stretchJob>& jobs) {
    std::vector<std::string> hashes;
    // Stretching is the slow part and runs before mu_ is taken, so logins and reads go on
    // meanwhile.
    for (const stretchJob& job : jobs) hashes.push_back(hashPass(job.password));
    base::WriterLock lock(mu_);
    for (size_t i = 0; i < jobs.size(); ++i) {
        // Relies on the entry planned for this job still being there; SetMachineBinding, which
        // erases entries, waits for the task first.
        bootHash& made = bootHashes_.at(jobs[i].name);
        made.hash = hashes[i];
        made.pending = false;
        setHashLocked(jobs[i].name, hashes[i], jobs[i].fromTemplate);
    }
}

void SessionMgr::awaitBootHashes() const {
    base::MutexLock stretch(stretchMu_);
    stretching_.Join();
}

// Needs the writer lock although it only checks: the plain password is at hand just after a match,
// so this is where a legacy hash is replaced by the current form.
std::optional<UserInfo> SessionMgr::verifyLocked(std::string_view name, std::string_view password) {
    auto it = users_.find(std::string(name));
    if (it == users_.end() || !passwordMatchesLocked(name, it->second.PassHash, password))
        return std::nullopt;
    // A pending boot password replaces the hash anyway.
    if (!bootPendingLocked(name) && isLegacyHash(it->second.PassHash))
        it->second.PassHash = hashPass(password);
    return withoutHash(it->second);
}

// A failed check returns before either field is touched, so a wrong password leaves both the
// current user and a locked session as they were.
std::optional<UserInfo> SessionMgr::authenticateLocked(std::string_view name,
                                                       std::string_view password) {
    std::optional<UserInfo> account = verifyLocked(name, password);
    if (!account) return std::nullopt;
    currentUser_ = account->Name;
    locked_ = false;
    return account;
}

std::optional<UserInfo> SessionMgr::throttledCheck(std::string_view name, std::string_view password,
                                                   OnSuccess effect, std::string_view from) {
    std::string source = attemptSource();
    std::string account(name);
    if (!from.empty()) {
        // Every remote login reaches this manager through the one server: its peers' own
        // addresses keep their attempts apart.
        source += " " + std::string(from);
        // For "root" tried in this process with `from` "a1", the keys are "root from a1" and
        // "local a1", distinct from the console's "root" and "local".
        account += " from " + std::string(from);
    }
    // The waits happen outside the lock: a guesser holds up only its own attempts.
    throttle_.Before(account, source);
    std::optional<UserInfo> found;
    {
        base::WriterLock lock(mu_);
        // Both branches may rewrite a legacy hash, hence the writer lock; only the first changes
        // who is logged in.
        found = effect == OnSuccess::LogIn ? authenticateLocked(name, password)
                                           : verifyLocked(name, password);
    }
    if (found) {
        throttle_.Succeeded(account, source);
    } else {
        // Sleeps before returning, so the caller learns of the failure only after the delay.
        throttle_.Failed(account, source);
    }
    return found;
}

std::optional<UserInfo> SessionMgr::CheckPassword(std::string_view name, std::string_view password,
                                                  std::string_view from) {
    return throttledCheck(name, password, OnSuccess::Nothing, from);
}

// Goes straight to the check without throttle_: a failure here neither waits nor counts. The
// delays belong to throttledCheck, which logIn and CheckPassword use.
std::optional<UserInfo> SessionMgr::Authenticate(std::string_view name, std::string_view password) {
    base::WriterLock lock(mu_);
    return authenticateLocked(name, password);
}

std::string SessionMgr::CurrentUser() const {
    base::ReaderLock lock(mu_);
    return currentUser_;
}

bool SessionMgr::Locked() const {
    base::ReaderLock lock(mu_);
    return locked_;
}

void SessionMgr::SetMachineBinding(std::string machineID, std::string ownerUser) {
    // A template password still being stretched is not yet in templateHashes_; without the wait
    // its hash would be installed after the loop below had run.
    awaitBootHashes();
    base::WriterLock lock(mu_);
    machineID_ = std::move(machineID);
    ownerUser_ = std::move(ownerUser);
    // Without an owner the template passwords stay, and their records are kept for a later call
    // that names one.
    if (ownerUser_.empty()) return;
    // A saved account without a hash keeps the one held in memory; a template one must not
    // survive that way once an owner exists.
    for (const auto& [name, hash] : templateHashes_) {
        auto it = users_.find(name);
        // Cleared only if the account still holds the template's hash; a password changed or
        // imported since then survives.
        if (it != users_.end() && it->second.PassHash == hash) it->second.PassHash.clear();
        bootHashes_.erase(name);
    }
    templateHashes_.clear();
}

std::optional<UserInfo> SessionMgr::Account(std::string_view name) const {
    base::ReaderLock lock(mu_);
    auto it = users_.find(std::string(name));
    if (it == users_.end()) return std::nullopt;
    return withoutHash(it->second);
}

std::string SessionMgr::MachineID() const {
    base::ReaderLock lock(mu_);
    return machineID_;
}

std::string SessionMgr::OwnerUser() const {
    base::ReaderLock lock(mu_);
    return ownerUser_;
}

bool SessionMgr::NeedsProvisioning(std::string_view machineID) const {
    base::ReaderLock lock(mu_);
    return needsProvisioningLocked(machineID);
}

// An owner is still needed when the state is bound to no machine or to another one, when it names
// no owner, or when the owner's account is missing or has no hash. Bound to "m1", asking for "m2"
// gives true.
bool SessionMgr::needsProvisioningLocked(std::string_view machineID) const {
    if (machineID.empty()) return false;
    if (machineID_.empty() || machineID_ != machineID || ownerUser_.empty()) return true;
    auto it = users_.find(ownerUser_);
    return it == users_.end() || it->second.PassHash.empty();
}

std::map<std::string, UserInfo> SessionMgr::ExportUsers() const {
    // Otherwise the saved state could carry a hash that the running task is about to replace.
    awaitBootHashes();
    base::ReaderLock lock(mu_);
    return users_;
}

void SessionMgr::ImportUsers(const std::map<std::string, UserInfo>& saved) {
    awaitBootHashes();
    base::WriterLock lock(mu_);
    for (const auto& [name, account] : saved) {
        UserInfo u = account;
        // The map key wins over the name inside the saved record, so whoAmI can find the account
        // again by currentUser_.
        u.Name = name;
        auto held = users_.find(name);
        if (u.PassHash.empty() && held != users_.end() && !held->second.PassHash.empty()) {
            u.PassHash = held->second.PassHash;
        }
        auto tmpl = templateHashes_.find(name);
        // The record goes only when the resulting hash differs. A template hash kept because the
        // saved one was empty stays recorded, so SetMachineBinding can still clear it.
        if (tmpl != templateHashes_.end() && tmpl->second != u.PassHash)
            templateHashes_.erase(tmpl);
        users_[name] = std::move(u);
    }
}

Msg SessionMgr::Handle(Msg request) {
    try {
        switch (request.Ordinal) {
            case ops::sessionmgr::kWhoAmI:
                return whoAmI();
            case ops::sessionmgr::kListUsers:
                return listUsers();
            case ops::sessionmgr::kAddUser:
                // Decided before the argument is read, so a refused sender gets the refusal even
                // for a malformed request.
                if (auto refused = RefuseUnlessRootOrOwner()) return *refused;
                return addUser(request);
            case ops::sessionmgr::kChangePassword:
                return changePassword(request);
            case ops::sessionmgr::kLogIn:
                return logIn(request);
            case ops::sessionmgr::kLock:
                return lockSession();
            case ops::sessionmgr::kCheckPassword:
                return checkPassword(request);
            default:
                return errorReply("unknown session operation");
        }
    } catch (const std::bad_alloc&) {
        return errorReply("sessionmgr: out of memory");
    }
}

Msg SessionMgr::whoAmI() const {
    base::ReaderLock lock(mu_);
    if (currentUser_.empty()) return errorReply("not logged in");
    auto it = users_.find(currentUser_);
    if (it == users_.end()) {
        Msg m = okReply(ops::sessionmgr::kWhoAmI);
        // A logged-in name without an account is answered with a successful reply holding null,
        // unlike the "not logged in" error.
        m.Data = base::json::RawJSON("null");
        return m;
    }
    return reply(ops::sessionmgr::kWhoAmI, withoutHash(it->second));
}

Msg SessionMgr::listUsers() const {
    std::vector<UserInfo> all;
    {
        // The accounts are copied under the lock and turned into JSON after it is released.
        base::ReaderLock lock(mu_);
        all.reserve(users_.size());
        for (const auto& [name, u] : users_) all.push_back(withoutHash(u));
    }
    return reply(ops::sessionmgr::kListUsers, all);
}

int64_t SessionMgr::freeUserIDLocked(int64_t from) const {
    std::set<int64_t> taken;
    for (const auto& [name, u] : users_) {
        // Both ids are collected because addUser gives a new account one number for both.
        taken.insert(u.UID);
        taken.insert(u.GID);
    }
    while (taken.count(from)) ++from;
    return from;
}

Msg SessionMgr::addUser(const Msg& request) {
    addUserArg arg;
    if (auto bad = unmarshalArg(request.Data, arg)) return *bad;
    if (arg.Name.empty()) return errorReply("username cannot be empty");
    base::WriterLock lock(mu_);
    if (users_.count(arg.Name)) return errorReply("user already exists");
    // Starts at 1000 plus the number of accounts: with only root and user that is 1002, so 1001 is
    // passed over. Computed before the new account is inserted, which would raise the count.
    const int64_t id = freeUserIDLocked(kFirstUserID + static_cast<int64_t>(users_.size()));
    users_[arg.Name] = {arg.Name,          id, id, "/home/" + arg.Name, "/bin/sh", {"users"},
                        hashPass(arg.Pass)};
    return okReply(ops::sessionmgr::kAddUser);
}

Msg SessionMgr::changePassword(const Msg& request) {
    changePasswordArg arg;
    if (auto bad = unmarshalArg(request.Data, arg)) return *bad;
    {
        // No password is tried on an account that does not exist: that costs no time.
        base::ReaderLock lock(mu_);
        if (users_.count(arg.User) == 0) return errorReply("user not found");
    }
    // The new hash must not be replaced by a boot password still being stretched.
    awaitBootHashes();
    // The old password is checked like a login's, so guessing it costs the same time.
    const std::string source = attemptSource();
    throttle_.Before(arg.User, source);
    bool changed = false;
    {
        base::WriterLock lock(mu_);
        auto it = users_.find(arg.User);
        // Looked up again because mu_ was released during the waits, so the earlier check no
        // longer holds.
        if (it == users_.end()) return errorReply("user not found");
        if (passwordMatchesLocked(arg.User, it->second.PassHash, arg.Old)) {
            // Passing false also drops a template record, so the new password outlives the binding
            // of an owner.
            setPasswordLocked(arg.User, arg.New, false);
            changed = true;
        }
    }
    if (changed) {
        throttle_.Succeeded(arg.User, source);
        return okReply(ops::sessionmgr::kChangePassword);
    }
    throttle_.Failed(arg.User, source);
    return errorReply("wrong password");
}

Msg SessionMgr::logIn(const Msg& request) {
    logInArg arg;
    if (auto bad = unmarshalArg(request.Data, arg)) return *bad;
    std::optional<UserInfo> account = throttledCheck(arg.User, arg.Pass, OnSuccess::LogIn);
    if (!account) return errorReply("authentication failed");
    return reply(ops::sessionmgr::kLogIn, *account);
}

Msg SessionMgr::checkPassword(const Msg& request) {
    logInArg arg;
    if (auto bad = unmarshalArg(request.Data, arg)) return *bad;
    // A non-empty `From` gives the attempt throttle keys of its own; logIn passes none and shares
    // the console's.
    std::optional<UserInfo> account = CheckPassword(arg.User, arg.Pass, arg.From);
    if (!account) return errorReply("authentication failed");
    return reply(ops::sessionmgr::kCheckPassword, *account);
}

Msg SessionMgr::lockSession() {
    base::WriterLock lock(mu_);
    // The current user stays set; the next successful login clears the flag.
    locked_ = true;
    return okReply(ops::sessionmgr::kLock);
}

}  // namespace zelko::svc
