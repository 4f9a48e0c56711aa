/*
 * Drives the router, the background line reader and the prompt loop end to end, with a pipe or a
 * fixed string in place of the terminal. The router tests run a lambda as the request on its own
 * task. That lambda types lines, asks questions through the shell's swapped line source and
 * watches a cancel token, while the test's thread sits in the router. Because two or three threads
 * take part, each step waits for text to show up in the shared writer before the next line is
 * typed. The loop tests compare the whole output, prompts and colour codes included, and then
 * check which lines are left for the shell.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "apps/dezaru/agent.h"
#include "base/io.h"
#include "base/linereader.h"
#include "base/sync.h"
#include "cli/commands/brol/internal/session.h"
#include "cli/shell/shell_testing.h"

namespace zelko::commands::brol {
namespace {

using std::chrono::milliseconds;

// A terminal the test types into: lines go into a pipe that the reader scans.
class typedLines {
  public:
    // The checks here are EXPECT and not ASSERT because a fatal gtest assertion returns from the
    // function, which a constructor does not allow.
    typedLines() {
        int p[2];
        EXPECT_EQ(::pipe(p), 0);
        rd_ = p[0];
        wr_ = p[1];
        sc = base::LineReader::FromFd(rd_);
    }
    // Closes the write end first, unless the test has done so already, and then the read end. A
    // lineReader over `sc` must be gone or taken back by then, since its task reads from this
    // descriptor.
    ~typedLines() {
        end();
        ::close(rd_);
    }
    // Adds the newline that completes a line for the scanner, and sends line and newline in one
    // write so that a reader does not see half of it.
    void type(std::string_view line) {
        const std::string text = std::string(line) + "\n";
        EXPECT_EQ(::write(wr_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // Closing the sole write end is what gives the reader its end of input, after the lines still
    // in the pipe. Setting `wr_` to -1 lets the destructor call this again without closing a
    // descriptor twice.
    void end() {
        if (wr_ >= 0) ::close(wr_);
        wr_ = -1;
    }
    std::shared_ptr<base::LineReader> sc;

  private:
    int rd_ = -1;
    int wr_ = -1;
};

// Waits until `w` holds `text`; false after two seconds.
bool waitFor(const base::StringWriter& w, std::string_view text) {
    // 400 rounds of 5 ms make up the two seconds. The text is looked for before each sleep, so
    // text that is already there costs no wait.
    for (int i = 0; i < 400; ++i) {
        if (w.String().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(milliseconds(5));
    }
    return false;
}

// The order of the members matters. `reader` is built from `typed.sc`, so `typed` comes first, and
// destruction runs backwards: the reader takes back its pending read before `typed` closes the
// pipe under it.
struct routerFixture {
    routerFixture() : reader(typed.sc) { fx.shell().SetScanner(typed.sc); }
    // Runs `request` routed; the stop function cancels `stopped`.
    routedResult run(const std::function<std::optional<base::Error>()>& request) {
        // Stopping does no more than cancel the token. A request that should end on it has to wait
        // for `stopped` itself and return.
        return brolRunRouted(
            fx.shell(), out, [this] { stopped.Cancel(); }, request, reader);
    }
    // What the request reads when it asks a question.
    std::optional<std::string> ask(std::string_view marker) {
        // Runs on the request's task, where the shell's scanner is the one that asks the router.
        // The marker is written before ReadLine sends the ask, so seeing the marker does not yet
        // prove that the router knows of the question.
        base::LineReader* sc = fx.shell().scanner();
        [[maybe_unused]] const bool shown = out.Write(std::string(marker)).ok();
        return sc != nullptr ? sc->ReadLine() : std::nullopt;
    }
    shell::ShellFixture fx;
    typedLines typed;
    lineReader reader;
    base::StringWriter out;
    base::CancelToken stopped;
};

// Covers the routes of a line that no question is waiting for: blank lines vanish, an exact
// "/stop" stops, and the rest is trimmed and queued.
TEST(BrolRouter, LinesTypedDuringARequestAreQueuedAndStopStops) {
    routerFixture f;
    const routedResult r = f.run([&f]() -> std::optional<base::Error> {
        f.typed.type("first line");
        f.typed.type("   ");
        f.typed.type("/stop now please");
        f.typed.type("  second  ");
        // Lines are routed in the order typed, so once "second" is shown the three before it have
        // been dealt with too.
        EXPECT_TRUE(waitFor(f.out, "(queued: second)"));
        f.typed.type("/stop");
        if (!f.stopped.WaitFor(milliseconds(2000))) return base::Error::New("never stopped");
        return dezaru::ErrInterrupted();
    });
    // "/stop now please" is in the queue because the router compares the whole trimmed line with
    // "/stop", not its first word.
    EXPECT_EQ(r.queued, (std::vector<std::string>{"first line", "/stop now please", "second"}));
    ASSERT_TRUE(r.err.has_value());
    EXPECT_TRUE(base::Is(*r.err, dezaru::ErrInterrupted()));
    EXPECT_EQ(f.out.String(),
              "\033[2m  (queued: first line)\033[0m\n"
              "\033[2m  (queued: /stop now please)\033[0m\n"
              "\033[2m  (queued: second)\033[0m\n");
    // The shell's own line source is back.
    EXPECT_EQ(f.fx.shell().scanner(), f.typed.sc.get());
}

TEST(BrolRouter, AWaitingQuestionTakesTheNextLineWhateverItHolds) {
    routerFixture f;
    std::vector<std::optional<std::string>> answers;
    const routedResult r = f.run([&]() -> std::optional<base::Error> {
        std::thread typist([&f] {
            if (!waitFor(f.out, "[q1]")) return;
            // The marker shows up slightly before the ask reaches the router. Without this pause
            // "/stop" could arrive while no question is waiting and would stop the request.
            std::this_thread::sleep_for(milliseconds(50));
            f.typed.type("/stop");
            if (!waitFor(f.out, "[q2]")) return;
            std::this_thread::sleep_for(milliseconds(50));
            f.typed.type("  y  ");
        });
        answers.push_back(f.ask("[q1]"));
        answers.push_back(f.ask("[q2]"));
        typist.join();
        return std::nullopt;
    });
    // Answers keep their spaces, since the router trims a line only when it is not an answer.
    EXPECT_EQ(answers, (std::vector<std::optional<std::string>>{"/stop", "  y  "}));
    EXPECT_TRUE(r.queued.empty());
    EXPECT_FALSE(r.err.has_value());
    EXPECT_FALSE(f.stopped.IsCanceled());
}

TEST(BrolRouter, TheEndOfInputStopsTheRequestAndAnswersEveryLaterQuestion) {
    routerFixture f;
    // Starts with a value so that the check below can tell "answered with no line" from "never
    // asked".
    std::optional<std::string> later = "unset";
    const routedResult r = f.run([&]() -> std::optional<base::Error> {
        f.typed.end();
        if (!f.stopped.WaitFor(milliseconds(2000))) return base::Error::New("never stopped");
        // The request goes on asking: it never waits for a line that cannot come.
        later = f.ask("[late]");
        return dezaru::ErrInterrupted();
    });
    EXPECT_EQ(later, std::nullopt);
    EXPECT_TRUE(f.stopped.IsCanceled());
    ASSERT_TRUE(r.err.has_value());
}

// The counterpart of the test above: here the end of input arrives while a question waits, so it
// goes to that question as an empty answer. The router also remembers the end and answers the
// second question at once.
TEST(BrolRouter, TheEndOfInputWhileAQuestionWaitsAnswersIt) {
    routerFixture f;
    std::vector<std::optional<std::string>> answers;
    const routedResult r = f.run([&]() -> std::optional<base::Error> {
        std::thread closer([&f] {
            if (!waitFor(f.out, "[q1]")) return;
            std::this_thread::sleep_for(milliseconds(50));
            f.typed.end();
        });
        answers.push_back(f.ask("[q1]"));
        closer.join();
        answers.push_back(f.ask("[q2]"));
        return std::nullopt;
    });
    EXPECT_EQ(answers, (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt}));
    // The question took the end: the request itself was not stopped.
    EXPECT_FALSE(f.stopped.IsCanceled());
    EXPECT_FALSE(r.err.has_value());
}

// The task body turns the exception into an error and still signals the end; without that the
// router would wait forever.
TEST(BrolRouter, ARequestThatThrowsStillEnds) {
    routerFixture f;
    const routedResult r =
        f.run([]() -> std::optional<base::Error> { throw std::runtime_error("tool exploded"); });
    ASSERT_TRUE(r.err.has_value());
    EXPECT_EQ(r.err->Message(), "request failed: tool exploded");
}

TEST(BrolRouter, TheRouterWritesWhereItWasToldEvenWhileAToolCaptures) {
    routerFixture f;
    shell::Shell& sh = f.fx.shell();
    const routedResult r = f.run([&]() -> std::optional<base::Error> {
        // A tool's command line captures the session's writer while it runs.
        const CapturedRun run = sh.runTee([&] {
            f.typed.type("typed meanwhile");
            // The wait sits inside runTee, so the router prints its note while the capture is
            // still on. The two checks after the run then show that neither text strayed into the
            // other's writer.
            EXPECT_TRUE(waitFor(f.out, "(queued: typed meanwhile)"));
            sh.print("tool output\n");
        });
        EXPECT_EQ(run.output, "tool output\n");
        return std::nullopt;
    });
    EXPECT_EQ(r.queued, (std::vector<std::string>{"typed meanwhile"}));
    EXPECT_EQ(f.out.String(), "\033[2m  (queued: typed meanwhile)\033[0m\n");
}

TEST(BrolLineReader, ALineLeftPendingGoesBackToTheTerminal) {
    // A read called off before anything was typed consumes nothing.
    {
        typedLines typed;
        lineReader reader(typed.sc);
        reader.request();
        // Long enough for the background task to start, and shorter than its 50 ms poll, so the
        // read is still waiting for input when it is called off.
        std::this_thread::sleep_for(milliseconds(20));
        reader.takeBack();
        typed.type("ls");
        EXPECT_EQ(typed.sc->ReadLine(), "ls");
    }
    // A line read but not taken is put back in front of the terminal's input.
    {
        typedLines typed;
        lineReader reader(typed.sc);
        reader.request();
        typed.type("pwd");
        typed.type("whoami");
        // The background read takes "pwd" into the reader's slot.
        std::this_thread::sleep_for(milliseconds(100));
        // "pwd" has already left the pipe, so takeBack has to hand it to Unread, which places it
        // ahead of "whoami".
        reader.takeBack();
        EXPECT_EQ(typed.sc->ReadLine(), "pwd");
        EXPECT_EQ(typed.sc->ReadLine(), "whoami");
    }
    // The prompt's read: a line typed as a request ends waits for the next prompt.
    {
        typedLines typed;
        lineReader reader(typed.sc);
        reader.request();
        typed.type("next one");
        // A read is pending from request(), so next() starts no second one and just waits for its
        // line. The call after end() finds nothing pending and starts a read of its own, which
        // meets the end of input.
        const lineResult line = reader.next();
        EXPECT_TRUE(line.ok);
        EXPECT_EQ(line.text, "next one");
        typed.end();
        EXPECT_FALSE(reader.next().ok);
    }
}

TEST(BrolLoop, SlashCommandsAtThePromptAndTheEnd) {
    shell::ShellFixture fx;
    auto st = std::make_shared<brolState>(newBrolSession());
    base::StringWriter out;
    st->out = &out;
    st->agent.BaseURL = "http://127.0.0.1:9/v1";
    st->agent.Model = "m";
    fx.shell().setAgentState(st);
    // Four lines are read, hence four prompts: the blank one just prompts again, "/plan" is
    // trimmed and switches the mode, "/stop" finds nothing to stop, and "exit" leaves. None of
    // them starts a request, so the exit status stays 0.
    fx.shell().SetScanner(base::LineReader::FromString("\n  /plan  \n/stop\nexit\nnever read\n"));
    brolLoop(fx.shell(), *st);
    EXPECT_EQ(out.String(),
              "\033[2mBrol \u2014 m @ http://127.0.0.1:9/v1 \u2014 /help for commands, /exit to "
              "leave. Mode: agent\033[0m\n"
              "\n\033[36myou [agent] \u203a \033[0m"
              "\n\033[36myou [agent] \u203a \033[0m"
              "\033[2mmode: plan \u2014 investigate read-only, then write plan.md; nothing else "
              "changes\033[0m\n"
              "\n\033[36myou [plan] \u203a \033[0m"
              "\033[2m  nothing is running\033[0m\n"
              "\n\033[36myou [plan] \u203a \033[0m");
    EXPECT_EQ(fx.shell().LastExit(), 0);
    // "exit" left the loop; the line after it is the shell's.
    EXPECT_EQ(fx.shell().scanner()->ReadLine(), "never read");
}

TEST(BrolLoop, AQueuedExitListsWhatWasNotRun) {
    shell::ShellFixture fx;
    auto st = std::make_shared<brolState>(newBrolSession());
    base::StringWriter out;
    st->out = &out;
    fx.shell().setAgentState(st);
    fx.shell().SetScanner(base::LineReader::FromString("after\n"));
    // The queue is used up before the terminal is read, so "after" is still there at the end.
    // Queued lines are echoed behind the prompt, as nobody typed them there.
    brolLoopWithQueue(fx.shell(), *st, {"/mode", "/exit", "fix it", "/cost"});
    EXPECT_EQ(out.String(),
              "\n\033[36myou [agent] \u203a \033[0m/mode\n"
              "  * agent   all tools: search, edit, run commands\n"
              "    ask     read-only: search and read, no changes, no commands\n"
              "    manual  edit only the files named \u2014 no searching, no commands\n"
              "    plan    investigate read-only, then write plan.md; nothing else changes\n"
              "\n\033[36myou [agent] \u203a \033[0m/exit\n"
              "\033[2m  (not run, queued after exit: fix it)\033[0m\n"
              "\033[2m  (not run, queued after exit: /cost)\033[0m\n");
    EXPECT_EQ(fx.shell().scanner()->ReadLine(), "after");
}

TEST(BrolLoop, TheEndOfInputAtThePromptEndsTheLoop) {
    shell::ShellFixture fx;
    auto st = std::make_shared<brolState>(newBrolSession());
    base::StringWriter out;
    st->out = &out;
    fx.shell().setAgentState(st);
    fx.shell().SetScanner(base::LineReader::FromString(""));
    brolLoopWithQueue(fx.shell(), *st, {});
    // The newline after the prompt comes from the loop, so that the shell's next output starts on
    // a line of its own.
    EXPECT_EQ(out.String(), "\n\033[36myou [agent] \u203a \033[0m\n");
}

// A model server that takes every connection into its backlog and never answers: a request
// to it runs until it is stopped.
class silentServer {
  public:
    silentServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        // The port stays zero, which lets the kernel pick a free one; getsockname then reads it
        // back for url().
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        // With no accept call, the kernel itself completes the connections and holds them in the
        // backlog, so a client connects and then waits for a reply.
        EXPECT_EQ(::listen(fd_, 8), 0);
        EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len), 0);
        port_ = ntohs(a.sin_port);
    }
    ~silentServer() { ::close(fd_); }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }

  private:
    int fd_ = -1;
    int port_ = 0;
};

// The last read is the point here. Routing "/stop" makes the router ask for one more line, the
// queued "/exit" then ends the loop, and that pending read must be called off before the shell
// reads again.
TEST(BrolLoop, AQueuedExitLeavesTheShellItsNextLine) {
    silentServer server;
    shell::ShellFixture fx;
    auto st = std::make_shared<brolState>(newBrolSession());
    base::StringWriter out;
    st->out = &out;
    st->agent.BaseURL = server.url();
    st->agent.Model = "m";
    fx.shell().setAgentState(st);
    typedLines typed;
    fx.shell().SetScanner(typed.sc);
    brolConfigure(fx.shell(), *st);

    std::thread typist([&] {
        // Anything not as planned ends the input, and with it the loop.
        if (!waitFor(out, "\u203a ")) return typed.end();
        typed.type("hang on");
        // The request has to be running before "/exit" is typed; at the prompt the same line would
        // leave the loop directly.
        if (!waitFor(out, "thinking")) return typed.end();
        typed.type("/exit");
        if (!waitFor(out, "(queued: /exit)")) return typed.end();
        typed.type("/stop");
    });
    brolLoopWithQueue(fx.shell(), *st, {});
    typist.join();
    const std::string shown = out.String();
    if (shown.find("not available in this build") != std::string::npos)
        GTEST_SKIP() << "this build has no model transport";
    EXPECT_NE(shown.find("\u25a0 stopped"), std::string::npos) << shown;
    // The status is the stopped request's. "/exit" breaks out of the loop before the status is
    // taken again, so it leaves it as it was.
    EXPECT_EQ(fx.shell().LastExit(), 130);
    // The loop is gone; what is typed now is the shell's, not a read the loop left behind.
    typed.type("echo next");
    EXPECT_EQ(typed.sc->ReadLine(), "echo next");
}

}  // namespace
}  // namespace zelko::commands::brol
