/*
 * Exercises process starting, waiting, reaping and identity changes against real programs such as
 * /bin/sh and /bin/sleep. Many tests build options with sh, adjust a few fields and pass them to
 * capture, which maps a pipe to the child's stdout and returns the text, so a script reports on
 * its own surroundings. The fixtures prepare process-wide state: one makes the test process a
 * subreaper, two skip without root. Steps that would change the test process for good, such as
 * leaving root, happen in a forked copy that reports through its exit code. A Reaper is
 * process-wide too, so the tests that start one hold it in a local handle that ends it with the
 * test.
 */
#include "base/proc.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "base/file.h"
#include "base/testing.h"

namespace zelko::base {
namespace {

using namespace std::chrono_literals;
using testing::HasError;
using testing::HasErrorText;
using ::testing::HasSubstr;
using testing::IsOk;
using testing::IsOkAndHolds;
using ::testing::Not;

// PATH has to be given because inherit_env stays No, which leaves the script with nothing but
// these entries. The other fields keep their defaults, and tests change them on the returned copy
// before starting it.
SpawnOptions sh(const std::string& script) {
    SpawnOptions o;
    o.path = "/bin/sh";
    o.argv = {"sh", "-c", script};
    o.env = {"PATH=/usr/bin:/bin"};
    return o;
}

// Runs a script with its stdout captured through a pipe mapped by hand.
Result<std::string> capture(SpawnOptions o) {
    int p[2];
    // Close-on-exec keeps both ends out of programs started elsewhere in this process. The child
    // gets its write end through the mapping below instead.
    if (::pipe2(p, O_CLOEXEC) != 0) return Error::FromErrno("test: pipe", errno);
    Fd rd(p[0]), wr(p[1]);
    // Added to whatever mappings the test already set. The options were taken by value, so a test
    // can pass the same object again without descriptor 1 piling up and being refused as mapped
    // twice.
    o.fds.push_back({wr.get(), 1});
    Child child = TRY(Spawn(o));
    // Must come before the read loop: read reports end of file once no write end is open, so
    // keeping ours would block the loop for good after the child has ended.
    wr.reset();
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(rd.get(), buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    // Waiting comes after the pipe is drained. In the other order, a child that writes more than
    // the pipe holds would block on its write while we block on its exit.
    ExitStatus st = TRY(child.Wait());
    // A script that fails yields an error such as "test: exit status 2" and its output is dropped,
    // so a test that compares text also checks for success.
    if (!st.Success()) return Error::New("test: " + st.String());
    return out;
}

const std::vector<std::string> kEnv = {"PATH=/usr/bin:/bin"};

TEST(ProcTest, ExitStatuses) {
    SpawnOptions t;
    t.path = "/bin/true";
    ASSERT_OK_AND_ASSIGN(Child ok, Spawn(t));
    EXPECT_GT(ok.pid(), 0);
    EXPECT_GE(ok.pidfd(), 0);
    ASSERT_OK_AND_ASSIGN(ExitStatus st, ok.Wait());
    EXPECT_TRUE(st.Success());
    EXPECT_EQ(st.String(), "exit status 0");
    EXPECT_THAT(ok.Wait(), IsOkAndHolds(st));  // the same status again

    ASSERT_OK_AND_ASSIGN(Child seven, Spawn(sh("exit 7")));
    ASSERT_OK_AND_ASSIGN(st, seven.Wait());
    EXPECT_EQ(st, (ExitStatus{ExitStatus::Kind::Exited, 7}));
    EXPECT_EQ(st.String(), "exit status 7");
    EXPECT_FALSE(st.Success());
}

TEST(ProcTest, KillAndWaitForTimeout) {
    SpawnOptions o;
    o.path = "/bin/sleep";
    o.argv = {"sleep", "30"};
    ASSERT_OK_AND_ASSIGN(Child child, Spawn(o));
    EXPECT_THAT(child.WaitFor(50ms),
                HasErrorText("proc: wait " + std::to_string(child.pid()) + ": timed out"));
    // A zero timeout is a plain poll. It also shows that the timeout before it left the child
    // running and the handle still usable.
    EXPECT_THAT(child.WaitFor(0ms), HasError(ErrorCode::Timeout));
    ASSERT_OK(child.Kill(SIGKILL));
    // The limit makes a lost signal fail the test after ten seconds, well before the sleep would
    // end by itself.
    ASSERT_OK_AND_ASSIGN(ExitStatus st, child.WaitFor(10s));
    EXPECT_EQ(st, (ExitStatus{ExitStatus::Kind::Signaled, SIGKILL}));
    EXPECT_EQ(st.String(), "signal: killed");
    EXPECT_EQ((ExitStatus{ExitStatus::Kind::Signaled, SIGTERM}).String(), "signal: terminated");
    // Reaped: the pidfd still names that process, never a recycled pid.
    EXPECT_THAT(child.Kill(SIGTERM),
                HasErrorText("proc: kill " + std::to_string(child.pid()) + ": no such process"));
}

TEST(ProcTest, SpawnedByUsKnowsEachChildsTagUntilItIsReaped) {
    SpawnOptions tagged;
    tagged.path = "/bin/sleep";
    tagged.argv = {"sleep", "30"};
    tagged.tag = "worker";
    // Copied from the tagged options so that the two children differ in their tag and nothing
    // else.
    SpawnOptions plain = tagged;
    plain.tag.clear();
    ASSERT_OK_AND_ASSIGN(Child a, Spawn(tagged));
    ASSERT_OK_AND_ASSIGN(Child b, Spawn(plain));
    EXPECT_TRUE(SpawnedByUs(a.pid()));
    EXPECT_TRUE(SpawnedByUs(a.pid(), "worker"));
    EXPECT_FALSE(SpawnedByUs(a.pid(), "other"));
    EXPECT_TRUE(SpawnedByUs(b.pid()));
    EXPECT_FALSE(SpawnedByUs(b.pid(), "worker"));
    // An empty tag does not match an untagged child; otherwise a caller that passes an empty tag
    // by mistake would accept b.
    EXPECT_FALSE(SpawnedByUs(b.pid(), ""));
    EXPECT_FALSE(SpawnedByUs(::getpid(), "worker"));
    // The signal alone is not enough for the checks below: a killed child stays known until it is
    // reaped, which the successful WaitFor does.
    for (Child* c : {&a, &b}) {
        ASSERT_OK(c->Kill(SIGKILL));
        ASSERT_OK(c->WaitFor(10s));
    }
    EXPECT_FALSE(SpawnedByUs(a.pid(), "worker"));
    EXPECT_FALSE(SpawnedByUs(a.pid()));
}

TEST(ProcTest, StartFailuresAreErrorsNotExit127) {
    SpawnOptions missing;
    missing.path = "/nonexistent/prog";
    EXPECT_THAT(Spawn(missing),
                HasErrorText("proc: exec /nonexistent/prog: no such file or directory"));
    EXPECT_THAT(Spawn(missing), HasError(ErrorCode::NotFound));

    // mkstemp creates the file with mode 0600. With no execute bit at all the kernel refuses exec
    // even to root, so the expected error is the same for either user.
    char tmpl[] = "/tmp/zelko-proc-XXXXXX";
    int fd = ::mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    ::close(fd);
    SpawnOptions notExec;
    notExec.path = tmpl;  // mode 0600
    EXPECT_THAT(Spawn(notExec),
                HasErrorText(std::string("proc: exec ") + tmpl + ": permission denied"));
    ::unlink(tmpl);

    SpawnOptions badDir = sh("true");
    badDir.cwd = "/nonexistent-dir";
    EXPECT_THAT(Spawn(badDir),
                HasErrorText("proc: chdir /nonexistent-dir: no such file or directory"));
}

TEST(ProcTest, InvalidOptions) {
    EXPECT_THAT(Spawn(SpawnOptions{}), HasErrorText("proc: spawn: empty path"));
    SpawnOptions twice = sh("true");
    // Two sources for one target would make the result depend on the order of the copies, so the
    // options are refused as a whole.
    twice.fds = {{2, 5}, {1, 5}};
    EXPECT_THAT(Spawn(twice), HasErrorText("proc: spawn /bin/sh: child descriptor 5 mapped twice"));
    SpawnOptions closed = sh("true");
    // Relies on 987 not being open in the test process. The bad number is reported as the parent's
    // descriptor, not as the child's 3.
    closed.fds = {{987, 3}};
    EXPECT_THAT(Spawn(closed),
                HasErrorText("proc: spawn /bin/sh: descriptor 987: bad file descriptor"));
    SpawnOptions flags = sh("true");
    // A genuine clone flag that is not a namespace: it must be turned down rather than passed on
    // to clone.
    flags.namespaces = CLONE_THREAD;
    EXPECT_THAT(Spawn(flags), HasError(ErrorCode::InvalidArgument));
    // The explicit length 8 keeps the NUL and the b after it; built from the literal alone, the
    // string would end at "echo a". Since execve takes C strings, the child would see that
    // shortened script, hence the refusal.
    SpawnOptions nul = sh(std::string("echo a\0b", 8));
    EXPECT_THAT(Spawn(nul), HasError(ErrorCode::InvalidArgument));
}

TEST(ProcTest, OnlyMappedDescriptorsReachTheChild) {
    // A descriptor without O_CLOEXEC must not leak either.
    Fd leaky(::open("/dev/null", O_RDONLY));
    ASSERT_TRUE(leaky.valid());
    int memfd = ::memfd_create("extra", MFD_CLOEXEC);
    ASSERT_GE(memfd, 0);
    Fd extra(memfd);

    // The first command shows that the unmapped stdin is /dev/null. In the listing, 1 is the pipe
    // from capture, 5 is the mapped memfd, and the gap at 4 shows that numbers below a mapped one
    // are not filled.
    SpawnOptions o = sh("readlink /proc/self/fd/0; ls /proc/self/fd");
    o.fds = {{extra.get(), 5}};
    // ls's own descriptor for the directory it lists is 3.
    EXPECT_THAT(capture(o), IsOkAndHolds(std::string("/dev/null\n0\n1\n2\n3\n5\n")));
}

TEST(ProcTest, SwappedDescriptorsLandRight) {
    // Writing leaves the offset at the end of the memfd. The text can still be read because
    // opening /proc/self/fd/N gives a new open file that starts at offset 0.
    auto memfdWith = [](const char* text) {
        int fd = ::memfd_create("m", MFD_CLOEXEC);
        EXPECT_EQ(::write(fd, text, strlen(text)), static_cast<ssize_t>(strlen(text)));
        return Fd(fd);
    };
    Fd x = memfdWith("x"), y = memfdWith("y");
    const std::string nx = std::to_string(x.get()), ny = std::to_string(y.get());
    // x goes to y's number and y to x's: a naive dup2 in order would lose one of them.
    SpawnOptions o = sh("cat /proc/self/fd/" + ny + " /proc/self/fd/" + nx);
    // With x on 3 and y on 4, the child has y on 3 and x on 4. The script reads 4 first, so a
    // correct swap prints "xy" and descriptors left in place would print "yx".
    o.fds = {{x.get(), y.get()}, {y.get(), x.get()}};
    EXPECT_THAT(capture(o), IsOkAndHolds(std::string("xy")));
}

TEST(ProcTest, EnvironmentIsExactlyWhatWasGiven) {
    SpawnOptions o;
    o.path = "/usr/bin/env";
    // The repeated key keeps its later value and the earlier entry is gone, so the child prints B
    // before A and has a single A.
    o.env = {"A=1", "B=two words", "A=2"};
    EXPECT_THAT(capture(o), IsOkAndHolds(std::string("B=two words\nA=2\n")));

    ::setenv("ZELKO_PROC_TEST", "parent", 1);
    // With inherit_env still No, an empty list means an empty environment, not the parent's: the
    // variable set just above must not show.
    o.env = {};
    EXPECT_THAT(capture(o), IsOkAndHolds(std::string("")));
    o.inherit_env = InheritEnv::Yes;
    // Laid over the parent's copy, this replaces the inherited value. The checks below look for
    // the new value, for the absence of the old one, and for a PATH that came through untouched.
    o.env = {"ZELKO_PROC_TEST=child"};
    ASSERT_OK_AND_ASSIGN(std::string inherited, capture(o));
    EXPECT_THAT(inherited, HasSubstr("ZELKO_PROC_TEST=child\n"));
    EXPECT_THAT(inherited, Not(HasSubstr("parent")));
    if (const char* path = ::getenv("PATH")) {
        EXPECT_THAT(inherited, HasSubstr(std::string("PATH=") + path));
    }
    ::unsetenv("ZELKO_PROC_TEST");
}

TEST(ProcTest, WorkingDirectoryAndSession) {
    SpawnOptions o = sh("pwd");
    o.cwd = "/tmp";
    EXPECT_THAT(capture(o), IsOkAndHolds(std::string("/tmp\n")));

    // Fields 5 and 6 of /proc/<pid>/stat: process group and session.
    auto groupAndSession = [](pid_t pid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(in, line);
        // The command name sits in parentheses and may itself hold blanks or ")", so parsing
        // starts two characters after the last one. For "42 (sleep) S 7 42 42 0" the rest is "S 7
        // 42 42 0", giving parent 7, group 42 and session 42.
        std::istringstream rest(line.substr(line.rfind(')') + 2));
        std::string state;
        long ppid = 0, pgrp = 0, sid = 0;
        rest >> state >> ppid >> pgrp >> sid;
        return std::pair<long, long>(pgrp, sid);
    };
    // A session leader also leads a new process group, so the last row expects both, while a new
    // group alone stays in the parent's session.
    const struct {
        SessionMode mode;
        bool ownGroup, ownSession;
    } cases[] = {
        {SessionMode::Inherit, false, false},
        {SessionMode::NewProcessGroup, true, false},
        {SessionMode::NewSession, true, true},
    };
    for (const auto& c : cases) {
        SpawnOptions s;
        s.path = "/bin/sleep";
        s.argv = {"sleep", "30"};
        s.session = c.mode;
        ASSERT_OK_AND_ASSIGN(Child child, Spawn(s));
        // Can be read straight away: Spawn reports a failed session set-up itself, so that step is
        // over by the time it returns a child.
        auto [pgrp, sid] = groupAndSession(child.pid());
        EXPECT_EQ(pgrp == child.pid(), c.ownGroup) << static_cast<int>(c.mode);
        EXPECT_EQ(sid == child.pid(), c.ownSession) << static_cast<int>(c.mode);
        if (!c.ownGroup) {
            EXPECT_EQ(pgrp, ::getpgrp());
        }
        ASSERT_OK(child.Kill(SIGKILL));
        ASSERT_OK(child.Wait());
    }
}

TEST(ProcTest, DeathSignalFiresWhenTheSpawningThreadEnds) {
    std::optional<Result<Child>> spawned;
    // The spawning thread ends as soon as the lambda returns, and that is what triggers the
    // signal. The result is kept outside so that the child can be waited for after the join.
    std::thread([&] {
        SpawnOptions o;
        o.path = "/bin/sleep";
        o.argv = {"sleep", "30"};
        o.death_signal = SIGKILL;
        spawned.emplace(Spawn(o));
    }).join();
    ASSERT_TRUE(spawned->ok()) << spawned->error().Message();
    Child child = std::move(*spawned).release_value();
    EXPECT_THAT(child.WaitFor(10s), IsOkAndHolds(ExitStatus{ExitStatus::Kind::Signaled, SIGKILL}));
}

TEST(ProcTest, SpawnsFromManyThreadsAtOnce) {
    constexpr int kThreads = 8, kEach = 12;
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    // One slot per thread, read after the joins, so the strings need no lock. A slot keeps the
    // last mismatch of its thread.
    std::vector<std::string> failures(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // Unique across the test because kEach is below 100: thread 3 in round 5 echoes
                // "305". Output that reached the wrong caller would therefore show.
                const std::string tag = std::to_string(t * 100 + i);
                auto out = RunCapture(
                    {"/bin/sh", "-c", "echo " + tag + "; exit " + std::to_string(i)}, kEnv, 20s);
                // Round 0 exits with 0 and has its output compared. Rounds 1 to 11 exit with their
                // own number, so a status mixed up between children of different rounds shows in
                // the error text.
                if (i == 0
                        ? (out.ok() && *out == tag + "\n")
                        : (!out.ok() && out.error().Message() ==
                                            "proc: run /bin/sh: exit status " + std::to_string(i)))
                    ++good;
                else
                    failures[t] = out.ok() ? *out : out.error().Message();
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(good.load(), kThreads * kEach);
    for (const auto& f : failures) EXPECT_EQ(f, "");
}

TEST(ProcTest, RunCapture) {
    // Both streams share one pipe, so the text comes back in the order it was written.
    EXPECT_THAT(RunCapture({"/bin/sh", "-c", "echo out; echo err >&2"}, kEnv, 10s),
                IsOkAndHolds(std::string("out\nerr\n")));
    EXPECT_THAT(RunCapture({"/bin/sh", "-c", "exit 3"}, kEnv, 10s),
                HasErrorText("proc: run /bin/sh: exit status 3"));
    // Timed to show that the call returns soon after its 100 ms limit instead of waiting out the
    // 30 second sleep.
    auto start = std::chrono::steady_clock::now();
    EXPECT_THAT(RunCapture({"/bin/sleep", "30"}, kEnv, 100ms),
                HasErrorText("proc: run /bin/sleep: timed out"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_THAT(RunCapture({"/nonexistent"}, kEnv, 1s), HasError(ErrorCode::NotFound));
    EXPECT_THAT(RunCapture({}, kEnv, 1s), HasError(ErrorCode::InvalidArgument));
}

// The test process acts as a subreaper, so orphans come to it as they would to PID 1.
class ReaperTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
    // The subreaper setting belongs to the whole process, so it is undone for the tests that
    // follow.
    void TearDown() override { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
    // A zombie keeps its /proc entry until it is reaped, so false means reaped and not merely
    // ended.
    static bool exists(pid_t pid) {
        return ::access(("/proc/" + std::to_string(pid)).c_str(), F_OK) == 0;
    }
};

TEST_F(ReaperTest, ReapsOrphansAndHandsStatusesToTheirWaiters) {
    ASSERT_OK_AND_ASSIGN(std::unique_ptr<Reaper> reaper, StartReaper());
    EXPECT_THAT(StartReaper(), HasErrorText("proc: reaper already running"));

    // A child that exits before anyone waits: the Reaper reaps it first.
    ASSERT_OK_AND_ASSIGN(Child early, Spawn(sh("exit 3")));
    // A child whose waiter is already blocked when it exits.
    ASSERT_OK_AND_ASSIGN(Child late, Spawn(sh("sleep 0.2; exit 4")));
    std::optional<Result<ExitStatus>> lateStatus;
    std::thread waiter([&] { lateStatus.emplace(late.Wait()); });

    // An orphan: the shell exits, its background sleep is re-parented to us.
    ASSERT_OK_AND_ASSIGN(
        std::string out,
        RunCapture({"/bin/sh", "-c", "sleep 0.2 >/dev/null & echo $!"}, kEnv, 10s));
    // The shell prints $!, the pid of its background sleep, which is how the test learns of a
    // process it did not start itself. The conversion stops at the newline.
    const pid_t orphan = std::stoi(out);
    ASSERT_GT(orphan, 0);

    // The count goes up just after the pid is released.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    // Waits for both conditions, since the pid can vanish a moment before the count rises. The
    // deadline ends the loop without failing; the expectations after it decide.
    while ((exists(orphan) || reaper->OrphansReaped() < 1) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(exists(orphan)) << "orphan " << orphan << " left a zombie";
    EXPECT_GE(reaper->OrphansReaped(), 1u);

    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(exists(early.pid()));  // reaped, by the Reaper
    // The process is already gone from /proc here, so the 3 cannot come from a fresh wait on it:
    // it is the status the Reaper collected and handed over.
    EXPECT_THAT(early.Wait(), IsOkAndHolds(ExitStatus{ExitStatus::Kind::Exited, 3}));
    // The join must come before lateStatus is read, as the waiter thread fills it in.
    waiter.join();
    EXPECT_THAT(*lateStatus, IsOkAndHolds(ExitStatus{ExitStatus::Kind::Exited, 4}));

    // A dropped Child is reaped too, and counted with the orphans.
    uint64_t before = reaper->OrphansReaped();
    // Declared outside the block because the handle is destroyed at its end, while the pid is
    // still needed to watch for the reaping.
    pid_t dropped;
    {
        ASSERT_OK_AND_ASSIGN(Child c, Spawn(sh("sleep 0.1")));
        dropped = c.pid();
    }
    deadline = std::chrono::steady_clock::now() + 10s;
    while ((exists(dropped) || reaper->OrphansReaped() < before + 1) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(exists(dropped));
    EXPECT_EQ(reaper->OrphansReaped(), before + 1);

    // Destroying the handle stops the thread and gives SIGCHLD back. Both the check of the
    // disposition and the second start below depend on this having finished.
    reaper.reset();
    struct sigaction now {};
    ::sigaction(SIGCHLD, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);           // given back
    ASSERT_OK_AND_ASSIGN(reaper, StartReaper());  // and startable again
}

// Children start from many threads at once while the Reaper runs; each exits as soon as it
// can. None is taken for an orphan before its start has registered it: every waiter gets its
// own child's status.
TEST_F(ReaperTest, ChildrenStartedTogetherKeepTheirStatuses) {
    ASSERT_OK_AND_ASSIGN(std::unique_ptr<Reaper> reaper, StartReaper());
    const uint64_t orphansBefore = reaper->OrphansReaped();
    constexpr int kThreads = 8, kEach = 20;
    std::vector<std::thread> threads;
    std::vector<std::string> failures(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // Gives 0 to 3, shifted per thread: in round 2, thread 3 expects 1 and thread 4
                // expects 2. A status that went to a neighbouring thread is therefore likely to
                // differ from the expected one.
                const int code = (t + i) % 4;
                SpawnOptions o = sh("exit " + std::to_string(code));
                // The zero case runs a program directly, with no shell to start first, which
                // shortens the time between a child's start and its exit.
                if (code == 0) {
                    o.path = "/bin/true";
                    o.argv = {"true"};
                }
                auto child = Spawn(o);
                if (!child.ok()) {
                    failures[t] = child.error().Message();
                    return;
                }
                auto st = child.value().Wait();
                if (!st.ok() || *st != ExitStatus{ExitStatus::Kind::Exited, code}) {
                    failures[t] = "pid " + std::to_string(child.value().pid()) + ": " +
                                  (st.ok() ? st->String() : st.error().Message());
                    return;
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    for (const auto& f : failures) EXPECT_EQ(f, "");
    // Equality matters: a child mistaken for an orphan would raise the count even if its waiter
    // somehow got the right status.
    EXPECT_EQ(reaper->OrphansReaped(), orphansBefore);
}

// Only root can take another identity; the test process itself keeps its own.
class RunAsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: only root can leave root for another identity";
    }
    static SpawnOptions as(RunAs who, const std::string& script) {
        SpawnOptions o = sh(script);
        o.run_as = std::move(who);
        return o;
    }
};

TEST_F(RunAsTest, TheChildTakesTheIdentityWithNoCapabilityAndNoNewPrivileges) {
    // The last command reads the status of grep itself, a child of the shell, so the output also
    // shows that the restrictions pass on to further programs.
    auto out = capture(as(RunAs{1234, 2345, {2345, 3456}},
                          "id -u; id -g; id -G; grep -E '^(Cap|NoNewPrivs)' /proc/self/status"));
    EXPECT_THAT(out, IsOkAndHolds(std::string("1234\n2345\n2345 3456\n"
                                              "CapInh:\t0000000000000000\n"
                                              "CapPrm:\t0000000000000000\n"
                                              "CapEff:\t0000000000000000\n"
                                              "CapBnd:\t0000000000000000\n"
                                              "CapAmb:\t0000000000000000\n"
                                              "NoNewPrivs:\t1\n")));
    // Ours are untouched.
    EXPECT_EQ(::geteuid(), 0u);
    EXPECT_EQ(::getegid(), 0u);
}

TEST_F(RunAsTest, ASetUidRootProgramDoesNotGiveRootBack) {
    char tmpl[] = "/tmp/zelko-runas-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    // Removes the directory on each way out of the test, including the skip below and a failed
    // ASSERT, both of which return early.
    struct cleanup {
        std::string dir;
        ~cleanup() { std::filesystem::remove_all(dir); }
    } removed{dir};
    struct statvfs fs {};
    ASSERT_EQ(::statvfs(dir.c_str(), &fs), 0);
    // On such a mount the kernel ignores the set-uid bit, so the expected output would appear
    // without proving anything.
    if (fs.f_flag & ST_NOSUID) GTEST_SKIP() << dir << " is mounted nosuid";
    // mkdtemp makes the directory 0700, which would keep the unprivileged child from reaching the
    // program inside.
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    // A copy of id owned by root with the set-uid bit: run by anyone else, it would run as
    // root and print 0 for -u, its effective uid.
    const std::string id = dir + "/id";
    std::filesystem::copy_file("/usr/bin/id", id);
    ASSERT_EQ(::chown(id.c_str(), 0, 0), 0);
    // Set after chown, because Linux clears the set-uid bit of an executable when its owner is
    // changed, even by root.
    ASSERT_EQ(::chmod(id.c_str(), 04755), 0);
    EXPECT_THAT(capture(as(RunAs{65534, 65534, {65534}}, id + " -u; " + id + " -ru")),
                IsOkAndHolds(std::string("65534\n65534\n")));
}

TEST_F(RunAsTest, AChildThatCannotLeaveRootDoesNotRun) {
    // A process that has left root already cannot take another identity: its Spawn fails,
    // and the script, which would print, never runs.
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    // Forked because giving up root cannot be undone. The copy reports by exit code: 2 when it
    // could not leave root, 3 when the Spawn went through, 4 for an unexpected error code and 0
    // for the expected refusal.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(p[0]);
        if (::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
        SpawnOptions o = as(RunAs{1234, 1234, {1234}}, "echo ran");
        // Gives the script the same pipe that carries the error text, so if it did run, its "ran"
        // would reach the parent's comparison.
        o.fds.push_back({p[1], 1});
        auto child = Spawn(o);
        if (child.ok()) ::_exit(3);
        const std::string text = child.error().Message();
        (void)!::write(p[1], text.data(), text.size());
        ::_exit(child.error().Code() == ErrorCode::PermissionDenied ? 0 : 4);
    }
    ::close(p[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = ::read(p[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    ::close(p[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    EXPECT_EQ(out, "proc: drop privileges for /bin/sh: operation not permitted");
}

// A program a process runs as its own user can take the process's descriptors
// (pidfd_getfd) unless the process denies tracing; the thief is the target's child, as a
// host program is its session's.
TEST_F(RunAsTest, DenyTracingKeepsAProgramOfTheSameUserFromTakingADescriptor) {
    // 0: the thief took the descriptor; 1: refused with EPERM; anything else: the set-up
    // failed.
    auto theft = [](bool deny) {
        // Made before both forks, so its descriptor numbers mean the same in the target and in the
        // thief.
        int held[2];
        if (::pipe(held) != 0) return -1;
        const pid_t target = ::fork();
        // The group is changed before the user, since a process that has given up uid 0 may no
        // longer pick another group.
        if (target == 0) {
            // Only async-signal-safe calls here (DenyTracing is one prctl): this process has
            // other threads.
            if (::setresgid(1234, 1234, 1234) != 0 || ::setresuid(1234, 1234, 1234) != 0)
                ::_exit(20);
            // Leaving root made the process non-dumpable; a session process starts dumpable.
            if (::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) != 0) ::_exit(21);
            // Must follow the prctl above, which would otherwise make the process dumpable again
            // and undo the denial.
            if (deny && !DenyTracing().ok()) ::_exit(22);
            const pid_t thief = ::fork();
            if (thief == 0) {
                // The parent is the target, which stays alive in waitpid below, so getppid still
                // names it here.
                const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, ::getppid(), 0));
                if (pidfd < 0) ::_exit(23);
                const long fd = ::syscall(SYS_pidfd_getfd, pidfd, held[0], 0);
                ::_exit(fd >= 0 ? 0 : errno == EPERM ? 1 : 24);
            }
            int status = 0;
            if (thief < 0 || ::waitpid(thief, &status, 0) != thief || !WIFEXITED(status))
                ::_exit(25);
            ::_exit(WEXITSTATUS(status));
        }
        ::close(held[0]);
        ::close(held[1]);
        int status = 0;
        // The target passes on the thief's exit code, so the 0 or 1 travels through two processes.
        // A failed fork or an abnormal end becomes -1, which matches neither expectation.
        if (target < 0 || ::waitpid(target, &status, 0) != target || !WIFEXITED(status)) return -1;
        return WEXITSTATUS(status);
    };
    // The control case: the copy works without the denial, so the refusal in the next line is due
    // to DenyTracing and not to the set-up.
    EXPECT_EQ(theft(false), 0);
    EXPECT_EQ(theft(true), 1);
}

TEST(ProcTest, NoIdOfMinusOneToRunAs) {
    // The kernel reads -1 as "leave it": the child would stay root.
    const RunAs bad[] = {{static_cast<uid_t>(-1), 1000, {1000}},
                         {1000, static_cast<gid_t>(-1), {1000}},
                         {1000, 1000, {static_cast<gid_t>(-1)}}};
    // Each entry puts -1 in a different place: user, main group, supplementary group. No root is
    // needed, because InvalidArgument is expected whoever runs the test.
    for (const RunAs& who : bad) {
        SpawnOptions o;
        o.path = "/bin/true";
        o.run_as = who;
        EXPECT_THAT(Spawn(o), HasError(ErrorCode::InvalidArgument));
    }
}

// New namespaces need privilege; the machine's own host name is never touched.
class NamespaceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    }
    Result<std::string> run(const std::string& script, int namespaces) {
        SpawnOptions o = sh(script);
        o.namespaces = namespaces;
        auto out = capture(o);
        // Only noted here, because GTEST_SKIP returns from the function it stands in and so has to
        // be used in the test body itself.
        if (!out.ok() && out.error().Code() == ErrorCode::PermissionDenied) skipped_ = true;
        return out;
    }
    static std::string ns(const char* kind) {
        // readlink adds no terminator, so the string is built from the returned length. The text
        // looks like "mnt:[number]", and a link that cannot be read gives an empty string.
        char buf[64] = {};
        ssize_t n = ::readlink((std::string("/proc/self/ns/") + kind).c_str(), buf, sizeof buf - 1);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
    }
    bool skipped_ = false;
};

TEST_F(NamespaceTest, UtsAndPid) {
    // Zeroed and passed one byte short, so the name stays terminated even if it is cut off.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    auto uts = run("hostname zelko-ns-test && hostname", CLONE_NEWUTS);
    if (skipped_) GTEST_SKIP() << "namespaces refused here";
    EXPECT_THAT(uts, IsOkAndHolds(std::string("zelko-ns-test\n")));
    char after[256] = {};
    ::gethostname(after, sizeof after - 1);
    EXPECT_STREQ(after, host);

    // The shell is the first process of its new pid namespace and so sees itself as 1, whatever
    // pid the parent knows it by.
    EXPECT_THAT(run("echo $$", CLONE_NEWPID), IsOkAndHolds(std::string("1\n")));
}

TEST_F(NamespaceTest, MountNetAndIpc) {
    // The links are read inside the child and compared below with those of the test process, where
    // a different number means a different namespace.
    auto out = run("readlink /proc/self/ns/mnt /proc/self/ns/net /proc/self/ns/ipc",
                   CLONE_NEWNS | CLONE_NEWNET | CLONE_NEWIPC);
    if (skipped_) GTEST_SKIP() << "namespaces refused here";
    ASSERT_THAT(out, IsOk());
    std::istringstream lines(*out);
    std::string mnt, net, ipc;
    lines >> mnt >> net >> ipc;
    EXPECT_NE(mnt, ns("mnt"));
    EXPECT_NE(net, ns("net"));
    EXPECT_NE(ipc, ns("ipc"));
    // Guards the inequalities above, which an empty or unrelated output line would satisfy as
    // well.
    EXPECT_THAT(mnt, ::testing::StartsWith("mnt:["));
}

}  // namespace
}  // namespace zelko::base
