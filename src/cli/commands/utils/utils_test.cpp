/*
 * Runs the utility commands inside a shell fixture and checks the printed text and exit status
 * against exact strings or patterns. The fixture replaces the clock hooks with recorders: setting,
 * syncing and sleeping leave entries in vectors, while error strings and a flag decide what the
 * hooks answer. Commands are run either with ready-split arguments or as whole command lines, the
 * latter where pipes or sequences matter. The status belongs to the last command run, so it is
 * read straight after the run it concerns. Searching PATH and saving state work on scratch
 * folders.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/strconv.h"
#include "base/testing.h"
#include "base/time.h"
#include "cli/commands/hooks.h"
#include "cli/shell/jobs_testing.h"
#include "cli/shell/shell_testing.h"
#include "core/svc/accounts/ops.h"
#include "net/ntp/ntp_testing.h"
#include "storage/tar/archive_testing.h"

namespace zelko::commands::utils {
namespace {

using shell::jobsPeer;
using shell::Shell;
using shell::ShellFixture;

using ::testing::MatchesRegex;

// One command run and what it must leave behind: out is compared exactly, newline included, and
// status is the shell's last exit. expectCases consumes these rows.
struct cmdCase {
    std::string name;
    std::vector<std::string> args;
    std::string out;
    int64_t status;
};

// A shell over a root tree holding /t with the file b ("bee\n"), in the zone
// Asia/Ho_Chi_Minh (+07), with clock hooks that record instead of acting.
class UtilsTest : public ::testing::Test {
  protected:
    // The local zone belongs to the whole process, so its name is saved before it is changed and
    // TearDown puts it back; otherwise later tests would inherit +07.
    void SetUp() override {
        auto& root = f.fs().root();
        ASSERT_THAT(root.Mkdir("/t"), base::testing::IsOk());
        ASSERT_THAT(root.WriteFile("/t/b", "bee\n", false), base::testing::IsOk());
        savedZone = base::LocalZone().Name();
        ASSERT_THAT(base::SetLocalZone("Asia/Ho_Chi_Minh"), base::testing::IsOk());
        ClockHooks h;
        // The time is recorded before setError is looked at, so a refused attempt still counts as
        // one entry. That is how a test tells "tried and failed" from "never tried".
        h.setSystemTime = [this](base::Time t) -> base::Result<void> {
            setTimes.push_back(t);
            if (!setError.empty()) return base::Error::New(setError);
            return {};
        };
        h.writeRTC = [this](base::Time t) -> base::Result<void> {
            rtcTimes.push_back(t);
            if (!rtcError.empty()) return base::Error::New(rtcError);
            return {};
        };
        // Keeps the two durations date passes and answers with whatever the test put in
        // syncResult, so no network is involved.
        h.sync = [this](base::Duration timeout,
                        base::Duration threshold) -> base::Result<TimeSync> {
            syncArgs.push_back({timeout, threshold});
            return syncResult;
        };
        // Records the duration and returns at once, so a test of a 30-second sleep takes no time.
        h.sleepFor = [this](base::Duration d) { sleeps.push_back(d); };
        // Reads the flag at every call, so a test can flip ownsClock after SetUp and the next
        // command sees it.
        h.ownsMachineClock = [this] { return ownsClock; };
        setClock(std::move(h));
    }
    void TearDown() override { (void)base::SetLocalZone(savedZone); }

    // Gives the shell these clock calls; empty members are the real ones.
    void setClock(ClockHooks clock) {
        // Starts from a copy of the hooks in force and replaces the clock part alone; the shell's
        // other command hooks stay as they were.
        CommandHooks h = sh().hooks();
        h.clock = std::move(clock);
        sh().SetCommandHooks(std::move(h));
    }

    // Hands the words to executeCmd already split, so an argument with blanks such as "2026-08-09
    // 7:05" needs no quoting. Use f.run for a line with pipes or semicolons.
    std::string run(const std::string& name, const std::vector<std::string>& args = {}) {
        return sh().captureOutput([&] { sh().executeCmd(name, args); });
    }
    Shell& sh() { return f.shell(); }
    int64_t status() { return sh().LastExit(); }
    // Each row runs in the same shell, in order, so a row sees what earlier rows left there. The
    // status check has to follow the run, because LastExit holds only the latest result.
    void expectCases(const std::vector<cmdCase>& cases) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name + " " + ::testing::PrintToString(c.args));
            EXPECT_EQ(run(c.name, c.args), c.out);
            EXPECT_EQ(status(), c.status);
        }
    }
    // Layouts are written as a sample date, in which "2006" stands for the year, "January" for the
    // month's name and "_2" for the day padded with a blank.
    static std::string local(base::Time t, std::string_view layout) {
        return base::Format(t, base::LocalZone(), layout);
    }

    ShellFixture f;
    std::string savedZone;
    std::vector<base::Time> setTimes, rtcTimes;
    // An empty string means the matching hook succeeds; other text becomes its error message.
    std::string setError, rtcError;
    std::vector<std::pair<base::Duration, base::Duration>> syncArgs;
    base::Result<TimeSync> syncResult = TimeSync{};
    std::vector<base::Duration> sleeps;
    bool ownsClock = true;  // as the init process
};

// A blank value counts as a missing one: the row with " " and "" after --set gets the usage line
// and not a parse error.
TEST_F(UtilsTest, UsageLinesFailTheCommand) {
    expectCases({
        {"date", {"-s"}, "usage: date -s \"2026-08-09 11:59:00\"   (or HH:MM[:SS] for today)\n", 1},
        {"date",
         {"--set", " ", ""},
         "usage: date -s \"2026-08-09 11:59:00\"   (or HH:MM[:SS] for today)\n",
         1},
        {"sleep", {}, "usage: sleep <seconds>\n", 1},
        {"seq", {}, "usage: seq [first [incr]] last\n", 1},
        {"seq", {"1", "2", "3", "4"}, "usage: seq [first [incr]] last\n", 1},
        {"which", {}, "usage: which <command>\n", 1},
        {"type", {}, "usage: type <command>\n", 1},
        {"basename", {}, "usage: basename <path>\n", 1},
        {"dirname", {}, "usage: dirname <path>\n", 1},
        {"read", {}, "usage: read <varname>\n", 1},
        {"sha256sum", {}, "usage: sha256sum <file>\n", 1},
    });
}

// Covers the accepted spellings. Words after the option are joined, so date and time may come as
// one argument or two; a date alone means midnight, and a time alone takes today's date, which is
// why those rows build their text from now.
TEST_F(UtilsTest, DateSetForms) {
    const base::Time now = base::Now();
    const std::string today = local(now, "Mon Jan _2");
    const std::string year = local(now, "2006");
    struct setCase {
        std::vector<std::string> args;
        std::string out;
    };
    const std::vector<setCase> cases = {
        {{"-s", "2026-08-09 11:59:00"}, "Sun Aug  9 11:59:00 +07 2026\n"},
        {{"-s", "2026-08-09", "11:59:00"}, "Sun Aug  9 11:59:00 +07 2026\n"},
        {{"--set", "2026-08-09T11:59:00"}, "Sun Aug  9 11:59:00 +07 2026\n"},
        {{"-s", "2026-08-09 7:05"}, "Sun Aug  9 07:05:00 +07 2026\n"},
        {{"-s", "  2028-02-29  "}, "Tue Feb 29 00:00:00 +07 2028\n"},
        {{"-s", "07:30"}, today + " 07:30:00 +07 " + year + "\n"},
        {{"-s", "7:30:15"}, today + " 07:30:15 +07 " + year + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        // Emptied for each row, so the size check below counts this row's calls and not the sum of
        // all rows.
        setTimes.clear();
        rtcTimes.clear();
        EXPECT_EQ(run("date", c.args), c.out);
        EXPECT_EQ(status(), 0);
        ASSERT_EQ(setTimes.size(), 1u);
        // Both clocks must receive the very same instant, not two separate readings.
        EXPECT_EQ(rtcTimes, setTimes);
    }
    // The vector still holds the last row, 7:30:15. The zone's offset is whole minutes, so the
    // seconds survive in Unix time: the remainder is 15.
    EXPECT_EQ(setTimes[0].Unix() % 60, 15);
}

TEST_F(UtilsTest, DateSetRefusesWhatIsNotAForm) {
    // Near misses of the accepted forms: days and months that do not exist (2027 is no leap year),
    // hours and minutes one past their range, a T form without seconds, single-digit month and
    // day, and trailing text. The last entry holds quotes and a backslash, to check that the
    // message escapes them.
    for (const char* text :
         {"tomorrow", "2026-02-30", "2027-02-29", "2026-13-01", "2026-08-09T11:59", "24:00",
          "12:60", "12:00:60", "2026-8-9", "123:00", "2026-08-09 11:59:00x", "say \"hi\"\\"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(run("date", {"-s", text}),
                  "date: cannot parse " + base::strconv::Quote(text) + "\n");
        EXPECT_EQ(status(), 1);
    }
    // Spelled out once as a literal, so the expected message does not rest on Quote alone.
    EXPECT_EQ(run("date", {"-s", "tomorrow"}), "date: cannot parse \"tomorrow\"\n");
    // Checked after the whole loop: none of the refused texts may have reached the clock.
    EXPECT_TRUE(setTimes.empty());
}

TEST_F(UtilsTest, DateSetClockFailuresAreGraded) {
    // A failed hardware clock is only reported: the system clock is already set, so the new date
    // is still printed and the status stays 0.
    rtcError = "ntp: no rtc device";
    EXPECT_EQ(run("date", {"-s", "2026-08-09 11:59:00"}),
              "date: system clock set; hardware clock unchanged: ntp: no rtc device\n"
              "Sun Aug  9 11:59:00 +07 2026\n");
    EXPECT_EQ(status(), 0);

    rtcTimes.clear();
    // A failed system clock ends the command with status 1 before the hardware clock is tried.
    // rtcError is still set from the first half, yet its text must not appear.
    setError = "ntp: settimeofday: operation not permitted";
    EXPECT_EQ(run("date", {"-s", "2026-08-09 11:59:00"}),
              "date: ntp: settimeofday: operation not permitted\n");
    EXPECT_EQ(status(), 1);
    EXPECT_TRUE(rtcTimes.empty());
}

TEST_F(UtilsTest, DateSetIsForTheInitProcessOnly) {
    // Refusal comes before either hook is called, so both vectors stay empty.
    ownsClock = false;  // a developer's host
    EXPECT_EQ(run("date", {"-s", "2026-08-09 11:59:00"}),
              "date: only the init process sets the machine's clock\n");
    EXPECT_EQ(status(), 1);
    EXPECT_TRUE(setTimes.empty());
    EXPECT_TRUE(rtcTimes.empty());
    // The usage and parse errors come first, as for the init process.
    EXPECT_EQ(run("date", {"-s", "tomorrow"}), "date: cannot parse \"tomorrow\"\n");

    // Without start-up's word, no process owns the clock: the defaults refuse.
    setClock({});
    // The expected refusal comes from the default ownsMachineClock here, as setClock({}) removed
    // the recorder that reads ownsClock.
    EXPECT_EQ(run("date", {"-s", "2026-08-09 11:59:00"}),
              "date: only the init process sets the machine's clock\n");
    EXPECT_EQ(status(), 1);
}

TEST_F(UtilsTest, DateSync) {
    const base::Time server = base::Date(2026, 8, 9, 11, 59, 0, 0, base::LocalZone());
    // The offset of -3400 ms is printed in whole seconds, as -3s, and the date shown is the server
    // time given here. The true after the stratum selects the "stepped" wording.
    syncResult = TimeSync{"time.example",
                          std::chrono::milliseconds(-3400),
                          std::chrono::milliseconds(20),
                          server,
                          2,
                          true,
                          {}};
    rtcError = "ntp: no rtc device";
    EXPECT_EQ(run("date", {"--sync"}),
              "note: hardware clock unchanged: ntp: no rtc device\n"
              "stepped -3s \u2192 Sun Aug  9 11:59:00 +07 2026 (time.example stratum 2)\n");
    EXPECT_EQ(status(), 0);
    ASSERT_EQ(syncArgs.size(), 1u);
    // Pins what date asks of the sync hook: a timeout of 5 seconds, and a threshold of 2 seconds
    // below which the clock is left alone.
    EXPECT_EQ(syncArgs[0].first, std::chrono::seconds(5));
    EXPECT_EQ(syncArgs[0].second, std::chrono::seconds(2));

    rtcTimes.clear();
    // The same flag is false now, so the offset is reported as already correct. 1234567
    // microseconds are rounded to milliseconds, giving 1.235s.
    syncResult = TimeSync{"pool", std::chrono::microseconds(1234567), {}, server, 1, false, {}};
    EXPECT_EQ(run("date", {"-n"}), "clock already correct (1.235s off, pool stratum 1)\n");
    // No step means no write to the hardware clock. rtcError is still set, so a write would also
    // have added a note to the output.
    EXPECT_TRUE(rtcTimes.empty());

    syncResult = base::Error::New("ntp: no servers configured");
    EXPECT_EQ(run("date", {"-n"}), "date: ntp: no servers configured\n");
    EXPECT_EQ(status(), 1);
}

// The time client behind the default sync, against servers on loopback: the init process
// steps through its setSystemTime and writes the hardware clock; any other process learns
// the offset and sets nothing.
TEST_F(UtilsTest, DateSyncThroughTheTimeClient) {
    using ntp::testing::ReplyTo;
    // The reply is computed when the request arrives, so the server stays 90 seconds ahead however
    // long the test has run. That is far past the 2-second threshold and asks for a step.
    ntp::testing::FakeServer ahead([](const std::string& req) {
        return ReplyTo(req, base::Now().Add(std::chrono::seconds(90)));
    });
    // Half a second ahead is within the threshold, so no step is due and ownership of the clock
    // does not matter.
    ntp::testing::FakeServer near([](const std::string& req) {
        return ReplyTo(req, base::Now().Add(std::chrono::milliseconds(500)));
    });
    ClockHooks h = sh().hooks().clock;
    // Without a sync hook the command falls back to the real time client. The recording
    // setSystemTime and writeRTC remain in place, so the machine's own clock is not moved.
    h.sync = nullptr;
    setClock(std::move(h));
    const std::string refused = "only the init process sets the machine's clock";
    struct Case {
        std::string name;
        const ntp::testing::FakeServer& server;
        bool owns;
        std::string setError;
        std::string out;  // a pattern
        int64_t status;
        size_t sets, rtcWrites;
    };
    // The counts tell the paths apart. A step sets once and writes the hardware clock once; a
    // failing set is still one attempt but stops before the hardware clock; a process that does
    // not own the clock makes no attempt and fails. Within the threshold that same process
    // succeeds, since nothing had to be set.
    const std::vector<Case> cases = {
        {"init steps", ahead, true, "",
         "stepped 1m30s \u2192 [A-Z][a-z]{2} .* \\+07 [0-9]{4} \\(" + ahead.Address() +
             " stratum 2\\)\n",
         0, 1, 1},
        {"init cannot set", ahead, true, "ntp: settimeofday: operation not permitted",
         "date: clock is 1m30s off \\(" + ahead.Address() +
             " stratum 2\\), not set: ntp: settimeofday: operation not permitted\n",
         1, 1, 0},
        {"not init", ahead, false, "",
         "date: clock is 1m30s off \\(" + ahead.Address() + " stratum 2\\), not set: " + refused +
             "\n",
         1, 0, 0},
        {"not init, within the threshold", near, false, "",
         // The offset is measured over a real round trip: a loaded machine moves it a little.
         "clock already correct \\((4[89][0-9]|5[01][0-9])ms off, " + near.Address() +
             " stratum 2\\)\n",
         0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Lives for one pass of the loop, so each row talks to its own server.
        ntp::testing::ServersEnv env(c.server.Address());
        ownsClock = c.owns;
        setError = c.setError;
        setTimes.clear();
        rtcTimes.clear();
        EXPECT_THAT(run("date", {"--sync"}), MatchesRegex(c.out));
        EXPECT_EQ(status(), c.status);
        EXPECT_EQ(setTimes.size(), c.sets);
        EXPECT_EQ(rtcTimes.size(), c.rtcWrites);
    }
}

TEST_F(UtilsTest, DatePrintForms) {
    // Ends with a blank because the zone and year follow it. The day may start with a blank, as
    // days below 10 are padded to two columns.
    const std::string defaultForm =
        "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 1-3][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} ";
    EXPECT_THAT(run("date"), MatchesRegex(defaultForm + "\\+07 [0-9]{4}\n"));
    // Arguments that date does not know are ignored and the default form is printed.
    EXPECT_THAT(run("date", {"-x", "y"}), MatchesRegex(defaultForm + "\\+07 [0-9]{4}\n"));
    EXPECT_THAT(run("date", {"-u"}), MatchesRegex(defaultForm + "UTC [0-9]{4}\n"));
    EXPECT_THAT(run("date", {"+%F"}), MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}\n"));
    // Unknown directives are kept as typed: %q stays %q, and so does a lone % at the end of the
    // format.
    EXPECT_THAT(run("date", {"+%Y/%m/%d %H:%M:%S|%T|%q%"}),
                MatchesRegex("[0-9]{4}/[0-9]{2}/[0-9]{2} ([0-9]{2}:){2}[0-9]{2}\\|"
                             "([0-9]{2}:){2}[0-9]{2}\\|%q%\n"));
    EXPECT_EQ(status(), 0);
}

TEST_F(UtilsTest, SleepIsBoundedAndChecksItsArgument) {
    struct sleepCase {
        cmdCase cmd;
        base::Duration slept;
    };
    // Anything above 30 seconds, infinity included, is cut to 30; words after the first are
    // ignored. A refused argument must not sleep at all, so its expected total is zero.
    const std::vector<sleepCase> cases = {
        {{"sleep", {"45"}, "", 0}, std::chrono::seconds(30)},
        {{"sleep", {"0.5", "ignored"}, "", 0}, std::chrono::milliseconds(500)},
        {{"sleep", {"0.25"}, "", 0}, std::chrono::milliseconds(250)},
        {{"sleep", {"inf"}, "", 0}, std::chrono::seconds(30)},
        {{"sleep", {"-1"}, "sleep: invalid duration\n", 1}, {}},
        {{"sleep", {"soon"}, "sleep: invalid duration\n", 1}, {}},
        {{"sleep", {"nan"}, "sleep: invalid duration\n", 1}, {}},
    };
    for (const auto& c : cases) {
        sleeps.clear();
        expectCases({c.cmd});
        // Sleep may reach the hook in several slices, so the sum is compared and the number of
        // calls is left open.
        base::Duration total{};
        for (base::Duration d : sleeps) total += d;
        EXPECT_EQ(total, c.slept) << c.cmd.args[0];
    }
}

TEST_F(UtilsTest, SleepEndsAtAnInterrupt) {
    ClockHooks h;
    // Raises the interrupt from within the first slice. Sleep must notice it before starting
    // another, so exactly one slice is recorded, at most a second long. Status 130 is 128 plus the
    // number of SIGINT, and the rest of the line is dropped.
    h.sleepFor = [this](base::Duration d) {
        sleeps.push_back(d);
        jobsPeer::interrupt(sh());
    };
    setClock(std::move(h));
    EXPECT_EQ(f.run("sleep 20; echo after"), "");
    EXPECT_EQ(status(), 130);
    ASSERT_EQ(sleeps.size(), 1u);
    EXPECT_LE(sleeps[0], std::chrono::seconds(1));
}

TEST_F(UtilsTest, SleepWaits) {
    // Empty hooks bring back the real wait. It is measured on the monotonic clock, which a change
    // of the system time does not disturb.
    setClock({});
    const base::MonoTime start = base::MonoNow();
    run("sleep", {"0.05"});
    EXPECT_GE(base::MonoNow() - start, std::chrono::milliseconds(50));
}

TEST_F(UtilsTest, Seq) {
    // Two numbers count down by themselves when the first is larger, but an explicit increment is
    // obeyed, so 5 1 1 prints nothing. A word that is no number reads as 0. The last two rows
    // stand next to the limits of int64: adding 5 to 9223372036854775806 would overflow, so the
    // loop must stop after one line.
    expectCases({
        {"seq", {"3"}, "1\n2\n3\n", 0},
        {"seq", {"5", "2"}, "5\n4\n3\n2\n", 0},
        {"seq", {"1", "2", "6"}, "1\n3\n5\n", 0},
        {"seq", {"1", "0", "5"}, "seq: zero increment\n", 1},
        {"seq", {"5", "1", "1"}, "", 0},
        {"seq", {"-2"}, "", 0},
        {"seq", {"x", "2"}, "0\n1\n2\n", 0},
        {"seq", {"9223372036854775806", "5", "9223372036854775807"}, "9223372036854775806\n", 0},
        {"seq",
         {"-9223372036854775807", "-5", "-9223372036854775808"},
         "-9223372036854775807\n",
         0},
    });
}

// A folder on PATH holding one executable program, "zelkotool".
class PathTest : public UtilsTest {
  protected:
    // The base SetUp runs first because it fills the tree and installs the hooks. PATH then names
    // the scratch folder alone, which keeps programs of the host, such as tar, out of the lookups.
    void SetUp() override {
        UtilsTest::SetUp();
        ASSERT_FALSE(bin.path().empty());
        ASSERT_THAT(base::WriteFile(bin / "zelkotool", "#!/bin/sh\n", 0755), base::testing::IsOk());
        sh().setVar("PATH", bin.path());
        f.peer().funcs()["greet"] = {"echo hi"};
    }
    tar::testing::ScratchDir bin;
};

TEST_F(PathTest, WhichAndType) {
    const std::string tool = bin / "zelkotool";
    // Built-ins are found without PATH, and which looks at its first argument alone, so "zelkotool
    // ls" gives one line. type tells aliases, functions, built-ins and files apart.
    expectCases({
        {"which", {"ls"}, "ls: shell built-in\n", 0},
        {"which", {"["}, "[: shell built-in\n", 0},
        {"which", {"zelkotool", "ls"}, tool + "\n", 0},
        {"which", {"tar"}, "tar: not found\n", 1},
        {"which", {"nothere"}, "nothere: not found\n", 1},
        {"type", {"ll"}, "ll is aliased to 'ls -l'\n", 0},
        {"type", {"greet"}, "greet is a function\n", 0},
        {"type", {"cd"}, "cd is a shell builtin\n", 0},
        {"type", {"zelkotool"}, "zelkotool is " + tool + "\n", 0},
        {"type", {"tar"}, "tar: not found\n", 1},
    });
}

TEST_F(UtilsTest, BasenameAndDirname) {
    // Trailing slashes are dropped before the split, so a/b// has the parent a. basename takes no
    // suffix: the second word .txt leaves b.txt whole. A path of nothing but slashes leaves an
    // empty base name but still has / as its parent.
    expectCases({
        {"basename", {"/usr/lib/"}, "lib\n", 0},
        {"basename", {"lib"}, "lib\n", 0},
        {"basename", {"///"}, "\n", 0},
        {"basename", {"a/b.txt", ".txt"}, "b.txt\n", 0},
        {"dirname", {"/usr/lib/"}, "/usr\n", 0},
        {"dirname", {"/usr"}, "/\n", 0},
        {"dirname", {"lib"}, "/\n", 0},
        {"dirname", {"a/b//"}, "a\n", 0},
        {"dirname", {"//"}, "/\n", 0},
    });
}

TEST_F(UtilsTest, Read) {
    // The variable must be visible after the pipeline, so read has to run in this shell and not in
    // a copy. The whole line goes into the one name, blanks included.
    EXPECT_EQ(f.run("echo hello world | read v"), "");
    EXPECT_EQ(sh().getVar("v"), "hello world");
    f.run("write /t/two first; cat /t/two | read w");
    EXPECT_EQ(sh().getVar("w"), "first");

    // Exec has no console: nothing is read, nothing set, status 0.
    f.run("read none");
    EXPECT_EQ(sh().LastExit(), 0);
    EXPECT_FALSE(f.peer().env().count("none"));

    // Lets read use the shell's scanner, which the next line replaces with fixed text. One line is
    // taken per command.
    f.peer().noInput() = false;
    sh().SetScanner(base::LineReader::FromString("typed line\nnext\n"));
    EXPECT_EQ(run("read", {"line"}), "");
    EXPECT_EQ(sh().getVar("line"), "typed line");
    sh().SetScanner(base::LineReader::FromString(""));
    run("read", {"atEnd"});
    EXPECT_EQ(status(), 0);
    // The map is asked directly, because a variable set to an empty string would be wrong too: at
    // the end of input the name must not appear at all.
    EXPECT_FALSE(f.peer().env().count("atEnd"));
}

TEST_F(UtilsTest, Cal) {
    // 1 February 2028 is a Tuesday, so two empty cells of three columns precede it. The month ends
    // in the middle of a week, so its last row needs a newline of its own.
    expectCases({
        {"cal",
         {"2", "2028"},
         "    February 2028\n"
         "Su Mo Tu We Th Fr Sa\n"
         "       1  2  3  4  5 \n"
         " 6  7  8  9 10 11 12 \n"
         "13 14 15 16 17 18 19 \n"
         "20 21 22 23 24 25 26 \n"
         "27 28 29 \n",
         0},
        // Ends on a Saturday: no extra newline.
        {"cal",
         {"2", "2026"},
         "    February 2026\n"
         "Su Mo Tu We Th Fr Sa\n"
         " 1  2  3  4  5  6  7 \n"
         " 8  9 10 11 12 13 14 \n"
         "15 16 17 18 19 20 21 \n"
         "22 23 24 25 26 27 28 \n",
         0},
    });
    const base::Time now = base::Now();
    // An unusable month falls back to the current one while the year is kept. A single argument is
    // not taken as a month, and a year too large for an integer falls back to the current year
    // while July is kept.
    EXPECT_THAT(run("cal", {"13", "2026"}),
                ::testing::StartsWith("    " + local(now, "January") + " 2026\n"));
    EXPECT_THAT(run("cal", {"7"}),
                ::testing::StartsWith("    " + local(now, "January 2006") + "\n"));
    EXPECT_THAT(run("cal", {"7", "99999999999999999999"}),
                ::testing::StartsWith("    July " + local(now, "2006") + "\n"));
}

TEST_F(UtilsTest, Yes) {
    // The output is bounded at 100 lines, so yes ends by itself even where nobody stops reading.
    std::string hundred;
    for (int i = 0; i < 100; ++i) hundred += "y\n";
    EXPECT_EQ(run("yes"), hundred);
    std::string words;
    for (int i = 0; i < 100; ++i) words += "a b\n";
    EXPECT_EQ(run("yes", {"a", "b"}), words);
    EXPECT_EQ(f.run("yes | wc -l"), f.run("seq 100 | wc -l"));
}

TEST_F(UtilsTest, Sha256sum) {
    // Digest of the four bytes SetUp writes to /t/b, newline included.
    const std::string bee = "c150e5a8a604acebd8d15bd7bf8ea96b2874bdcc91dee6319977d353251283b0";
    const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    EXPECT_EQ(f.run("sha256sum /t/b"), bee + "  /t/b\n");
    f.peer().cwd() = "/t";
    // The relative name is resolved against the working directory but printed as it was typed.
    EXPECT_EQ(f.run("sha256sum b"), bee + "  b\n");
    EXPECT_EQ(f.run("echo -n abc | sha256sum"), abc + "  -\n");
    // Piped text wins over the argument, which then serves only as the label; no file called name
    // exists.
    EXPECT_EQ(f.run("echo -n abc | sha256sum name"), abc + "  name\n");
    // A previous stage that printed nothing: the file argument is hashed instead.
    EXPECT_EQ(f.run("true | sha256sum /t/b"), bee + "  /t/b\n");
    EXPECT_EQ(f.run("true | sha256sum"), "usage: sha256sum <file>\n");

    // The output is kept first because the status of this very run is checked next; the wording is
    // left open apart from the file's name.
    const std::string missing = f.run("sha256sum /t/nothere");
    EXPECT_EQ(sh().LastExit(), 1);
    EXPECT_NE(missing.find("nothere"), std::string::npos) << missing;
}

TEST(UtilsSyncTest, SavesTheStateWhenThereIsOne) {
    tar::testing::ScratchDir dir;
    ShellFixture withState(dir.path());
    EXPECT_EQ(withState.run("sync"), "State saved to disk\n");
    EXPECT_EQ(withState.shell().LastExit(), 0);
    EXPECT_TRUE(std::filesystem::exists(dir / "state.json"));

    // state.json is a regular file after the first sync, so no folder can exist beneath it and
    // saving must fail.
    ShellFixture blocked(dir / "state.json/sub");
    EXPECT_THAT(blocked.run("sync"), ::testing::StartsWith("sync: "));
    EXPECT_EQ(blocked.shell().LastExit(), 1);

    // Without a state folder there is nothing to save, which is a silent success and not an error.
    ShellFixture none;
    EXPECT_EQ(none.run("sync"), "");
    EXPECT_EQ(none.shell().LastExit(), 0);
}

}  // namespace
}  // namespace zelko::commands::utils
