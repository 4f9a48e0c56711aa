/*
 * Runs the job commands through a real shell fixture, with real background tasks and a real clock.
 * Tests start jobs with a trailing &, then check the printed text, the exit status and the time
 * that passed, with bounds wide enough for a slow machine. Where a task's progress cannot be
 * known, they poll for it or accept either state. Watched lines append to a file in the shell's
 * tree, and its growing line count shows when they ran and when the session's lock held them back.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli/commands/kobj/internal.h"
#include "cli/shell/jobs_testing.h"
#include "cli/shell/shell_testing.h"

namespace zelko::commands::kobj {
namespace {

using shell::jobsPeer;
using shell::lineCase;
using shell::ShellFixture;

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;
using clock = std::chrono::steady_clock;

// Seconds since `start`.
double since(clock::time_point start) {
    return std::chrono::duration<double>(clock::now() - start).count();
}

// Polls `cond` for up to `seconds`.
bool eventually(const std::function<bool()>& cond, double seconds = 5) {
    const auto start = clock::now();
    while (since(start) < seconds) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last look after the time is up, so a condition that came true during the final sleep
    // still counts.
    return cond();
}

// Each test gets its own shell, so job numbers start at 1 and no job is left over from another
// test.
class JobsTest : public ::testing::Test {
  protected:
    std::string run(std::string_view line) { return f.run(line); }
    int64_t status() { return f.shell().LastExit(); }
    // Lines in the root tree's /w, the trace a watched line leaves.
    size_t traceLines() {
        // Counts newlines, so a missing file and a line not yet finished both add nothing.
        const std::string text = f.file("/w");
        return text == "<missing>"
                   ? 0
                   : static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    }

    ShellFixture f;
};

TEST_F(JobsTest, StartListsAndKeepsTheStatus) {
    // Leaves status 1, which the start of the next job must not overwrite.
    run("false");
    EXPECT_EQ(run("sleep 5 &"), "[1] started\n");
    EXPECT_EQ(status(), 1) << "starting a job leaves the status of the line before";
    EXPECT_EQ(run("sleep 0 &"), "[2] started\n");
    // The second job may end before jobs looks: either state is right for it then.
    EXPECT_THAT(run("jobs"), ::testing::AnyOf("[1]  Running    sleep 5\t(0s)\n"
                                              "[2]  Running    sleep 0\t(0s)\n",
                                              "[1]  Running    sleep 5\t(0s)\n"
                                              "[2]  Done       sleep 0\t(0s)\n"));
    // Polls the listing itself, as the job ends on its own task at a moment the test cannot know.
    ASSERT_TRUE(eventually([&] { return run("jobs").find("[2]  Done") != std::string::npos; }));
    // The words after jobs are ignored and all jobs are listed. Times are rounded to the nearest
    // second, so "0s" holds for about the first half second.
    EXPECT_EQ(run("jobs 1 2"),
              "[1]  Running    sleep 5\t(0s)\n"
              "[2]  Done       sleep 0\t(0s)\n");
}

TEST_F(JobsTest, LinesWithoutABackgroundFormAreRefused) {
    for (const char* line : {"ls /nowhere &", "echo hi &", "write /made x &", "sleeps 1 &"}) {
        SCOPED_TRACE(line);
        // Puts the status back to 0, so the 1 checked below comes from the refused line and not
        // from the one before it.
        run("true");
        // The error names the first word alone, so "ls /nowhere &" is reported as "ls".
        const std::string first = std::string(line).substr(0, std::string(line).find(' '));
        EXPECT_EQ(run(line), "vez: " + first + ": cannot run in the background\n");
        EXPECT_EQ(status(), 1);
    }
    EXPECT_EQ(f.file("/made"), "<missing>") << "a refused line runs nothing";
    EXPECT_EQ(run("jobs"), "") << "a refused line takes no job number";
    // The four refusals used up no numbers, so the first job that does start is 1.
    EXPECT_EQ(run("sleep 0 &"), "[1] started\n");
}

TEST_F(JobsTest, NumbersGrowAndDoneJobsStay) {
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(run("sleep 0 &"), "[" + std::to_string(i) + "] started\n");
    // Without a number, wait returns once the three sleeps have ended, which makes their Done rows
    // below certain.
    run("wait");
    // Killing a finished job neither removes its row nor frees its number, so the next job is 4.
    run("kill %2");
    EXPECT_EQ(run("sleep 0 &"), "[4] started\n");
    // The fourth row is left open after its number, as that sleep may be running or done by now.
    EXPECT_THAT(run("jobs"), StartsWith("[1]  Done       sleep 0\t(0s)\n"
                                        "[2]  Done       sleep 0\t(0s)\n"
                                        "[3]  Done       sleep 0\t(0s)\n"
                                        "[4]  "));
}

TEST_F(JobsTest, SleepJobsEndAfterTheirTime) {
    struct sleepCase {
        std::string line;
        double atLeast;
        double below;
    };
    // A word that is no number and a negative number end at once, while a missing one means one
    // second. The lower bound of 0.9 leaves some slack for timing.
    const std::vector<sleepCase> cases = {
        {"sleep abc &", 0, 0.5}, {"sleep -3 &", 0, 0.5},  {"sleep 0 &", 0, 0.5},
        {"sleep &", 0.9, 2.5},   {"sleep 1 &", 0.9, 2.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // A new shell for each case, so the job is always number 1 and its time is not mixed with
        // that of an earlier one.
        ShellFixture fresh;
        const auto start = clock::now();
        ASSERT_EQ(fresh.run(c.line), "[1] started\n");
        EXPECT_EQ(fresh.run("wait %1"), "");
        EXPECT_GE(since(start), c.atLeast);
        EXPECT_LT(since(start), c.below);
        EXPECT_THAT(fresh.run("jobs"), HasSubstr("Done"));
    }
}

TEST_F(JobsTest, KillEndsAJobAndFallsBackToHandles) {
    run("sleep 100 &");
    const auto start = clock::now();
    EXPECT_EQ(run("kill %1"), "[1] terminated\n");
    EXPECT_EQ(status(), 0);
    // The kill only asks the task to stop; this wait returns when it has, so the Done row below
    // does not depend on timing.
    EXPECT_EQ(run("wait %1"), "");
    EXPECT_LT(since(start), 1.0) << "the task notices the cancel at once";
    EXPECT_EQ(run("jobs"), "[1]  Done       sleep 100\t(0s)\n");
    EXPECT_EQ(run("kill %1"), "[1] terminated\n") << "a Done job is killed again quietly";

    struct failCase {
        std::string line;
        std::string out;
    };
    // A word that cannot be read counts as 0, and since numbers start at 1 no job has it. That is
    // why "%x" is reported as "%0".
    const std::vector<failCase> fails = {
        {"kill %9", "kill: %9: no such job\n"},
        {"kill %x", "kill: %0: no such job\n"},
        {"kill", "usage: kill <handle|%job>\n"},
    };
    for (const auto& c : fails) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(run(c.line), c.out);
        EXPECT_EQ(status(), 1);
    }
    // Without a percent sign the word names a kernel handle, not job 1.
    EXPECT_THAT(run("kill 1"), Not(HasSubstr("terminated")));
}

TEST_F(JobsTest, FgAndBgNameJobs) {
    struct fgCase {
        std::string line;
        std::string out;
        int64_t status;
    };
    // With no jobs at all, fg, bg and a named job fail, but wait for an unknown number is silent
    // and leaves status 0. It follows a failing line on purpose of order: a status carried over
    // would show as 1.
    const std::vector<fgCase> empty = {
        {"fg", "fg: no current job\n", 1},
        {"bg", "bg: no job specified\n", 1},
        {"bg %1", "bg: %1: no such job\n", 1},
        {"wait %5", "", 0},
        {"wait", "", 0},
    };
    for (const auto& c : empty) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(run(c.line), c.out);
        EXPECT_EQ(status(), c.status);
    }

    run("sleep 0 &");
    run("sleep 100 &");
    // The percent sign is optional for bg, and bg only prints the job's line because jobs are
    // never stopped. fg on a short sleep returns with status 0 whether or not the sleep has
    // already ended.
    const std::vector<fgCase> cases = {
        {"fg %7", "fg: %7: no such job\n", 1},
        {"bg %2", "[2] sleep 100 &\n", 0},
        {"bg 2", "[2] sleep 100 &\n", 0},
        {"fg %1", "[1] sleep 0\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(run(c.line), c.out);
        EXPECT_EQ(status(), c.status);
    }
    EXPECT_THAT(run("jobs"), HasSubstr("[2]  Running    sleep 100"));
}

// Without a number fg takes the last job of the list. The upper bound of 3 seconds proves it did
// not pick the sleep of 100.
TEST_F(JobsTest, FgWaitsForTheNewestJob) {
    run("sleep 100 &");
    run("sleep 1 &");
    const auto start = clock::now();
    EXPECT_EQ(run("fg"), "[2] sleep 1\n");
    EXPECT_GE(since(start), 0.9);
    EXPECT_LT(since(start), 3.0);
    EXPECT_THAT(run("jobs"), HasSubstr("[2]  Done"));
}

TEST_F(JobsTest, AnInterruptEndsFgAndWait) {
    run("sleep 100 &");
    // One job serves all three lines, which works because an interrupt leaves it running.
    for (const std::string line : {"fg %1", "wait %1", "wait"}) {
        SCOPED_TRACE(line);
        std::string out;
        const auto start = clock::now();
        std::thread waiter([&] { out = run(line); });
        // Gives the other thread time to get into its wait before the interrupt is sent.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        jobsPeer::interrupt(f.shell());
        // The output is written by the waiter thread, so it must be joined before the text is
        // read.
        waiter.join();
        EXPECT_LT(since(start), 2.0);
        // fg prints the job's line before it starts to wait, so that line is there even when the
        // wait is cut short.
        EXPECT_EQ(out, line == "fg %1" ? "[1] sleep 100\n" : "");
    }
    EXPECT_THAT(run("jobs"), HasSubstr("Running")) << "an interrupt stops the wait, not the job";
}

TEST_F(JobsTest, WatchRunsItsLineUntilKilled) {
    run("watch -n 0 echo x >> /w &");
    // Two lines prove that the watch repeats and did not just run once.
    ASSERT_TRUE(eventually([&] { return traceLines() >= 2; }));
    EXPECT_EQ(run("kill %1"), "[1] terminated\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a run under way ends
    // Taken after the pause, so a run that was under way at the kill is counted here and not
    // mistaken for a new one.
    const size_t after = traceLines();
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    EXPECT_EQ(traceLines(), after) << "no run after the kill";
    EXPECT_EQ(f.file("/w").substr(0, 4), "x\nx\n");
    EXPECT_THAT(run("jobs"), HasSubstr("[1]  Done       watch -n 0 echo x >> /w"));
}

TEST_F(JobsTest, WatchWaitsForTheLineThatHoldsTheSession) {
    run("watch -n 0 echo x >> /w &");
    // Makes sure the watch is already working before fg takes the lock.
    ASSERT_TRUE(eventually([&] { return traceLines() >= 1; }));
    run("sleep 3 &");
    // fg holds the execution lock while it waits for the sleep: no watched run meanwhile,
    // and the sleep, which needs no lock, still ends.
    const auto start = clock::now();
    std::thread fg([&] { EXPECT_EQ(run("fg %2"), "[2] sleep 3\n"); });
    // Lets fg take the lock and a run under way finish before the count is taken.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const size_t during = traceLines();
    // Ends about 2.3 seconds after fg began, still inside the sleep of 3, so the lock is held for
    // the whole pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    EXPECT_EQ(traceLines(), during);
    fg.join();
    EXPECT_LT(since(start), 4.5);
    EXPECT_TRUE(eventually([&] { return traceLines() > during; })) << "the watch goes on";
    run("kill %1");
}

TEST_F(JobsTest, NothingWaitsOnJobsThatEndOnlyWhenKilled) {
    // Jobs 1 and 2 end only when killed; job 3 is the one that a plain wait can wait for.
    run("watch -n 0 echo x >> /w &");
    run("httpd stop &");
    run("sleep 1 &");
    struct waitCase {
        std::string line;
        std::string out;
        int64_t status;
    };
    const std::vector<waitCase> cases = {
        {"fg %2", "[2] httpd stop\nfg: %2 runs until killed (kill %2 ends it)\n", 1},
        {"wait %1", "wait: %1 runs until killed (kill %1 ends it)\n", 1},
        // Waits for the sleep only.
        {"wait", "", 0},
    };
    const auto start = clock::now();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(run(c.line), c.out);
        EXPECT_EQ(status(), c.status);
    }
    // The sleep takes about one second, so any wait on job 1 or 2 would break this bound.
    EXPECT_LT(since(start), 3.0);
    // The watched line ran meanwhile: waiting never kept the lock from it for long.
    EXPECT_TRUE(eventually([&] { return traceLines() >= 1; }));
    EXPECT_THAT(run("jobs"), HasSubstr("[2]  Running    httpd stop"));
    run("kill %1");
    run("kill %2");
    // Once killed, the job is no longer "Running", so fg still declines to wait but prints no
    // reason and sets no status: the job's line is all that appears.
    EXPECT_EQ(run("fg %2"), "[2] httpd stop\n") << "a killed job is waited for no more";
    EXPECT_EQ(status(), 0);
}

TEST_F(JobsTest, HttpdStartRunsOnceAndStaysUntilKilled) {
    ::testing::internal::CaptureStdout();
    // The job writes to the standard output of the test process and not into the text that run
    // returns, so that stream is captured.
    run("httpd start &");
    // The background run leaves its status in the session (here a refusal: the session
    // has not logged in as root).
    ASSERT_TRUE(eventually([&] { return status() == 1; }));
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "httpd: permission denied: only root or the machine's owner may do this\n");
    // The line itself has already failed, yet the job stays Running because this kind ends only by
    // a kill.
    EXPECT_THAT(run("jobs"), HasSubstr("[1]  Running    httpd start"));
    EXPECT_EQ(run("kill %1"), "[1] terminated\n");
    EXPECT_TRUE(eventually([&] { return run("jobs").find("Done") != std::string::npos; }));
}

TEST_F(JobsTest, TimeReportsOnStandardError) {
    ::testing::internal::CaptureStderr();
    // The report goes to standard error, so the returned text is that of the timed command alone.
    EXPECT_EQ(run("time echo hi"), "hi\n");
    EXPECT_EQ(status(), 0);
    run("time false");
    EXPECT_EQ(status(), 1) << "time leaves the timed line's status";
    const std::string report = ::testing::internal::GetCapturedStderr();
    // Two timed lines give two reports, each opened by an empty line. A time that rounds to no
    // milliseconds prints as "0s".
    EXPECT_THAT(report, MatchesRegex("(\nreal\t([0-9]+ms|0s)\n){2}"));

    EXPECT_EQ(run("time"), "usage: time <command>\n");
    EXPECT_EQ(status(), 1);
}

TEST_F(JobsTest, TimeOfItselfStopsAtTheCallDepth) {
    ::testing::internal::CaptureStderr();
    // Each t becomes "time t", and time runs its words as a nested line, which expands t again.
    // The depth limit has to end this before the stack does.
    run("alias t='time t'");
    EXPECT_THAT(run("t"), HasSubstr("vez: time: maximum call depth exceeded\n"));
    EXPECT_EQ(status(), 1);
    (void)::testing::internal::GetCapturedStderr();
}

TEST_F(JobsTest, TopShowsProcessesAndJobs) {
    run("sleep 100 &");
    // Longer than the 24 columns of CMD: "sleep 100 " takes 10, which leaves room for the 14
    // letters from a to n.
    run("sleep 100 abcdefghijklmnopqrstuvwxyz &");
    const std::string out = run("top");
    EXPECT_THAT(out, StartsWith("  PID  JOB CMD                      STATUS     ELAPSED\n"
                                "  ───  ─── ────────────────────────  ─────────  ───────\n"));
    // Process rows carry the kernel's lower-case state and a dash for the job, while job rows have
    // a dash for the process and the state as jobs prints it.
    EXPECT_THAT(out, MatchesRegex("(.|\n)*\n +[0-9]+   -  [^\n]{24} running          -\n(.|\n)*"));
    EXPECT_THAT(out, HasSubstr("    -  [1] sleep 100                Running         0s\n"
                               "    -  [2] sleep 100 abcdefghijklmn Running         0s\n"));
}

TEST_F(JobsTest, DestroyingTheShellStopsItsJobs) {
    const auto start = clock::now();
    {
        // The block ends the shell's life before the time is checked. A plain sleep, a watch
        // between two runs and a job that lasts until killed must all let go at once, not after
        // 100 seconds.
        ShellFixture fresh;
        fresh.run("sleep 100 &");
        fresh.run("watch -n 100 echo &");
        fresh.run("httpd start &");
    }
    EXPECT_LT(since(start), 2.0);
}

}  // namespace
}  // namespace zelko::commands::kobj
