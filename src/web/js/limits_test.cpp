// Hostile programs of every shape a page can send, each run in a child process of its own
// whose time and peak memory are measured: each must stop with the error its limit names, or
// finish, within a few seconds and without growing the process by more than its bound.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "web/js/js_testing.h"

namespace zelko::js {
namespace {

struct hostile {
    const char* shape;
    std::string src;
    const char* want;  // the start of what the run gives (runOn's text without console output)
};

struct childRun {
    std::string out;  // what the child's run gave, up to 200 bytes
    double seconds = 0;
    long maxRssKiB = 0;
    bool exited = false;
};

// Runs `src` in a forked child on a fresh VM; the child is killed after 60 s.
childRun runInChild(const std::string& src) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ::alarm(60);
        VM vm;
        vm.EnableEventLoop();
        testing::bufWriter sink;
        vm.Out = &sink;
        const std::string text = testing::runOn(vm, src).substr(0, 200);
        const ssize_t n = ::write(fds[1], text.data(), text.size());
        ::_exit(n == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    ::close(fds[1]);
    childRun r;
    char buf[256];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) r.out.append(buf, n);
    ::close(fds[0]);
    int status = 0;
    struct rusage ru {};
    ::wait4(pid, &status, 0, &ru);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.maxRssKiB = ru.ru_maxrss;
    r.exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

std::string repeated(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

TEST(LimitsTest, HostileProgramsStopWithinTheirBudgets) {
    const std::string budget = "!js: script exceeded step budget";
    const std::string depth = "!js: script exceeded call depth";
    const std::string length = "!js: script exceeded max string length";
    const hostile kShapes[] = {
        // Deep nesting: in the text, in calls, in values.
        {"nested parentheses", repeated("(", 200000) + "1" + repeated(")", 200000), "!js: "},
        {"nested array literals", repeated("[", 200000) + repeated("]", 200000), "!js: "},
        {"nested blocks", repeated("{", 200000) + repeated("}", 200000), "!js: "},
        {"endless recursion", "function f(n) { return f(n + 1) + 1; } f(0)", depth.c_str()},
        {"recursion through getters", "var o = {get x() { return this.x; }}; o.x", depth.c_str()},
        {"recursion through a library callback", "function f() { return [1].map(f); } f()",
         depth.c_str()},
        {"a value holding itself, as text", "var a = [1]; a.push(a); '' + a", "="},
        {"a deep value through JSON",
         "var o = {}; for (var i = 0; i < 100000; i++) o = {o: o}; JSON.stringify(o).length",
         "=1210"},
        {"a deep value cloned",
         "var o = []; for (var i = 0; i < 100000; i++) o = [o]; typeof structuredClone(o)",
         "=object"},
        // Loops without end.
        {"endless loop", "while (true) {}", budget.c_str()},
        {"endless loop in a try", "try { for (;;) {} } catch (e) {} finally { 1 }", budget.c_str()},
        {"endless microtasks",
         "function again() { queueMicrotask(again); } again(); await new Promise(function () {})",
         "=undefined"},
        {"endless timers",
         "setInterval(function () { var x = 1; }, 0); await new Promise(function () {})",
         "=undefined"},
        // Garbage with cycles: the collector keeps it bounded.
        {"a loop building cycles",
         "for (;;) { var o = {}; o.self = o; o.f = function () { return o; }; var a = [o]; "
         "a.push(a); }",
         budget.c_str()},
        // Huge strings and arrays.
        {"a string doubled without end", "var s = 'x'; for (;;) s += s;", length.c_str()},
        {"one huge repeat", "'x'.repeat(1e12).length", "=0"},
        {"a huge pad", "'x'.padStart(4e9, 'ab').length", "=1"},
        {"a huge join", "var a = []; a.length = 4000000; a.join('abc')", length.c_str()},
        {"a far index write", "var a = []; a[1e15] = 1; a.length", "=0"},
        {"a huge length", "var a = []; a.length = 1e12; a.length", "=0"},
        // Parsing that could go exponential.
        {"arrow parameters nested", repeated("(a = ", 40) + "1" + repeated(") => 1", 40), "="},
        {"parentheses that might be parameters", repeated("(", 60) + "x" + repeated(")", 60), "="},
        // Regular expressions: linear matching, and patterns too big to build.
        {"a pathological pattern", "/(a+)+$/.test('a'.repeat(100000) + 'b')", "=false"},
        {"nested repeats too big to build", "new RegExp('((a{1000}){1000}){1000}').test('aaa')",
         "=false"},
        // Regular expressions whose searches each run far past their match: charged to the
        // step budget. Many matches of a plain pattern over a long text stay cheap.
        {"a pattern that rescans the text at every match",
         "('a'.repeat(80000) + ' ').replace(/\\w+$|\\w/g, 'x').length", budget.c_str()},
        {"a pattern that rescans a megabyte at every match",
         "('a'.repeat(1000000) + ' ').replace(/\\w+$|\\w/g, 'x').length", budget.c_str()},
        {"stepped searches that rescan the text",
         "var r = /\\w+$|\\w/g, s = 'a'.repeat(80000) + ' ', n = 0; while (r.exec(s)) n++; n",
         budget.c_str()},
        {"many matches over a long text", "'ab,'.repeat(10000).replace(/,/g, ';').length",
         "=30000"},
        {"many words split from a long text", "'word '.repeat(20000).split(/\\s+/).length",
         "=20001"},
        // Ten thousand groups: their positions are asked for only where they are used, and
        // where they are, the engine's memory for them is bounded.
        {"ten thousand groups matched", "new RegExp('(a)?'.repeat(10000)).exec('a'.repeat(100))",
         "!js: script exceeded max heap size"},
        {"ten thousand groups matched in a long text",
         "new RegExp('(a)?'.repeat(10000)).exec('a'.repeat(10000))", "!js: script exceeded "},
        {"ten thousand groups tested",
         "var r = new RegExp('(a)?'.repeat(10000)), s = 'a'.repeat(100); "
         "[r.test(s), s.search(r), s.split(r).length, s.replace(r, '-')]",
         "=true,0,2,-"},
    };

    const childRun base = runInChild("1");
    ASSERT_TRUE(base.exited);
    for (const hostile& h : kShapes) {
        const childRun r = runInChild(h.src);
        EXPECT_TRUE(r.exited) << h.shape << ": the child died";
        EXPECT_EQ(r.out.substr(0, std::string(h.want).size()), h.want) << h.shape << ": " << r.out;
        EXPECT_LT(r.seconds, 30) << h.shape;
        EXPECT_LT(r.maxRssKiB - base.maxRssKiB, 1024 * 1024)
            << h.shape << ": grew by " << (r.maxRssKiB - base.maxRssKiB) << " KiB";
    }
}

}  // namespace
}  // namespace zelko::js
