#include "base/termline.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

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
        if (master_ >= 0) ::close(master_);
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
    std::future<std::optional<Typed>> readLine() {
        auto line = std::async(std::launch::async, [this] { return ReadLine(slave_); });
        waitForEditor();
        return line;
    }
    // The read's result once it has ended; a read that does not end is failed, and ended by
    // a line end so that the test does not hang.
    template <typename T>
    T ended(std::future<T>& read) {
        if (read.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
            ADD_FAILURE() << "the read did not end";
            type("\n");
        }
        return read.get();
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
        // The keys Escape and Backspace reach a reader of whole lines.
        {"escape key", "\x1b\n", "\x1b\n", "^[\r\n"},
        {"escape key with enter at once", "\x1b\r", "\x1b\n", "^[\r\n"},
        {"escape key before text", "\x1b:wq\n", "\x1b:wq\n", "^[:wq\r\n"},
        {"erase an escape",
         "a\x1b\x7f"
         "b\n",
         "ab\n", "a^[\b \b\b \bb\r\n"},
        {"backspace key", "\x7f\n", "\x7f\n", "\r\n"},
        {"backspace key pressed twice", "\x7f\b\r", "\x7f\n", "\r\n"},
        {"erased to the start", "ab\x7f\x7f\x7f\n", "\n", "ab\b \b\b \b\r\n"},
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
        const std::optional<Typed> got = ended(line);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->line, c.line);
        EXPECT_FALSE(got->gone);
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
    EXPECT_EQ(line.get()->line, "s3cret\n");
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
    EXPECT_EQ(line.get()->line, "owner\n");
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
    EXPECT_EQ(pass.get()->line, "hidden\n");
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
    EXPECT_EQ(line.get()->line, "ls\n");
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
    EXPECT_EQ(first.get()->line, "ls\n");
    auto second = readLine();
    type("t\n");
    EXPECT_EQ(second.get()->line, "cat\n");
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

TEST_F(TermlineTest, AHangUpEndsTheInputForGood) {
    auto line = readLine();
    ::close(master_);
    master_ = -1;
    const std::optional<Typed> got = line.get();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->line, "");
    EXPECT_TRUE(got->gone);
    auto r = LineReader::FromFd(slave_);
    EXPECT_EQ(r->ReadLine(), std::nullopt);
    EXPECT_EQ(r->ReadLine(), std::nullopt);
}

// The end of input through the line reader: a terminal's (Ctrl-D) ends one read and the
// terminal is read on; that of a pipe or a file ends the input, though more comes after it.
TEST_F(TermlineTest, TheLineReaderReadsATerminalOnAfterItsEndButNotAPipeOrAFile) {
    char tmpl[] = "/tmp/termline_test.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl, fifo = dir + "/fifo", file = dir + "/file";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opened without waiting for a writer, then read as a pipe is, waiting for its bytes.
    const int fifoIn = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fifoIn, 0);
    ::fcntl(fifoIn, F_SETFL, 0);
    int fifoOut = -1;
    const int fileIn = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fileIn, 0);
    auto append = [](const std::string& path, std::string_view text) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(fd);
    };

    struct Source {
        const char* name;
        int fd;
        std::function<void(std::string_view)> write;
        std::function<void()> end;
        bool terminal;
    };
    const Source sources[] = {
        {"terminal", slave_, [&](std::string_view keys) { type(keys); }, [&] { type("\x04"); },
         true},
        {"pipe", fifoIn,
         [&](std::string_view text) {
             if (fifoOut < 0) fifoOut = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
             ASSERT_EQ(::write(fifoOut, text.data(), text.size()),
                       static_cast<ssize_t>(text.size()));
         },
         [&] {
             ::close(fifoOut);
             fifoOut = -1;
         },
         false},
        {"file", fileIn, [&](std::string_view text) { append(file, text); }, [] {}, false},
    };
    for (const Source& src : sources) {
        SCOPED_TRACE(src.name);
        auto r = LineReader::FromFd(src.fd);
        // What the reader gives when `input` comes (nothing: the end of input).
        auto readAfter = [&](std::string_view input) {
            if (!src.terminal) input.empty() ? src.end() : src.write(input);
            auto line = std::async(std::launch::async, [&r] { return r->ReadLine(); });
            if (src.terminal) {
                waitForEditor();
                input.empty() ? src.end() : src.write(input);
            }
            return ended(line);
        };
        EXPECT_EQ(readAfter("before\n"), std::optional<std::string>("before"));
        EXPECT_EQ(readAfter(""), std::nullopt);
        EXPECT_EQ(readAfter("after\n"),
                  src.terminal ? std::optional<std::string>("after") : std::nullopt);
    }
    ::close(fifoIn);
    ::close(fileIn);
    std::filesystem::remove_all(dir);
}

// Standard error sent to a file while it lives; what was written there.
class stderrCapture {
  public:
    stderrCapture() {
        char tmpl[] = "/tmp/termline_err.XXXXXX";
        fd_ = ::mkstemp(tmpl);
        path_ = tmpl;
        saved_ = ::dup(2);
        ::dup2(fd_, 2);
    }
    ~stderrCapture() {
        ::dup2(saved_, 2);
        ::close(saved_);
        ::close(fd_);
        ::unlink(path_.c_str());
    }
    std::string text() const {
        std::string out;
        char buf[256];
        for (ssize_t n, at = 0; (n = ::pread(fd_, buf, sizeof buf, at)) > 0; at += n)
            out.append(buf, static_cast<size_t>(n));
        return out;
    }
    // Waits up to two seconds for `want` to be written.
    bool holds(std::string_view want) const {
        for (int i = 0; i < 200 && text().find(want) == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return text().find(want) != std::string::npos;
    }

  private:
    int fd_ = -1, saved_ = -1;
    std::string path_;
};

// A line over the limit typed or pasted at a terminal costs that line only: the reader says
// so and reads on, through the editor or the plain read of a terminal in raw mode. From a
// pipe it ends the input, as before.
TEST_F(TermlineTest, AnOverlongLineIsDroppedAtATerminalAndEndsAPipe) {
    const std::string longLine = "echo " + std::string(70000, 'x') + "\n";
    const std::string dropped = "input: a line is longer than 65536 bytes: it is dropped\n";
    // Types `keys` on the master side, taking in what the terminal shows meanwhile, so that
    // its echo never fills up.
    auto pump = [&](std::string_view keys) {
        while (!keys.empty()) {
            const ssize_t n = ::write(master_, keys.data(), keys.size());
            if (n > 0) keys.remove_prefix(static_cast<size_t>(n));
            shownOnceItHolds("\x01", std::chrono::milliseconds(1));
        }
    };

    {
        SCOPED_TRACE("the editor");
        stderrCapture err;
        auto r = LineReader::FromFd(slave_);
        auto first = std::async(std::launch::async, [&] { return r->ReadLine(); });
        waitForEditor();
        type("first\n");
        EXPECT_EQ(ended(first), std::optional<std::string>("first"));
        auto next = std::async(std::launch::async, [&] { return r->ReadLine(); });
        waitForEditor();
        pump(longLine);
        ASSERT_TRUE(err.holds(dropped)) << err.text();
        waitForEditor();
        type("after\n");
        EXPECT_EQ(ended(next), std::optional<std::string>("after"));
        EXPECT_FALSE(r->Overlong());
        EXPECT_EQ(err.text(), dropped);
        // What is past the limit is neither kept nor shown.
        const std::string shown = shownOnceItHolds("after\r\n");
        EXPECT_EQ(std::count(shown.begin(), shown.end(), 'x'),
                  static_cast<std::ptrdiff_t>(LineReader::kMaxLine + 1 - 5));
    }
    {
        SCOPED_TRACE("a terminal in raw mode");
        struct termios t {};
        ASSERT_EQ(::tcgetattr(slave_, &t), 0);
        t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        ASSERT_EQ(::tcsetattr(slave_, TCSANOW, &t), 0);
        stderrCapture err;
        auto r = LineReader::FromFd(slave_);
        auto lines = std::async(std::launch::async, [&] {
            std::vector<std::optional<std::string>> got;
            for (int i = 0; i < 2; ++i) got.push_back(r->ReadLine());
            return got;
        });
        pump("first\n" + longLine + "after\n");
        const auto got = ended(lines);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0], std::optional<std::string>("first"));
        EXPECT_EQ(got[1], std::optional<std::string>("after"));
        EXPECT_FALSE(r->Overlong());
        EXPECT_EQ(err.text(), dropped);
    }
    {
        SCOPED_TRACE("a pipe");
        int p[2];
        ASSERT_EQ(::pipe(p), 0);
        stderrCapture err;
        // The reader stops before the writer is done: its write fails instead of killing us.
        struct sigaction ignore {
        }, old{};
        ignore.sa_handler = SIG_IGN;
        ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old), 0);
        std::thread writer([&] {
            const std::string text = "first\n" + longLine + "after\n";
            (void)!::write(p[1], text.data(), text.size());
            ::close(p[1]);
        });
        auto r = LineReader::FromFd(p[0]);
        EXPECT_EQ(r->ReadLine(), std::optional<std::string>("first"));
        EXPECT_EQ(r->ReadLine(), std::nullopt);
        EXPECT_EQ(r->ReadLine(), std::nullopt);
        EXPECT_TRUE(r->Overlong());
        // The rest is never read: the writer's end goes once the reader's does.
        ::close(p[0]);
        writer.join();
        ::sigaction(SIGPIPE, &old, nullptr);
        EXPECT_EQ(err.text(),
                  "input: a line is longer than 65536 bytes: the rest of the input is dropped\n");
    }
}

}  // namespace
}  // namespace zelko::base::termline
