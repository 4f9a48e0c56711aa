/*
 * Checks the speaker at two levels. The Speaker tests put a recording sink under a real Speaker
 * and compare the logged tones and times with what the note lists should give, in blocking,
 * stopped and background play. The Open tests go through openPaths with plain files as devices and
 * injected ioctl and port-write functions, so they see the exact bytes and requests that a tone
 * turns into. Between them, one test pins the note counts and lengths of the built-in tunes.
 * Background play is observed by polling, since the log grows on another thread.
 */
#include "media/audio/audio.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "base/testing.h"
#include "media/audio/tunes.h"

namespace zelko::audio {
namespace {

using Clock = std::chrono::steady_clock;

// What the speaker asked of its sink: a tone's hertz, or 0 for quiet, and when.
struct Step {
    int hz;
    Clock::time_point at;
};

// Appends to a log and locks a mutex that belong to the fixture, so both must outlive the speaker
// that owns this sink.
class recorder final : public ToneSink {
  public:
    explicit recorder(std::vector<Step>* log, base::Mutex* mu) : log_(log), mu_(mu) {}
    base::Result<void> Tone(int hz) override {
        base::MutexLock lock(*mu_);
        // Zero and negative requests are both logged as 0, so tests can compare plain lists. The
        // time is taken under the lock, which keeps the log's times in the order of its entries.
        log_->push_back({hz > 0 ? hz : 0, Clock::now()});
        return {};
    }
    base::Result<void> Close() override { return {}; }

  private:
    std::vector<Step>* log_;
    base::Mutex* mu_;
};

struct Fixture {
    // The members' order matters: log and mu are built before the speaker whose sink points at
    // them, and destroyed after it, when its destructor has joined the background lists that still
    // write there.
    Fixture() : speaker(std::make_unique<recorder>(&log, &mu)) {}
    // Returns a copy, so a test can inspect it without the lock while a list is still playing.
    std::vector<int> tones() {
        base::MutexLock lock(mu);
        std::vector<int> out;
        for (const Step& s : log) out.push_back(s.hz);
        return out;
    }
    size_t count() {
        base::MutexLock lock(mu);
        return log.size();
    }
    // Whole milliseconds between two log entries, rounded down; both indexes must already be in
    // the log.
    long ms(size_t from, size_t to) {
        base::MutexLock lock(mu);
        return std::chrono::duration_cast<std::chrono::milliseconds>(log[to].at - log[from].at)
            .count();
    }
    std::vector<Step> log;
    base::Mutex mu;
    Speaker speaker;
};

// Polls until `pred` holds or two seconds pass.
template <typename Pred>
bool eventually(Pred pred) {
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    while (Clock::now() < deadline) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // One last try after the deadline, in case the condition came true during the final sleep.
    return pred();
}

TEST(Speaker, SoundsEachNoteWithAGapAndRestsSilently) {
    Fixture f;
    // The 880 note sounds for 40 − 12 = 28 ms and then has its 12 ms gap. The rest logs a 0 of its
    // own even though the speaker is already quiet, and so does the end of the list.
    f.speaker.play({{880, 40}, {0, 30}, {440, 20}}, nullptr);
    // tone, gap, rest, tone, gap, and quiet at the end.
    EXPECT_EQ(f.tones(), (std::vector<int>{880, 0, 0, 440, 0, 0}));
    EXPECT_GE(f.ms(0, 1), 40 - kNoteGapMs);  // the first note's sounding part
    EXPECT_GE(f.ms(1, 2), kNoteGapMs);       // its gap
    EXPECT_GE(f.ms(2, 3), 30);               // the rest
}

TEST(Speaker, ChimeKeepsItsTiming) {
    Fixture f;
    const auto t0 = Clock::now();
    f.speaker.Play(ChimeTune);
    const long total =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    ASSERT_EQ(f.tones(), (std::vector<int>{523, 0, 659, 0, 784, 0, 1047, 0, 0}));
    // A note's length less its 12 ms gap: 110 − 12 = 98 for the first three and 260 − 12 = 248 for
    // the last. Note i starts at log entry 2i and its gap at 2i + 1.
    const long sounding[] = {98, 98, 98, 248};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_GE(f.ms(2 * i, 2 * i + 1), sounding[i]) << "note " << i;
        EXPECT_LT(f.ms(2 * i, 2 * i + 1), sounding[i] + 150) << "note " << i;
    }
    // 3 × 110 + 260 = 590; the gaps lie inside the notes' lengths and add nothing.
    EXPECT_GE(total, 590);
    EXPECT_LT(total, 590 + 400);  // loose: other builds share the machine
}

TEST(Speaker, StopSignalEndsTheListQuiet) {
    Fixture f;
    base::CancelToken stop;
    // Cancelled before play starts, so the loop breaks ahead of the first tone and only the
    // closing silence is logged.
    stop.Cancel();
    f.speaker.play({{880, 5000}}, &stop);
    EXPECT_EQ(f.tones(), (std::vector<int>{0}));

    Fixture g;
    base::CancelToken later;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        later.Cancel();
    });
    const auto t0 = Clock::now();
    g.speaker.play({{880, 5000}, {440, 5000}}, &later);
    canceller.join();
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));
    // The stop breaks the first note's wait, which skips its gap, so the single 0 is the closing
    // silence and 440 is not reached.
    EXPECT_EQ(g.tones(), (std::vector<int>{880, 0}));
}

TEST(Speaker, PlayAsyncStopsWithinTheRunningWait) {
    Fixture f;
    auto stop = f.speaker.PlayAsync(OdeTune);
    ASSERT_TRUE(eventually([&] { return f.count() >= 1; }));
    const auto t0 = Clock::now();
    stop();
    stop();  // harmless
    // The list ends with one silence; ode alone would last 4.8 s.
    ASSERT_TRUE(eventually([&] {
        const std::vector<int> t = f.tones();
        // A trailing 0 may also be the gap between two notes, so this alone doesn't prove the end;
        // the pause and the size check below do.
        return t.size() >= 2 && t.back() == 0;
    }));
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(500));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const std::vector<int> t = f.tones();
    EXPECT_EQ(t.front(), 330);
    // Stopped in the first note, the log is 330 and 0. The bound of 4 leaves room for a stop that
    // lands one note later.
    EXPECT_LE(t.size(), 4u) << "the list went on after stop";
    stop();  // after the end: nothing
}

TEST(Speaker, ListsDoNotInterleave) {
    Fixture f;
    std::thread other([&] { f.speaker.play({{300, 20}, {300, 20}}, nullptr); });
    f.speaker.play({{500, 20}, {500, 20}}, nullptr);
    other.join();
    // Each list is tone, gap, tone, gap, quiet in one piece.
    const std::vector<int> t = f.tones();
    ASSERT_EQ(t.size(), 10u);
    // Either thread may get the playing lock first, so the checks compare positions and not fixed
    // tones: entries 0 and 2 belong to the first list, 5 and 7 to the second.
    EXPECT_EQ(t[0], t[2]);
    EXPECT_EQ(t[5], t[7]);
    EXPECT_NE(t[0], t[5]);

    Fixture g;
    auto stopA = g.speaker.PlayAsync({{300, 20}, {300, 20}});
    auto stopB = g.speaker.PlayAsync({{500, 20}, {500, 20}});
    // Neither stop function is called, so both lists run to their end: 2 × 5 entries.
    ASSERT_TRUE(eventually([&] { return g.count() == 10; }));
    const std::vector<int> u = g.tones();
    EXPECT_EQ(u[0], u[2]);
    EXPECT_EQ(u[5], u[7]);
    EXPECT_NE(u[0], u[5]);
}

TEST(Tunes, HoldTheBuiltInLists) {
    struct Case {
        std::string name;
        size_t notes;
        int totalMs;
    };
    const Case cases[] = {{"chime", 4, 590},    {"ode", 15, 4800},      {"derudaz", 11, 749},
                          {"lurrel", 27, 4950}, {"buomvang", 32, 9600}, {"auld", 29, 9462}};
    ASSERT_EQ(Tunes().size(), 6u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto it = Tunes().find(c.name);
        ASSERT_NE(it, Tunes().end());
        EXPECT_EQ(it->second.size(), c.notes);
        EXPECT_EQ(std::accumulate(it->second.begin(), it->second.end(), 0,
                                  [](int sum, const Note& n) { return sum + n.Ms; }),
                  c.totalMs);
    }
    EXPECT_EQ(Tunes().at("chime"), ChimeTune);
    EXPECT_EQ(Tunes().at("ode"), OdeTune);
    EXPECT_EQ(Tunes().at("derudaz"), DerudazTune);
    EXPECT_EQ(Tunes().at("lurrel"), LurrelTune);
    EXPECT_EQ(Tunes().at("buomvang"), BuomvangTune);
    EXPECT_EQ(Tunes().at("auld"), AuldTune);
    EXPECT_EQ(DerudazTune[8], (Note{0, 45}));
    EXPECT_EQ(AuldTune[14], (Note{0, 12}));
    EXPECT_EQ(ChimeTune.back(), (Note{1047, 260}));
    EXPECT_EQ(LurrelTune[13], (Note{0, 150}));
}

// A temporary folder with a plain file standing in for /dev/port and one for a console.
struct devices {
    devices() {
        // mkdtemp writes the final name into this buffer, so it must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/audio_test.XXXXXX";
        dir = mkdtemp(tmpl);
        port = dir + "/port";
        console = dir + "/tty0";
        // The files must exist beforehand, as openPaths opens without O_CREAT.
        for (const std::string& p : {port, console}) {
            FILE* f = std::fopen(p.c_str(), "w");
            if (f != nullptr) std::fclose(f);
        }
    }
    ~devices() {
        std::remove(port.c_str());
        std::remove(console.c_str());
        // Comes last because a directory can only be removed once it is empty.
        std::remove(dir.c_str());
    }
    // Records every port write (offset, byte) and passes it on to the file.
    internal::PwriteFn recordWrites() {
        // Captures this, so the devices object must outlive the speaker. Passing the byte on to
        // the file lets the speaker read the gate port back: Silence reads 0x03 there, clears both
        // gate bits and writes 0x00.
        return [this](int fd, const void* buf, size_t n, off_t offset) {
            writes.push_back({offset, *static_cast<const uint8_t*>(buf)});
            return ::pwrite(fd, buf, n, offset);
        };
    }
    // `answer` is returned as the error number for each request, 0 meaning success; the request is
    // recorded either way.
    internal::IoctlFn recordIoctls(int answer = 0) {
        return [this, answer](int, unsigned long request, uintptr_t arg) {
            ioctls.push_back({request, arg});
            return answer;
        };
    }
    std::string dir, port, console;
    std::vector<std::pair<off_t, uint8_t>> writes;
    std::vector<std::pair<unsigned long, uintptr_t>> ioctls;
};

TEST(Open, ProgramsTheTimerThroughThePortsWhenTheyOpen) {
    struct Case {
        int hz;
        uint8_t low, high;
    };
    // 1193182 / hz; the divisor of 10 Hz (119318) keeps its low 16 bits only, and 1 Hz shows
    // the timer's exact clock.
    const Case cases[] = {{440, 0x97, 0x0A}, {10, 0x16, 0xD2}, {1, 0xDE, 0x34}};
    // For 440 Hz the divisor is 1193182 / 440 = 2711 = 0x0A97, sent as 0x97 and then 0x0A. The
    // order of writes is checked too: command, low byte, high byte, gate.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hz);
        devices d;
        // Both ways open: the ports win.
        ASSERT_OK_AND_ASSIGN(
            auto sp, internal::openPaths(d.port, {d.console}, d.recordIoctls(), d.recordWrites()));
        ASSERT_OK(sp->Tone(c.hz));
        const std::vector<std::pair<off_t, uint8_t>> want = {
            {0x43, 0xB6}, {0x42, c.low}, {0x42, c.high}, {0x61, 0x03}};
        ASSERT_EQ(d.writes, want);
        ASSERT_OK(sp->Silence());
        EXPECT_EQ(d.writes.back(), (std::pair<off_t, uint8_t>{0x61, 0x00}));
        EXPECT_TRUE(d.ioctls.empty());
    }
}

TEST(Open, FallsBackToTheConsoleToneRequest) {
    devices d;
    ASSERT_OK_AND_ASSIGN(auto sp,
                         internal::openPaths(d.dir + "/missing", {d.dir + "/none", d.console},
                                             d.recordIoctls(), d.recordWrites()));
    ASSERT_OK(sp->Tone(440));
    ASSERT_OK(sp->Silence());
    sp->Beep(1000, 5);
    // The request carries the whole divisor, 1193182 / 440 = 2711 and 1193182 / 1000 = 1193, with
    // 0 for off; the last two entries are Beep's tone and its silence.
    const std::vector<std::pair<unsigned long, uintptr_t>> want = {
        {0x4B2F, 2711}, {0x4B2F, 0}, {0x4B2F, 1193}, {0x4B2F, 0}};
    EXPECT_EQ(d.ioctls, want);
    EXPECT_TRUE(d.writes.empty());

    devices refused;
    ASSERT_OK_AND_ASSIGN(auto sp2, internal::openPaths(refused.dir + "/missing", {refused.console},
                                                       refused.recordIoctls(ENOTTY)));
    auto r = sp2->Tone(440);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message().rfind("sound: KIOCSOUND: ", 0), 0u) << r.error().Message();
}

TEST(Open, FailsWhenNoDeviceOpens) {
    auto r = internal::openPaths("/nonexistent/port", {"/nonexistent/tty0", "/nonexistent/tty"});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message().rfind("sound: no speaker: ", 0), 0u) << r.error().Message();
    // openPaths reports ENOENT itself when nothing opens, whatever the single opens failed with.
    EXPECT_TRUE(base::IsNotFound(r.error()));
}

TEST(Open, CloseTwiceClosesOnce) {
    devices d;
    ASSERT_OK_AND_ASSIGN(
        auto sp, internal::openPaths(d.port, {d.console}, d.recordIoctls(), d.recordWrites()));
    ASSERT_OK(sp->Tone(440));
    ASSERT_OK(sp->Close());
    // Close silenced first.
    ASSERT_FALSE(d.writes.empty());
    EXPECT_EQ(d.writes.back(), (std::pair<off_t, uint8_t>{0x61, 0x00}));
    // The first Close set both descriptors to -1, so this one skips them and succeeds.
    ASSERT_OK(sp->Close());
}

}  // namespace
}  // namespace zelko::audio
