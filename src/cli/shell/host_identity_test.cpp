/*
 * Checks the identity choice through its return value alone, so the tests need neither root nor
 * real accounts. One table holds sessions that get an answer, the other machine accounts that are
 * refused. A mismatch does not stop the loops, so each expectation prints its case's label or ids.
 */
#include "cli/shell/host_identity.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/testing.h"

namespace zelko::shell {
namespace {

using base::testing::HasError;
using base::testing::HasErrorText;
using base::testing::IsOkAndHolds;

TEST(HostProgramIdentityTest, OnlyARootLauncherDropsAndOnlyForUnprivilegedSessions) {
    // The group names in these accounts must not show up in the result: the expected identities
    // list the primary gid alone.
    const svc::UserInfo user{"user", 1000, 1000, "/home/user", "/bin/sh", {"users"}, ""};
    const svc::UserInfo root{"root", 0, 0, "/root", "/bin/sh", {"root", "wheel"}, ""};
    // An ordinary uid, so in the owner rows it is the privileged flag, not uid 0, that keeps root.
    const svc::UserInfo owner{"ann", 1001, 1001, "/home/ann", "/bin/sh", {"users"}, ""};
    const base::RunAs asUser{1000, 1000, {1000}};
    // Spelled as numbers, not through kNobodyUID and kNobodyGID, so that changing those constants
    // fails here.
    const base::RunAs nobody{65534, 65534, {65534}};
    struct identityCase {
        const char* what;
        // Filled by position below: launcherIsRoot, host, privileged, account. Swapping the two
        // bools in the struct would still compile but change what the rows mean.
        ProgramSession session;
        std::optional<base::RunAs> want;  // nothing: the launcher's own identity
    };
    const std::vector<identityCase> cases = {
        {"root, machine", {true, HostKind::Machine, true, root}, std::nullopt},
        {"root, developer's host", {true, HostKind::Developer, true, root}, std::nullopt},
        {"owner, machine", {true, HostKind::Machine, true, owner}, std::nullopt},
        {"owner, developer's host", {true, HostKind::Developer, true, owner}, std::nullopt},
        {"user, machine", {true, HostKind::Machine, false, user}, asUser},
        {"user, developer's host", {true, HostKind::Developer, false, user}, nobody},
        {"nobody logged in, machine", {true, HostKind::Machine, false, std::nullopt}, nobody},
        {"nobody logged in, developer's host",
         {true, HostKind::Developer, false, std::nullopt},
         nobody},
        // A launcher that is not root has nothing to hand on: nothing changes.
        {"not root: user, machine", {false, HostKind::Machine, false, user}, std::nullopt},
        {"not root: user, developer's host",
         {false, HostKind::Developer, false, user},
         std::nullopt},
        {"not root: root, machine", {false, HostKind::Machine, true, root}, std::nullopt},
        {"not root: nobody logged in",
         {false, HostKind::Developer, false, std::nullopt},
         std::nullopt},
        // A developer's host takes none of the accounts' numbers, whatever they are.
        {"uid 0 account, developer's host",
         {true, HostKind::Developer, false, svc::UserInfo{"mallory", 0, 0, "", "", {}, ""}},
         nobody},
    };
    // For a std::nullopt row this wants a successful result with no identity in it, which is not
    // the same as an error.
    for (const identityCase& c : cases)
        EXPECT_THAT(HostProgramIdentity(c.session), IsOkAndHolds(c.want)) << c.what;
}

TEST(HostProgramIdentityTest, AnAccountWhoseIdsAreNotUnprivilegedRunsNothing) {
    struct refusedCase {
        // As wide as the account's own ids, so that -5 and 4294967295 reach the check unwrapped.
        int64_t uid;
        int64_t gid;
        std::string text;
    };
    // Each row spoils one id and leaves the other at 1000, so the uid and the gid check are each
    // seen to refuse alone. 4294967295 passes id > 0 and fails on the upper bound; -5 fails on the
    // lower one.
    const std::vector<refusedCase> cases = {
        {0, 1000,
         "cannot run host programs as bob: uid 0 gid 1000 is not an unprivileged "
         "identity"},
        {1000, 0,
         "cannot run host programs as bob: uid 1000 gid 0 is not an unprivileged "
         "identity"},
        // The kernel leaves an id of -1 as it is.
        {4294967295, 1000,
         "cannot run host programs as bob: uid 4294967295 gid 1000 is not an unprivileged "
         "identity"},
        {-5, 1000,
         "cannot run host programs as bob: uid -5 gid 1000 is not an unprivileged "
         "identity"},
    };
    for (const refusedCase& c : cases) {
        // Root launcher, machine host, unprivileged, account present: the combination that gets as
        // far as the id check. Changing any of them returns earlier.
        const ProgramSession session{true, HostKind::Machine, false,
                                     svc::UserInfo{"bob", c.uid, c.gid, "", "", {}, ""}};
        EXPECT_THAT(
            HostProgramIdentity(session),
            ::testing::AllOf(HasError(base::ErrorCode::PermissionDenied), HasErrorText(c.text)))
            << c.uid << " " << c.gid;
    }
}

}  // namespace
}  // namespace zelko::shell
