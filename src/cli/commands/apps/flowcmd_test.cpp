/*
 * Exercises flow pipelines from the outside in. Whole command lines run through a shell fixture,
 * where the printed text and the exit status are checked. The timer source is then pulled record
 * by record without a pipeline around it, and the morv sink runs in real pipelines against a store
 * that only records what it is given. The HTTP store is tried last, against a local test server
 * and against a port where nothing listens. Several tests depend on real time, mostly through
 * lower bounds that a slow machine cannot break.
 */
#include "cli/commands/apps/flowcmd.h"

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

namespace zelko::commands::apps {
namespace {

using shell::ShellFixture;

using ::testing::MatchesRegex;

// Rows hold a command line, its whole output and the exit status. The status is 0 even for
// failures because cmdFlow prints its error line and returns without setting one.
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
    // Five ticks with n from 1 to 5 enter and the filter drops n=1, so the final line counts the
    // four records that reached the sink, not the five produced.
    const std::string out = f.run("flow 'ingest timer:20ms:5 | filter n >= 2 | ship stdout'");
    EXPECT_THAT(out, MatchesRegex("  n=2 t=[0-9]+\n  n=3 t=[0-9]+\n  n=4 t=[0-9]+\n"
                                  "  n=5 t=[0-9]+\nflow: 4 records shipped\n"));
    // The first t in the output is parsed; stoll stops at the newline after the digits. It must
    // lie between the clock readings taken before and after the run, so t is in whole seconds like
    // std::time.
    const int64_t t = std::stoll(out.substr(out.find("t=") + 2));
    EXPECT_GE(t, before);
    EXPECT_LE(t, std::time(nullptr));
    // A map stage changes the fields, never the line.
    EXPECT_THAT(f.run("flow 'ingest timer:1ms:2 | map n=9 | filter n == 9 | ship stdout'"),
                MatchesRegex("  n=1 t=[0-9]+\n  n=2 t=[0-9]+\nflow: 2 records shipped\n"));
}

TEST(FlowCommand, AReaderThatHasEnoughEndsAnEndlessRun) {
    ShellFixture f;
    const auto start = std::chrono::steady_clock::now();
    // The timer has no count, so only the reader can end this run early: once head has its three
    // lines, the callback after a written record sees the stop request and cancels the pipeline.
    // The closing "records shipped" line is beyond what head passes on.
    EXPECT_THAT(f.run("flow 'ingest timer:1ms | ship stdout' | head -n 3"),
                MatchesRegex("  n=1 t=[0-9]+\n  n=2 t=[0-9]+\n  n=3 t=[0-9]+\n"));
    // The bound sits well under the command's one-minute limit, so a run that ended only at that
    // deadline would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

// Counts of 0, -2 and x all mean no limit, so those rows reach the loop's own cap of 6. Text after
// the count is ignored: timer:1ms:2:junk yields 2 records.
TEST(TimerSource, CountsAndEnds) {
    struct Case {
        const char* arg;
        int64_t records;  // of at most 6 asked for
    } cases[] = {
        {"timer:1ms:3", 3}, {"timer:1ms:0", 6},      {"timer:1ms:-2", 6}, {"timer:1ms:x", 6},
        {"timer:1ms", 6},   {"timer:1ms:2:junk", 2}, {"timer:1us:1", 1},  {"timer:1.5ms:2", 2},
    };
    const kivflow::Sources sources = FlowSources();
    base::CancelToken stop;
    for (const Case& c : cases) {
        // The factory is handed the whole argument, with the "timer:" prefix still on it.
        ASSERT_OK_AND_ASSIGN(auto src, sources.at("timer")(c.arg));
        int64_t n = 0;
        for (int i = 0; i < 6; ++i) {
            // Next has three outcomes: an error, which fails the test, an empty value at the end
            // of the stream, or a record.
            ASSERT_OK_AND_ASSIGN(auto rec, src->Next(stop));
            if (!rec) break;
            ++n;
            EXPECT_EQ(rec->Fields->at("n"), std::to_string(n)) << c.arg;
            EXPECT_EQ(rec->Fields->count("t"), 1u) << c.arg;
        }
        EXPECT_EQ(n, c.records) << c.arg;
    }
    // The first record comes one period in, each further one a period after it.
    ASSERT_OK_AND_ASSIGN(auto paced, sources.at("timer")("timer:30ms:3"));
    // The clock starts before the first Next, so three records at 30 ms each take at least 90 ms
    // in total.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_OK(paced->Next(stop));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
    ASSERT_OK(paced->Next(stop));
    ASSERT_OK(paced->Next(stop));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90));
    // A stopped run ends the stream at once, however long the period.
    ASSERT_OK_AND_ASSIGN(auto slow, sources.at("timer")("timer:1h"));
    // The token is shared by every source in this test, so the cancel has to come last. The
    // one-hour timer then reports the end of its stream, not an error.
    stop.Cancel();
    ASSERT_OK_AND_ASSIGN(auto rec, slow->Next(stop));
    EXPECT_FALSE(rec.has_value());
}

// Keeps every put and answers with a set status or error.
class fakeStore : public ObjectStore {
  public:
    // The put is recorded before the answer is chosen, so attempts that fail are counted in puts
    // as well.
    base::Result<int> Put(std::string_view bucket, std::string_view key,
                          std::string_view body) override {
        puts.push_back(std::string(bucket) + "/" + std::string(key) + " " + std::string(body));
        if (err) return *err;
        return status;
    }
    std::vector<std::string> puts;
    int status = 201;
    // When set, this wins over status.
    std::optional<base::Error> err;
};

// Each run builds new sources and sinks, while the store lives as long as the test; puts therefore
// pile up across runs unless a test clears them.
class MorvSink : public ::testing::Test {
  protected:
    kivflow::Outcome run(std::string_view text) {
        return kivflow::Run(ctx_, text, FlowSources(), FlowSinks(out_, written_, store_));
    }
    base::CancelToken ctx_;
    base::StringWriter out_;
    // Left empty, which is fine as long as no test here ships to stdout, the sink that calls it:
    // calling an empty std::function throws.
    std::function<void()> written_;
    fakeStore store_;
};

TEST_F(MorvSink, KeysFromFieldsOrNumbered) {
    // The mapped key field names the object for both records, so they go to the same key. The body
    // is still the source's line, without key=k1.
    kivflow::Outcome o = run("ingest timer:1ms:2 | map key=k1 | ship morv:ticks");
    EXPECT_EQ(o.Written, 2);
    EXPECT_FALSE(o.Err.has_value());
    ASSERT_EQ(store_.puts.size(), 2u);
    EXPECT_THAT(store_.puts[0], MatchesRegex("ticks/k1 n=1 t=[0-9]+"));
    EXPECT_THAT(store_.puts[1], MatchesRegex("ticks/k1 n=2 t=[0-9]+"));

    store_.puts.clear();
    // The numbers count the records that reach the sink, not n: with n=2 filtered out, n=3 is
    // stored as rec-2.
    o = run("ingest timer:1ms:3 | filter n != 2 | ship morv:ticks");
    EXPECT_EQ(o.Written, 2);
    ASSERT_EQ(store_.puts.size(), 2u);
    EXPECT_THAT(store_.puts[0], MatchesRegex("ticks/rec-1 n=1 t=[0-9]+"));
    EXPECT_THAT(store_.puts[1], MatchesRegex("ticks/rec-2 n=3 t=[0-9]+")) << "each run from 1";

    store_.puts.clear();
    // With key set to empty the sink falls back to the id field. The bucket is everything after
    // the first colon, here a:b.
    o = run("ingest timer:1ms:1 | map id=i7 | map key= | ship morv:a:b");
    ASSERT_EQ(store_.puts.size(), 1u);
    EXPECT_THAT(store_.puts[0], MatchesRegex("a:b/i7 n=1 t=[0-9]+")) << "an empty key gives way";
}

TEST_F(MorvSink, TheStoresAnswerEndsTheRun) {
    // The first put is answered 507, so the run stops with one attempt made and nothing counted as
    // written.
    store_.status = 507;
    kivflow::Outcome o = run("ingest timer:1ms:5 | ship morv:ticks");
    EXPECT_EQ(o.Written, 0);
    ASSERT_TRUE(o.Err.has_value());
    EXPECT_EQ(o.Err->Message(), "morv answered 507");
    EXPECT_EQ(store_.puts.size(), 1u);

    const base::Error refused = base::Error::New("connection refused");
    // The status is still 507 here, so the message below also shows that a transport error is
    // reported differently from a refusal by status.
    store_.err = refused;
    o = run("ingest timer:1ms:5 | ship morv:ticks");
    ASSERT_TRUE(o.Err.has_value());
    EXPECT_EQ(o.Err->Message(),
              "morv not listening on :9000 (start it in the Morv app): connection refused");
    EXPECT_TRUE(o.Err->Is(refused)) << "the cause stays reachable";
}

TEST(HTTPObjectStore, PutsTheRawLineUnderTheBucketAndKey) {
    // The server answers 201 for one exact path only, so the status alone proves how the store
    // joins bucket and key.
    base::http::testing::TestServer server([](const base::http::testing::ServedRequest& r) {
        base::http::testing::Reply reply;
        reply.status = r.target == "/o/ticks/k1" ? 201 : 400;
        return reply;
    });
    auto store = NewHTTPObjectStore(server.BaseURL());
    EXPECT_THAT(store->Put("ticks", "k1", "n=1 t=2"), base::testing::IsOkAndHolds(201));
    // An HTTP status such as 400 is a value, not an error; judging it is left to the sink.
    EXPECT_THAT(store->Put("ticks", "other", "x"), base::testing::IsOkAndHolds(400));
    auto reqs = server.Requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].method, "PUT");
    EXPECT_EQ(reqs[0].body, "n=1 t=2");

    // Nothing listening: the transport's error.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0, so the kernel picks a free one. getsockname reads
    // it back, and closing the socket leaves a port that nobody listens on.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    ::close(fd);
    auto closed = NewHTTPObjectStore("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)));
    EXPECT_FALSE(closed->Put("ticks", "k1", "x").ok());
}

}  // namespace
}  // namespace zelko::commands::apps
