/*
 * Checks the kernel-log watcher in two layers. The parser and the rate-limiting gate are called
 * directly with literal records and chosen times. The watcher itself runs as a real task on a FIFO
 * or a regular file in a temporary directory, and the tests poll for its effects because it works
 * on another thread. Two clocks are in play: the gate reads the test clock, which moves when a
 * test advances it, while the polling deadlines run on real time.
 */
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "base/sync.h"
#include "desktop/wm/notify.h"
#include "desktop/wm/telemetry_testing.h"
#include "desktop/wm/wm.h"

namespace zelko::wm {
namespace {

using namespace std::chrono_literals;
using testing::TestClock;

// Polls `done` every 5 ms until it holds or `limit` passes.
template <typename F>
bool waitFor(F done, std::chrono::milliseconds limit = 5000ms) {
    // Real time, not the test clock: that one stands still while a test waits. The condition is
    // tried before the deadline, so one that already holds succeeds whatever the limit.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The level is the number before the first comma modulo 8, so 11 gives 3. The message runs from
// the first semicolon to the first newline: later semicolons stay in it, the lines after it are
// dropped, and an empty message still counts as a record.
TEST(Kmsg, Parse) {
    const struct {
        const char* record;
        std::optional<KmsgRecord> want;
    } cases[] = {
        {"6,1021,4537920,-;usb 1-1: new device\n SUBSYSTEM=usb\n DEVICE=c189:1\n",
         KmsgRecord{6, "usb 1-1: new device"}},
        {"11,5,0,-;ata1: failed command", KmsgRecord{3, "ata1: failed command"}},
        {"4,2,0,c;a;b", KmsgRecord{4, "a;b"}},
        {"3,1,2,-;\n", KmsgRecord{3, ""}},
        {"no separator", std::nullopt},
        {"6;no comma in the prefix", std::nullopt},
        {"x,1,2,-;not a number", std::nullopt},
        {"-3,1,2,-;negative", std::nullopt},
        {",1,2,-;empty", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<KmsgRecord> got = parseKmsg(c.record);
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.record;
        if (got) {
            EXPECT_EQ(got->level, c.want->level) << c.record;
            EXPECT_EQ(got->message, c.want->message) << c.record;
        }
    }
}

// One gate takes all the steps in order, since each answer depends on the last card raised.
// Dropped records must not restart the wait: "cpu hot" is raised at 1000 ms, refused at 2000 and
// 3000, and raised again at 4000, 3 s after the first. At 7000 ms the text matches once the spaces
// and the second line are gone. The unusable records at 9000 ms do not hold back the error that
// follows at the same instant.
TEST(Kmsg, GateRaisesErrorsAndWarningsWithinTheRateLimits) {
    const kmsgCard fail{2, "Kernel error", "disk failure"};
    const kmsgCard hot{1, "Kernel warning", "cpu hot"};
    const struct {
        std::chrono::milliseconds t;
        const char* record;
        std::optional<kmsgCard> want;
    } steps[] = {
        {0ms, "6,1,0,-;informational", std::nullopt},
        {0ms, "11,2,0,-;disk failure", fail},      // facility 1, level 3
        {500ms, "4,3,0,-;cpu hot", std::nullopt},  // another message 500 ms after: dropped
        {1000ms, "4,4,0,-;cpu hot", hot},
        {2000ms, "4,5,0,-;cpu hot", std::nullopt},
        {3000ms, "4,6,0,-;cpu hot", std::nullopt},
        {4000ms, "4,7,0,-;cpu hot", hot},  // the same warning every second: every 3 s
        {5000ms, "4,8,0,-;cpu hot", std::nullopt},
        {6000ms, "4,9,0,-;cpu hot", std::nullopt},
        {7000ms, "4,10,0,-;  cpu hot \n more", hot},
        {9000ms, "0,11,0,-;   ", std::nullopt},  // blank
        {9000ms, "7,12,0,-;debug", std::nullopt},
        {9000ms, "broken", std::nullopt},
        {9000ms, "0,13,0,-;disk failure", fail},
    };
    kmsgGate gate;
    const base::MonoTime t0 = TestClock().mono();
    for (const auto& s : steps) {
        EXPECT_EQ(gate.take(s.record, t0 + s.t), s.want) << s.t.count() << " " << s.record;
    }
}

// The limit counts bytes: 160 pass whole, while a longer text keeps at most 159 before the
// ellipsis. In the accented case the two-byte é fills bytes 159 and 160, so a cut after 159 would
// split it and the text falls back to 158.
TEST(Kmsg, LongMessagesAreCut) {
    const std::string exact(160, 'a');
    const std::string accented = std::string(158, 'b') + "é" + std::string(40, 'b');
    const struct {
        std::string message, want;
    } cases[] = {
        {std::string(200, 'x'), std::string(159, 'x') + "…"},
        {exact, exact},
        {accented, std::string(158, 'b') + "…"},  // never half a character
    };
    const base::MonoTime t0 = TestClock().mono();
    int i = 0;
    for (const auto& c : cases) {
        // A new gate for each case, so that the rate limits cannot swallow a card.
        kmsgGate gate;
        const auto card = gate.take("3,1,0,-;" + c.message, t0 + std::chrono::seconds(i++));
        ASSERT_TRUE(card.has_value());
        EXPECT_EQ(card->body, c.want);
    }
}

// Runs watchKernelEvents on a task against a path in a fresh directory. SetUp creates no log
// there; each test decides whether the path is a pipe, a file or nothing before it calls start().
class Watcher : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zelko-wm-kmsg-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        wm->kmsgPath = dir_ + "/kmsg";
    }
    void TearDown() override {
        // The watcher ends first, before its pipe is closed and its directory removed.
        stop();
        if (writer_ >= 0) ::close(writer_);
        std::filesystem::remove_all(dir_);
    }
    void start() {
        auto task =
            base::Task::Start("kmsg", [this](base::CancelToken& t) { wm->watchKernelEvents(t); });
        ASSERT_TRUE(task.ok());
        task_ = std::move(task).value();
    }
    // Tests call this before they take wm->mu: the watcher may be waiting for that lock in
    // NotifyApp, and joining it with the lock held would deadlock. TearDown calls it a second
    // time. The timed check comes before Join, so a slow reaction to the stop is reported as a
    // failure.
    void stop() {
        task_.RequestStop();
        EXPECT_TRUE(waitFor([&] { return !task_.Running() || task_.Done(); }, 3000ms));
        task_.Join();
    }
    // One record in one write, then a wait until the watcher has read it.
    void record(const std::string& r) {
        // A pipe is a byte stream, so two records left in it could come out of one read as a
        // single record; waiting until it is empty keeps them apart. Empty means read, not yet
        // turned into a card, which is why the tests also wait on cards().
        ASSERT_EQ(::write(writer_, r.data(), r.size()), static_cast<ssize_t>(r.size()));
        EXPECT_TRUE(waitFor([&] {
            int queued = -1;
            return ::ioctl(writer_, FIONREAD, &queued) == 0 && queued == 0;
        }));
    }
    // Whether the watcher holds the log open at its end (the file's size, as it is now).
    bool watcherAtEnd() {
        // The watcher is a thread of this process, so its descriptor is listed in /proc/self/fd,
        // and the first line of the matching fdinfo entry gives the offset. With a file that is
        // not empty, an offset equal to the size shows that the seek has happened and not just the
        // open.
        const auto size = std::filesystem::file_size(wm->kmsgPath);
        for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            if (std::filesystem::read_symlink(e.path(), ec) != wm->kmsgPath) continue;
            std::ifstream info("/proc/self/fdinfo/" + e.path().filename().string());
            std::string key;
            uint64_t pos = 0;
            if (info >> key >> pos && key == "pos:" && pos == size) return true;
        }
        return false;
    }
    // Takes wm->mu itself, so the caller must not hold it.
    size_t cards() {
        base::MutexLock lock(wm->mu);
        return wm->notifs.size();
    }

    // Declared before wm, which is built from it.
    TestClock clock;
    std::shared_ptr<WM> wm = testing::newTestWM(clock);
    std::string dir_;
    int writer_ = -1;
    base::Task task_;
};

TEST_F(Watcher, TurnsRecordsIntoCards) {
    ASSERT_EQ(::mkfifo(wm->kmsgPath.c_str(), 0600), 0);
    // Read and write: the pipe never sees its writer go, and the open does not wait.
    writer_ = ::open(wm->kmsgPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer_, 0);
    start();
    // Raises no card and does not start the rate limit, so the error right after it gets through
    // with the clock unmoved.
    record("6,1,0,-;informational\n");
    record("3,2,0,-;first\n");
    ASSERT_TRUE(waitFor([&] { return cards() == 1; }));
    // The clock moves only once a record is done with: the rate limits read it.
    clock.advance(1s);
    record("4,3,0,-;second\n");
    ASSERT_TRUE(waitFor([&] { return cards() == 2; }));
    stop();
    base::MutexLock lock(wm->mu);
    ASSERT_EQ(wm->notifs.size(), 2u);
    EXPECT_EQ(wm->notifs[0].title, "Kernel error");
    EXPECT_EQ(wm->notifs[0].body, "first");
    EXPECT_EQ(wm->notifs[0].level, 2);
    EXPECT_EQ(wm->notifs[0].app, "Debug");
    EXPECT_EQ(wm->notifs[1].title, "Kernel warning");
    EXPECT_EQ(wm->notifs[1].body, "second");
}

TEST_F(Watcher, StartsAtTheEndOfTheLog) {
    // A regular file stands in for the log: what it held before the watcher opened is old.
    {
        const std::string old = "3,1,0,-;old failure\n";
        const int fd = ::open(wm->kmsgPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, old.data(), old.size()), static_cast<ssize_t>(old.size()));
        ::close(fd);
    }
    start();
    ASSERT_TRUE(waitFor([&] { return watcherAtEnd(); }));
    const std::string fresh = "4,2,0,-;new warning\n";
    {
        const int fd = ::open(wm->kmsgPath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, fresh.data(), fresh.size()), static_cast<ssize_t>(fresh.size()));
        ::close(fd);
    }
    // At the end of a regular file the watcher pauses 500 ms between reads, so the card may take
    // that long.
    ASSERT_TRUE(waitFor([&] { return cards() == 1; }));
    stop();
    base::MutexLock lock(wm->mu);
    // The count alone would not do: had the old line been read, it would have made the one card,
    // and the gate would have dropped the new one.
    EXPECT_EQ(wm->notifs[0].body, "new warning");
}

// The open fails and the watcher returns by itself, with no stop requested.
TEST_F(Watcher, EndsWithoutALog) {
    start();  // nothing at kmsgPath
    EXPECT_TRUE(waitFor([&] { return task_.Done(); }, 3000ms));
}

}  // namespace
}  // namespace zelko::wm
