/*
 * Checks captured script runs from end to end: the text that comes back, the ok flag and the pipe
 * between the script and its reader. Most tests go through the local run helper, which installs
 * say before the script starts; the others call the public entries, which leave the interpreter as
 * it was made. Between them they cover errors placed after output, output longer than a pipe,
 * another writer on descriptor 1, two runs at once and a run stopped by a flag.
 */
#include "platform/lang/run.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/lang/interp_testing.h"

namespace zelko::lang {
namespace {

// The runs below print with the test-only `say`; runBuffer itself adds nothing to the
// interpreter.
RunOutput run(std::string_view src, RunLimits limits = {}) {
    return internal::RunCaptured(src, limits, [](Interpreter& in) { testing::DefineSay(in); });
}

TEST(RunBuffer, OutputAndErrors) {
    struct Case {
        const char* src;
        const char* text;
        bool ok;
    };
    // Lexing and parsing finish before anything runs, so the two rows with a malformed second line
    // show no output from say(1). A throw comes during the run, so "line\n" stays; it already ends
    // in a newline, and the error follows without another.
    const Case cases[] = {
        {"say('one')\nsay('two')", "one\ntwo\n", true},
        {"say('line'); throw 'x'", "line\nthrow: x", false},
        {"say(1)\n@", "line 2:1: unexpected character '@'", false},
        {"say(1)\nx = (", "line 2:6: unexpected token ''", false},
        {"", "", true},
        {"say('a'); return 1; say('b')", "a\n", true},
        {"nope()", "'nil' is not callable", false},
        {"fn f() { return f() }; f()", "evaluation nested too deeply", false},
    };
    for (const auto& c : cases) {
        RunOutput out = run(c.src);
        EXPECT_EQ(out.text, c.text) << c.src;
        EXPECT_EQ(out.ok, c.ok) << c.src;
    }
}

TEST(RunBuffer, ThePlainEntryRunsAFreshInterpreter) {
    RunOutput printed = runBuffer("print('one')\nprintln('two')\nprint('three'); throw 'x'");
    EXPECT_EQ(printed.text, "one\ntwo\nthree\nthrow: x");
    EXPECT_FALSE(printed.ok);
    // The joined source is "x = 1\ny = x +\n2": the expression goes on over the line break, and
    // nothing is printed.
    RunOutput out = RunBuffer({"x = 1", "y = x +", "2"});
    EXPECT_EQ(out.text, "");
    EXPECT_TRUE(out.ok);
    // With nothing printed before it, the error stands alone, without a newline in front.
    out = runBuffer("throw [1, 2]");
    EXPECT_EQ(out.text, "throw: [1, 2]");
    EXPECT_FALSE(out.ok);
    // Nothing of one run is seen by the next.
    EXPECT_TRUE(runBuffer("leftover = 1").ok);
    EXPECT_EQ(runBuffer("leftover()").text, "'nil' is not callable");
}

// More than a pipe holds, written while the reader drains it.
TEST(RunBuffer, LongOutputDoesNotBlock) {
    RunOutput out = run("for i = 0; i < 20000; i += 1 { say('line of some length ' + i) }");
    EXPECT_TRUE(out.ok);
    // Each line is 20 characters, the number and a newline: 508890 bytes over the 20000 lines. The
    // last one is 20 + 5 + 1 = 26 bytes, the length compared below.
    EXPECT_GT(out.text.size(), size_t{400000});
    EXPECT_EQ(out.text.substr(out.text.size() - 26), "line of some length 19999\n");
}

// What another thread writes to the process's standard output while a script runs stays
// out of the script's output, and the process's standard output is the same afterwards.
TEST(RunBuffer, OtherWritersToStdoutStayOut) {
    // Descriptor 1 belongs to the whole process, so the original is kept here and put back before
    // the checks, whose failures gtest prints there.
    int saved = ::dup(1);
    ASSERT_GE(saved, 0);
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    ASSERT_EQ(::dup2(p[1], 1), 1);
    std::atomic<bool> done{false};
    std::thread other([&] {
        while (!done) {
            (void)!::write(1, "OTHER\n", 6);
            // Nothing reads p until this thread has ended. The pause slows the filling of that
            // pipe; a full one would block the write, and the join after it.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    RunOutput out = run("for i = 0; i < 300; i += 1 { say('mine') }");
    done = true;
    other.join();
    ::dup2(saved, 1);
    ::close(saved);
    ::close(p[1]);
    std::string stray;
    char buf[4096];
    // read gives 0 only when no write end is left: p[1] is closed by now, and the dup2 of saved
    // replaced its copy on descriptor 1.
    for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) stray.append(buf, size_t(n));
    ::close(p[0]);

    EXPECT_TRUE(out.ok);
    EXPECT_EQ(out.text.find("OTHER"), std::string::npos);
    std::string want;
    for (int i = 0; i < 300; ++i) want += "mine\n";
    EXPECT_EQ(out.text, want);
    // OTHER has to turn up here, or its absence from out.text would prove nothing.
    EXPECT_NE(stray.find("OTHER"), std::string::npos);
    EXPECT_EQ(stray.find("mine"), std::string::npos);
}

TEST(RunBuffer, RunsSideBySideAndStopWhenAsked) {
    // Each thread writes only its own result, and both are read after the joins.
    RunOutput a, b;
    std::thread ta([&] { a = run("for i = 0; i < 200; i += 1 { say('a') }"); });
    std::thread tb([&] { b = run("for i = 0; i < 200; i += 1 { say('b') }"); });
    ta.join();
    tb.join();
    EXPECT_EQ(a.text.find('b'), std::string::npos);
    EXPECT_EQ(b.text.find('a'), std::string::npos);
    EXPECT_EQ(a.text.size(), 400u);
    EXPECT_EQ(b.text.size(), 400u);

    std::atomic<bool> stop{false};
    std::thread t([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        stop = true;
    });
    // The loop has no end of its own; the flag set after 30 ms stops it, and what was printed
    // earlier is kept.
    RunOutput out = run("say('started'); while true { }", {.interrupt = &stop});
    t.join();
    EXPECT_EQ(out.text, "started\ninterrupted");
    EXPECT_FALSE(out.ok);
}

}  // namespace
}  // namespace zelko::lang
