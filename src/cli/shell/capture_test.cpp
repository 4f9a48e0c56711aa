#include "cli/shell/capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cli/shell/jobs_testing.h"
#include "cli/shell/shell_testing.h"

namespace zelko::shell {
namespace {

using fill = captureBuffer::fill;

TEST(CaptureBufferTest, FillsUpToItsLimitAndItsLines) {
    struct Case {
        std::string name;
        size_t maxBytes;
        int64_t wantLines;
        std::vector<std::string> writes;
        size_t refusedFrom;  // the first write refused; writes.size() for none
        fill state;
        std::string kept;
    };
    const std::vector<Case> cases = {
        {"open", 8, 0, {"ab", "cd\n"}, 2, fill::Open, "abcd\n"},
        {"exactly the limit", 4, 0, {"ab", "cd"}, 2, fill::Open, "abcd"},
        {"one byte over", 4, 0, {"ab", "cde", "f"}, 1, fill::Full, "ab"},
        {"enough lines", 64, 2, {"1\n", "2\n", "3\n"}, 2, fill::Enough, "1\n2\n"},
        {"lines in one write", 64, 2, {"1\n2\n3\n", "4\n"}, 1, fill::Enough, "1\n2\n3\n"},
        {"full before enough", 4, 2, {"1\n", "22222\n"}, 1, fill::Full, "1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        captureBuffer buf(c.maxBytes, c.wantLines);
        for (size_t i = 0; i < c.writes.size(); ++i)
            EXPECT_EQ(buf.Write(c.writes[i]).ok(), i < c.refusedFrom) << "write " << i;
        EXPECT_EQ(buf.State(), c.state);
        EXPECT_EQ(buf.Take(), c.kept);
        EXPECT_EQ(buf.State(), fill::Open);
    }
}

TEST(CaptureBufferTest, RefusalsSayWhy) {
    captureBuffer buf(2, 1);
    EXPECT_EQ(buf.Write("abc").error().Message(), "capture: output over the limit");
    EXPECT_EQ(buf.Write("a").error().Message(), "capture: closed");
}

constexpr std::string_view kOverlong = "output over 64 MiB: stopped\n";

class StopTest : public ::testing::Test {
  protected:
    // Runs `line` while another thread interrupts the session every few milliseconds, as
    // Ctrl-C pressed until the line ends.
    std::string runInterrupted(std::string_view line) {
        std::atomic<bool> done{false};
        std::thread presser([&] {
            while (!done) {
                jobsPeer::interrupt(fx.shell());
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        const auto start = std::chrono::steady_clock::now();
        std::string out = fx.run(line);
        elapsed = std::chrono::steady_clock::now() - start;
        done = true;
        presser.join();
        return out;
    }

    ShellFixture fx;
    std::chrono::steady_clock::duration elapsed{};
};

TEST_F(StopTest, HeadEndsTheStageBeforeIt) {
    fx.peer().funcs()["gen"] = {"seq 1 1000000000000", "write /ran yes"};
    fx.peer().funcs()["each"] = {"for i in 1 2 3; do", "echo $i", "done"};
    const std::vector<lineCase> cases = {
        {"seq 1 1000000000000 | head -n 2", "1\n2\n", 0},
        {"seq 1000000000000 | head -3 | cat", "1\n2\n3\n", 0},
        {"gen | head -n 1", "1\n", 0},
        {"each | head -n 1", "1\n", 0},
        {"/usr/bin/yes | head -n 2", "y\ny\n", 0},
        // Too few lines: the stage runs to its end.
        {"seq 1 3 | head -n 5", "1\n2\n3\n", 0},
    };
    expectLines(fx, cases);
    EXPECT_EQ(fx.file("/ran"), "<missing>") << "the whole stage stops, not only seq";
}

TEST_F(StopTest, OverlongCapturesEndTheLine) {
    const std::string seqOver = "vez: seq: " + std::string(kOverlong);
    const std::vector<lineCase> cases = {
        {"seq 1 1000000000000 | tail -n 1; echo after", seqOver, 1},
        {"seq 1 1000000000000 > /big", seqOver, 1},
        {"echo $(seq 1 1000000000000) && echo after", seqOver, 1},
        // The one-command execution's own text is bounded too.
        {"seq 1 1000000000000", seqOver, 1},
        // The next line runs as usual.
        {"echo after", "after\n", 0},
    };
    expectLines(fx, cases);
    EXPECT_EQ(fx.file("/big"), "<missing>") << "a cut command's output is not written";
}

TEST_F(StopTest, AnInterruptStopsTheRunningLine) {
    fx.peer().funcs()["forever"] = {"while true; do", "sleep 1", "done"};
    for (const std::string line :
         {"seq 1 1000000000000 | wc -l; echo after", "sleep 30; echo after",
          "/bin/sleep 30; echo after", "forever; echo after"}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(runInterrupted(line), "");
        EXPECT_EQ(fx.shell().LastExit(), 130);
        EXPECT_LT(elapsed, std::chrono::seconds(10));
    }
    // An interrupt between two lines stops neither.
    jobsPeer::interrupt(fx.shell());
    EXPECT_EQ(fx.run("seq 1 2"), "1\n2\n");
    EXPECT_EQ(fx.shell().LastExit(), 0);
}

}  // namespace
}  // namespace zelko::shell
