/*
 * Runs the administration commands in a test shell and compares their text and exit status. Behind
 * the shell stands either the real service, when the test is about what a command changes, or a
 * fakeService with fixed JSON replies, when exact values or a refusal are needed. Each test
 * registers its service on the fixture's host before the first command that calls it; otherwise
 * the host itself refuses the call. With a real service the lines of one table build on each
 * other, so their order matters.
 */
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/fmt.h"
#include "base/json.h"
#include "cli/commands/admin/internal.h"
#include "cli/shell/shell_testing.h"
#include "core/svc/component_mgr/componentmgr.h"
#include "core/svc/crond/crond.h"
#include "core/svc/crond/ops.h"
#include "core/svc/initd/initd.h"
#include "core/svc/initd/ops.h"
#include "core/svc/proto.h"
#include "core/svc/socketd/client.h"
#include "core/svc/socketd/ops.h"
#include "core/svc/socketd/socketmgr.h"
#include "core/svc/traced/ops.h"
#include "core/svc/traced/tracer.h"

namespace zelko::commands::admin {

namespace {

using shell::lineCase;
using shell::ShellFixture;

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// A service whose replies come from a function; it keeps every request.
class fakeService final : public svc::Service {
  public:
    using Fn = std::function<svc::Msg(const svc::Msg&)>;
    // The name is the one the host finds the service by, so it must be the name the client under
    // test calls, such as "initd".
    fakeService(std::string name, Fn fn) : name_(std::move(name)), fn_(std::move(fn)) {}
    svc::Msg Handle(svc::Msg request) override {
        // The request is recorded before the function runs, so it is kept whatever the reply turns
        // out to be.
        requests.push_back(request);
        return fn_(request);
    }
    std::string Name() const override { return name_; }
    // Public so that a test can check how many calls a command made and what they carried.
    std::vector<svc::Msg> requests;

  private:
    std::string name_;
    Fn fn_;
};

// A reply of `op` whose Data is the JSON text `data`.
svc::Msg rawReply(uint32_t op, std::string data) {
    svc::Msg m;
    m.Ordinal = op;
    // The text goes in as raw JSON, not as a string to be quoted, so a test decides exactly which
    // fields the client has to decode.
    m.Data = base::json::RawJSON(std::move(data));
    return m;
}

// `n` box-drawing horizontal lines.
std::string boxRule(int n) {
    std::string out;
    // The character takes three bytes in UTF-8, so the string constructor that repeats a single
    // char cannot build this.
    for (int i = 0; i < n; ++i) out += "\u2500";
    return out;
}

// A fresh directory under /tmp, removed afterwards.
class tempDir {
  public:
    tempDir() {
        char name[] = "/tmp/zelko-svcadmin-XXXXXX";
        // mkdtemp fills in the X's in place and returns null on failure. The path is then empty,
        // and the destructor has nothing to remove.
        path_ = ::mkdtemp(name) ? name : "";
    }
    ~tempDir() {
        // The overload with an error code reports a failed removal there instead of throwing,
        // which in a destructor would end the program.
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// Gives each test its own state directory, shell and host. GoogleTest builds a new fixture per
// test, so services, jobs and the logged-in account do not carry over.
class SvcAdminTest : public ::testing::Test {
  protected:
    std::string run(const std::string& line) { return f.run(line); }
    // Hands the arguments over as separate words, without the shell splitting a line. This is the
    // way to pass an argument that holds a blank.
    std::string run(const std::string& name, const std::vector<std::string>& args) {
        return f.shell().captureOutput([&] { f.shell().executeCmd(name, args); });
    }
    int64_t status() { return f.shell().LastExit(); }
    void expectCases(const std::vector<lineCase>& cases) { expectLines(f, cases); }
    // Registers the fake and also returns it; the shared pointer lets the test read its requests
    // after the command has run.
    std::shared_ptr<fakeService> fake(std::string name, fakeService::Fn fn) {
        auto s = std::make_shared<fakeService>(std::move(name), std::move(fn));
        f.host().Register(s);
        return s;
    }

    // The order of these two members matters. The shell takes its state directory from dir, which
    // must therefore be built first, and since members are destroyed in reverse the directory
    // outlives the shell.
    tempDir dir;
    ShellFixture f{dir.path()};
};

// --- systemctl ---------------------------------------------------------------------------

TEST_F(SvcAdminTest, SystemctlListIsSortedAndCountsRunningOnly) {
    // The rows arrive unsorted, with one failed unit and one whose state is spelled "Running".
    // Sorting, colour and the count of active units are thus all visible in one table.
    auto initd = fake("initd", [](const svc::Msg&) {
        return rawReply(svc::ops::initd::kList,
                        R"([{"name":"web","state":"running","enabled":true,"desc":"Web server"},)"
                        R"({"name":"audit","state":"failed","enabled":false,"desc":"Audit"},)"
                        R"({"name":"cron","state":"Running","enabled":true,"desc":"Cron"}])");
    });
    // 72 matches the length of the rule in systemctlList.
    const std::string rule = boxRule(72);
    // Only "web" is green and counted. "cron" is enabled but its state is not exactly "running",
    // which gives 1 active out of 3.
    const std::string expected =
        "UNIT                 STATE      ENABLED  DESCRIPTION\n" + rule +
        "\n"
        "audit                \33[31mfailed    \33[0m disabled Audit\n"
        "cron                 \33[31mRunning   \33[0m enabled  Cron\n"
        "web                  \33[32mrunning   \33[0m enabled  Web server\n"
        "\n3 loaded units, 1 active\n";
    // All four spellings must give the same table, including "status" without a unit.
    for (const char* line :
         {"systemctl", "systemctl list", "systemctl list-units", "systemctl status"}) {
        EXPECT_EQ(run(line), expected) << line;
        EXPECT_EQ(status(), 0);
    }
    ASSERT_FALSE(initd->requests.empty());
    // The list request carries an empty JSON string as its body.
    EXPECT_EQ(initd->requests[0].Data.str(), "\"\"");
}

TEST_F(SvcAdminTest, SystemctlActionsAgainstTheInitService) {
    f.host().Register(std::shared_ptr<svc::Service>(svc::NewInitD()));
    // The lines share one service, and cups begins stopped. The first restart therefore fails to
    // stop it but does start it, the start after that is refused because it is running, and the
    // second restart succeeds in both halves.
    expectCases({
        {"systemctl stop kernel", "systemctl: cannot stop critical service: kernel\n", 1},
        {"systemctl stop svchost", "systemctl: cannot stop critical service: svchost\n", 1},
        {"systemctl start nosuch", "systemctl: unit not found: nosuch\n", 1},
        {"systemctl status nosuch", "systemctl: unit not found: nosuch\n", 1},
        // The start goes out although the stop was refused; the status stays failed.
        {"systemctl restart cups", "systemctl: cups is not running\nStarted cups\n", 1},
        {"systemctl start cups", "systemctl: cups is already running\n", 1},
        {"systemctl restart cups", "Stopped cups\nStarted cups\n", 0},
        {"systemctl enable cups", "Enabled cups\n", 0},
        {"systemctl disable cups", "Disabled cups\n", 0},
        {"systemctl stop cups", "Stopped cups\n", 0},
    });
}

// No service is registered, so the usage lines also prove that nothing was sent: a request would
// have brought the host's refusal, as the last case shows.
TEST_F(SvcAdminTest, SystemctlUsageAndUnknownVerbs) {
    expectCases({
        {"systemctl start", "Usage: systemctl start <service>\n", 1},
        {"systemctl stop", "Usage: systemctl stop <service>\n", 1},
        {"systemctl restart", "Usage: systemctl restart <service>\n", 1},
        {"systemctl enable", "Usage: systemctl enable <service>\n", 1},
        {"systemctl disable", "Usage: systemctl disable <service>\n", 1},
        {"systemctl Start x",
         "systemctl: unknown subcommand: Start\n"
         "  list-units | start | stop | restart | status | enable | disable\n",
         1},
        // No init service registered: the refusal of the host.
        {"systemctl list", "systemctl: service not found: initd\n", 1},
    });
}

TEST_F(SvcAdminTest, SystemctlStatusBlock) {
    std::string record;
    // The function holds a reference to record, so assigning new text to it changes the reply of
    // the next command.
    fake("initd", [&](const svc::Msg&) { return rawReply(svc::ops::initd::kStatus, record); });

    // State 0 with a zero start time, no main PID and no "after" list: the block must leave out
    // the since part and the last two of those lines. 2048 KiB / 1024 gives "2.0M".
    record = R"({"name":"cups","description":"Printing","state":0,"enabled":false,)"
             R"("started_at":"0001-01-01T00:00:00Z","pid":0,"restarts":0,"type":"simple",)"
             R"("wanted_by":"multi-user.target","exec_start":"/usr/sbin/cupsd","main_pid":0,)"
             R"("memory_kb":2048,"cpu_percent":0})";
    EXPECT_EQ(run("systemctl status cups"),
              "\u25cf cups - Printing\n"
              "     Loaded: loaded (/usr/sbin/cupsd; disabled)\n"
              "     Active: \33[31minactive (dead)\33[0m\n"
              "      Tasks: 1 (limit: 4096)\n"
              "     Memory: 2.0M\n"
              "        CPU: 0.0%\n");
    EXPECT_EQ(status(), 0);

    // State 1 with every optional value set. The start time has an offset of +02:00, and the
    // expected line shows the same clock time, not one converted to the zone of the machine.
    record = R"({"name":"web","description":"Web","state":1,"enabled":true,)"
             R"("started_at":"2024-03-05T10:20:30+02:00","exec_start":"/bin/web","main_pid":412,)"
             R"("memory_kb":512,"cpu_percent":1.25,"after":["netstack","fshost"]})";
    const std::string out = run("systemctl status web");
    EXPECT_THAT(out, StartsWith("\u25cf web - Web\n"
                                "     Loaded: loaded (/bin/web; enabled)\n"
                                "     Active: \33[32mactive (running)\33[0m since Tue 2024-03-05 "
                                "10:20:30; "));
    // The age grows with the real clock, so only its shape is checked. MatchesRegex has to match
    // the whole output, which is why both ends allow any character and newlines.
    EXPECT_THAT(out, MatchesRegex("(.|\n)*; [0-9]+h[0-9]+m[0-9]+s ago\n(.|\n)*"));
    // 1.25 is exact in binary and lies halfway, so %.1f rounds it to the even digit and prints
    // 1.2.
    EXPECT_THAT(out, HasSubstr("s ago\n   Main PID: 412 (web)\n"
                               "      Tasks: 1 (limit: 4096)\n"
                               "     Memory: 512K\n"
                               "        CPU: 1.2%\n"
                               "      After: netstack, fshost\n"));

    // State 2 is the failed one. 3145728 / (1024 * 1024) = 3 puts the memory in the G range.
    record = R"({"name":"db","description":"DB","state":2,"memory_kb":3145728,"cpu_percent":0})";
    EXPECT_THAT(run("systemctl status db"), HasSubstr("Active: \33[31mfailed\33[0m\n"));
    EXPECT_THAT(run("systemctl status db"), HasSubstr("Memory: 3.0G\n"));
}

TEST_F(SvcAdminTest, SystemctlStatusSinceIsRecent) {
    f.host().Register(std::shared_ptr<svc::Service>(svc::NewInitD()));
    ASSERT_EQ(run("systemctl start cups"), "Started cups\n");
    EXPECT_THAT(run("systemctl status cups"), HasSubstr("active (running)\33[0m since "));
    // The age is rounded to whole seconds; 1 is allowed because the clock can move on between the
    // two commands.
    EXPECT_THAT(run("systemctl status cups"), MatchesRegex("(.|\n)*; [01]s ago\n(.|\n)*"));
}

TEST(FormatKB, Units) {
    EXPECT_EQ(internal::formatKB(0), "0K");
    EXPECT_EQ(internal::formatKB(512), "512K");
    EXPECT_EQ(internal::formatKB(1023), "1023K");
    EXPECT_EQ(internal::formatKB(1024), "1.0M");
    EXPECT_EQ(internal::formatKB(2048), "2.0M");
    EXPECT_EQ(internal::formatKB(1536 + 52), "1.6M");
    EXPECT_EQ(internal::formatKB(1048575), "1024.0M");
    EXPECT_EQ(internal::formatKB(3145728), "3.0G");
}

// --- crontab -----------------------------------------------------------------------------

TEST_F(SvcAdminTest, CrontabAddListRemove) {
    f.host().Register(std::shared_ptr<svc::Service>(svc::NewCronD()));
    // A fresh table already holds jobs, so the first one added gets ID 8. Job 3 is removed once
    // and then no longer found, and "x" is not a number and goes out as 0.
    expectCases({
        {"crontab add */2 * * * * echo   hi", "Added job 8: echo hi\n", 0},
        {"crontab remove 3", "job 3 removed\n", 0},
        {"crontab rm 3", "crontab: job 3 not found\n", 1},
        {"crontab remove 99", "crontab: job 99 not found\n", 1},
        {"crontab rm x", "crontab: job 0 not found\n", 1},
    });
    // Taken after the changes above, so it must show job 8 and no longer job 3.
    const std::string list = run("crontab -l");
    const std::string rule = boxRule(65);
    EXPECT_THAT(list, StartsWith("# Zelko Crontab\n"
                                 "# ID  SCHEDULE       USER    COMMAND\n"
                                 "#" +
                                 rule + "\n 1   0 * * * *      root    "));
    // The blank before the 8 is the mark of an enabled job. No user was sent with the job; the
    // service filled in root from the login.
    EXPECT_THAT(list, HasSubstr("\n 8   */2 * * * *    root    echo hi\n"));
    EXPECT_THAT(list, Not(HasSubstr("\n 3 ")));
    EXPECT_EQ(run("crontab"), list);
    EXPECT_EQ(run("crontab list"), list);

    // A schedule word holding a blank makes six fields.
    EXPECT_EQ(run("crontab", {"add", "0 0", "1", "2", "3", "4", "cmd"}),
              "crontab: schedule must have 5 fields: min hour dom mon dow\n");
    EXPECT_EQ(status(), 1);
}

// The table takes a job of an account that may not change the machine for that account
// only, and keeps the others' jobs from it.
TEST_F(SvcAdminTest, CrontabOfAnAccountThatMayNotChangeTheMachine) {
    f.host().Register(std::shared_ptr<svc::Service>(svc::NewCronD()));
    // The login decides whose jobs these are, so it comes before the first command.
    f.shell().LoginAs("eve");
    const std::string denied = "crontab: " + std::string(svc::kNotRootOrOwner) + "\n";
    // Job 3 exists but belongs to another account, so it is refused, while eve's own job 8 can go.
    // The next job gets 9: the freed ID is not used again.
    expectCases({
        {"crontab add 0 * * * * /usr/bin/check-mail", "Added job 8: /usr/bin/check-mail\n", 0},
        {"crontab remove 3", denied, 1},
        {"crontab remove 8", "job 8 removed\n", 0},
        {"crontab add 5 * * * * /usr/bin/check-mail", "Added job 9: /usr/bin/check-mail\n", 0},
    });
    EXPECT_THAT(run("crontab -l"),
                HasSubstr("\n 9   5 * * * *      eve     /usr/bin/check-mail\n"));
    // Root may remove both eve's job and the one eve was refused.
    f.shell().LoginAs("root");
    expectCases(
        {{"crontab remove 9", "job 9 removed\n", 0}, {"crontab remove 3", "job 3 removed\n", 0}});
}

// Uses a fixed reply to get a disabled job and a two-digit ID, which show that the "#" takes the
// place of the blank and the columns stay aligned.
TEST_F(SvcAdminTest, CrontabShowsDisabledJobsCommentedOut) {
    auto crond = fake("crond", [](const svc::Msg&) {
        return rawReply(
            svc::ops::crond::kList,
            R"([{"id":1,"schedule":"0 * * * *","command":"a","user":"root","enabled":true},)"
            R"({"id":12,"schedule":"*/15 * * * *","command":"b c","user":"monitor","enabled":false}])");
    });
    const std::string rule = boxRule(65);
    EXPECT_EQ(run("crontab -l"),
              "# Zelko Crontab\n"
              "# ID  SCHEDULE       USER    COMMAND\n"
              "#" +
                  rule +
                  "\n"
                  " 1   0 * * * *      root    a\n"
                  "#12  */15 * * * *   monitor  b c\n");
    // One listing makes exactly one request.
    ASSERT_EQ(crond->requests.size(), 1u);
    EXPECT_EQ(crond->requests[0].Data.str(), "\"\"");
}

TEST_F(SvcAdminTest, CrontabUsage) {
    f.host().Register(std::shared_ptr<svc::Service>(svc::NewCronD()));
    const std::string addUsage =
        "Usage: crontab add <min> <hour> <dom> <mon> <dow> <command...>\n"
        "Example: crontab add 0 * * * * /usr/bin/check-health\n";
    // The first line has "add" and five fields but no command, six words where seven are needed.
    expectCases({
        {"crontab add 0 * * * *", addUsage, 1},
        {"crontab add", addUsage, 1},
        {"crontab remove", "Usage: crontab remove <id>\n", 1},
        {"crontab edit", "crontab: unknown subcommand: edit\n  list (-l) | add | remove\n", 1},
    });
}

// --- component ---------------------------------------------------------------------------

TEST_F(SvcAdminTest, ComponentListShowsHowEachRuns) {
    auto mgr = svc::NewComponentMgr();
    // One record is changed and declared again for each row. What an earlier Declare stored must
    // not follow later changes, or all rows would look the same.
    svc::Component c;
    c.Realm = "zz";
    c.State = "started";
    c.Name = "a-init";
    c.URL = "zelko://a";
    c.PID = 1;
    mgr->Declare(c);
    c.Name = "b-child";
    c.PID = 4242;
    mgr->Declare(c);
    c.Name = "c-kobj";
    // The PID has to be cleared for the kernel object to show, since runsAs looks at it first.
    c.PID = 0;
    c.KOID = 77;
    mgr->Declare(c);
    c.Name = "d-none";
    c.KOID = 0;
    c.State = "resolved";
    mgr->Declare(c);
    // The manager is moved into the host here, so every declaration has to come before this.
    f.host().Register(std::shared_ptr<svc::Service>(std::move(mgr)));

    const std::string list = run("component list");
    // The URL column is padded to 30 characters, so the blanks at the line ends are part of the
    // output.
    EXPECT_THAT(list, StartsWith("REALM       NAME             STATE     RUNS-AS   URL"
                                 "                           \n"));
    // The four rows are matched as one piece, which also fixes their order and that nothing stands
    // between them.
    EXPECT_THAT(list, HasSubstr("zz          a-init           started   init      zelko://a"
                                "                     \n"
                                "zz          b-child          started   pid 4242  zelko://a"
                                "                     \n"
                                "zz          c-kobj           started   koid 77   zelko://a"
                                "                     \n"
                                "zz          d-none           resolved  -         zelko://a"
                                "                     \n"));
    EXPECT_EQ(status(), 0);
}

TEST_F(SvcAdminTest, ComponentInfoStartStop) {
    auto mgr = svc::NewComponentMgr();
    svc::Component c;
    c.Name = "probe";
    c.URL = "zelko://probe";
    c.Realm = "core";
    c.Binary = "probe";
    c.State = "resolved";
    c.Manifest.Program = {"init-task", "probe"};
    // The two empty strings in this entry are left out of the JSON below, which shows only type,
    // name and from.
    c.Manifest.Use = {{"protocol", "fshost", "", "parent", ""}};
    mgr->Declare(c);
    f.host().Register(std::shared_ptr<svc::Service>(std::move(mgr)));

    // Lists that were never filled appear as null, such as "expose", and the restart count appears
    // even when it is 0.
    EXPECT_EQ(run("component info probe"),
              "{\n"
              "  \"name\": \"probe\",\n"
              "  \"url\": \"zelko://probe\",\n"
              "  \"realm\": \"core\",\n"
              "  \"binary\": \"probe\",\n"
              "  \"state\": \"resolved\",\n"
              "  \"restarts\": 0,\n"
              "  \"manifest\": {\n"
              "    \"program\": {\n"
              "      \"runner\": \"init-task\",\n"
              "      \"binary\": \"probe\"\n"
              "    },\n"
              "    \"use\": [\n"
              "      {\n"
              "        \"type\": \"protocol\",\n"
              "        \"name\": \"fshost\",\n"
              "        \"from\": \"parent\"\n"
              "      }\n"
              "    ],\n"
              "    \"expose\": null,\n"
              "    \"sandbox\": {\n"
              "      \"dev_access\": false,\n"
              "      \"net_access\": false,\n"
              "      \"fs_access\": null\n"
              "    }\n"
              "  }\n"
              "}\n");
    // Text that comes from the service starts with "Error: ", while the command's own usage line
    // does not.
    expectCases({
        {"component start probe", "component probe started\n", 0},
        {"component stop probe", "component probe stopped\n", 0},
        {"component info nope", "Error: component not found: nope\n", 1},
        {"component start nope", "Error: component not found: nope\n", 1},
        {"component info", "usage: component info <name>\n", 1},
        // Nothing to say, but nothing was done either.
        {"component start", "", 1},
        {"component stop", "", 1},
        {"component frob x", "", 1},
    });
}

// No service is registered, so the help texts must appear without any call, and asking for them
// counts as success.
TEST_F(SvcAdminTest, HelpBlocks) {
    EXPECT_EQ(run("component"),
              "component \u2014 component framework: manifests, realms and lifecycle\n"
              "\n"
              "  component list              List all components\n"
              "  component info <name>       Show component manifest\n"
              "  component start <name>      Start component\n"
              "  component stop <name>       Stop component\n");
    EXPECT_EQ(status(), 0);
    EXPECT_EQ(run("trace"),
              "trace \u2014 syscall/event tracing\n"
              "\n"
              "  trace start       Start recording\n"
              "  trace stop        Stop recording\n"
              "  trace dump        Print recorded events\n"
              "  trace save [path] Save recorded events as JSON\n"
              "  trace clear       Clear events\n"
              "  trace stats       Show trace statistics\n");
    EXPECT_EQ(status(), 0);
}

// --- trace -------------------------------------------------------------------------------

TEST_F(SvcAdminTest, TraceAgainstTheTraceService) {
    f.host().Register(std::shared_ptr<svc::Service>(svc::NewTracer()));
    // The statistics are read first, while the tracer is untouched. The dump of no events is a
    // sentence with status 0, not an error.
    expectCases({
        {"trace stats", "Enabled: false  Events: 0/100000  Dropped: 0  Duration: 0ms\n", 0},
        {"trace dump", "No trace events recorded\n", 0},
        {"trace start", "tracing started\n", 0},
        {"trace stop", "tracing stopped\n", 0},
        {"trace clear", "trace cleared\n", 0},
        {"trace frob", "trace: unknown command 'frob'\n", 1},
    });
    // No path is given to save, so the name comes from the fixture's state directory.
    const std::string path = dir.path() + "/trace.json";
    EXPECT_EQ(run("trace save"), "trace: saved 0 events to " + path + "\n");
    EXPECT_EQ(status(), 0);
    // No events are saved as an empty array, which is still valid JSON. The fallback text tells an
    // absent file from an empty one.
    EXPECT_EQ(base::ReadFile(path).value_or("<missing>"), "[]");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask cuts off the file type, which st_mode holds as well.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SvcAdminTest, TraceDumpAndSaveOfEvents) {
    fake("traced", [](const svc::Msg& m) {
        // Only the dump is answered, so the test would fail if save asked for anything else.
        if (m.Ordinal != svc::ops::tracer::kDump) return svc::errorReply("unknown trace operation");
        // The values probe the conversion from nanoseconds to microseconds, which cuts toward
        // zero: 1234567 gives 1234, -1999 gives -1 and 999 gives 0. The second name is not plain
        // ASCII, and its event has no args.
        return rawReply(svc::ops::tracer::kDump,
                        R"([{"ts":1234567,"dur":-1999,"cat":"syscall","name":"channel_write",)"
                        R"("pid":7,"args":"h=3 <a&b>"},)"
                        R"({"ts":5000,"dur":999,"cat":"ipc","name":"bấm","pid":8}])");
    });
    EXPECT_EQ(run("trace dump"),
              "TIME(\u00b5s)     DUR(\u00b5s)  CATEGORY   NAME                           ARGS\n"
              "1234         -1       syscall    channel_write                  h=3 <a&b>\n"
              "5            0        ipc        b\u1ea5m                            \n");

    const std::string path = dir.path() + "/out.json";
    EXPECT_EQ(run("trace save " + path), "trace: saved 2 events to " + path + "\n");
    EXPECT_EQ(base::ReadFile(path).value_or("<missing>"),
              "[\n"
              "  {\n"
              "    \"ts\": 1234567,\n"
              "    \"dur\": -1999,\n"
              "    \"cat\": \"syscall\",\n"
              "    \"name\": \"channel_write\",\n"
              "    \"pid\": 7,\n"
              "    \"args\": \"h=3 \\u003ca\\u0026b\\u003e\"\n"
              "  },\n"
              "  {\n"
              "    \"ts\": 5000,\n"
              "    \"dur\": 999,\n"
              "    \"cat\": \"ipc\",\n"
              "    \"name\": \"b\u1ea5m\",\n"
              "    \"pid\": 8\n"
              "  }\n"
              "]");

    // The read succeeds and only the write fails, so the message is the one of the save step with
    // the file error behind it.
    EXPECT_EQ(run("trace save /nonexistent-zelko-dir/trace.json"),
              "trace: save failed: file: open /nonexistent-zelko-dir/trace.json: no such file or "
              "directory\n");
    EXPECT_EQ(status(), 1);
}

TEST_F(SvcAdminTest, RefusedTraceReadsSaveNothing) {
    fake("traced", [](const svc::Msg&) { return svc::errorReply("tracer offline"); });
    const std::string path = dir.path() + "/keep.json";
    // Stands for a trace saved earlier. The check at the end shows that a refused read did not
    // replace it.
    ASSERT_TRUE(base::WriteFile(path, "[\"earlier\"]", 0600).ok());
    // The same refusal must reach the user from each verb, with the prefix "trace: " and status 1.
    expectCases({
        {"trace save " + path, "trace: tracer offline\n", 1},
        {"trace dump", "trace: tracer offline\n", 1},
        {"trace start", "trace: tracer offline\n", 1},
        {"trace stats", "trace: tracer offline\n", 1},
    });
    EXPECT_EQ(base::ReadFile(path).value_or("<missing>"), "[\"earlier\"]");
}

// --- ss ----------------------------------------------------------------------------------

TEST_F(SvcAdminTest, SsTable) {
    f.host().Register(std::shared_ptr<svc::Service>(svc::NewSocketMgr()));
    // Asked before the Listen below, while the table is still empty.
    EXPECT_EQ(run("ss"), "No active sockets\n");
    EXPECT_EQ(status(), 0);

    // The socket is opened through a client on the same host, so the command sees it in the
    // service's table.
    ASSERT_TRUE(svc::SocketClient(f.host()).Listen("tcp", 8080).ok());
    EXPECT_EQ(
        run("ss -t"),
        "FD   PROTO  LOCAL                     REMOTE                    STATE                 "
        "TX       RX\n"
        "11   tcp    0.0.0.0:8080              *:*                       LISTEN                 "
        "0        0\n");
}

TEST_F(SvcAdminTest, SsShowsConnections) {
    // A fixed reply is used to get traffic counts, which a socket that only listens does not have.
    fake("socketd", [](const svc::Msg&) {
        return rawReply(svc::ops::socketmgr::kList,
                        R"([{"fd":12,"proto":"udp","local":"10.0.0.2:30001",)"
                        R"("remote":"10.0.0.9:53","state":"ESTABLISHED","tx_bytes":123456789,)"
                        R"("rx_bytes":7}])");
    });
    // 123456789 has nine digits in a column of eight: it is printed whole and the row becomes one
    // character longer than the header.
    EXPECT_EQ(
        run("ss"),
        "FD   PROTO  LOCAL                     REMOTE                    STATE                 "
        "TX       RX\n"
        "12   udp    10.0.0.2:30001            10.0.0.9:53               ESTABLISHED     "
        "123456789        7\n");
}

}  // namespace
}  // namespace zelko::commands::admin
