/*
 * Checks the pipeline language from text to finished run. Compile and ParseRecord are tested as
 * plain functions, and Stage::keep on stages built by hand. The RunTest cases then drive
 * kivflow::Run with scheme-to-factory maps, whose sources and sinks report back through the
 * fixture's probe_, got_ and args_. Run hands the objects it creates no way back to the test, so
 * these shared members are how a case sees what was read, written and destroyed. The thread counts
 * and the pause after a failed run check that Run leaves no task behind.
 */
#include "apps/kivflow/flow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "base/fmt.h"
#include "base/testing.h"

namespace zelko::kivflow {
namespace {

using Fields = std::map<std::string, std::string>;

// Each Stage is compared whole, so a field that its kind does not use must stay empty: Ingest and
// Ship fill the first text, Filter the last three.
TEST(Compile, TheUsageExample) {
    ASSERT_OK_AND_ASSIGN(Plan plan, Compile("ingest timer:300ms:5 | filter n >= 2 | ship stdout"));
    ASSERT_EQ(plan.Stages.size(), 3u);
    EXPECT_EQ(plan.Stages[0], (Stage{StageKind::Ingest, "timer:300ms:5", "", "", ""}));
    EXPECT_EQ(plan.Stages[1], (Stage{StageKind::Filter, "", "n", ">=", "2"}));
    EXPECT_EQ(plan.Stages[2], (Stage{StageKind::Ship, "stdout", "", "", ""}));
    // The source and sink arguments are also kept on the plan itself, colons included.
    EXPECT_EQ(plan.Source, "timer:300ms:5");
    EXPECT_EQ(plan.Sink, "stdout");
}

// Only the first "=" separates: "k=a=b" gives field "k" and value "a=b". Either side may be empty,
// as long as the "=" is there.
TEST(Compile, MapStagesSplitAtTheFirstEquals) {
    struct Case {
        const char* word;
        const char* field;
        const char* value;
    } cases[] = {{"k=v", "k", "v"}, {"k=a=b", "k", "a=b"}, {"=v", "", "v"}, {"k=", "k", ""}};
    for (const Case& c : cases) {
        ASSERT_OK_AND_ASSIGN(Plan plan,
                             Compile(base::Sprintf("ingest a | map %s | ship b", c.word)));
        // The value lands in the same slot as a filter's value, and the operator slot stays empty
        // for a map.
        EXPECT_EQ(plan.Stages[1], (Stage{StageKind::Map, "", c.field, "", c.value})) << c.word;
    }
}

// The texts are compared exactly, so the table also fixes the order of the checks. "ingest a |
// filter n" is reported for the filter's position, not for its missing operator, so position is
// checked before arguments. "ship b | ingest a" has two misplaced stages and reports the first.
TEST(Compile, ErrorTexts) {
    const std::string filterUsage =
        "filter takes <field> <op> <value>, op one of > < >= <= == != has";
    struct Case {
        const char* text;
        std::string want;
    } cases[] = {
        {"ingest timer:1s", "a pipeline needs at least a source and a sink: ingest … | ship …"},
        {"", "a pipeline needs at least a source and a sink: ingest … | ship …"},
        {"ingest a |  | ship b", "stage 2 is empty"},
        {" | ship b", "stage 1 is empty"},
        {"ingest a | filter n between 2 | ship b", filterUsage},
        {"ingest a | filter n >= | ship b", filterUsage},
        {"ingest a | filter n >= 2 3 | ship b", filterUsage},
        {"ingest a | filter n has | ship b", filterUsage},
        {"ingest a | map n | ship b", "map takes field=value"},
        {"ingest a | map n=1 m=2 | ship b", "map takes field=value"},
        {"ingest a | ship b | ship c", "ship must be the last stage"},
        {"ship b | ingest a", "ship must be the last stage"},
        {"filter n == 1 | ship b", "filter cannot be the source or the sink"},
        {"ingest a | filter n == 1", "filter cannot be the source or the sink"},
        {"ingest a | filter n", "filter cannot be the source or the sink"},
        {"map k=v | ship b", "map cannot be the source or the sink"},
        {"ingest a | map k", "map cannot be the source or the sink"},
        {"ingest a | ingest b | ship c", "ingest must be the first stage"},
        {"ingest | ship b", "ingest takes one source, e.g. ingest timer:1s"},
        {"ingest a b | ship c", "ingest takes one source, e.g. ingest timer:1s"},
        {"ingest a | ship", "ship takes one sink, e.g. ship morv:bucket"},
        {"ingest a | Filter n == 1 | ship b",
         R"(unknown verb "Filter" (have: ingest, filter, map, ship))"},
        {"ingest a | g\"o x | ship b", R"(unknown verb "g\"o" (have: ingest, filter, map, ship))"},
        // The first faulty stage wins.
        {"ingest a | map x | bogus | ship b", "map takes field=value"},
    };
    for (const Case& c : cases) {
        auto plan = Compile(c.text);
        // ASSERT, not EXPECT: the lines below call error(), which needs a failed result.
        ASSERT_FALSE(plan.ok()) << c.text;
        EXPECT_EQ(plan.error().Message(), c.want) << c.text;
        EXPECT_TRUE(base::IsInvalidArgument(plan.error())) << c.text;
    }
}

// Words are split at spaces and tabs, then at their first "=". A word without "=" or with an empty
// name adds no field, and a repeated name keeps its last value, so "plain =v a=1 a=2" leaves just
// a=2. A map stage differs here: it accepts the empty name.
TEST(ParseRecord, NamedWordsBecomeFields) {
    struct Case {
        const char* line;
        Fields want;
    } cases[] = {
        {"n=1 t=2", {{"n", "1"}, {"t", "2"}}},
        {"  a=1\tb=  c=x=y ", {{"a", "1"}, {"b", ""}, {"c", "x=y"}}},
        {"plain =v a=1 a=2", {{"a", "2"}}},
        {"", {}},
    };
    for (const Case& c : cases) {
        Record r = ParseRecord(c.line);
        EXPECT_EQ(r.Raw, c.line);
        // An empty line still has a field map, though an empty one. That is not the same as a
        // record with no map at all, which the Keep test builds.
        ASSERT_TRUE(r.Fields.has_value()) << c.line;
        EXPECT_EQ(*r.Fields, c.want) << c.line;
    }
}

// Both sides are compared as numbers when both read as numbers, so "2.0" equals "2". Otherwise ==
// and != compare texts and the ordering operators give false. A missing field fails each operator
// tried here, even !=, while a field that is present but empty passes "has" and equals "".
TEST(Keep, OperatorsOnNumbersTextsAndMissingFields) {
    const Record rec = ParseRecord("n=2.0 s=a e= big=1e999 x=10");
    struct Case {
        const char* field;
        const char* op;
        const char* value;
        bool want;
    } cases[] = {
        {"n", "==", "2", true},
        {"n", "!=", "2", false},
        {"n", ">=", "2", true},
        {"n", ">", "2", false},
        {"n", "<", "3", true},
        {"n", "<=", "1.5", false},
        {"x", ">", "9", true},  // as numbers, not as texts ("10" < "9")
        {"s", "==", "b", false},
        {"s", "!=", "b", true},
        {"s", "==", "a", true},
        {"s", ">", "0", false},
        {"s", "<", "b", false},  // ordering of texts is false
        {"missing", "!=", "x", false},
        {"missing", "==", "", false},
        {"e", "has", "_", true},
        {"missing", "has", "_", false},
        {"e", "==", "", true},
        {"big", "==", "1e999", true},  // out of range: compared as texts
        {"big", ">", "1", false},
    };
    for (const Case& c : cases) {
        // Built without Compile, so the test depends on keep alone. The "_" given to "has" is a
        // filler, as the field "e" passes without containing it.
        Stage st{StageKind::Filter, "", c.field, c.op, c.value};
        EXPECT_EQ(st.keep(rec), c.want) << c.field << " " << c.op << " " << c.value;
    }
    // A record without fields has none to test.
    EXPECT_FALSE((Stage{StageKind::Filter, "", "n", "has", "x"}.keep(Record{"n=1", {}})));
    // With no field map, != is false as well, just as for a missing field.
    EXPECT_FALSE((Stage{StageKind::Filter, "", "n", "!=", "x"}.keep(Record{"n=1", {}})));
}

// Records "n=1" ... "n=<limit>" (0: without end); fails after `failAt` records when set.
class countingSource : public Source {
  public:
    // Lives outside the source because Run destroys the source before the test looks. The members
    // are atomic since a task's thread may change them while the test's thread reads.
    struct Probe {
        std::atomic<int64_t> nexts{0};
        std::atomic<bool> destroyed{false};
    };
    countingSource(Probe& probe, int64_t limit, int64_t failAt = 0)
        : probe_(probe), limit_(limit), failAt_(failAt) {}
    ~countingSource() override { probe_.destroyed = true; }

    // The checks come before the increment, so a limit of 5 gives n=1 to n=5 and the sixth call
    // returns the empty optional that ends the stream. With failAt 40, the 41st call fails after
    // 40 good records.
    base::Result<std::optional<Record>> Next(const base::CancelToken&) override {
        // Counts calls, not records: the calls that end the stream or fail are included.
        ++probe_.nexts;
        if (failAt_ > 0 && i_ == failAt_) return base::Error::New("source broke");
        if (limit_ > 0 && i_ == limit_) return std::optional<Record>();
        ++i_;
        return std::optional<Record>(ParseRecord(base::Sprintf("n=%d", i_)));
    }

  private:
    // A reference, so the probe must outlive the source; the fixture owns it.
    Probe& probe_;
    const int64_t limit_;
    const int64_t failAt_;
    int64_t i_ = 0;
};

// Keeps what it is given; fails on write number `failOn` when set.
class keepingSink : public Sink {
  public:
    keepingSink(std::vector<Record>& got, int64_t failOn) : got_(got), failOn_(failOn) {}
    base::Result<void> Write(const Record& r) override {
        // With failOn 3, writes one and two are kept and the third fails before push_back. When
        // failOn is 0 the test short-circuits and writes_ is not counted.
        if (failOn_ > 0 && ++writes_ == failOn_) return failure();
        got_.push_back(r);
        return {};
    }
    // One static object for all calls, so a test can ask with Is whether Run returned this very
    // error and not merely one with the same text.
    static const base::Error& failure() {
        static const base::Error err = base::Error::New("sink full");
        return err;
    }

  private:
    std::vector<Record>& got_;
    const int64_t failOn_;
    int64_t writes_ = 0;
};

// Holds what the fake sources and sinks share with the test. The factories capture `this`, so the
// fixture must outlive the run, which it does because Run returns only after its tasks have ended.
class RunTest : public ::testing::Test {
  protected:
    // The key is the scheme, the part of the argument before the first colon. "count" works with
    // the given limits, while "broken" fails in the factory, before a source exists.
    Sources sources(int64_t limit, int64_t failAt = 0) {
        return {
            {"count",
             [this, limit, failAt](std::string_view arg) -> base::Result<std::unique_ptr<Source>> {
                 args_.push_back(std::string(arg));
                 return std::unique_ptr<Source>(new countingSource(probe_, limit, failAt));
             }},
            {"broken", [](std::string_view) -> base::Result<std::unique_ptr<Source>> {
                 return base::Error::New("no such device");
             }}};
    }
    Sinks sinks(int64_t failOn = 0) {
        return {{"keep",
                 [this, failOn](std::string_view arg) -> base::Result<std::unique_ptr<Sink>> {
                     // Goes into the same vector as the source's argument, so args_ also shows
                     // that the source is made before the sink.
                     args_.push_back(std::string(arg));
                     return std::unique_ptr<Sink>(new keepingSink(got_, failOn));
                 }},
                {"broken", [](std::string_view) -> base::Result<std::unique_ptr<Sink>> {
                     return base::Error::New("disk gone");
                 }}};
    }
    std::vector<std::string> raws() const {
        std::vector<std::string> out;
        for (const Record& r : got_) out.push_back(r.Raw);
        return out;
    }
    // The process's threads once the count holds still: a thread that was just joined can
    // stay listed for a moment after its join returns.
    static size_t threads() {
        const auto count = [] {
            size_t n = 0;
            // Linux lists one entry in this directory for each thread of the process.
            for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/task"))
                ++n;
            return n;
        };
        size_t n = count();
        // Two equal counts 5 ms apart end the loop. The bound keeps a count that never settles
        // from hanging the test: 200 rounds sleep about one second in total.
        for (int i = 0; i < 200; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const size_t again = count();
            if (again == n) break;
            n = again;
        }
        return n;
    }

    base::CancelToken ctx_;
    countingSource::Probe probe_;
    std::vector<Record> got_;
    std::vector<std::string> args_;
};

TEST_F(RunTest, FilterKeepsTheLastFourOfFive) {
    Outcome out =
        kivflow::Run(ctx_, "ingest count:x:5 | filter n >= 2 | ship keep:y", sources(5), sinks());
    EXPECT_EQ(out.Written, 4);
    EXPECT_FALSE(out.Err.has_value());
    EXPECT_EQ(raws(), (std::vector<std::string>{"n=2", "n=3", "n=4", "n=5"}));
    // The factories get the whole argument, scheme included.
    EXPECT_EQ(args_, (std::vector<std::string>{"count:x:5", "keep:y"}));
}

// The filter sees n=0, which the map before it set, so all 300 records pass although none was read
// with that value. Raw still holds the text as it was read.
TEST_F(RunTest, MapSetsFieldsInOrderAndLeavesRawAlone) {
    Outcome out = kivflow::Run(ctx_, "ingest count | map k=v | map n=0 | filter n == 0 | ship keep",
                               sources(300), sinks());
    // ASSERT, because the loop below indexes got_ up to 299.
    ASSERT_EQ(out.Written, 300);
    for (int64_t i = 0; i < 300; ++i) {
        EXPECT_EQ(got_[i].Raw, base::Sprintf("n=%d", i + 1));
        EXPECT_EQ(*got_[i].Fields, (Fields{{"k", "v"}, {"n", "0"}}));
    }
}

TEST_F(RunTest, ErrorsBeforeAnyTaskStarts) {
    struct Case {
        const char* text;
        const char* want;
    } cases[] = {
        {"ingest count", "a pipeline needs at least a source and a sink: ingest … | ship …"},
        {"ingest nope:1 | ship keep", R"(ingest: no source "nope")"},
        {"ingest count | ship nope", R"(ship: no sink "nope")"},
        {"ingest broken:1 | ship keep", "ingest: no such device"},
        {"ingest count | ship broken", "ship: disk gone"},
    };
    for (const Case& c : cases) {
        Outcome out = kivflow::Run(ctx_, c.text, sources(3), sinks());
        EXPECT_EQ(out.Written, 0) << c.text;
        ASSERT_TRUE(out.Err.has_value()) << c.text;
        EXPECT_EQ(out.Err->Message(), c.want) << c.text;
    }
    // Checked once after all cases: even where the source was made and the sink then failed, Next
    // was not called.
    EXPECT_EQ(probe_.nexts, 0);
    EXPECT_TRUE(got_.empty());
}

// Limit 0 means no end, so the failure after record 40 is what stops the source. Records already
// sent must still pass the map and reach the sink.
TEST_F(RunTest, ASourceErrorComesAfterTheRecordsSentBeforeIt) {
    Outcome out = kivflow::Run(ctx_, "ingest count | map a=b | ship keep", sources(0, 40), sinks());
    EXPECT_EQ(out.Written, 40);
    ASSERT_TRUE(out.Err.has_value());
    EXPECT_EQ(out.Err->Message(), "source broke");
}

TEST_F(RunTest, ASinkFailureStopsEveryTaskOfANeverEndingSource) {
    // Taken before the run, so that an equal count afterwards means the run's threads are gone.
    const size_t before = threads();
    // Channels full of records behind the failing write, and a source without end.
    Outcome out = kivflow::Run(ctx_, "ingest count | filter n > 0 | map a=b | ship keep",
                               sources(0), sinks(3));
    // The failed third write is not counted.
    EXPECT_EQ(out.Written, 2);
    ASSERT_TRUE(out.Err.has_value());
    EXPECT_TRUE(out.Err->Is(keepingSink::failure())) << "the sink's error, unwrapped";
    EXPECT_TRUE(probe_.destroyed);
    EXPECT_EQ(threads(), before);
    // The pause gives a leftover task time to call Next; an endless source would then push the
    // count up.
    const int64_t nexts = probe_.nexts;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(probe_.nexts, nexts) << "no task reads the source after the run";
}

// Cancelling is not an error: Err stays empty, and a token cancelled beforehand means the source
// is not read even once.
TEST_F(RunTest, ACancelledContextEndsTheRunQuietly) {
    ctx_.Cancel();
    Outcome out = kivflow::Run(ctx_, "ingest count | ship keep", sources(0), sinks());
    EXPECT_EQ(out.Written, 0);
    EXPECT_FALSE(out.Err.has_value());
    EXPECT_EQ(probe_.nexts, 0);
}

// Waits on the run's stop between records, as a timer does.
class waitingSource : public Source {
  public:
    base::Result<std::optional<Record>> Next(const base::CancelToken& stop) override {
        // WaitFor returns true once the stop has fired, which is reported as a normal end of
        // stream; otherwise 5 ms pass and one more record goes out.
        if (stop.WaitFor(std::chrono::milliseconds(5))) return std::optional<Record>();
        return std::optional<Record>(ParseRecord("tick=1"));
    }
};

TEST_F(RunTest, CancelDuringARunWritesWhatIsOnItsWay) {
    Sources src = {{"wait", [](std::string_view) -> base::Result<std::unique_ptr<Source>> {
                        return std::unique_ptr<Source>(new waitingSource());
                    }}};
    // Cancels from a second thread because Run blocks this one. The 60 ms leave time for several 5
    // ms ticks, so that something has been written by then.
    std::thread canceller([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        ctx_.Cancel();
    });
    // The canceller is already running and is counted here, but it will have been joined at the
    // second count, hence the minus one.
    const size_t before = threads() - 1;
    Outcome out = kivflow::Run(ctx_, "ingest wait | filter tick == 1 | ship keep", src, sinks());
    canceller.join();
    EXPECT_FALSE(out.Err.has_value());
    EXPECT_GT(out.Written, 0);
    // Written must agree with what the sink really holds, also when the run was cut short.
    EXPECT_EQ(out.Written, static_cast<int64_t>(got_.size()));
    EXPECT_EQ(threads(), before);
}

}  // namespace
}  // namespace zelko::kivflow
