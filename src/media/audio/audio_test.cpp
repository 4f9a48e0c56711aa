#include "media/audio/audio.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/testing.h"

namespace zelko::audio {
namespace {

using Clock = std::chrono::steady_clock;

// What the speaker asked of its sink: a tone's hertz, or 0 for quiet, and when.
struct Step {
    int hz;
    Clock::time_point at;
};

class recorder final : public ToneSink {
  public:
    explicit recorder(std::vector<Step>* log, base::Mutex* mu) : log_(log), mu_(mu) {}
    void Tone(int hz) override { add(hz); }
    void Quiet() override { add(0); }

  private:
    void add(int hz) {
        base::MutexLock lock(*mu_);
        log_->push_back({hz, Clock::now()});
    }
    std::vector<Step>* log_;
    base::Mutex* mu_;
};

struct Fixture {
    Fixture() : speaker(std::make_unique<recorder>(&log, &mu)) {}
    std::vector<int> tones() {
        base::MutexLock lock(mu);
        std::vector<int> out;
        for (const Step& s : log) out.push_back(s.hz);
        return out;
    }
    long ms(size_t from, size_t to) {
        base::MutexLock lock(mu);
        return std::chrono::duration_cast<std::chrono::milliseconds>(log[to].at - log[from].at)
            .count();
    }
    std::vector<Step> log;
    base::Mutex mu;
    Speaker speaker;
};

TEST(Speaker, SoundsEachNoteWithAGapAndRestsSilently) {
    Fixture f;
    f.speaker.play({{880, 40}, {0, 30}, {440, 20}}, nullptr);
    // tone, gap, rest, tone, gap, and quiet at the end.
    EXPECT_EQ(f.tones(), (std::vector<int>{880, 0, 0, 440, 0, 0}));
    EXPECT_GE(f.ms(0, 1), 40 - kNoteGapMs);  // the first note's sounding part
    EXPECT_GE(f.ms(1, 2), kNoteGapMs);       // its gap
    EXPECT_GE(f.ms(2, 3), 30);               // the rest
}

TEST(Speaker, StopSignalEndsTheListQuiet) {
    Fixture f;
    base::CancelToken stop;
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
    EXPECT_EQ(g.tones(), (std::vector<int>{880, 0}));
}

TEST(Speaker, ListsFromTwoTasksDoNotInterleave) {
    Fixture f;
    std::thread other([&] { f.speaker.play({{300, 20}, {300, 20}}, nullptr); });
    f.speaker.play({{500, 20}, {500, 20}}, nullptr);
    other.join();
    const std::vector<int> t = f.tones();
    ASSERT_EQ(t.size(), 10u);
    // Each list is tone, gap, tone, gap, quiet in one piece.
    EXPECT_EQ(t[0], t[2]);
    EXPECT_EQ(t[5], t[7]);
    EXPECT_NE(t[0], t[5]);
}

TEST(Open, EitherDeviceIsEnough) {
    char dir[] = "/tmp/audio_test.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string console = std::string(dir) + "/tty";
    FILE* f = std::fopen(console.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    // The first console path that opens serves; the timer's ports are not needed.
    auto r = internal::openPaths("/nonexistent/port", {"/nonexistent/tty0", console});
    EXPECT_TRUE(r.ok());
    std::remove(console.c_str());
    std::remove(dir);
}

TEST(Open, FailsWhenNoDeviceOpens) {
    auto r = internal::openPaths("/nonexistent/port", {"/nonexistent/tty0", "/nonexistent/tty"});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message().rfind("audio: no speaker: ", 0), 0u) << r.error().Message();
    EXPECT_TRUE(base::IsNotFound(r.error()));
}

}  // namespace
}  // namespace zelko::audio
