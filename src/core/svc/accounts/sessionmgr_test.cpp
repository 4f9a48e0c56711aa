/*
 * Checks password hashing, the login throttle and the session manager, from single functions up to
 * requests sent through the service's client. The throttle tests and the fixture's `call` replace
 * the clock by a fake one that records each wait, so exact delays are compared without real
 * sleeping. The manager tests set the boot variables first, because a manager reads them when it
 * is created or when the boot passwords are applied. Many then compare whole JSON replies, and
 * their steps build on each other: failure counts, accounts and the current user carry over within
 * a test.
 */
#include "core/svc/accounts/sessionmgr.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <span>
#include <thread>
#include <vector>

#include "base/encoding.h"
#include "base/testing.h"
#include "core/svc/accounts/client.h"
#include "core/svc/accounts/ops.h"
#include "core/svc/accounts/passhash.h"
#include "core/svc/fshost/provision.h"
#include "core/svc/svc_testing.h"

namespace zelko::svc {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using namespace std::chrono_literals;

// The hex text of the bytes 0 to 15, the same salt that StretchMatchesFixedSalts passes in raw
// form.
constexpr const char* kSalt16 = "000102030405060708090a0b0c0d0e0f";
// Shared by two tests, so the stretching itself and the reading of a stored text are held to the
// same digest.
constexpr const char* kDigestHunter2 =
    "3c0818cbe2eda27793f9739a2778d3048dd5978a2cc7baa6c94be9be62f1541f";

// Fixed digests pin the algorithm. A different round count or hashing order would still pass a
// round trip through hashPass and verifyPass, but would shut out the passwords already saved.
TEST(PassHash, StretchMatchesFixedSalts) {
    struct Case {
        std::string salt;
        std::string password;
        std::string digest;
    };
    // The first salt is built with an explicit length because it begins with a zero byte, at which
    // a plain C string would end. The others show that salts of 3 and of 0 bytes are stretched
    // too.
    const std::vector<Case> cases = {
        {std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f", 16),
         "hunter2", kDigestHunter2},
        {"abc", "hunter2", "2a5668bc4cc8ef2700b2e31dcbd13f1c1dc97a57320095249501aecaa6dbfc3f"},
        {"", "pw", "c65c2e0678dc7424dff3e83a26a5a04369914e05bdc877c0d8e786eb31015359"},
    };
    for (const Case& c : cases) {
        auto d = stretchPass(c.salt, c.password);
        EXPECT_EQ(base::HexEncode(std::span<const uint8_t>(d)), c.digest) << c.password;
    }
    EXPECT_EQ(legacyHashPass("hunter2"),
              "f52fbd32b2b3b86ff88ef6c490628285f482af15ddcb29541f94bcf526a3f6c7");
}

// The salt is random, so the test checks the shape of the text and that two hashes of one password
// differ, yet both verify.
TEST(PassHash, HashPassIsSaltedCurrentForm) {
    EXPECT_EQ(hashPass(""), "");
    const std::string a = hashPass("hunter2");
    const std::string b = hashPass("hunter2");
    EXPECT_THAT(a, MatchesRegex("v1\\$[0-9a-f]{32}\\$[0-9a-f]{64}"));
    // 3 characters for "v1$", 32 for the salt, 1 for the second "$" and 64 for the digest.
    EXPECT_EQ(a.size(), 100u);
    EXPECT_NE(a, b);
    EXPECT_TRUE(verifyPass(a, "hunter2"));
    EXPECT_TRUE(verifyPass(b, "hunter2"));
    EXPECT_FALSE(verifyPass(a, "hunter3"));
    EXPECT_FALSE(isLegacyHash(a));
}

TEST(PassHash, VerifyTable) {
    const std::string good = std::string("v1$") + kSalt16 + "$" + kDigestHunter2;
    std::string upper = good;
    // Skips the first three characters: in upper case the prefix would no longer be "v1$", and the
    // text would be taken for a legacy hash.
    std::transform(upper.begin() + 3, upper.end(), upper.begin() + 3, ::toupper);
    const std::string legacy = legacyHashPass("hunter2");
    std::string legacyUpper = legacy;
    // Unlike the hex of the current form, a legacy hash is accepted in lower case only.
    std::transform(legacyUpper.begin(), legacyUpper.end(), legacyUpper.begin(), ::toupper);
    const std::string digest = kDigestHunter2;
    struct Case {
        std::string stored;
        std::string password;
        bool ok;
    };
    // The refused "v1$" texts each break one part: no digest, a trailing "$", a salt that is not
    // hex, a digest of 62 or 66 digits instead of 64, and a last digit "g". The salt 616263 is the
    // hex of "abc", so that row reuses the second digest of the stretching test.
    const std::vector<Case> cases = {
        {good, "hunter2", true},
        {good, "hunter3", false},
        {good, "", false},
        {upper, "hunter2", true},
        // A salt of another length verifies when the digest matches.
        {"v1$616263$2a5668bc4cc8ef2700b2e31dcbd13f1c1dc97a57320095249501aecaa6dbfc3f", "hunter2",
         true},
        {std::string("v1$") + kSalt16, "hunter2", false},
        {good + "$", "hunter2", false},
        {"v1$zz$" + digest, "hunter2", false},
        {std::string("v1$") + kSalt16 + "$" + digest.substr(0, 62), "hunter2", false},
        {std::string("v1$") + kSalt16 + "$" + digest + "00", "hunter2", false},
        {std::string("v1$") + kSalt16 + "$" + digest.substr(0, 63) + "g", "hunter2", false},
        {"", "", false},
        {"", "hunter2", false},
        {legacy, "hunter2", true},
        {legacy, "hunter3", false},
        {legacyUpper, "hunter2", false},
        {legacy.substr(1), "hunter2", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(verifyPass(c.stored, c.password), c.ok) << c.stored << " / " << c.password;
    }
    EXPECT_TRUE(isLegacyHash(legacy));
    // Only the prefix "v1$" marks the current form, so an unknown version counts as legacy.
    EXPECT_TRUE(isLegacyHash("v2$x"));
    // An empty text is no hash at all, so it never triggers an upgrade at login.
    EXPECT_FALSE(isLegacyHash(""));
}

// A clock for LoginThrottle: waits are recorded and move the clock on, never slept.
struct FakeClock {
    // Starts an hour past the zero time that a new entry holds in `next`, so a key not seen before
    // owes no wait.
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + 1h;
    std::vector<std::chrono::milliseconds> waits;
    bool moves = true;  // false: time stands still, as for attempts made side by side

    // The throttle keeps lambdas that point at this object, so the clock must stay alive and in
    // place as long as the throttle is used.
    void install(LoginThrottle& t) {
        t.SetClock([this] { return now; },
                   [this](std::chrono::steady_clock::duration d) {
                       waits.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(d));
                       // Moving the time on makes a recorded wait count as waited out; without it
                       // the next attempt would be told to wait for the same delay again.
                       if (moves) now += d;
                   });
    }
    // The waits since the last take.
    std::vector<std::chrono::milliseconds> take() { return std::exchange(waits, {}); }
};

using Waits = std::vector<std::chrono::milliseconds>;

// The steps run on one throttle, and each expected wait follows from the counts left by the
// earlier ones. In the third, root has 3 failures and "pid 7" has 1, so the larger delay, 4 s,
// applies.
TEST(LoginThrottle, DelaysGrowPerAccountAndPerSource) {
    LoginThrottle t;
    FakeClock clock;
    clock.install(t);
    struct Attempt {
        const char* account;
        const char* source;
        bool ok;
        Waits waits;  // before the check and, for a failure, before the answer
    };
    const Attempt attempts[] = {
        {"root", "tty", false, {1s}},    {"root", "tty", false, {2s}},
        {"root", "pid 7", false, {4s}},   // the account remembers
        {"alice", "tty", false, {4s}},    // and so does the source
        {"bob", "pid 9", false, {1s}},    // neither seen before
        {"root", "tty", true, {}},        // the delays were waited out: checked at once
        {"root", "tty", false, {1s}},     // a success starts both over
        {"alice", "pid 8", false, {2s}},  // but not other accounts
    };
    for (const Attempt& a : attempts) {
        SCOPED_TRACE(std::string(a.account) + " from " + a.source);
        // Adds no entry to the list in these steps: the previous delay has already been waited out
        // on the fake clock, and a wait of zero is not passed to the sleeper.
        t.Before(a.account, a.source);
        if (a.ok) {
            t.Succeeded(a.account, a.source);
        } else {
            t.Failed(a.account, a.source);
        }
        EXPECT_EQ(clock.take(), a.waits);
    }

    // Doubling stops at the cap; a key quiet for long enough starts over.
    for (int i = 0; i < 8; ++i) t.Failed("carol", "x");
    EXPECT_EQ(clock.take(), (Waits{1s, 2s, 4s, 8s, 16s, 30s, 30s, 30s}));
    // One second more than kForget, because an entry is forgotten only when its quiet time is
    // greater than that.
    clock.now += LoginThrottle::kForget + 1s;
    t.Before("carol", "x");
    t.Failed("carol", "x");
    EXPECT_EQ(clock.take(), Waits{1s});
}

TEST(LoginThrottle, AttemptsSideBySideQueueOneDelayApart) {
    LoginThrottle t;
    FakeClock clock;
    clock.install(t);
    // Two failures from different sources bring root to a delay of 2 s while the sources stay at
    // one failure each. The sources used below are new, so only the account holds the attempts
    // back.
    t.Failed("root", "a");
    t.Failed("root", "b");
    clock.take();
    // With time standing still, the three attempts all come at the same moment.
    clock.moves = false;
    for (const char* source : {"c", "d", "e"}) t.Before("root", source);
    // The first goes at once and records nothing; it moves root's next time on by 2 s, the second
    // moves it to 4 s, and so the later two wait 2 s and 4 s.
    EXPECT_EQ(clock.take(), (Waits{2s, 4s}));
}

TEST(LoginThrottle, TracksABoundedNumberOfNames) {
    LoginThrottle t;
    FakeClock clock;
    clock.install(t);
    // 4146 names fail from one source. The accounts stop at 4096, and the source's own count
    // climbs to 4146, which also exercises the limit on doublings in delayAfter.
    for (size_t i = 0; i < LoginThrottle::kMaxTracked + 50; ++i)
        t.Failed("guess" + std::to_string(i), "tty");
    EXPECT_EQ(t.Tracked(), LoginThrottle::kMaxTracked + 1);  // the accounts, and the one source
}

// Clears the three boot variables around each test and sets them on request.
class SessionMgrTest : public ::testing::Test {
  protected:
    // The environment belongs to the whole process, so a value left over from one test would
    // change the managers of the next.
    static constexpr const char* kVars[] = {"ZELKO_ROOT_PASSWORD", "ZELKO_USER_PASSWORD",
                                            "ZELKO_ALLOW_INSECURE_DEFAULT_USERS"};
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear() {
        for (const char* v : kVars) unsetenv(v);
    }
    // An empty value leaves the variable unset, so "" in the tables below means not given at all.
    static void set(const char* name, const std::string& value) {
        if (!value.empty()) setenv(name, value.c_str(), 1);
    }
    // Replaces all three variables together; values of an earlier case do not linger.
    static void setBoot(const std::string& root, const std::string& user,
                        const std::string& insecure) {
        clear();
        set("ZELKO_ROOT_PASSWORD", root);
        set("ZELKO_USER_PASSWORD", user);
        set("ZELKO_ALLOW_INSECURE_DEFAULT_USERS", insecure);
    }
    // Sends one request straight to Handle and returns the reply as JSON text. The fake clock is
    // installed first on each call, so no operation sent this way really sleeps. A reply that
    // cannot be written becomes a "marshal: " text, which no expected reply equals.
    std::string call(SessionMgr& m, uint32_t op, std::string data = "") {
        clock_.install(m.Throttle());
        Msg request;
        request.Ordinal = op;
        request.Data = base::json::RawJSON(std::move(data));
        auto text = base::json::Marshal(m.Handle(request));
        return text.ok() ? text.value() : "marshal: " + text.error().Message();
    }
    // Fixed here instead of taken from ImageTemplatePasswords, so the tests do not depend on what
    // the build sets.
    static TemplatePasswords shipped() { return {"xqzv", "wjkx"}; }

    FakeClock clock_;
};

// Follows the counts through Handle. Outside a CallSourceScope the source is "local", so the first
// two failures raise both root and "local" to 2.
TEST_F(SessionMgrTest, WrongPasswordsAtTheLoginOperationCostTime) {
    setBoot("r00t", "", "");
    auto m = NewSessionMgr(shipped());
    const std::string failed = R"({"tx":0,"op":0,"err":"authentication failed"})";
    EXPECT_EQ(call(*m, ops::sessionmgr::kLogIn, R"({"user":"root","pass":"a"})"), failed);
    EXPECT_EQ(call(*m, ops::sessionmgr::kLogIn, R"({"user":"root","pass":"b"})"), failed);
    EXPECT_EQ(clock_.take(), (Waits{1s, 2s}));
    {
        // Through the router the sender is its own source; the account still remembers.
        const CallSourceScope routed("pid 4242");
        EXPECT_EQ(call(*m, ops::sessionmgr::kLogIn, R"({"user":"root","pass":"c"})"), failed);
        // An unknown name is counted like a known one: "nobody" has 1 failure, but the source "pid
        // 4242" now has 2, which gives 2 s.
        EXPECT_EQ(call(*m, ops::sessionmgr::kLogIn, R"({"user":"nobody","pass":"c"})"), failed);
    }
    EXPECT_EQ(clock_.take(), (Waits{4s, 2s}));
    EXPECT_THAT(call(*m, ops::sessionmgr::kLogIn, R"({"user":"root","pass":"r00t"})"),
                HasSubstr(R"("op":504)"));
    // The right login before it cleared root and "local", so this failure is the first again. The
    // single recorded wait also shows that the right login did not have to wait.
    EXPECT_EQ(call(*m, ops::sessionmgr::kLogIn, R"({"user":"root","pass":"d"})"), failed);
    EXPECT_EQ(clock_.take(), Waits{1s});
}

// A remote login checks the password like the console's login does, but the console stays
// as it was: its user, and its lock.
TEST_F(SessionMgrTest, PasswordCheckLogsNobodyIn) {
    setBoot("r00t", "pw1", "");
    auto m = NewSessionMgr(shipped());
    const std::string userJSON =
        R"({"name":"user","uid":1000,"gid":1000,"home":"/home/user","shell":"/bin/sh","groups":["users"]})";
    EXPECT_THAT(call(*m, ops::sessionmgr::kLogIn, R"({"user":"user","pass":"pw1"})"),
                HasSubstr(R"("op":504)"));
    // Locks after the login, so that both the current user and the lock have a value that a check
    // could wrongly change.
    call(*m, ops::sessionmgr::kLock);
    struct Case {
        std::string arg;
        std::string reply;
    };
    // A missing "pass" is tried as an empty password and counts as a failure. The malformed
    // argument is refused before the throttle is asked, so five requests produce only three waits.
    const std::vector<Case> cases = {
        {R"({"user":"root","pass":"r00t"})",
         R"({"tx":0,"op":506,"d":{"name":"root","uid":0,"gid":0,"home":"/root","shell":"/bin/sh","groups":["root","wheel"]}})"},
        {R"({"user":"root","pass":"nope"})", R"({"tx":0,"op":0,"err":"authentication failed"})"},
        {R"({"user":"nobody","pass":"r00t"})", R"({"tx":0,"op":0,"err":"authentication failed"})"},
        {R"({"user":"root"})", R"({"tx":0,"op":0,"err":"authentication failed"})"},
        {"", R"({"tx":0,"op":0,"err":"malformed argument: unexpected end of JSON input"})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(call(*m, ops::sessionmgr::kCheckPassword, c.arg), c.reply) << c.arg;
        EXPECT_EQ(m->CurrentUser(), "user") << c.arg;
        EXPECT_TRUE(m->Locked()) << c.arg;
    }
    // Wrong ones cost what a wrong login costs (by account and by source), and count with
    // the login's.
    EXPECT_EQ(clock_.take(), (Waits{1s, 2s, 4s}));
    EXPECT_EQ(call(*m, ops::sessionmgr::kLogIn, R"({"user":"root","pass":"x"})"),
              R"({"tx":0,"op":0,"err":"authentication failed"})");
    // The fourth failure in a row from "local", reached by checks and a login together; root
    // itself is only at 3.
    EXPECT_EQ(clock_.take(), (Waits{8s}));
    // Calls the method directly and not through Handle, as code in the same process does; the fake
    // clock installed by the earlier calls still applies.
    ASSERT_TRUE(m->CheckPassword("user", "pw1").has_value());
    EXPECT_FALSE(m->CheckPassword("user", "pw2").has_value());
    EXPECT_EQ(m->CurrentUser(), "user");
    EXPECT_TRUE(m->Locked());
    EXPECT_EQ(call(*m, ops::sessionmgr::kWhoAmI), R"({"tx":0,"op":500,"d":)" + userJSON + "}");
}

// Mixes password changes with a login to show that they share one count: 1 s, 2 s and 4 s for root
// across both operations.
TEST_F(SessionMgrTest, AWrongOldPasswordCostsWhatAWrongLoginDoes) {
    setBoot("r00t", "", "");
    auto m = NewSessionMgr(shipped());
    const std::string wrong = R"({"tx":0,"op":0,"err":"wrong password"})";
    EXPECT_EQ(call(*m, ops::sessionmgr::kChangePassword, R"({"user":"root","old":"a","new":"x"})"),
              wrong);
    EXPECT_EQ(call(*m, ops::sessionmgr::kLogIn, R"({"user":"root","pass":"b"})"),
              R"({"tx":0,"op":0,"err":"authentication failed"})");
    EXPECT_EQ(call(*m, ops::sessionmgr::kChangePassword, R"({"user":"root","old":"c","new":"x"})"),
              wrong);
    EXPECT_EQ(clock_.take(), (Waits{1s, 2s, 4s}));
    // No password was tried for an account that does not exist.
    EXPECT_EQ(
        call(*m, ops::sessionmgr::kChangePassword, R"({"user":"nobody","old":"c","new":"x"})"),
        R"({"tx":0,"op":0,"err":"user not found"})");
    // changePassword answers for a missing account before it reaches the throttle.
    EXPECT_EQ(clock_.take(), Waits{});
    // The right one changes it and starts the count over.
    EXPECT_EQ(
        call(*m, ops::sessionmgr::kChangePassword, R"({"user":"root","old":"r00t","new":"n3w"})"),
        R"({"tx":0,"op":503})");
    EXPECT_EQ(clock_.take(), Waits{});
    // The password replaced just before no longer passes as the old one, and its failure costs 1 s
    // because the change cleared the count.
    EXPECT_EQ(
        call(*m, ops::sessionmgr::kChangePassword, R"({"user":"root","old":"r00t","new":"x"})"),
        wrong);
    EXPECT_EQ(clock_.take(), Waits{1s});
    EXPECT_THAT(call(*m, ops::sessionmgr::kLogIn, R"({"user":"root","pass":"n3w"})"),
                HasSubstr(R"("op":504)"));
}

// Logs in through Authenticate, which does not use the throttle, so the refused logins need no
// clock.
TEST_F(SessionMgrTest, BootPasswordsBySetting) {
    struct Login {
        std::string user;
        std::string pass;
        bool ok;
    };
    struct Case {
        std::string name;
        std::string root, user, insecure;
        TemplatePasswords templates;
        std::vector<Login> logins;
    };
    // A variable beats the template, and only the exact value "1" turns the templates on. With an
    // empty template the account keeps an empty hash, and even the empty password does not open
    // it.
    const std::vector<Case> cases = {
        {"nothing set",
         "",
         "",
         "",
         shipped(),
         {{"root", "", false}, {"root", "xqzv", false}, {"user", "wjkx", false}}},
        {"variables only",
         "r00t",
         "us3r",
         "",
         shipped(),
         {{"root", "r00t", true}, {"user", "us3r", true}}},
        {"switch and root variable",
         "r00t",
         "",
         "1",
         shipped(),
         {{"root", "r00t", true}, {"root", "xqzv", false}, {"user", "wjkx", true}}},
        {"switch not exactly 1",
         "",
         "",
         "true",
         shipped(),
         {{"root", "xqzv", false}, {"user", "wjkx", false}}},
        {"empty template",
         "",
         "",
         "1",
         {"xqzv", ""},
         {{"root", "xqzv", true}, {"user", "", false}, {"user", "wjkx", false}}},
    };
    for (const Case& c : cases) {
        setBoot(c.root, c.user, c.insecure);
        // Created after the variables are set, and with the default BootPasswords::Now, so the
        // hashes are ready when the logins begin.
        auto m = NewSessionMgr(c.templates);
        for (const Login& l : c.logins) {
            EXPECT_EQ(m->Authenticate(l.user, l.pass).has_value(), l.ok)
                << c.name << ": " << l.user << "/" << l.pass;
        }
    }
}

// An account without a hash must not open for the empty password, neither at login nor as the old
// password of a change.
TEST_F(SessionMgrTest, FreshManagerHasNoPasswords) {
    auto m = NewSessionMgr(shipped());
    EXPECT_EQ(call(*m, ops::sessionmgr::kLogIn, R"({"user":"root","pass":""})"),
              R"({"tx":0,"op":0,"err":"authentication failed"})");
    EXPECT_EQ(call(*m, ops::sessionmgr::kChangePassword, R"({"user":"user","old":"","new":"x"})"),
              R"({"tx":0,"op":0,"err":"wrong password"})");
    EXPECT_EQ(m->CurrentUser(), "");
}

// One manager runs through all steps, so their order matters: the current user, the lock and
// alice's password each depend on the steps before.
TEST_F(SessionMgrTest, OperationsInSequence) {
    setBoot("", "pw1", "");
    auto m = NewSessionMgr(shipped());
    const std::string userJSON =
        R"({"name":"user","uid":1000,"gid":1000,"home":"/home/user","shell":"/bin/sh","groups":["users"]})";
    // 1002 is 1000 plus the two accounts that exist when alice is added.
    const std::string aliceJSON =
        R"({"name":"alice","uid":1002,"gid":1002,"home":"/home/alice","shell":"/bin/sh","groups":["users"]})";
    struct Step {
        uint32_t op;
        std::string data;
        std::string reply;
    };
    const std::vector<Step> steps = {
        {ops::sessionmgr::kWhoAmI, "", R"({"tx":0,"op":0,"err":"not logged in"})"},
        {ops::sessionmgr::kLogIn, R"({"user":"user","pass":"bad"})",
         R"({"tx":0,"op":0,"err":"authentication failed"})"},
        {ops::sessionmgr::kLogIn, R"({"user":"nobody","pass":"pw1"})",
         R"({"tx":0,"op":0,"err":"authentication failed"})"},
        {ops::sessionmgr::kLogIn, R"({"user":"user","pass":"pw1"})",
         R"({"tx":0,"op":504,"d":)" + userJSON + "}"},
        {ops::sessionmgr::kWhoAmI, "", R"({"tx":0,"op":500,"d":)" + userJSON + "}"},
        {ops::sessionmgr::kLock, "", R"({"tx":0,"op":505})"},
        {ops::sessionmgr::kWhoAmI, "", R"({"tx":0,"op":500,"d":)" + userJSON + "}"},
        {ops::sessionmgr::kAddUser, R"({"name":"alice","pass":"a1"})", R"({"tx":0,"op":502})"},
        {ops::sessionmgr::kAddUser, R"({"name":"alice","pass":"x"})",
         R"({"tx":0,"op":0,"err":"user already exists"})"},
        {ops::sessionmgr::kAddUser, R"({"name":"","pass":"x"})",
         R"({"tx":0,"op":0,"err":"username cannot be empty"})"},
        {ops::sessionmgr::kChangePassword, R"({"user":"bob","old":"","new":"x"})",
         R"({"tx":0,"op":0,"err":"user not found"})"},
        {ops::sessionmgr::kChangePassword, R"({"user":"alice","old":"nope","new":"x"})",
         R"({"tx":0,"op":0,"err":"wrong password"})"},
        {ops::sessionmgr::kChangePassword, R"({"user":"alice","old":"a1","new":"a2"})",
         R"({"tx":0,"op":503})"},
        {ops::sessionmgr::kLogIn, R"({"user":"alice","pass":"a1"})",
         R"({"tx":0,"op":0,"err":"authentication failed"})"},
        {ops::sessionmgr::kLogIn, R"({"user":"alice","pass":"a2"})",
         R"({"tx":0,"op":504,"d":)" + aliceJSON + "}"},
        {999, "", R"({"tx":0,"op":0,"err":"unknown session operation"})"},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(call(*m, s.op, s.data), s.reply) << s.op << " " << s.data;
    }
    EXPECT_EQ(m->CurrentUser(), "alice");
    // The lock set in the middle was cleared by alice's login, the last successful one.
    EXPECT_FALSE(m->Locked());
    call(*m, ops::sessionmgr::kLock);
    EXPECT_TRUE(m->Locked());
    EXPECT_EQ(m->CurrentUser(), "alice");
}

TEST_F(SessionMgrTest, MalformedArgumentsChangeNothing) {
    auto m = NewSessionMgr(shipped());
    // The operations that add a user, change a password and log in; each must refuse its argument
    // before touching an account.
    for (uint32_t op : {502u, 503u, 504u}) {
        for (const char* data : {"", "[1]", "\"alice\"", "{\"name\":"}) {
            EXPECT_THAT(call(*m, op, data), HasSubstr(R"("op":0,"err":"malformed argument: )"))
                << op << " " << data;
        }
    }
    EXPECT_EQ(
        call(*m, ops::sessionmgr::kLogIn, "[1]"),
        R"({"tx":0,"op":0,"err":"malformed argument: json: cannot unmarshal array into value of type logInArg"})");
    EXPECT_EQ(m->ExportUsers().size(), 2u);
    EXPECT_EQ(m->CurrentUser(), "");
}

TEST_F(SessionMgrTest, ListUsersCarriesNoHash) {
    setBoot("r00t", "us3r", "");
    auto m = NewSessionMgr(shipped());
    call(*m, ops::sessionmgr::kAddUser, R"({"name":"alice","pass":"a1"})");
    Msg request;
    request.Ordinal = ops::sessionmgr::kListUsers;
    Msg r = m->Handle(request);
    ASSERT_EQ(r.Ordinal, 501u);
    EXPECT_THAT(r.Data.str(), Not(HasSubstr("v1$")));
    // The key must be missing altogether, not merely hold an empty value.
    EXPECT_THAT(r.Data.str(), Not(HasSubstr("pass")));
    EXPECT_THAT(
        r.Data.str(),
        HasSubstr(
            R"({"name":"root","uid":0,"gid":0,"home":"/root","shell":"/bin/sh","groups":["root","wheel"]})"));
    ASSERT_OK_AND_ASSIGN(auto users, base::json::Unmarshal<std::vector<UserInfo>>(r.Data.str()));
    std::vector<std::string> names;
    for (const auto& u : users) names.push_back(u.Name);
    // Sorted so that the test does not depend on the order in which accounts are listed.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"alice", "root", "user"}));
    auto account = m->Authenticate("root", "r00t");
    ASSERT_TRUE(account.has_value());
    EXPECT_EQ(account->PassHash, "");
}

TEST_F(SessionMgrTest, LegacyHashUpgradedAtLogin) {
    auto m = NewSessionMgr(shipped());
    // Brings in a hash in the old form, as a saved state may still hold it.
    UserInfo u{"user", 1000, 1000, "/home/user", "/bin/sh", {"users"}, legacyHashPass("old")};
    m->ImportUsers({{"user", u}});
    EXPECT_FALSE(m->Authenticate("user", "wrong"));
    // A failed login must leave the old hash as it is: an upgrade made from the wrong password
    // would lock the user out.
    EXPECT_EQ(m->ExportUsers().at("user").PassHash, legacyHashPass("old"));
    EXPECT_TRUE(m->Authenticate("user", "old"));
    const std::string upgraded = m->ExportUsers().at("user").PassHash;
    EXPECT_THAT(upgraded, MatchesRegex("v1\\$[0-9a-f]{32}\\$[0-9a-f]{64}"));
    // Verifies the upgraded text itself, so a hash made from anything but the typed password would
    // be noticed.
    EXPECT_TRUE(verifyPass(upgraded, "old"));
}

TEST_F(SessionMgrTest, ImportKeepsHeldHashForEmptySavedHash) {
    setBoot("r00t", "", "");
    auto m = NewSessionMgr(shipped());
    const std::string bobHash = hashPass("b1");
    // Root comes with an empty hash and must keep the one made from its variable; bob is new and
    // brings his own.
    m->ImportUsers({
        {"root", {"root", 0, 0, "/root", "/bin/sh", {"root", "wheel"}, ""}},
        {"bob", {"bob", 1005, 1005, "/home/bob", "/bin/zsh", {"users"}, bobHash}},
    });
    auto users = m->ExportUsers();
    // "user" is not among the saved accounts and stays: an import adds and replaces but removes
    // nothing.
    ASSERT_EQ(users.size(), 3u);
    EXPECT_EQ(users.at("bob").PassHash, bobHash);
    EXPECT_EQ(users.at("bob").Shell, "/bin/zsh");
    EXPECT_TRUE(m->Authenticate("root", "r00t"));
    EXPECT_TRUE(m->Authenticate("bob", "b1"));
}

TEST_F(SessionMgrTest, ApplyBootCredentials) {
    struct Case {
        std::string name;
        std::string machineID, owner;
        bool applies;
    };
    const std::vector<Case> cases = {
        {"unbound", "", "", true},
        {"bound", "m1", "alice", false},
        {"owner without binding", "", "alice", false},
    };
    for (const Case& c : cases) {
        // From the second case on, the switch is still set from the case before, so the manager
        // starts with the template passwords, and it is the binding of an owner that takes them
        // away again.
        auto m = NewSessionMgr(shipped());
        m->SetMachineBinding(c.machineID, c.owner);
        setBoot("", "", "1");
        m->ApplyBootCredentials();
        // The hash may still be in the making at this point; the login is then decided by the
        // digest of the password being applied, with the same result.
        EXPECT_EQ(m->Authenticate("root", "xqzv").has_value(), c.applies) << c.name;
        EXPECT_EQ(m->Authenticate("user", "wjkx").has_value(), c.applies) << c.name;
        EXPECT_EQ(m->MachineID(), c.machineID);
        EXPECT_EQ(m->OwnerUser(), c.owner);
    }
    // An empty password leaves the hash as it is.
    setBoot("r00t", "", "");
    auto m = NewSessionMgr(shipped());
    // With no variable set there is nothing to plan, and root keeps the hash it was created with.
    clear();
    m->ApplyBootCredentials();
    EXPECT_TRUE(m->Authenticate("root", "r00t"));
}

// The boot variables are stretched once: applying the same ones again keeps the hash made
// from them, over a saved state too; other values make a new one.
TEST_F(SessionMgrTest, BootPasswordsAreStretchedOnce) {
    setBoot("", "pw1", "");
    auto m = NewSessionMgr(shipped());
    // Each call of hashPass draws a new salt, so an equal text later proves that the first hash
    // was reused and not made again.
    const std::string made = m->ExportUsers().at("user").PassHash;
    ASSERT_TRUE(verifyPass(made, "pw1"));
    m->ApplyBootCredentials();
    EXPECT_EQ(m->ExportUsers().at("user").PassHash, made);
    // Puts another password's hash into the account, so that applying the variables has something
    // to overwrite.
    m->ImportUsers(
        {{"user", {"user", 1000, 1000, "/home/user", "/bin/sh", {"users"}, hashPass("saved")}}});
    m->ApplyBootCredentials();
    EXPECT_EQ(m->ExportUsers().at("user").PassHash, made);
    EXPECT_FALSE(m->Authenticate("user", "saved"));

    setBoot("", "pw2", "");
    m->ApplyBootCredentials();
    // ExportUsers waits for the background stretching, so this is the hash made from the new value
    // and not the one before it.
    const std::string changed = m->ExportUsers().at("user").PassHash;
    EXPECT_NE(changed, made);
    EXPECT_TRUE(verifyPass(changed, "pw2"));
    EXPECT_FALSE(m->Authenticate("user", "pw1"));
    EXPECT_TRUE(m->Authenticate("user", "pw2"));
}

// A login with the boot password is not stretched again while the account holds the hash made
// from it; once another hash stands there, only that hash's password opens the account.
TEST_F(SessionMgrTest, TheBootPasswordOpensOnlyTheHashMadeFromIt) {
    struct Case {
        std::string name;
        std::function<void(SessionMgr&)> change;
        std::string now;  // the password that opens "user" afterwards
    };
    // Both ways replace the account's hash but leave the manager's record of the boot password, so
    // the record alone must not be enough to log in.
    const std::vector<Case> cases = {
        {"a saved state",
         [](SessionMgr& m) {
             m.ImportUsers(
                 {{"user",
                   {"user", 1000, 1000, "/home/user", "/bin/sh", {"users"}, hashPass("saved")}}});
         },
         "saved"},
        {"a changed password",
         [this](SessionMgr& m) {
             EXPECT_EQ(call(m, ops::sessionmgr::kChangePassword,
                            R"({"user":"user","old":"pw1","new":"n3w"})"),
                       R"({"tx":0,"op":503})");
         },
         "n3w"},
    };
    for (const Case& c : cases) {
        setBoot("", "pw1", "");
        auto m = NewSessionMgr(shipped());
        // Needed for the direct CheckPassword call below, which would otherwise really sleep after
        // a refusal.
        clock_.install(m->Throttle());
        ASSERT_TRUE(m->Authenticate("user", "pw1")) << c.name;
        EXPECT_FALSE(m->Authenticate("user", "pw2")) << c.name;
        c.change(*m);
        // Tried through both entry points, since Authenticate and CheckPassword reach the same
        // comparison by different paths.
        EXPECT_FALSE(m->Authenticate("user", "pw1")) << c.name;
        EXPECT_FALSE(m->CheckPassword("user", "pw1")) << c.name;
        EXPECT_TRUE(m->Authenticate("user", c.now)) << c.name;
        clock_.take();
    }
}

// Deferred, root and user have no password until the boot variables are applied; applied over
// a saved state, they follow the same rules as at once.
TEST_F(SessionMgrTest, DeferredBootPasswordsComeWithApply) {
    setBoot("r00t", "pw1", "");
    // The variables are already set, yet the manager must not use them before
    // ApplyBootCredentials.
    auto m = NewSessionMgr(shipped(), BootPasswords::Deferred);
    EXPECT_EQ(m->ExportUsers().at("user").PassHash, "");
    EXPECT_FALSE(m->Authenticate("root", "r00t"));
    EXPECT_FALSE(m->Authenticate("user", "pw1"));
    m->ApplyBootCredentials();
    EXPECT_TRUE(m->Authenticate("root", "r00t"));
    EXPECT_TRUE(m->Authenticate("user", "pw1"));

    // Provisioned: the saved accounts stay, template or not, and the variables do not apply.
    setBoot("r00t", "", "1");
    auto bound = NewSessionMgr(shipped(), BootPasswords::Deferred);
    // Root arrives with a password of its own and user with none; neither may gain a boot password
    // once the owner is bound.
    bound->ImportUsers({
        {"root", {"root", 0, 0, "/root", "/bin/sh", {"root", "wheel"}, hashPass("owned")}},
        {"user", {"user", 1000, 1000, "/home/user", "/bin/sh", {"users"}, ""}},
    });
    bound->SetMachineBinding("m1", "alice");
    bound->ApplyBootCredentials();
    EXPECT_FALSE(bound->Authenticate("user", "wjkx"));
    EXPECT_FALSE(bound->Authenticate("root", "r00t"));
    EXPECT_TRUE(bound->Authenticate("root", "owned"));
}

// ApplyBootCredentials stretches a new boot password on the manager's task. Meanwhile logins
// answer as they will once its hash is in place (the saved state's old password no longer
// opens the account), and whatever changes the hash waits for it, so that the late hash never
// comes back over a change made meanwhile.
TEST_F(SessionMgrTest, BootPasswordsStretchedInTheBackground) {
    struct Case {
        std::string name;
        std::function<void(SessionMgr&)> change;  // right after ApplyBootCredentials
        std::string opens;                        // what opens "user" afterwards
        std::vector<std::string> refused;
    };
    // Each change runs right after the stretching was started. Import and password change wait for
    // the boot hash and then replace it, so their value must win. After provisioning, "user" is
    // expected to hold no hash at all, which the empty `opens` stands for.
    const std::vector<Case> cases = {
        {"nothing", [](SessionMgr&) {}, "pw1", {"old", "pw2", ""}},
        {"a saved state",
         [](SessionMgr& m) {
             m.ImportUsers(
                 {{"user",
                   {"user", 1000, 1000, "/home/user", "/bin/sh", {"users"}, hashPass("saved")}}});
         },
         "saved",
         {"pw1", "old"}},
        {"a changed password",
         [this](SessionMgr& m) {
             EXPECT_EQ(call(m, ops::sessionmgr::kChangePassword,
                            R"({"user":"user","old":"pw1","new":"n3w"})"),
                       R"({"tx":0,"op":503})");
         },
         "n3w",
         {"pw1", "old"}},
        {"a provisioned owner",
         [](SessionMgr& m) {
             EXPECT_THAT(ProvisionOwner(m, nullptr, "m1", "alice", "pw-1234", "pw-1234"),
                         base::testing::IsOk());
         },
         "",
         {"pw1", "old"}},
    };
    for (const Case& c : cases) {
        setBoot("", "pw1", "");
        auto m = NewSessionMgr(shipped(), BootPasswords::Deferred);
        clock_.install(m->Throttle());
        // The state saved by an earlier boot, with another password.
        m->ImportUsers(
            {{"user", {"user", 1000, 1000, "/home/user", "/bin/sh", {"users"}, hashPass("old")}}});
        m->ApplyBootCredentials();
        c.change(*m);
        // Whether the task is still running here is left open; the refusals must hold before and
        // after the hash is in place.
        for (const std::string& p : c.refused) EXPECT_FALSE(m->CheckPassword("user", p)) << c.name;
        // Waits for the task, so what follows looks at the final hash.
        const std::string stored = m->ExportUsers().at("user").PassHash;
        if (c.opens.empty()) {
            EXPECT_EQ(stored, "") << c.name;
        } else {
            EXPECT_TRUE(m->CheckPassword("user", c.opens)) << c.name;
            // Checks the stored text itself, because a login could also succeed through the digest
            // of the boot password.
            EXPECT_TRUE(verifyPass(stored, c.opens)) << c.name;
        }
        clock_.take();
    }
    // A manager may go while its boot password is still being stretched.
    auto gone = NewSessionMgr(shipped(), BootPasswords::Deferred);
    // The variables of the last case are still set, so there is a password to stretch when the
    // manager is destroyed.
    gone->ApplyBootCredentials();
    gone.reset();
}

TEST_F(SessionMgrTest, TemplatePasswordsEndWhenOwnerIsBound) {
    // A saved state after provisioning holds root and user without hashes.
    setBoot("r00t", "", "1");
    auto m = NewSessionMgr(shipped());
    // The empty saved hashes leave both passwords in place, so the refusal below is the work of
    // SetMachineBinding and not of the import.
    m->ImportUsers({
        {"root", {"root", 0, 0, "/root", "/bin/sh", {"root", "wheel"}, ""}},
        {"user", {"user", 1000, 1000, "/home/user", "/bin/sh", {"users"}, ""}},
    });
    m->SetMachineBinding("m1", "alice");
    EXPECT_FALSE(m->Authenticate("user", "wjkx"));
    // A password set by its own variable is not a template one and stays.
    EXPECT_TRUE(m->Authenticate("root", "r00t"));
}

TEST_F(SessionMgrTest, ConcurrentLoginsAndReads) {
    // All logins use the right password. No wait arises, and so the threads only read the fake
    // clock's time and never change it.
    setBoot("", "pw", "");
    auto m = NewSessionMgr(shipped());
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) {
        threads.emplace_back(
            [&] { call(*m, ops::sessionmgr::kLogIn, R"({"user":"user","pass":"pw"})"); });
        // Captures by reference are fine here because the threads are joined before the manager
        // and the fixture go away.
        threads.emplace_back([&] {
            for (int j = 0; j < 50; ++j) {
                call(*m, ops::sessionmgr::kWhoAmI);
                call(*m, ops::sessionmgr::kListUsers);
                m->CurrentUser();
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(m->CurrentUser(), "user");
}

TEST_F(SessionMgrTest, Client) {
    setBoot("", "pw1", "");
    auto m = NewSessionMgr(shipped());
    clock_.install(m->Throttle());
    const std::string userJSON =
        R"({"name":"user","uid":1000,"gid":1000,"home":"/home/user","shell":"/bin/sh","groups":["users"]})";
    using testing::Outcome;
    // The cases run in order on one manager: the failed login leaves "user" logged in, and alice's
    // second change is refused because her password is already the new one.
    testing::RunClientCases<SessionClient>(
        *m,
        {
            {[](SessionClient& c) { return Outcome(c.WhoAmI()); }, "refused: not logged in"},
            {[](SessionClient& c) { return Outcome(c.LogIn("user", "pw1")); }, userJSON},
            {[](SessionClient& c) { return Outcome(c.LogIn("user", "bad")); },
             "refused: authentication failed"},
            {[](SessionClient& c) { return Outcome(c.WhoAmI()); }, userJSON},
            {[](SessionClient& c) { return Outcome(c.CheckPassword("user", "pw1")); }, userJSON},
            {[](SessionClient& c) { return Outcome(c.AddUser("alice", "a1")); }, "ok"},
            {[](SessionClient& c) { return Outcome(c.AddUser("alice", "x")); },
             "refused: user already exists"},
            {[](SessionClient& c) {
                 return Outcome(c.ListUsers(), [](const std::vector<UserInfo>& users) {
                     std::string names;
                     // A space follows each name, the last one included, which is why the expected
                     // text ends in one.
                     for (const UserInfo& u : users) names += u.Name + " ";
                     return names;
                 });
             },
             "alice root user "},
            {[](SessionClient& c) { return Outcome(c.ChangePassword("alice", "a1", "a2")); }, "ok"},
            {[](SessionClient& c) { return Outcome(c.ChangePassword("alice", "a1", "a3")); },
             "refused: wrong password"},
            {[](SessionClient& c) { return Outcome(c.Lock()); }, "ok"},
        });
    // No login follows the client's Lock, so the flag must still be set.
    EXPECT_TRUE(m->Locked());
}

}  // namespace
}  // namespace zelko::svc
