/*
 * Drives the `flow` command through a test shell and the HTTP object store through a local server.
 * The command tests pin the printed text, since the exit status stays 0 for a refused pipeline and
 * a finished run alike. The store test checks the request as the server saw it, and the difference
 * between an unwelcome answer and no answer.
 */
#include "cli/shell/flowcmd.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <regex>

#include "base/http_testing.h"
#include "base/io.h"
#include "base/testing.h"
#include "cli/shell/shell_testing.h"

namespace zelko::shell {
namespace {

using ::testing::MatchesRegex;

// A bad pipeline is refused before a record is shipped, so an error row shows no count. In the
// last row the timer gives n = 1, 2, 3, the filter drops 2 and two records are counted.
TEST(FlowCommand, UsageAndErrorsLeaveTheStatusAlone) {
    ShellFixture f;
    expectLines(
        f, {
               {"flow",
                "usage: flow '<ingest …> | <filter/map …> | <ship …>'\n"
                "  sources: timer:<dur>[:count]   sinks: stdout, count, morv:<bucket>\n"
                "  ex: flow 'ingest timer:300ms:5 | filter n >= 2 | ship stdout'\n",
                0},
               {"flow ingest timer:1ms:2",
                "flow: a pipeline needs at least a source and a sink: ingest … | ship …\n", 0},
               {"flow 'ingest timer | ship stdout'",
                "flow: ingest: timer needs a duration, e.g. timer:500ms\n", 0},
               {"flow 'ingest timer:0s:3 | ship stdout'",
                "flow: ingest: timer duration \"0s\" invalid\n", 0},
               {"flow 'ingest timer:-1s | ship stdout'",
                "flow: ingest: timer duration \"-1s\" invalid\n", 0},
               {"flow 'ingest timer:soon | ship stdout'",
                "flow: ingest: timer duration \"soon\" invalid\n", 0},
               {"flow 'ingest clock:1s | ship stdout'", "flow: ingest: no source \"clock\"\n", 0},
               {"flow 'ingest timer:1ms:2 | ship disk'", "flow: ship: no sink \"disk\"\n", 0},
               {"flow 'ingest timer:1ms:2 | ship morv'",
                "flow: ship: ship morv needs a bucket, e.g. morv:ticks\n", 0},
               {"flow 'ingest timer:1ms:2 | ship morv:'",
                "flow: ship: ship morv needs a bucket, e.g. morv:ticks\n", 0},
               {"flow 'ingest timer:1ms:2 | filter n | ship count'",
                "flow: filter takes <field> <op> <value>, op one of > < >= <= == != has\n", 0},
               // A count sink prints nothing per record.
               {"flow 'ingest timer:1ms:7 | ship count'", "flow: 7 records shipped\n", 0},
               // The words are joined with blanks into one pipeline.
               {"flow ingest timer:1ms:3 '|' filter n '!=' 2 '|' ship count",
                "flow: 2 records shipped\n", 0},
           });
}

TEST(FlowCommand, TheStdoutSinkPrintsTheSourcesLines) {
    ShellFixture f;
    const int64_t before = std::time(nullptr);
    const std::string out = f.run("flow 'ingest timer:20ms:5 | filter n >= 2 | ship stdout'");
    // MatchesRegex has to match the whole output, so this also proves that n=1 was filtered out
    // and that 4 of the 5 records were counted.
    EXPECT_THAT(out, MatchesRegex("  n=2 t=[0-9]+\n  n=3 t=[0-9]+\n  n=4 t=[0-9]+\n"
                                  "  n=5 t=[0-9]+\nflow: 4 records shipped\n"));
    // The record's time is in whole seconds, the unit of std::time. stoll stops at the first
    // character that is not a digit, so the rest of the output does no harm.
    const int64_t t = std::stoll(out.substr(out.find("t=") + 2));
    EXPECT_GE(t, before);
    EXPECT_LE(t, std::time(nullptr));
    // A map stage changes the fields, never the line.
    EXPECT_THAT(f.run("flow 'ingest timer:1ms:2 | map n=9 | filter n == 9 | ship stdout'"),
                MatchesRegex("  n=1 t=[0-9]+\n  n=2 t=[0-9]+\nflow: 2 records shipped\n"));
}

// The timer has no count, so the run ends only because `head` stops after three lines. If it went
// on, f.run would never return; the 30 seconds below only catch a slow end.
TEST(FlowCommand, AReaderThatHasEnoughEndsAnEndlessRun) {
    ShellFixture f;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THAT(f.run("flow 'ingest timer:1ms | ship stdout' | head -n 3"),
                MatchesRegex("  n=1 t=[0-9]+\n  n=2 t=[0-9]+\n  n=3 t=[0-9]+\n"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST(HTTPObjectStore, PutsTheRawLineUnderTheBucketAndKey) {
    // Only the exact path gets 201, so the status alone proves how bucket and key are put into it.
    base::http::testing::TestServer server([](const base::http::testing::ServedRequest& r) {
        base::http::testing::Reply reply;
        reply.status = r.target == "/o/ticks/k1" ? 201 : 400;
        return reply;
    });
    auto store = NewHTTPObjectStore(server.BaseURL());
    EXPECT_THAT(store->Put("ticks", "k1", "n=1 t=2"), base::testing::IsOkAndHolds(201));
    // A 400 is still a value, not an error: Put hands the server's status to the caller.
    EXPECT_THAT(store->Put("ticks", "other", "x"), base::testing::IsOkAndHolds(400));
    auto reqs = server.Requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].method, "PUT");
    EXPECT_EQ(reqs[0].body, "n=1 t=2");

    // Nothing listening: the transport's error.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // Port 0 in the zeroed address lets the kernel pick a free port, which getsockname reads back.
    // The socket never listens and is then closed, so a connection to that port finds nobody.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    ::close(fd);
    auto closed = NewHTTPObjectStore("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)));
    EXPECT_FALSE(closed->Put("ticks", "k1", "x").ok());
}

}  // namespace
}  // namespace zelko::shell
