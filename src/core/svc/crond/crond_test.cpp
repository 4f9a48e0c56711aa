/*
 * Runs the crond service through Handle, as a caller would, and compares replies as exact JSON
 * text. The fixture owns a clock variable that the service reads through a callback, so a test
 * moves time by assigning it, and next_run becomes predictable. Expected records come from one
 * text builder, joined into the array that a list reply carries. Each test starts with a new
 * seeded table, and most read the table back after their calls to prove what changed and what did
 * not. The last test goes through the typed client instead.
 */
#include "core/svc/crond/crond.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/svc/crond/client.h"
#include "core/svc/crond/ops.h"
#include "core/svc/svc_testing.h"

namespace zelko::svc {
namespace {

using testing::request;

// 2026-01-01T00:00:00Z, the instant from which the seeded next runs are counted.
const base::Time kStart = base::Time::Unix(1767225600, 0).UTC();
// One hour and a quarter second after kStart. The fraction shows that an added job's next run
// keeps parts of a second: 01:00:00.25 plus one minute gives 01:01:00.25.
const base::Time kLater = base::Time::Unix(1767229200, 250000000).UTC();

// The JSON of a job that has never run, with keys in the order of CronJob's field list. The
// strings go in unescaped, so a caller has to pass text that is already valid inside a JSON
// string.
std::string job(int id, const std::string& schedule, const std::string& command,
                const std::string& user, const std::string& nextRun) {
    return R"({"id":)" + std::to_string(id) + R"(,"schedule":")" + schedule + R"(","command":")" +
           command + R"(","user":")" + user +
           R"(","enabled":true,"last_run":"0001-01-01T00:00:00Z","next_run":")" + nextRun +
           R"(","run_count":0})";
}

// Next runs lie one hour apart, job n at kStart plus n hours, and do not follow the schedules: job
// 3 is "0 0 * * *" yet shows 03:00.
const std::vector<std::string> kSeeded = {
    job(1, "0 * * * *", "/usr/bin/logrotate /etc/logrotate.conf", "root", "2026-01-01T01:00:00Z"),
    job(2, "*/5 * * * *", "/usr/bin/check-health", "root", "2026-01-01T02:00:00Z"),
    job(3, "0 0 * * *", "/usr/sbin/backup --full /data", "root", "2026-01-01T03:00:00Z"),
    job(4, "30 2 * * 0", "/usr/bin/update-db", "root", "2026-01-01T04:00:00Z"),
    job(5, "0 */6 * * *", "/usr/bin/sync-time", "root", "2026-01-01T05:00:00Z"),
    job(6, "*/15 * * * *", "/usr/bin/collect-metrics", "monitor", "2026-01-01T06:00:00Z"),
    job(7, "0 3 1 * *", "/usr/sbin/cert-renew", "root", "2026-01-01T07:00:00Z"),
};

std::string listOf(const std::vector<std::string>& jobs) {
    std::string out = "[";
    // The text holds only "[" before the first job, so its size of 1 suppresses the comma there;
    // an empty list gives "[]".
    for (const std::string& j : jobs) out += (out.size() > 1 ? "," : "") + j;
    return out + "]";
}

class CronDTest : public ::testing::Test {
  protected:
    // Declared before crond because members are initialized in that order and the callback below
    // reads it.
    base::Time now = kStart;
    std::unique_ptr<CronD> crond = NewCronD([this] { return now; });

    Msg call(uint32_t op, std::string data) { return crond->Handle(request(5, op, data)); }
    // A successful reply carries the operation number; the failures checked in OperationReplies
    // carry 0.
    std::string list() {
        Msg m = call(ops::crond::kList, "");
        EXPECT_EQ(m.Ordinal, 860u);
        EXPECT_EQ(m.Err, "");
        return m.Data.str();
    }
};

TEST_F(CronDTest, SeededTableIsByteExact) {
    EXPECT_EQ(crond->Name(), "crond");
    EXPECT_EQ(list(), listOf(kSeeded));
    // The argument is ignored.
    EXPECT_EQ(call(ops::crond::kList, "{bad").Data.str(), listOf(kSeeded));
    // The factory's form builds the same table.
    EXPECT_EQ(NewCronD()->Name(), "crond");
}

// Covers both add checks: three blanks count as a present schedule but hold no fields, while a
// missing or empty value is reported as required. Remove turns an argument that is no whole number
// into 0, which no job has, but keeps -1 as it is. 859 and 863 lie just outside the range of
// operations.
TEST_F(CronDTest, OperationReplies) {
    struct Case {
        uint32_t op;
        std::string arg;
        std::string wantErr;
    };
    const std::vector<Case> cases = {
        {ops::crond::kAdd, R"({"schedule":"* * * *","command":"/bin/x"})",
         "schedule must have 5 fields: min hour dom mon dow"},
        {ops::crond::kAdd, R"({"schedule":"* * * * * *","command":"/bin/x"})",
         "schedule must have 5 fields: min hour dom mon dow"},
        {ops::crond::kAdd, R"({"schedule":"   ","command":"/bin/x"})",
         "schedule must have 5 fields: min hour dom mon dow"},
        {ops::crond::kAdd, R"({"schedule":"*/5 * * * *","command":""})",
         "schedule and command are required"},
        {ops::crond::kAdd, R"({"command":"/bin/x"})", "schedule and command are required"},
        // An argument that does not decode is an empty one, even when part of it was read.
        {ops::crond::kAdd, "not json", "schedule and command are required"},
        {ops::crond::kAdd, "", "schedule and command are required"},
        {ops::crond::kAdd, R"({"schedule":"* * * * *","command":"/bin/x","user":5})",
         "schedule and command are required"},
        {ops::crond::kRemove, "99", "job 99 not found"},
        {ops::crond::kRemove, "-1", "job -1 not found"},
        {ops::crond::kRemove, R"("three")", "job 0 not found"},
        {ops::crond::kRemove, "3.5", "job 0 not found"},
        {ops::crond::kRemove, "", "job 0 not found"},
        {863, "", "unknown crond operation"},
        {859, "", "unknown crond operation"},
    };
    for (const Case& c : cases) {
        Msg m = call(c.op, c.arg);
        EXPECT_EQ(m.Err, c.wantErr) << c.op << " " << c.arg;
        EXPECT_EQ(m.Ordinal, 0u);
        EXPECT_EQ(m.Code, 0);
        EXPECT_TRUE(m.Data.empty());
    }
    // No failure changed the table or used up an id.
    EXPECT_EQ(list(), listOf(kSeeded));
    // Moving the clock only now shows that next_run is taken when the job is added. Id 8 directly
    // follows the seven seeds, so the rejected adds above consumed none.
    now = kLater;
    EXPECT_EQ(call(ops::crond::kAdd, R"({"schedule":"0 0 * * *","command":"/bin/x"})").Data.str(),
              job(8, "0 0 * * *", "/bin/x", "root", "2026-01-01T01:01:00.25Z"));
}

TEST_F(CronDTest, AddKeepsTheScheduleAsReceived) {
    now = kLater;
    Msg m =
        call(ops::crond::kAdd, R"({"schedule":"*/5 * * * *","command":"/usr/bin/ping -c 1 host"})");
    EXPECT_EQ(m.Ordinal, 861u);
    EXPECT_EQ(m.Err, "");
    const std::string first =
        job(8, "*/5 * * * *", "/usr/bin/ping -c 1 host", "root", "2026-01-01T01:01:00.25Z");
    EXPECT_EQ(m.Data.str(), first);

    // Runs of white space separate fields; the fields themselves are not checked.
    const std::string second =
        R"({"id":9,"schedule":" a\tb  c\nd e ","command":"/bin/y","user":"monitor",)"
        R"("enabled":true,"last_run":"0001-01-01T00:00:00Z",)"
        R"("next_run":"2026-01-01T01:01:00.25Z","run_count":0})";
    // The escapes decode to a tab and a newline, leaving the five fields a, b, c, d and e. The
    // stored schedule keeps its outer blanks and double space, and encoding writes the escapes
    // again.
    EXPECT_EQ(call(ops::crond::kAdd,
                   R"({"schedule":" a\tb  c\nd e ","command":"/bin/y","user":"monitor"})")
                  .Data.str(),
              second);

    std::vector<std::string> want = kSeeded;
    want.push_back(first);
    want.push_back(second);
    EXPECT_EQ(list(), listOf(want));
}

TEST_F(CronDTest, RemoveKeepsOrderAndNeverReusesIds) {
    Msg m = call(ops::crond::kRemove, "3");
    EXPECT_EQ(m.Ordinal, 862u);
    EXPECT_EQ(m.Err, "");
    EXPECT_EQ(m.Data.str(), R"("job 3 removed")");
    EXPECT_EQ(list(),
              listOf({kSeeded[0], kSeeded[1], kSeeded[3], kSeeded[4], kSeeded[5], kSeeded[6]}));
    // A second removal fails instead of hitting the job that moved into the freed position: ids
    // are matched, not indexes.
    EXPECT_EQ(call(ops::crond::kRemove, "3").Err, "job 3 not found");

    const std::string add = R"({"schedule":"* * * * *","command":"/bin/x"})";
    EXPECT_NE(call(ops::crond::kAdd, add).Data.str().find(R"({"id":8,)"), std::string::npos);
    // Job 8 is the newest when it goes, so an id computed as the highest present plus one would
    // give 8 again; the next add must give 9.
    EXPECT_EQ(call(ops::crond::kRemove, "8").Data.str(), R"("job 8 removed")");
    EXPECT_NE(call(ops::crond::kAdd, add).Data.str().find(R"({"id":9,)"), std::string::npos);
}

TEST_F(CronDTest, ClientAgainstTheService) {
    using testing::Outcome;
    // The order of the cases matters: the second Remove(3) is refused because the first one
    // succeeded. The clock stays at kStart, so the added job is due at 00:01:00, and its empty
    // user comes back as root.
    testing::RunClientCases<CronClient>(
        *crond,
        {
            // The records decode and encode back to the service's bytes.
            {[](CronClient& c) { return Outcome(c.List()); }, listOf(kSeeded)},
            {[](CronClient& c) { return Outcome(c.Add("", "*/5 * * * *", "/bin/x")); },
             job(8, "*/5 * * * *", "/bin/x", "root", "2026-01-01T00:01:00Z")},
            {[](CronClient& c) { return Outcome(c.Add("ann", "* * *", "/bin/x")); },
             "refused: schedule must have 5 fields: min hour dom mon dow"},
            {[](CronClient& c) { return Outcome(c.Remove(3)); }, R"("job 3 removed")"},
            {[](CronClient& c) { return Outcome(c.Remove(3)); }, "refused: job 3 not found"},
        });
}

}  // namespace
}  // namespace zelko::svc
