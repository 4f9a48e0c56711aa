#include "core/svc/proto.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "base/testing.h"
#include "core/svc/fshost/ops.h"
#include "core/svc/svchost/ops.h"

namespace zelko::svc {
namespace {

using base::json::RawJSON;

TEST(MsgJSON, EncodesKeysInOrderAndOmitsEmpty) {
    struct Case {
        Msg msg;
        std::string json;
    };
    const std::vector<Case> cases = {
        {Msg{}, R"({"tx":0,"op":0})"},
        {Msg{7, 100, "", 0, RawJSON("\"/home/user\"")}, R"({"tx":7,"op":100,"d":"/home/user"})"},
        {Msg{1, 0, "boom", -15, RawJSON()}, R"({"tx":1,"op":0,"err":"boom","code":-15})"},
        // Data is embedded as JSON, compacted, not re-quoted.
        {Msg{4294967295u, 2, "a<b", 0, RawJSON("{ \"a\" : [1, 2] }")},
         R"({"tx":4294967295,"op":2,"err":"a\u003cb","d":{"a":[1,2]}})"},
    };
    for (const Case& c : cases) {
        EXPECT_THAT(base::json::Marshal(c.msg), base::testing::IsOkAndHolds(c.json));
    }
}

TEST(MsgJSON, DecodesDataAsRawText) {
    ASSERT_OK_AND_ASSIGN(Msg m, base::json::Unmarshal<Msg>(
                                    R"({"tx":3,"op":104,"code":-4,"err":"x","d":["a","b"]})"));
    EXPECT_EQ(m.TxID, 3u);
    EXPECT_EQ(m.Ordinal, 104u);
    EXPECT_EQ(m.Code, -4);
    EXPECT_EQ(m.Err, "x");
    EXPECT_EQ(m.Data.str(), R"(["a","b"])");
}

struct Arg {
    std::string path;
    int64_t count = 0;
};
ZELKO_JSON_FIELDS(Arg, (path, "path"), (count, "count"))

TEST(UnmarshalArg, DecodesOrGivesTheMalformedReply) {
    Arg arg;
    EXPECT_EQ(unmarshalArg(RawJSON(R"({"path":"/tmp","count":3})"), arg), std::nullopt);
    EXPECT_EQ(arg.path, "/tmp");
    EXPECT_EQ(arg.count, 3);

    struct Case {
        std::string data;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"", "malformed argument: unexpected end of JSON input"},
        {R"({"count":"3"})",
         "malformed argument: json: cannot unmarshal string into value of type int64"},
        {"[1", "malformed argument: unexpected end of JSON input"},
    };
    for (const Case& c : cases) {
        Arg target;
        std::optional<Msg> r = unmarshalArg(RawJSON(c.data), target);
        ASSERT_TRUE(r.has_value()) << c.data;
        EXPECT_EQ(r->Err, c.err) << c.data;
        EXPECT_EQ(r->TxID, 0u);
        EXPECT_EQ(r->Ordinal, 0u);
        EXPECT_EQ(r->Code, 0);
        EXPECT_TRUE(r->Data.empty());
    }
}

TEST(Reply, CarriesTheOperationAndTheEncodedValue) {
    Msg m = reply(ops::svchost::kList, std::vector<std::string>{"fshost", "svchost"});
    EXPECT_EQ(m, (Msg{0, ops::svchost::kList, "", 0, RawJSON(R"(["fshost","svchost"])")}));

    EXPECT_EQ(reply(ops::svchost::kKlog, std::string("log")).Data.str(), R"("log")");
    EXPECT_EQ(reply(ops::fshost::kStat, std::map<std::string, int>{{"b", 2}, {"a", 1}}).Data.str(),
              R"({"a":1,"b":2})");
}

TEST(Reply, AnUnencodableValueLeavesDataEmpty) {
    Msg m = reply(875, std::nan(""));
    EXPECT_EQ(m.Ordinal, 875u);
    EXPECT_TRUE(m.Data.empty());
    EXPECT_TRUE(m.Err.empty());
}

}  // namespace
}  // namespace zelko::svc

namespace zelko::svc {
namespace {

// Refusals, undelivered calls and successes are told apart by the chain, never by text.
TEST(CallOutcome, RefusalsAndUndeliveredCallsAreToldApart) {
    const base::Error routing = base::Error::New("svc: no route", base::ErrorCode::NotFound);
    Msg refused;
    refused.Err = "dbd: no such table: t";
    Msg undelivered;
    undelivered.Err = "service not found: dbd";
    struct Case {
        const char* name;
        CallResult result;
        bool ok;
        std::string text;
        bool isRefused, isRouting;
    };
    const std::vector<Case> cases = {
        {"success", {Msg{}, std::nullopt}, true, "", false, false},
        {"refused", {refused, std::nullopt}, false, "dbd: no such table: t", true, false},
        {"undelivered", {undelivered, routing}, false, "service not found: dbd", false, true},
        {"undelivered without text", {Msg{}, routing}, false, "svc: no route", false, true},
    };
    for (const Case& c : cases) {
        base::Result<void> got = callOutcome(c.result);
        ASSERT_EQ(got.ok(), c.ok) << c.name;
        if (c.ok) continue;
        EXPECT_EQ(got.error().Message(), c.text) << c.name;
        EXPECT_EQ(got.error().Is(Refused()), c.isRefused) << c.name;
        EXPECT_EQ(got.error().Is(routing), c.isRouting) << c.name;
    }
    // A routing failure's code is not taken for the service's own answer.
    EXPECT_EQ(callOutcome({undelivered, routing}).error().Code(), base::ErrorCode::Unknown);
}

}  // namespace
}  // namespace zelko::svc
