/*
 * Checks the timer by calling its factory and pulling records by hand, and the morv sink by
 * running whole pipelines against a store held in memory. The pipeline tests go through the real
 * parser, stages and tasks, then compare what reached the store with the run's Outcome. Stored
 * bodies are matched by pattern because the t field is the current time.
 */
#include "apps/kivflow/builtins.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/io.h"
#include "base/testing.h"

namespace zelko::kivflow {
namespace {

using ::testing::MatchesRegex;

TEST(TimerSource, CountsAndEnds) {
    // Six requests tell a counted stream from an endless one: a count of 3 ends at the fourth
    // request, while 0, -2, "x" or no count still delivers at the sixth.
    struct Case {
        const char* arg;
        int64_t records;  // of at most 6 asked for
    } cases[] = {
        {"timer:1ms:3", 3}, {"timer:1ms:0", 6},      {"timer:1ms:-2", 6}, {"timer:1ms:x", 6},
        {"timer:1ms", 6},   {"timer:1ms:2:junk", 2}, {"timer:1us:1", 1},  {"timer:1.5ms:2", 2},
    };
    const Sources sources = BuiltinSources();
    base::CancelToken stop;
    for (const Case& c : cases) {
        ASSERT_OK_AND_ASSIGN(auto src, sources.at("timer")(c.arg));
        int64_t n = 0;
        for (int i = 0; i < 6; ++i) {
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
    const auto start = std::chrono::steady_clock::now();
    ASSERT_OK(paced->Next(stop));
    // Only lower bounds are checked, as a busy machine may deliver late.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
    ASSERT_OK(paced->Next(stop));
    ASSERT_OK(paced->Next(stop));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90));
    // A stopped run ends the stream at once, however long the period.
    ASSERT_OK_AND_ASSIGN(auto slow, sources.at("timer")("timer:1h"));
    // Must stay last: the sources above share this token, and cancelling it would end their waits
    // too.
    stop.Cancel();
    ASSERT_OK_AND_ASSIGN(auto rec, slow->Next(stop));
    EXPECT_FALSE(rec.has_value());
}

// Keeps every put and answers with a set status or error.
class fakeStore : public ObjectStore {
  public:
    base::Result<int> Put(std::string_view bucket, std::string_view key,
                          std::string_view body) override {
        // Recorded before the answer is chosen, so refused puts count as well.
        puts.push_back(std::string(bucket) + "/" + std::string(key) + " " + std::string(body));
        if (err) return *err;
        return status;
    }
    std::vector<std::string> puts;
    int status = 201;
    // When set, it wins over `status`.
    std::optional<base::Error> err;
};

class MorvSink : public ::testing::Test {
  protected:
    // Builds new registries and a new sink for each run, while the store keeps its puts until a
    // test clears them.
    Outcome run(std::string_view text) {
        return kivflow::Run(ctx_, text, BuiltinSources(), BuiltinSinks(out_, written_, store_));
    }
    base::CancelToken ctx_;
    base::StringWriter out_;
    std::function<void()> written_;
    fakeStore store_;
};

TEST_F(MorvSink, KeysFromFieldsOrNumbered) {
    Outcome o = run("ingest timer:1ms:2 | map key=k1 | ship morv:ticks");
    EXPECT_EQ(o.Written, 2);
    EXPECT_FALSE(o.Err.has_value());
    ASSERT_EQ(store_.puts.size(), 2u);
    // The body lacks key=k1 because map changes Fields and never Raw.
    EXPECT_THAT(store_.puts[0], MatchesRegex("ticks/k1 n=1 t=[0-9]+"));
    EXPECT_THAT(store_.puts[1], MatchesRegex("ticks/k1 n=2 t=[0-9]+"));

    store_.puts.clear();
    o = run("ingest timer:1ms:3 | filter n != 2 | ship morv:ticks");
    EXPECT_EQ(o.Written, 2);
    ASSERT_EQ(store_.puts.size(), 2u);
    EXPECT_THAT(store_.puts[0], MatchesRegex("ticks/rec-1 n=1 t=[0-9]+"));
    // The filter drops n=2 before the sink, so the third record takes the second number.
    EXPECT_THAT(store_.puts[1], MatchesRegex("ticks/rec-2 n=3 t=[0-9]+")) << "each run from 1";

    store_.puts.clear();
    o = run("ingest timer:1ms:1 | map id=i7 | map key= | ship morv:a:b");
    ASSERT_EQ(store_.puts.size(), 1u);
    EXPECT_THAT(store_.puts[0], MatchesRegex("a:b/i7 n=1 t=[0-9]+")) << "an empty key gives way";
}

TEST_F(MorvSink, TheStoresAnswerEndsTheRun) {
    store_.status = 507;
    Outcome o = run("ingest timer:1ms:5 | ship morv:ticks");
    EXPECT_EQ(o.Written, 0);
    ASSERT_TRUE(o.Err.has_value());
    EXPECT_EQ(o.Err->Message(), "morv answered 507");
    // One put out of five possible records: the first failure stops the writes.
    EXPECT_EQ(store_.puts.size(), 1u);

    const base::Error refused = base::Error::New("connection refused");
    store_.err = refused;
    o = run("ingest timer:1ms:5 | ship morv:ticks");
    ASSERT_TRUE(o.Err.has_value());
    // There is no "ship" prefix, since Run adds the verb to factory errors but passes write errors
    // on as they are.
    EXPECT_EQ(o.Err->Message(),
              "morv not listening on :9000 (start it in the Morv app): connection refused");
    EXPECT_TRUE(o.Err->Is(refused)) << "the cause stays reachable";
}

}  // namespace
}  // namespace zelko::kivflow
