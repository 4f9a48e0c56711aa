/*
 * Checks the service's replies, many of them byte for byte as JSON text, against a clock that the
 * tests set by hand. The fixture gives each test a fresh table, and its helpers send an operation
 * straight to Handle; the last test goes through InitDClient instead. Within one test the calls
 * share that table and its log, so their order decides states, process numbers and refusals.
 * Several operation numbers are written as literals, which pins the numbers themselves and not
 * just the names in ops.h.
 */
#include "core/svc/initd/initd.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/fmt.h"
#include "core/svc/initd/client.h"
#include "core/svc/initd/ops.h"
#include "core/svc/svc_testing.h"

namespace zelko::svc {
namespace {

using testing::request;

// The nine-digit fraction lets the status tests show that nanoseconds survive into started_at.
const base::Time kBoot = base::Time::Unix(1767225600, 123456789).UTC();
// One hour after kBoot: 1767229200 - 1767225600 = 3600 seconds. The fraction of 500000000 ns
// prints as .5, without trailing zeros.
const base::Time kLater = base::Time::Unix(1767229200, 500000000).UTC();

class InitDTest : public ::testing::Test {
  protected:
    // Has to be declared before initd. Members are initialised in order of declaration, and
    // NewInitD already calls the clock, which reads now, so the boot units would otherwise be
    // stamped from an uninitialised value.
    base::Time now = kBoot;
    // The clock captures this and reads now at each call, so a test moves time by assigning to
    // now.
    std::unique_ptr<InitD> initd = NewInitD([this] { return now; });

    // The data is raw JSON text, so a unit name needs its own quotes, and text that is not JSON
    // can be sent to provoke a refusal.
    Msg call(uint32_t op, std::string data) { return initd->Handle(request(3, op, data)); }
    // For calls that must succeed. An error text fails the test without ending it, and the message
    // carries op and arg to tell which call it was.
    std::string data(uint32_t op, std::string arg) {
        Msg m = call(op, arg);
        EXPECT_EQ(m.Err, "") << op << " " << arg;
        return m.Data.str();
    }
    // 853 is the status operation. The name is put between quotes without escaping, so it must
    // hold no quote or backslash.
    std::string status(const std::string& name) { return data(853, "\"" + name + "\""); }
};

TEST(InitDServiceState, Words) {
    EXPECT_EQ(String(ServiceState::Stopped), "stopped");
    EXPECT_EQ(String(ServiceState::Running), "running");
    EXPECT_EQ(String(ServiceState::Failed), "failed");
    EXPECT_EQ(String(ServiceState::Starting), "starting");
    EXPECT_EQ(String(ServiceState::Stopping), "stopping");
    // 9 matches no case of the switch and so reaches the return after it.
    EXPECT_EQ(String(static_cast<ServiceState>(9)), "unknown");
}

// Pins the order as well as the content: the rows come sorted by name from the map, not in the
// order of defaults().
TEST_F(InitDTest, DefaultListIsByteExact) {
    EXPECT_EQ(initd->Name(), "initd");
    // The argument is two quote characters, the JSON text of an empty string.
    Msg m = call(ops::initd::kList, R"("")");
    EXPECT_EQ(m.Ordinal, 850u);
    EXPECT_EQ(m.Err, "");
    // The line with the svchost description uses the raw string delimiter j, because a parenthesis
    // followed by a quote inside the text would close a plain raw string early.
    EXPECT_EQ(
        m.Data.str(),
        R"([{"name":"audit","state":"running","enabled":true,"desc":"Security Audit Logger"},)"
        R"({"name":"avahi","state":"stopped","enabled":false,)"
        R"("desc":"mDNS/DNS-SD Service Discovery"},)"
        R"({"name":"bluetooth","state":"stopped","enabled":false,"desc":"Bluetooth Service"},)"
        R"({"name":"cron","state":"running","enabled":true,"desc":"Cron Job Scheduler"},)"
        R"({"name":"cups","state":"stopped","enabled":false,"desc":"Print Service"},)"
        R"({"name":"dbus","state":"running","enabled":true,"desc":"D-Bus Message Bus"},)"
        R"({"name":"devmgr","state":"running","enabled":true,"desc":"Device Manager"},)"
        R"({"name":"display","state":"running","enabled":true,"desc":"Display Compositor"},)"
        R"({"name":"docker","state":"stopped","enabled":false,"desc":"Container Runtime"},)"
        R"({"name":"fshost","state":"running","enabled":true,"desc":"Filesystem Host"},)"
        R"({"name":"httpd","state":"stopped","enabled":false,"desc":"HTTP Server Daemon"},)"
        R"({"name":"journald","state":"running","enabled":true,)"
        R"("desc":"Journal Logging Service"},)"
        R"({"name":"kernel","state":"running","enabled":true,"desc":"Pellar Microkernel"},)"
        R"({"name":"netstack","state":"running","enabled":true,"desc":"Network Stack"},)"
        R"({"name":"resolved","state":"running","enabled":true,"desc":"DNS Resolver Daemon"},)"
        R"({"name":"sessionmgr","state":"running","enabled":true,"desc":"Session Manager"},)"
        R"({"name":"sshd","state":"stopped","enabled":false,"desc":"SSH Daemon"},)"
        R"({"name":"svchost","state":"running","enabled":true,)"
        R"j("desc":"Service Host (Component Manager)"},)j"
        R"({"name":"timesyncd","state":"running","enabled":true,"desc":"NTP Time Sync Daemon"},)"
        R"({"name":"udevd","state":"running","enabled":true,"desc":"Device Event Daemon"}])");
    // The argument is ignored.
    EXPECT_EQ(call(ops::initd::kList, "").Data, m.Data);
}

// Has one row for each unit of defaults(), in the same order, so a changed default shows up under
// its unit. The "after" key is absent for a unit without dependencies, such as kernel or dbus, and
// state is 1 for running and 0 for stopped.
TEST_F(InitDTest, DefaultUnitsAreByteExact) {
    // Prefix and suffix of each status around the shared middle.
    const std::string boot = R"("started_at":"2026-01-01T00:00:00.123456789Z")";
    // A unit that has not been started holds the default Time, which prints as the first day of
    // year 1.
    const std::string never = R"("started_at":"0001-01-01T00:00:00Z")";
    struct Case {
        std::string name;
        std::string json;
    };
    // The j delimiter in the svchost row is needed for the same reason as in the list test: its
    // description ends in a parenthesis and the JSON quote follows.
    const std::vector<Case> cases = {
        {"kernel",
         R"({"name":"kernel","description":"Pellar Microkernel","state":1,)"
         R"("enabled":true,)" +
             boot +
             R"(,"pid":1,"restarts":0,"type":"simple",)"
             R"("wanted_by":"multi-user.target","exec_start":"/boot/kernel","main_pid":1,)"
             R"("memory_kb":8192,"cpu_percent":0.5})"},
        {"svchost", R"j({"name":"svchost","description":"Service Host (Component Manager)",)j"
                    R"("state":1,"enabled":true,)" +
                        boot +
                        R"(,"pid":2,"restarts":0,)"
                        R"("type":"simple","wanted_by":"multi-user.target",)"
                        R"("exec_start":"/usr/sbin/svchost","main_pid":2,"memory_kb":4096,)"
                        R"("cpu_percent":0.3})"},
        {"fshost", R"({"name":"fshost","description":"Filesystem Host","state":1,)"
                   R"("enabled":true,)" +
                       boot +
                       R"(,"pid":3,"restarts":0,"type":"simple",)"
                       R"("after":["kernel"],"wanted_by":"multi-user.target",)"
                       R"("exec_start":"/usr/sbin/fshost","main_pid":3,"memory_kb":16384,)"
                       R"("cpu_percent":0.2})"},
        {"devmgr", R"({"name":"devmgr","description":"Device Manager","state":1,)"
                   R"("enabled":true,)" +
                       boot +
                       R"(,"pid":4,"restarts":0,"type":"simple",)"
                       R"("after":["kernel"],"wanted_by":"multi-user.target",)"
                       R"("exec_start":"/usr/sbin/devmgr","main_pid":4,"memory_kb":2048,)"
                       R"("cpu_percent":0.1})"},
        {"netstack", R"({"name":"netstack","description":"Network Stack","state":1,)"
                     R"("enabled":true,)" +
                         boot +
                         R"(,"pid":5,"restarts":0,"type":"simple",)"
                         R"("after":["devmgr"],"wanted_by":"multi-user.target",)"
                         R"("exec_start":"/usr/sbin/netstack","main_pid":5,"memory_kb":8192,)"
                         R"("cpu_percent":0.4})"},
        {"display", R"({"name":"display","description":"Display Compositor","state":1,)"
                    R"("enabled":true,)" +
                        boot +
                        R"(,"pid":6,"restarts":0,"type":"simple",)"
                        R"("after":["devmgr"],"wanted_by":"graphical.target",)"
                        R"("exec_start":"/usr/sbin/display-server","main_pid":6,)"
                        R"("memory_kb":32768,"cpu_percent":1.2})"},
        {"sessionmgr", R"({"name":"sessionmgr","description":"Session Manager","state":1,)"
                       R"("enabled":true,)" +
                           boot +
                           R"(,"pid":7,"restarts":0,"type":"simple",)"
                           R"("after":["svchost"],"wanted_by":"multi-user.target",)"
                           R"("exec_start":"/usr/sbin/sessionmgr","main_pid":7,"memory_kb":2048,)"
                           R"("cpu_percent":0.1})"},
        {"httpd", R"({"name":"httpd","description":"HTTP Server Daemon","state":0,)"
                  R"("enabled":false,)" +
                      never +
                      R"(,"pid":0,"restarts":0,"type":"simple",)"
                      R"("after":["netstack","fshost"],"wanted_by":"multi-user.target",)"
                      R"("exec_start":"/usr/sbin/httpd","main_pid":0,"memory_kb":4096,)"
                      R"("cpu_percent":0})"},
        {"sshd", R"({"name":"sshd","description":"SSH Daemon","state":0,"enabled":false,)" + never +
                     R"(,"pid":0,"restarts":0,"type":"forking","after":["netstack"],)"
                     R"("wanted_by":"multi-user.target","exec_start":"/usr/sbin/sshd",)"
                     R"("main_pid":0,"memory_kb":2048,"cpu_percent":0})"},
        {"cron", R"({"name":"cron","description":"Cron Job Scheduler","state":1,)"
                 R"("enabled":true,)" +
                     boot +
                     R"(,"pid":10,"restarts":0,"type":"simple",)"
                     R"("after":["svchost"],"wanted_by":"multi-user.target",)"
                     R"("exec_start":"/usr/sbin/crond","main_pid":10,"memory_kb":1024,)"
                     R"("cpu_percent":0.05})"},
        {"dbus", R"({"name":"dbus","description":"D-Bus Message Bus","state":1,)"
                 R"("enabled":true,)" +
                     boot +
                     R"(,"pid":11,"restarts":0,"type":"simple",)"
                     R"("wanted_by":"multi-user.target","exec_start":"/usr/bin/dbus-daemon",)"
                     R"("main_pid":11,"memory_kb":3072,"cpu_percent":0.1})"},
        {"udevd", R"({"name":"udevd","description":"Device Event Daemon","state":1,)"
                  R"("enabled":true,)" +
                      boot +
                      R"(,"pid":12,"restarts":0,"type":"forking",)"
                      R"("after":["kernel"],"wanted_by":"sysinit.target",)"
                      R"("exec_start":"/usr/sbin/udevd","main_pid":12,"memory_kb":4096,)"
                      R"("cpu_percent":0.2})"},
        {"journald", R"({"name":"journald","description":"Journal Logging Service","state":1,)"
                     R"("enabled":true,)" +
                         boot +
                         R"(,"pid":13,"restarts":0,"type":"simple",)"
                         R"("wanted_by":"sysinit.target","exec_start":"/usr/sbin/journald",)"
                         R"("main_pid":13,"memory_kb":8192,"cpu_percent":0.15})"},
        {"resolved", R"({"name":"resolved","description":"DNS Resolver Daemon","state":1,)"
                     R"("enabled":true,)" +
                         boot +
                         R"(,"pid":14,"restarts":0,"type":"simple",)"
                         R"("after":["netstack"],"wanted_by":"multi-user.target",)"
                         R"("exec_start":"/usr/sbin/resolved","main_pid":14,"memory_kb":2048,)"
                         R"("cpu_percent":0.05})"},
        {"timesyncd", R"({"name":"timesyncd","description":"NTP Time Sync Daemon","state":1,)"
                      R"("enabled":true,)" +
                          boot +
                          R"(,"pid":15,"restarts":0,"type":"simple",)"
                          R"("after":["netstack"],"wanted_by":"multi-user.target",)"
                          R"("exec_start":"/usr/sbin/timesyncd","main_pid":15,"memory_kb":1024,)"
                          R"("cpu_percent":0.02})"},
        {"bluetooth", R"({"name":"bluetooth","description":"Bluetooth Service","state":0,)"
                      R"("enabled":false,)" +
                          never +
                          R"(,"pid":0,"restarts":0,)"
                          R"("type":"simple","after":["udevd"],"wanted_by":"multi-user.target",)"
                          R"("exec_start":"/usr/sbin/bluetoothd","main_pid":0,"memory_kb":2048,)"
                          R"("cpu_percent":0})"},
        {"docker", R"({"name":"docker","description":"Container Runtime","state":0,)"
                   R"("enabled":false,)" +
                       never +
                       R"(,"pid":0,"restarts":0,"type":"forking",)"
                       R"("after":["netstack","fshost"],"wanted_by":"multi-user.target",)"
                       R"("exec_start":"/usr/bin/dockerd","main_pid":0,"memory_kb":65536,)"
                       R"("cpu_percent":0})"},
        {"cups", R"({"name":"cups","description":"Print Service","state":0,"enabled":false,)" +
                     never +
                     R"(,"pid":0,"restarts":0,"type":"simple","after":["netstack"],)"
                     R"("wanted_by":"multi-user.target","exec_start":"/usr/sbin/cupsd",)"
                     R"("main_pid":0,"memory_kb":4096,"cpu_percent":0})"},
        {"avahi", R"({"name":"avahi","description":"mDNS/DNS-SD Service Discovery","state":0,)"
                  R"("enabled":false,)" +
                      never +
                      R"(,"pid":0,"restarts":0,"type":"simple",)"
                      R"("after":["netstack"],"wanted_by":"multi-user.target",)"
                      R"("exec_start":"/usr/sbin/avahi-daemon","main_pid":0,"memory_kb":2048,)"
                      R"("cpu_percent":0})"},
        {"audit", R"({"name":"audit","description":"Security Audit Logger","state":1,)"
                  R"("enabled":true,)" +
                      boot +
                      R"(,"pid":16,"restarts":0,"type":"simple",)"
                      R"("wanted_by":"sysinit.target","exec_start":"/usr/sbin/auditd",)"
                      R"("main_pid":16,"memory_kb":4096,"cpu_percent":0.1})"},
    };
    // Ends the test if a row was lost. That the table holds no further unit is left to the list
    // test, which compares the whole reply.
    ASSERT_EQ(cases.size(), 20u);
    for (const Case& c : cases) {
        // The whole text is compared, so a change in key order, number format or omitted keys
        // fails here as much as a changed value.
        Msg m = call(ops::initd::kStatus, "\"" + c.name + "\"");
        EXPECT_EQ(m.Ordinal, 853u);
        EXPECT_EQ(m.Data.str(), c.json);
    }
}

// The rows run in order on one table, so an accepted row changes what later calls see, while a
// refused one leaves the table alone.
TEST_F(InitDTest, OperationReplies) {
    struct Case {
        // The field arg is raw JSON, and op is the number sent. The number expected back is
        // wantOp: 0 for a refusal, and 854 for enable and disable alike.
        uint32_t op;
        std::string arg;
        uint32_t wantOp;
        std::string wantErr;
        std::string wantData;
    };
    // A refusal expects empty data; a success carries its line as a JSON string, quotes included.
    // 849 and 856 lie just below and just above the known operations, 850 to 855, so both ends of
    // the range are tried.
    const std::vector<Case> cases = {
        {ops::initd::kStart, R"("nosuch")", 0, "unit not found: nosuch", ""},
        {ops::initd::kStart, R"("kernel")", 0, "kernel is already running", ""},
        {ops::initd::kStop, R"("nosuch")", 0, "unit not found: nosuch", ""},
        {ops::initd::kStop, R"("cups")", 0, "cups is not running", ""},
        {ops::initd::kStop, R"("kernel")", 0, "cannot stop critical service: kernel", ""},
        {852, R"("svchost")", 0, "cannot stop critical service: svchost", ""},
        {ops::initd::kStatus, R"("nosuch")", 0, "unit not found: nosuch", ""},
        {ops::initd::kEnable, R"("nosuch")", 0, "unit not found: nosuch", ""},
        {ops::initd::kDisable, R"("nosuch")", 0, "unit not found: nosuch", ""},
        // Arguments that do not decode name no unit.
        {ops::initd::kStatus, "not json", 0, "unit not found: ", ""},
        {ops::initd::kStart, "", 0, "unit not found: ", ""},
        {ops::initd::kEnable, "42", 0, "unit not found: ", ""},
        {ops::initd::kEnable, R"("cups")", 854, "", R"("Enabled cups")"},
        // Disabling answers as enable does; critical units may be disabled.
        {ops::initd::kDisable, R"("cron")", 854, "", R"("Disabled cron")"},
        {ops::initd::kDisable, R"("kernel")", 854, "", R"("Disabled kernel")"},
        {856, R"("cron")", 0, "unknown initd operation", ""},
        {849, "", 0, "unknown initd operation", ""},
    };
    // Each message names op and arg, since a failed row does not stop the ones after it.
    for (const Case& c : cases) {
        Msg m = call(c.op, c.arg);
        EXPECT_EQ(m.Ordinal, c.wantOp) << c.op << " " << c.arg;
        EXPECT_EQ(m.Err, c.wantErr) << c.op << " " << c.arg;
        EXPECT_EQ(m.Data.str(), c.wantData) << c.op << " " << c.arg;
        // TxID and Code stay 0 in accepted and refused replies alike; a refusal is told by its Err
        // text.
        EXPECT_EQ(m.TxID, 0u);
        EXPECT_EQ(m.Code, 0);
    }
    // Enabling and disabling leave the state alone.
    EXPECT_NE(status("cron").find(R"("state":1,"enabled":false,)"), std::string::npos);
    // A row above enabled cups without starting it. Both keys are matched as one piece of text, so
    // a match of either key alone is not enough.
    EXPECT_NE(status("cups").find(R"("state":0,"enabled":true,)"), std::string::npos);
}

TEST_F(InitDTest, StartAndStopChangeTheRecord) {
    // Moved after the fixture has built the table, so the units running at boot keep kBoot and a
    // start from here on is stamped one hour later.
    now = kLater;
    // 851 is the start operation. Filling the table logs nothing, so the log is empty and httpd
    // gets process number 0 + 100 = 100. Its dependencies, netstack and fshost, both run at boot.
    EXPECT_EQ(data(851, R"("httpd")"), R"("Started httpd")");
    // Starting does not enable, so enabled stays false, and the first start already counts in
    // restarts.
    const std::string started =
        R"({"name":"httpd","description":"HTTP Server Daemon","state":1,"enabled":false,)"
        R"("started_at":"2026-01-01T01:00:00.5Z","pid":100,"restarts":1,"type":"simple",)"
        R"("after":["netstack","fshost"],"wanted_by":"multi-user.target",)"
        R"("exec_start":"/usr/sbin/httpd","main_pid":100,"memory_kb":4096,"cpu_percent":0})";
    EXPECT_EQ(status("httpd"), started);
    EXPECT_EQ(call(ops::initd::kStart, R"("httpd")").Err, "httpd is already running");
    // Comparing the whole record shows that the refused start changed nothing; an accepted one
    // would have given pid 101 and restarts 2.
    EXPECT_EQ(status("httpd"), started);

    // Stopping keeps the start time, restarts and memory; the process and CPU figures go.
    EXPECT_EQ(data(852, R"("display")"), R"("Stopped display")");
    // The clock stands at kLater here, so a stop that stamped the time would show 01:00:00.5 in
    // started_at.
    EXPECT_EQ(status("display"),
              R"({"name":"display","description":"Display Compositor","state":0,)"
              R"("enabled":true,"started_at":"2026-01-01T00:00:00.123456789Z","pid":0,)"
              R"("restarts":0,"type":"simple","after":["devmgr"],)"
              R"("wanted_by":"graphical.target","exec_start":"/usr/sbin/display-server",)"
              R"("main_pid":0,"memory_kb":32768,"cpu_percent":0})");

    // The log now holds two entries, so the next start gets 102.
    EXPECT_EQ(data(851, R"("display")"), R"("Started display")");
    // The two entries are the start of httpd and the stop of display; the refused start of httpd
    // added none. Running at boot was not counted, hence restarts 1.
    EXPECT_NE(status("display").find(R"("pid":102,"restarts":1,)"), std::string::npos);
}

TEST_F(InitDTest, StartNeedsRunningDependencies) {
    // Accepted although resolved and timesyncd are running and list netstack in After: stop does
    // not look at the units that depend on the one it stops.
    EXPECT_EQ(data(852, R"("netstack")"), R"("Stopped netstack")");
    // httpd is down by default, so the start below gets past the check for a running unit and
    // reaches the dependencies.
    EXPECT_EQ(call(ops::initd::kStop, R"("httpd")").Err, "httpd is not running");
    // fshost runs, netstack does not: the first one in order that is down is named.
    EXPECT_EQ(call(ops::initd::kStart, R"("httpd")").Err, "dependency 'netstack' is not running");
    // The refused start must leave the unit stopped.
    EXPECT_NE(status("httpd").find(R"("state":0,)"), std::string::npos);
    EXPECT_EQ(data(852, R"("fshost")"), R"("Stopped fshost")");
    // Both dependencies of docker are down now. Its After lists netstack before fshost, so
    // netstack is the one named.
    EXPECT_EQ(call(ops::initd::kStart, R"("docker")").Err, "dependency 'netstack' is not running");
    // netstack depends on devmgr alone, which still runs, so it can start. With netstack up again,
    // the check for docker moves on to fshost.
    EXPECT_EQ(data(851, R"("netstack")"), R"("Started netstack")");
    EXPECT_EQ(call(ops::initd::kStart, R"("docker")").Err, "dependency 'fshost' is not running");
}

TEST_F(InitDTest, LogKeepsTheNewest500) {
    // The term i % 2 alternates enable and disable, which relies on kDisable being kEnable + 1.
    // Each of the 600 calls adds one log entry, whether or not the flag changes, and ASSERT ends
    // the test at the first refusal.
    for (int i = 0; i < 600; ++i) ASSERT_EQ(call(ops::initd::kEnable + i % 2, R"("cups")").Err, "");
    EXPECT_EQ(data(851, R"("cups")"), R"("Started cups")");
    // The log was held to 500 entries, so the number is 500 + 100 = 600; without the bound it
    // would be 700. The last call, with i = 599, left cups disabled, which does not hinder a
    // start.
    EXPECT_NE(status("cups").find(R"("pid":600,)"), std::string::npos);
}

// Runs typed calls against the fixture's service and compares each outcome as text: a refusal as
// "refused: " and the error, a value through the given function or, without one, as a quoted
// string. Order matters for cups, which is down by default: its Stop succeeds because the Start
// before it brought the unit up.
TEST_F(InitDTest, Client) {
    using testing::Outcome;
    testing::RunClientCases<InitDClient>(
        *initd,
        {
            {[](InitDClient& c) {
                 // The count and the first name are enough to show that the rows decode; their
                 // full content is pinned by the list test.
                 return Outcome(c.List(), [](const std::vector<svcInfo>& rows) {
                     return base::Sprintf("%d units, first %s", rows.size(), rows.at(0).Name);
                 });
             },
             "20 units, first audit"},
            {[](InitDClient& c) {
                 // Comparing StartedAt with kBoot shows that the time comes back from JSON equal
                 // to the nanosecond, and String(s.State) that the number 1 decodes to the running
                 // state.
                 return Outcome(c.Status("kernel"), [](const ManagedService& s) {
                     return base::Sprintf("%s %s since %v, pid %d", s.Name, String(s.State),
                                          s.StartedAt == kBoot, s.MainPID);
                 });
             },
             "kernel running since true, pid 1"},
            {[](InitDClient& c) { return Outcome(c.Status("nosuch")); },
             "refused: unit not found: nosuch"},
            {[](InitDClient& c) { return Outcome(c.Start("kernel")); },
             "refused: kernel is already running"},
            {[](InitDClient& c) { return Outcome(c.Start("cups")); }, R"("Started cups")"},
            {[](InitDClient& c) { return Outcome(c.Stop("cups")); }, R"("Stopped cups")"},
            {[](InitDClient& c) { return Outcome(c.Stop("kernel")); },
             "refused: cannot stop critical service: kernel"},
            {[](InitDClient& c) { return Outcome(c.Enable("cups")); }, R"("Enabled cups")"},
            {[](InitDClient& c) { return Outcome(c.Disable("cups")); }, R"("Disabled cups")"},
        });
}

}  // namespace
}  // namespace zelko::svc
