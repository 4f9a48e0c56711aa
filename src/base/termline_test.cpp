#include "base/termline.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "base/io.h"
#include "base/linereader.h"

namespace zelko::base::termline {
namespace {

std::atomic<int> interrupts{0};
void countInterrupt(int) {
    interrupts.fetch_add(1);
}

// A pseudo-terminal in its default (canonical, echoing) mode: the test types on the master
// side and reads what the terminal shows there.
class TermlineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
        ::fcntl(master_, F_SETFL, O_NONBLOCK);
    }
    void TearDown() override {
        ::close(master_);
        ::close(slave_);
    }

    void type(std::string_view keys) {
        ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    // What the terminal showed, once it holds `want` (or after `wait`).
    std::string shownOnceItHolds(std::string_view want,
                                 std::chrono::milliseconds wait = std::chrono::seconds(2)) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (shown_.find(want) == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            struct pollfd p {
                master_, POLLIN, 0
            };
            if (::poll(&p, 1, 20) != 1) continue;
            char buf[256];
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n > 0) shown_.append(buf, static_cast<size_t>(n));
        }
        return shown_;
    }

    // Starts reading a line and waits until the editor has the terminal, so that what the
    // test types next is not type-ahead.
    std::future<std::optional<std::string>> readLine() {
        auto line = std::async(std::launch::async, [this] { return ReadLine(slave_); });
        waitForEditor();
        return line;
    }
    void waitForEditor() {
        for (int i = 0; i < 200 && canonical(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    bool canonical() {
        struct termios t {};
        return ::tcgetattr(slave_, &t) == 0 && (t.c_lflag & ICANON) != 0;
    }

    int master_ = -1, slave_ = -1;
    std::string shown_;
};

TEST_F(TermlineTest, EditsEchoesAndEndsLines) {
    struct Case {
        const char* name;
        std::string keys;
        std::string line;  // "" for the end of input
        std::string shown;
    };
    const Case cases[] = {
        {"plain", "ls -l\n", "ls -l\n", "ls -l\r\n"},
        {"carriage return", "ls\r", "ls\n", "ls\r\n"},
        {"erase", "lx\x7fs\n", "ls\n", "lx\b \bs\r\n"},
        {"erase a code point",
         "\xc3\xa9\x7f"
         "e\n",
         "e\n", "\xc3\xa9\b \be\r\n"},
        {"erase at the start", "\x7fok\n", "ok\n", "ok\r\n"},
        {"kill",
         "ab\x15"
         "c\n",
         "c\n", "ab\b \b\b \bc\r\n"},
        {"word erase", "cat fi\x17x\n", "cat x\n", "cat fi\b \b\b \bx\r\n"},
        {"arrow keys", "a\x1b[Ab\x1bOB\n", "ab\n", "ab\r\n"},
        {"other controls",
         "a\x01\x1a"
         "b\tc\n",
         "ab\tc\n", "ab\tc\r\n"},
        {"end of input", "\x04", "", ""},
        {"end key inside a line",
         "a\x04"
         "b\n",
         "ab\n", "ab\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shown_.clear();
        auto line = readLine();
        type(c.keys);
        ASSERT_EQ(line.wait_for(std::chrono::seconds(2)), std::future_status::ready);
        EXPECT_EQ(line.get(), std::optional<std::string>(c.line));
        EXPECT_EQ(shownOnceItHolds(c.shown + "\x01", std::chrono::milliseconds(150)), c.shown)
            << "nothing more was shown";
    }
    // The terminal's mode is back as it was.
    struct termios now {};
    ASSERT_EQ(::tcgetattr(slave_, &now), 0);
    EXPECT_TRUE(now.c_lflag & ICANON);
    EXPECT_TRUE(now.c_lflag & ECHO);
    EXPECT_TRUE(now.c_lflag & ISIG);
}

TEST_F(TermlineTest, WithoutEchoNothingTypedIsShown) {
    struct termios t {};
    ASSERT_EQ(::tcgetattr(slave_, &t), 0);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ASSERT_EQ(::tcsetattr(slave_, TCSANOW, &t), 0);
    auto line = readLine();
    type("s3cret\n");
    EXPECT_EQ(line.get(), std::optional<std::string>("s3cret\n"));
    EXPECT_EQ(shownOnceItHolds("s3cret", std::chrono::milliseconds(150)), "");
}

TEST_F(TermlineTest, LinesWrittenMeanwhileGoAboveThePromptAndTheTypedText) {
    FdWriter out(slave_);
    ASSERT_TRUE(out.Write("banner\n  owner username: ").ok());
    auto line = readLine();
    type("own");
    shownOnceItHolds("  owner username: own");
    ASSERT_TRUE(WriteAbovePrompt(slave_, "  [  3.1] svchost  Service isolated: crond\n").ok());
    EXPECT_EQ(shownOnceItHolds("crond\r\n  owner username: own"),
              "banner\r\n  owner username: own\r\n"
              "  [  3.1] svchost  Service isolated: crond\r\n"
              "  owner username: own");
    type("er\n");
    EXPECT_EQ(line.get(), std::optional<std::string>("owner\n"));
    shownOnceItHolds(
        "own"
        "er\r\n");

    // The line is done: the next log line finds no prompt to repeat.
    shown_.clear();
    ASSERT_TRUE(WriteAbovePrompt(slave_, "later\n").ok());
    EXPECT_EQ(shownOnceItHolds("later\r\n"), "later\r\n");

    // A password prompt comes back without the typed text.
    struct termios t {};
    ASSERT_EQ(::tcgetattr(slave_, &t), 0);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ASSERT_EQ(::tcsetattr(slave_, TCSANOW, &t), 0);
    shown_.clear();
    ASSERT_TRUE(out.Write("password: ").ok());
    auto pass = readLine();
    type("hid");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(WriteAbovePrompt(slave_, "log\n").ok());
    EXPECT_EQ(shownOnceItHolds("log\r\npassword: "), "password: \r\nlog\r\npassword: ");
    type("den\n");
    EXPECT_EQ(pass.get(), std::optional<std::string>("hidden\n"));
}

TEST_F(TermlineTest, TheInterruptKeyDropsTheLineAndInterrupts) {
    struct sigaction sa {
    }, old{};
    sa.sa_handler = countInterrupt;
    sa.sa_flags = SA_RESTART;
    ASSERT_EQ(::sigaction(SIGINT, &sa, &old), 0);
    interrupts = 0;
    auto line = readLine();
    type("rm -rf x\x03");
    shownOnceItHolds("^C");
    type("ls\n");
    EXPECT_EQ(line.get(), std::optional<std::string>("ls\n"));
    EXPECT_EQ(interrupts.load(), 1);
    EXPECT_EQ(shownOnceItHolds("ls\r\n"), "rm -rf x^Cls\r\n");
    ::sigaction(SIGINT, &old, nullptr);
}

TEST(TermlineNoTerminal, OtherDescriptorsAreLeftToThePlainRead) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    EXPECT_EQ(ReadLine(p[0]), std::nullopt);
    EXPECT_EQ(ReadLine(-1), std::nullopt);
    ASSERT_EQ(::write(p[1], "a\nb", 3), 3);
    ::close(p[1]);
    auto r = LineReader::FromFd(p[0]);
    EXPECT_EQ(r->ReadLine(), std::optional<std::string>("a"));
    EXPECT_EQ(r->ReadLine(), std::optional<std::string>("b"));
    EXPECT_EQ(r->ReadLine(), std::nullopt);
    ::close(p[0]);
}

TEST_F(TermlineTest, TypeAheadIsNotShownTwice) {
    // Typed while no line was being read: the terminal echoed and edited it already.
    type("lx\x7fs\nca");
    shownOnceItHolds("ca");
    auto first = readLine();
    EXPECT_EQ(first.get(), std::optional<std::string>("ls\n"));
    auto second = readLine();
    type("t\n");
    EXPECT_EQ(second.get(), std::optional<std::string>("cat\n"));
    EXPECT_EQ(shownOnceItHolds("t\r\n"), "lx\b \bs\r\ncat\r\n");
}

TEST_F(TermlineTest, TheLineReaderReadsATerminalThroughTheEditor) {
    auto r = LineReader::FromFd(slave_);
    auto first = std::async(std::launch::async, [&] { return r->ReadLine(); });
    waitForEditor();
    type(
        "one\x7f"
        "e\n");
    EXPECT_EQ(first.get(), std::optional<std::string>("one"));
    auto end = std::async(std::launch::async, [&] { return r->ReadLine(); });
    waitForEditor();
    type("\x04");
    EXPECT_EQ(end.get(), std::nullopt);
}

}  // namespace
}  // namespace zelko::base::termline
