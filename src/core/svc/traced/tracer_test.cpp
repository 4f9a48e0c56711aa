/*
 * Pins the tracer's replies to exact text, first through Handle and then through TraceClient,
 * along with the JSON and table forms of an event. Most tests build a tracer with NewTracer after
 * unsetting ZELKO_TRACE_MAX_EVENTS, because the limit is read at construction and shows up in the
 * statistics.
 */
#include "core/svc/traced/tracer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "core/svc/svc_testing.h"
#include "core/svc/traced/client.h"
#include "core/svc/traced/ops.h"

namespace zelko::svc {
namespace {

using ::testing::MatchesRegex;
using testing::request;

// Holds for a stopped tracer with no events and the default limit, so a test that compares with it
// must first unset the variable.
constexpr const char* kIdleStats =
    R"({"enabled":false,"events":0,"max_size":100000,"dropped":0,"duration_ms":0})";

TEST(Tracer, OperationsReplyExactly) {
    ::unsetenv("ZELKO_TRACE_MAX_EVENTS");
    std::unique_ptr<Service> t = NewTracer();
    EXPECT_EQ(t->Name(), "traced");
    struct Step {
        uint32_t op;
        std::string data;
        std::string err;
    };
    // The steps share one tracer and run in order: the second kIdleStats shows that start, clear
    // and stop leave no trace in the statistics. 945 lies just past kStats, the highest operation.
    const std::vector<Step> steps = {
        {ops::tracer::kDump, "[]", ""},
        {ops::tracer::kStats, kIdleStats, ""},
        {ops::tracer::kStart, R"("tracing started")", ""},
        {ops::tracer::kClear, R"("trace cleared")", ""},
        {ops::tracer::kStop, R"("tracing stopped")", ""},
        // Stopped: the duration is 0 again.
        {ops::tracer::kStats, kIdleStats, ""},
        {ops::tracer::kDump, "[]", ""},
        {945, "", "unknown trace operation"},
        {0, "", "unknown trace operation"},
    };
    for (const Step& s : steps) {
        // No operation reads its argument.
        Msg r = t->Handle(request(5, s.op, "not json"));
        EXPECT_EQ(r.Err, s.err) << s.op;
        EXPECT_EQ(r.Data.str(), s.data) << s.op;
        // A success repeats the request's ordinal, while a refusal carries 0. TxID is 0 in both,
        // although the request was sent with 5.
        EXPECT_EQ(r.Ordinal, s.err.empty() ? s.op : 0u) << s.op;
        EXPECT_EQ(r.Code, 0) << s.op;
        EXPECT_EQ(r.TxID, 0u) << s.op;
    }
}

TEST(TraceClient, AgainstTheService) {
    ::unsetenv("ZELKO_TRACE_MAX_EVENTS");
    std::unique_ptr<Service> t = NewTracer();
    using testing::Outcome;
    // The expected texts are JSON, which is why the plain string results stand in quotes.
    testing::RunClientCases<TraceClient>(
        *t, {
                {[](TraceClient& c) { return Outcome(c.Stats()); }, kIdleStats},
                {[](TraceClient& c) { return Outcome(c.Dump()); }, "[]"},
                {[](TraceClient& c) { return Outcome(c.Start()); }, R"("tracing started")"},
                {[](TraceClient& c) { return Outcome(c.Clear()); }, R"("trace cleared")"},
                {[](TraceClient& c) { return Outcome(c.Stop()); }, R"("tracing stopped")"},
            });

    // The tracer refuses nothing of its own; a reply that refuses is still a refusal.
    testing::RefusingCaller offline("tracer offline");
    TraceClient refusing(offline);
    const std::string refused = "refused: tracer offline";
    // Outcome puts "refused: " before the error text, so these lines also show that the caller's
    // words arrive unchanged.
    EXPECT_EQ(Outcome(refusing.Start()), refused);
    EXPECT_EQ(Outcome(refusing.Dump()), refused);
    EXPECT_EQ(Outcome(refusing.Stats()), refused);
}

TEST(Tracer, StatisticsWhileEnabledCountTheDuration) {
    ::unsetenv("ZELKO_TRACE_MAX_EVENTS");
    std::unique_ptr<Service> t = NewTracer();
    t->Handle(request(1, ops::tracer::kStart));
    Msg r = t->Handle(request(2, ops::tracer::kStats));
    // The duration depends on the real clock, so the pattern leaves only its digits open and fixes
    // every other field.
    EXPECT_THAT(r.Data.str(),
                MatchesRegex(R"(\{"enabled":true,"events":0,"max_size":100000,"dropped":0,)"
                             R"("duration_ms":[0-9]+\})"));
    auto stats = base::json::Parse(r.Data.str());
    ASSERT_TRUE(stats.ok());
    // A wide bound of ten seconds: it tolerates a slow machine but catches a duration not counted
    // from the start just made.
    EXPECT_LT(*stats->Find("duration_ms")->AsInt64(), 10000);
    t->Handle(request(3, ops::tracer::kStop));
    EXPECT_EQ(t->Handle(request(4, ops::tracer::kStats)).Data.str(), kIdleStats);
}

// Covers both edges of the range, 1000 and 5000000, and the values next to them. Unset and empty
// both give the default, the first by a null getenv and the second by failing to parse. A plus
// sign is accepted; spaces, underscores, a hex prefix and a number too big for 64 bits are not.
TEST(Tracer, MaxEventsComesFromTheEnvironment) {
    struct Case {
        std::optional<std::string> value;
        int64_t want;
    };
    const std::vector<Case> cases = {
        {std::nullopt, 100000}, {"", 100000},
        {"999", 100000},        {"1000", 1000},
        {"5000000", 5000000},   {"5000001", 100000},
        {"abc", 100000},        {"+2000", 2000},
        {" 2000", 100000},      {"2000 ", 100000},
        {"2_000", 100000},      {"0x1000", 100000},
        {"-1000", 100000},      {"99999999999999999999", 100000},
    };
    for (const Case& c : cases) {
        if (c.value) {
            ::setenv("ZELKO_TRACE_MAX_EVENTS", c.value->c_str(), 1);
        } else {
            ::unsetenv("ZELKO_TRACE_MAX_EVENTS");
        }
        // A new tracer for each case, since one already built keeps its limit when the variable
        // changes.
        Msg r = NewTracer()->Handle(request(1, ops::tracer::kStats));
        EXPECT_EQ(r.Data.str(), R"({"enabled":false,"events":0,"max_size":)" +
                                    std::to_string(c.want) + R"(,"dropped":0,"duration_ms":0})")
            << c.value.value_or("<unset>");
    }
    ::unsetenv("ZELKO_TRACE_MAX_EVENTS");
}

// JSON keeps the nanoseconds, so 1999 stays 1999 here while the table shows 1. Only empty args are
// left out.
TEST(Tracer, EventJSONLeavesOutEmptyArgs) {
    std::vector<TraceEvent> events = {{1999, 999, "svc", "call", 42, ""},
                                      {5, 6, "fs", "read", 1, "path=/etc"}};
    auto text = base::json::Marshal(events);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, R"([{"ts":1999,"dur":999,"cat":"svc","name":"call","pid":42},)"
                     R"({"ts":5,"dur":6,"cat":"fs","name":"read","pid":1,"args":"path=/etc"}])");
}

TEST(Tracer, FormatTraceTable) {
    EXPECT_EQ(FormatTrace({}), "No trace events recorded\n");
    // The second event overflows two columns and has a negative time. The header shows that
    // padding counts characters, not bytes: "TIME(µs)" is eight wide and gets four spaces to reach
    // twelve.
    const std::vector<TraceEvent> events = {
        {1999, 999, "svc", "call", 42, ""},
        {-1999, 123456789, "category-long", "a-name-that-is-longer-than-thirty-chars", 1, "k=v µ"},
    };
    EXPECT_EQ(
        FormatTrace(events),
        "TIME(µs)     DUR(µs)  CATEGORY   NAME                           ARGS\n"
        "1            0        svc        call                           \n"
        "-1           123456   category-long a-name-that-is-longer-than-thirty-chars k=v µ\n");
}

}  // namespace
}  // namespace zelko::svc
