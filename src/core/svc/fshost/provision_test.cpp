#include "core/svc/fshost/provision.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <thread>
#include <vector>

#include "base/fmt.h"
#include "base/testing.h"
#include "core/svc/accounts/ops.h"
#include "core/svc/accounts/passhash.h"
#include "core/svc/fshost/fshost.h"

namespace zelko::svc {
namespace {

using base::testing::HasErrorText;
using base::testing::IsOk;
using base::testing::IsOkAndHolds;
using ::testing::ElementsAre;

constexpr const char* kProfileAnn =
    "export PS1='$ '\n"
    "export PATH=/bin:/usr/bin\n"
    "export USER=ann\n"
    "export HOME=/home/ann\n";

// Clears the boot password variables around each test.
class ProvisionTest : public ::testing::Test {
  protected:
    static constexpr const char* kVars[] = {"ZELKO_ROOT_PASSWORD", "ZELKO_USER_PASSWORD",
                                            "ZELKO_ALLOW_INSECURE_DEFAULT_USERS"};
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear() {
        for (const char* v : kVars) unsetenv(v);
    }
    static std::unique_ptr<SessionMgr> fresh() { return NewSessionMgr({"xqzv", "wjkx"}); }
    // root and user with passwords from their own variables: r00t and us3r.
    static std::unique_ptr<SessionMgr> withBootPasswords() {
        setenv("ZELKO_ROOT_PASSWORD", "r00t", 1);
        setenv("ZELKO_USER_PASSWORD", "us3r", 1);
        auto m = fresh();
        clear();
        return m;
    }

    // A manager with ann provisioned as owner on machine m1.
    static std::unique_ptr<SessionMgr> withAnn() {
        auto m = fresh();
        EXPECT_THAT(ProvisionOwner(*m, nullptr, "m1", "ann", "s3cret", "s3cret"), IsOk());
        return m;
    }

    // Runs `fn` on another thread; a lock left held by the call before makes it wait.
    static void proceedsWithoutWaiting(const std::function<void()>& fn) {
        auto done = std::async(std::launch::async, fn);
        if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            std::fprintf(stderr, "session manager lock still held\n");
            std::abort();
        }
    }

    static void expectUnlocked(SessionMgr& m) {
        proceedsWithoutWaiting([&] {
            Msg who;
            who.Ordinal = ops::sessionmgr::kWhoAmI;
            m.Handle(who);
            m.ExportUsers();
            m.NeedsProvisioning("m1");
            m.Authenticate("nobody", "x");
            (void)ProvisionOwner(m, nullptr, "m1", "", "x", "x");
        });
    }
};

TEST_F(ProvisionTest, UsernameRules) {
    struct Case {
        std::string name;
        std::string err;  // empty: valid
    };
    const std::vector<Case> cases = {
        {"a", "username must be 2-32 characters"},
        {"", "username must be 2-32 characters"},
        {std::string(33, 'a'), "username must be 2-32 characters"},
        {std::string(32, 'a'), ""},
        {"root", "choose a non-root owner name"},
        {"Root", ""},
        {"9lives", "username must start with a letter"},
        {"_x", "username must start with a letter"},
        {"-x", "username must start with a letter"},
        {"ann smith", "username has invalid characters"},
        {"ann.smith", "username has invalid characters"},
        {"ann/..", "username has invalid characters"},
        {"an\xff", "username has invalid characters"},
        {"\xff\xff", "username must start with a letter"},
        {"Ann_2-x", ""},
        {"Nguyễn", ""},
        {"Đặng_Thị", ""},
        {"ann\xd9\xa3", ""},                                     // ARABIC-INDIC DIGIT THREE
        {"ann\xe2\x85\xa2", "username has invalid characters"},  // ROMAN NUMERAL THREE: not Nd
    };
    for (const Case& c : cases) {
        if (c.err.empty()) {
            EXPECT_THAT(validateUsername(c.name), IsOk()) << c.name;
        } else {
            EXPECT_THAT(validateUsername(c.name), HasErrorText(c.err)) << c.name;
        }
    }
    // The length counts bytes: 16 two-byte letters fit, 17 do not.
    std::string vietnamese16;
    for (int i = 0; i < 16; ++i) vietnamese16 += "đ";
    const std::string vietnamese17 = vietnamese16 + "đ";
    EXPECT_THAT(validateUsername(vietnamese16), IsOk());
    EXPECT_THAT(validateUsername(vietnamese17), HasErrorText("username must be 2-32 characters"));
}

TEST_F(ProvisionTest, ArgumentsRefusedBeforeAnyChange) {
    struct Case {
        std::string machine, name, password, confirm;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"m1", "a", "s3cret", "s3cret", "username must be 2-32 characters"},
        {"m1", "  root\t", "s3cret", "s3cret", "choose a non-root owner name"},
        {"m1", "ann", "abc", "abc", "password must be at least 4 characters"},
        {"m1", "ann", "", "", "password must be at least 4 characters"},
        {"m1", "ann", "s3cret", "s3cre", "passwords do not match"},
        {"m1", "ann", "s3cret", " s3cret", "passwords do not match"},
        {"", "ann", "s3cret", "s3cret", "machine identity unavailable"},
    };
    for (const Case& c : cases) {
        auto m = fresh();
        auto before = m->ExportUsers();
        EXPECT_THAT(ProvisionOwner(*m, nullptr, c.machine, c.name, c.password, c.confirm),
                    HasErrorText(c.err))
            << c.name << "/" << c.password;
        EXPECT_EQ(m->ExportUsers(), before);
        EXPECT_EQ(m->MachineID(), "");
        EXPECT_EQ(m->OwnerUser(), "");
        EXPECT_EQ(m->CurrentUser(), "");
    }
    // Four bytes of two accented letters are enough; blanks around the name go.
    auto m = fresh();
    EXPECT_THAT(ProvisionOwner(*m, nullptr, "m1", " \t ann\u00a0\n", "éé", "éé"), IsOk());
    EXPECT_EQ(m->OwnerUser(), "ann");
    EXPECT_TRUE(m->Authenticate("ann", "éé"));
}

TEST_F(ProvisionTest, FreshDevice) {
    auto m = withBootPasswords();
    auto host = NewFsHost();
    Msg lock;
    lock.Ordinal = ops::sessionmgr::kLock;
    m->Handle(lock);
    ASSERT_TRUE(m->Locked());
    EXPECT_TRUE(m->NeedsProvisioning("m1"));

    ASSERT_THAT(ProvisionOwner(*m, host.get(), "m1", "ann", "s3cret", "s3cret"), IsOk());

    auto users = m->ExportUsers();
    ASSERT_TRUE(users.count("ann"));
    const UserInfo& ann = users.at("ann");
    EXPECT_EQ(ann.Name, "ann");
    EXPECT_EQ(ann.UID, 1001) << "the template account user holds 1000";
    EXPECT_EQ(ann.GID, 1001);
    EXPECT_EQ(ann.Home, "/home/ann");
    EXPECT_EQ(ann.Shell, "/bin/sh");
    EXPECT_THAT(ann.Groups, ElementsAre("users", "wheel"));
    EXPECT_FALSE(isLegacyHash(ann.PassHash));
    EXPECT_TRUE(verifyPass(ann.PassHash, "s3cret"));
    EXPECT_EQ(users.at("root").PassHash, "");
    EXPECT_EQ(users.at("user").PassHash, "");
    EXPECT_THAT(users.at("user").Groups, ElementsAre("users"));

    EXPECT_EQ(m->CurrentUser(), "ann");
    EXPECT_FALSE(m->Locked());
    EXPECT_EQ(m->MachineID(), "m1");
    EXPECT_EQ(m->OwnerUser(), "ann");
    EXPECT_FALSE(m->NeedsProvisioning("m1"));
    EXPECT_TRUE(m->NeedsProvisioning("m2"));
    EXPECT_FALSE(m->NeedsProvisioning(""));

    ASSERT_OK_AND_ASSIGN(auto home, host->root().Stat("/home/ann"));
    EXPECT_TRUE(home.IsDir);
    EXPECT_THAT(host->root().ReadFile("/home/ann/.profile"), IsOkAndHolds(kProfileAnn));

    EXPECT_FALSE(m->Authenticate("root", "r00t"));
    EXPECT_FALSE(m->Authenticate("user", "us3r"));
    EXPECT_TRUE(m->Authenticate("ann", "s3cret"));
}

TEST_F(ProvisionTest, TemplatePasswordsNeverReturnAfterOwner) {
    setenv("ZELKO_ALLOW_INSECURE_DEFAULT_USERS", "1", 1);
    auto m = fresh();
    ASSERT_TRUE(m->Authenticate("user", "wjkx"));
    ASSERT_THAT(ProvisionOwner(*m, nullptr, "m1", "ann", "s3cret", "s3cret"), IsOk());
    m->ApplyBootCredentials();
    EXPECT_FALSE(m->Authenticate("root", "xqzv"));
    EXPECT_FALSE(m->Authenticate("user", "wjkx"));
    EXPECT_TRUE(m->Authenticate("ann", "s3cret"));
    // Nor through a saved state that carries the emptied hashes back in.
    m->ImportUsers(m->ExportUsers());
    m->SetMachineBinding("m1", "ann");
    m->ApplyBootCredentials();
    EXPECT_FALSE(m->Authenticate("user", "wjkx"));
}

TEST_F(ProvisionTest, NeedsProvisioningByState) {
    const UserInfo annWithHash{"ann",   1000, 1000, "/home/ann", "/bin/sh", {"users", "wheel"},
                               "v1$x$y"};
    UserInfo annWithout = annWithHash;
    annWithout.PassHash.clear();
    struct Case {
        std::string name;
        std::string machine, owner;
        std::vector<UserInfo> accounts;
        std::string query;
        bool needed;
    };
    const std::vector<Case> cases = {
        {"unbound", "", "", {}, "m1", true},
        {"unbound with owner", "", "ann", {annWithHash}, "m1", true},
        {"another machine", "m2", "ann", {annWithHash}, "m1", true},
        {"no owner", "m1", "", {annWithHash}, "m1", true},
        {"owner account missing", "m1", "ann", {}, "m1", true},
        {"owner without password", "m1", "ann", {annWithout}, "m1", true},
        {"provisioned", "m1", "ann", {annWithHash}, "m1", false},
        {"empty identity", "", "", {}, "", false},
    };
    for (const Case& c : cases) {
        auto m = fresh();
        std::map<std::string, UserInfo> saved;
        for (const UserInfo& u : c.accounts) saved[u.Name] = u;
        m->ImportUsers(saved);
        m->SetMachineBinding(c.machine, c.owner);
        EXPECT_EQ(m->NeedsProvisioning(c.query), c.needed) << c.name;
    }
}

TEST_F(ProvisionTest, TemplateAccountUserAsOwner) {
    auto m = withBootPasswords();
    auto host = NewFsHost();
    ASSERT_THAT(ProvisionOwner(*m, host.get(), "m1", "user", "n3wpass", "n3wpass"), IsOk());
    auto users = m->ExportUsers();
    EXPECT_EQ(users.at("user").UID, 1000);
    EXPECT_EQ(users.at("user").GID, 1000);
    EXPECT_THAT(users.at("user").Groups, ElementsAre("users", "wheel"));
    EXPECT_EQ(users.at("root").PassHash, "");
    EXPECT_EQ(m->OwnerUser(), "user");
    EXPECT_FALSE(m->Authenticate("user", "us3r"));
    EXPECT_TRUE(m->Authenticate("user", "n3wpass"));
    EXPECT_FALSE(m->NeedsProvisioning("m1"));
}

TEST_F(ProvisionTest, StateOfAnotherDeviceRefused) {
    for (const char* name : {"ann", "user", "bob"}) {
        auto m = fresh();
        m->SetMachineBinding("m1", "");
        auto before = m->ExportUsers();
        EXPECT_THAT(ProvisionOwner(*m, nullptr, "m2", name, "s3cret", "s3cret"),
                    HasErrorText("state belongs to another device"))
            << name;
        EXPECT_EQ(m->ExportUsers(), before);
        EXPECT_EQ(m->MachineID(), "m1");
        EXPECT_EQ(m->OwnerUser(), "");
        expectUnlocked(*m);
    }
}

TEST_F(ProvisionTest, SecondOwnerRefused) {
    auto m = withAnn();
    Msg add;
    add.Ordinal = ops::sessionmgr::kAddUser;
    add.Data = base::json::RawJSON(R"({"name":"bob","pass":"b0b!"})");
    ASSERT_EQ(m->Handle(add).Err, "");
    ASSERT_TRUE(m->Authenticate("bob", "b0b!"));
    auto before = m->ExportUsers();
    // A new name, an existing account and the owner's own name all leave ann in charge.
    for (const char* name : {"carol", "bob", "ann", " ann "}) {
        EXPECT_THAT(ProvisionOwner(*m, nullptr, "m1", name, "takeover", "takeover"),
                    HasErrorText("owner \"ann\" already provisioned"))
            << name;
        EXPECT_EQ(m->ExportUsers(), before) << name;
        EXPECT_EQ(m->OwnerUser(), "ann");
        EXPECT_EQ(m->CurrentUser(), "bob");
        expectUnlocked(*m);
    }
    EXPECT_TRUE(m->Authenticate("ann", "s3cret"));
    EXPECT_FALSE(m->Authenticate("ann", "takeover"));
}

TEST_F(ProvisionTest, OwnerWithoutPasswordIsReplaced) {
    auto m = fresh();
    m->ImportUsers({
        {"ann", {"ann", 1005, 1005, "/home/ann", "/bin/sh", {"users", "wheel"}, ""}},
        {"bob", {"bob", 1006, 1006, "/home/bob", "/bin/sh", {"users"}, "v1$x$y"}},
    });
    m->SetMachineBinding("m1", "ann");
    EXPECT_THAT(ProvisionOwner(*m, nullptr, "m1", "bob", "s3cret", "s3cret"),
                HasErrorText("user \"bob\" already exists"));
    EXPECT_EQ(m->OwnerUser(), "ann");
    expectUnlocked(*m);

    ASSERT_THAT(ProvisionOwner(*m, nullptr, "m1", "ann", "s3cret", "s3cret"), IsOk());
    auto users = m->ExportUsers();
    EXPECT_EQ(users.at("ann").UID, 1005);
    EXPECT_EQ(users.at("ann").GID, 1005);
    EXPECT_TRUE(m->Authenticate("ann", "s3cret"));
    EXPECT_FALSE(m->NeedsProvisioning("m1"));

    // With no password on the owner, a name without an account becomes the new owner.
    auto n = fresh();
    n->ImportUsers({{"ann", {"ann", 1005, 1005, "/home/ann", "/bin/sh", {"users"}, ""}}});
    n->SetMachineBinding("m1", "ann");
    ASSERT_THAT(ProvisionOwner(*n, nullptr, "m1", "carol", "s3cret", "s3cret"), IsOk());
    EXPECT_EQ(n->OwnerUser(), "carol");
    EXPECT_EQ(n->ExportUsers().at("carol").UID, 1001) << "user keeps 1000, ann 1005";
    EXPECT_TRUE(n->ExportUsers().count("ann"));
}

TEST_F(ProvisionTest, EveryAccountKeepsAUserIDOfItsOwn) {
    const auto addUser = [](SessionMgr& m, const char* name) {
        Msg add;
        add.Ordinal = ops::sessionmgr::kAddUser;
        add.Data = base::json::RawJSON(base::Sprintf(R"({"name":"%s","pass":"pw12"})", name));
        return m.Handle(add).Err;
    };
    const auto expectUnique = [](SessionMgr& m) {
        std::map<int64_t, std::string> byID;
        for (const auto& [name, u] : m.ExportUsers()) {
            EXPECT_TRUE(byID.emplace(u.UID, name).second)
                << name << " and " << byID[u.UID] << " share uid " << u.UID;
            EXPECT_EQ(u.GID, u.UID) << name;
        }
    };
    struct Case {
        std::string name;
        std::map<std::string, UserInfo> saved;   // empty: the fresh template accounts
        std::vector<const char*> before, after;  // accounts added around the owner set-up
    };
    const UserInfo u1002{"kim", 1002, 1002, "/home/kim", "/bin/sh", {"users"}, "v1$x$y"};
    const std::vector<Case> cases = {
        {"fresh", {}, {}, {"bob", "carol"}},
        {"accounts before", {}, {"bob", "carol"}, {"dave"}},
        {"saved state with a gap",
         {{"user", {"user", 1000, 1000, "/home/user", "/bin/sh", {"users"}, ""}}, {"kim", u1002}},
         {"bob"},
         {"carol"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = fresh();
        if (!c.saved.empty()) m->ImportUsers(c.saved);
        for (const char* n : c.before) ASSERT_EQ(addUser(*m, n), "") << n;
        ASSERT_THAT(ProvisionOwner(*m, nullptr, "m1", "ann", "s3cret", "s3cret"), IsOk());
        for (const char* n : c.after) ASSERT_EQ(addUser(*m, n), "") << n;
        expectUnique(*m);
        EXPECT_GE(m->ExportUsers().at("ann").UID, 1000);
    }
}

TEST_F(ProvisionTest, HomeDirectory) {
    // An existing profile is the owner's own and stays.
    auto host = NewFsHost();
    ASSERT_THAT(host->EnsureDir("/home/ann"), IsOk());
    ASSERT_THAT(host->root().WriteFile("/home/ann/.profile", "mine\n", false), IsOk());
    auto m = fresh();
    ASSERT_THAT(ProvisionOwner(*m, host.get(), "m1", "ann", "s3cret", "s3cret"), IsOk());
    EXPECT_THAT(host->root().ReadFile("/home/ann/.profile"), IsOkAndHolds("mine\n"));

    // A file where the home directory belongs fails the call but keeps the account.
    auto blocked = NewFsHost();
    ASSERT_THAT(blocked->EnsureDir("/home"), IsOk());
    ASSERT_THAT(blocked->root().WriteFile("/home/ann", "x", false), IsOk());
    auto n = fresh();
    EXPECT_THAT(ProvisionOwner(*n, blocked.get(), "m1", "ann", "s3cret", "s3cret"),
                ::testing::Not(IsOk()));
    EXPECT_EQ(n->OwnerUser(), "ann");
    EXPECT_EQ(n->MachineID(), "m1");
    EXPECT_TRUE(n->Authenticate("ann", "s3cret"));
    EXPECT_THAT(blocked->root().ReadFile("/home/ann"), IsOkAndHolds("x"));
}

}  // namespace
}  // namespace zelko::svc
