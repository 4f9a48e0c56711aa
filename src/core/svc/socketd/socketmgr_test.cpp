#include "core/svc/socketd/socketmgr.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "core/svc/socketd/client.h"
#include "core/svc/socketd/ops.h"
#include "core/svc/svc_testing.h"

namespace zelko::svc {
namespace {

using testing::request;
using ::testing::StartsWith;

using testing::Step;

void run(Service& s, const std::vector<Step>& steps) {
    testing::runSteps(s, steps);
}

// Local ports 34321, 34322, ...; every connection created at the same instant.
std::unique_ptr<SocketMgr> fixedSocketMgr() {
    auto draws = std::make_shared<int64_t>(4320);
    return NewSocketMgr(SocketClock{[] { return base::Time::Unix(1700000000, 120000000).UTC(); },
                                    [draws] { return ++*draws; }});
}

TEST(SocketMgr, OperationsReplyExactly) {
    auto s = fixedSocketMgr();
    EXPECT_EQ(s->Name(), "socketd");
    run(*s, {
                {ops::socketmgr::kList, "", "null", ""},
                {ops::socketmgr::kListen, R"({"proto":"tcp","port":80})",
                 R"({"fd":11,"proto":"tcp","addr":"0.0.0.0","port":80})", ""},
                {ops::socketmgr::kConnect, R"({"addr":"10.0.0.5","port":443})",
                 R"({"fd":12,"proto":"tcp","local_addr":"127.0.0.1","local_port":34321,)"
                 R"("remote_addr":"10.0.0.5","remote_port":443,"state":"ESTABLISHED",)"
                 R"("tx_bytes":0,"rx_bytes":0,"created":"2023-11-14T22:13:20.12Z"})",
                 ""},
                {ops::socketmgr::kListen, R"({"port":80})", "", "port 80 already in use"},
                {ops::socketmgr::kListen, R"({"proto":"udp","port":80})",
                 R"({"fd":13,"proto":"udp","addr":"0.0.0.0","port":80})", ""},
                // A connection does not hold its port against a listener.
                {ops::socketmgr::kListen, R"({"port":443})",
                 R"({"fd":14,"proto":"tcp","addr":"0.0.0.0","port":443})", ""},
                {ops::socketmgr::kConnect, "{}",
                 R"({"fd":15,"proto":"tcp","local_addr":"127.0.0.1","local_port":34322,)"
                 R"("remote_addr":"127.0.0.1","remote_port":0,"state":"ESTABLISHED",)"
                 R"("tx_bytes":0,"rx_bytes":0,"created":"2023-11-14T22:13:20.12Z"})",
                 ""},
                {ops::socketmgr::kSend, R"({"fd":12,"data":"hello"})", R"({"sent":5})", ""},
                {ops::socketmgr::kSend, R"({"fd":12,"data":"héllo"})", R"({"sent":6})", ""},
                {ops::socketmgr::kSend, R"({"fd":11,"data":"x"})", "", "bad fd"},
                {ops::socketmgr::kSend, R"({"fd":99,"data":"x"})", "", "bad fd"},
                {ops::socketmgr::kReceive, "12", R"("response from 10.0.0.5:443")", ""},
                {ops::socketmgr::kReceive, "11", "", "bad fd"},
                {ops::socketmgr::kList, "",
                 R"([{"fd":11,"proto":"tcp","local":"0.0.0.0:80","remote":"*:*","state":"LISTEN",)"
                 R"("tx_bytes":0,"rx_bytes":0},)"
                 R"({"fd":13,"proto":"udp","local":"0.0.0.0:80","remote":"*:*","state":"LISTEN",)"
                 R"("tx_bytes":0,"rx_bytes":0},)"
                 R"({"fd":14,"proto":"tcp","local":"0.0.0.0:443","remote":"*:*","state":"LISTEN",)"
                 R"("tx_bytes":0,"rx_bytes":0},)"
                 R"({"fd":12,"proto":"tcp","local":"127.0.0.1:34321","remote":"10.0.0.5:443",)"
                 R"("state":"ESTABLISHED","tx_bytes":11,"rx_bytes":0},)"
                 R"({"fd":15,"proto":"tcp","local":"127.0.0.1:34322","remote":"127.0.0.1:0",)"
                 R"("state":"ESTABLISHED","tx_bytes":0,"rx_bytes":0}])",
                 ""},
                {ops::socketmgr::kClose, "12", "", ""},
                {ops::socketmgr::kSend, R"({"fd":12,"data":"x"})", "", "bad fd"},
                {ops::socketmgr::kReceive, "12", "", "bad fd"},
                {ops::socketmgr::kClose, "11", "", ""},
                {ops::socketmgr::kClose, "11", "", "bad fd"},
                // The closed listener's port is free again; numbers are never reused.
                {ops::socketmgr::kListen, R"({"port":80})",
                 R"({"fd":16,"proto":"tcp","addr":"0.0.0.0","port":80})", ""},
                {ops::socketmgr::kClose, "13", "", ""},
                {ops::socketmgr::kClose, "14", "", ""},
                {ops::socketmgr::kClose, "15", "", ""},
                {ops::socketmgr::kClose, "16", "", ""},
                {ops::socketmgr::kList, "", "null", ""},
                {929, "", "", "unknown socket operation"},
                {936, "", "", "unknown socket operation"},
            });
}

TEST(SocketMgr, MalformedArgumentsChangeNothing) {
    auto s = fixedSocketMgr();
    const std::vector<std::pair<uint32_t, std::string>> bad = {
        {ops::socketmgr::kListen, ""},         {ops::socketmgr::kListen, "[]"},
        {ops::socketmgr::kConnect, "x"},       {ops::socketmgr::kSend, R"({"fd":"12"})"},
        {ops::socketmgr::kReceive, R"("12")"}, {ops::socketmgr::kClose, "{"},
    };
    for (const auto& [op, arg] : bad) {
        Msg r = s->Handle(request(1, op, arg));
        EXPECT_THAT(r.Err, StartsWith("malformed argument: ")) << op << " " << arg;
        EXPECT_EQ(r.Ordinal, 0u);
        EXPECT_TRUE(r.Data.empty());
    }
    run(*s, {{ops::socketmgr::kList, "", "null", ""},
             {ops::socketmgr::kListen, R"({"port":22})",
              R"({"fd":11,"proto":"tcp","addr":"0.0.0.0","port":22})", ""}});
}

TEST(SocketClient, AgainstTheService) {
    auto s = fixedSocketMgr();
    using testing::Outcome;
    testing::RunClientCases<SocketClient>(
        *s, {
                {[](SocketClient& c) { return Outcome(c.List()); }, "[]"},
                {[](SocketClient& c) { return Outcome(c.Listen("", 80)); },
                 R"({"fd":11,"proto":"tcp","addr":"0.0.0.0","port":80})"},
                {[](SocketClient& c) { return Outcome(c.Listen("tcp", 80)); },
                 "refused: port 80 already in use"},
                {[](SocketClient& c) { return Outcome(c.Connect("udp", "10.0.0.9", 53)); },
                 R"({"fd":12,"proto":"udp","local_addr":"127.0.0.1","local_port":34321,)"
                 R"("remote_addr":"10.0.0.9","remote_port":53,"state":"ESTABLISHED",)"
                 R"("tx_bytes":0,"rx_bytes":0,"created":"2023-11-14T22:13:20.12Z"})"},
                {[](SocketClient& c) { return Outcome(c.Send(12, "héllo")); }, "6"},
                {[](SocketClient& c) { return Outcome(c.Send(11, "x")); }, "refused: bad fd"},
                {[](SocketClient& c) { return Outcome(c.Receive(12)); },
                 R"("response from 10.0.0.9:53")"},
                {[](SocketClient& c) { return Outcome(c.List()); },
                 R"([{"fd":11,"proto":"tcp","local":"0.0.0.0:80","remote":"*:*","state":"LISTEN",)"
                 R"("tx_bytes":0,"rx_bytes":0},)"
                 R"({"fd":12,"proto":"udp","local":"127.0.0.1:34321","remote":"10.0.0.9:53",)"
                 R"("state":"ESTABLISHED","tx_bytes":6,"rx_bytes":0}])"},
                {[](SocketClient& c) { return Outcome(c.Close(12)); }, "ok"},
                {[](SocketClient& c) { return Outcome(c.Close(12)); }, "refused: bad fd"},
            });
}

TEST(SocketMgr, DefaultLocalPortsAreInRange) {
    std::unique_ptr<Service> s = NewSocketMgr();
    for (int i = 0; i < 200; ++i) {
        Msg r = s->Handle(request(1, ops::socketmgr::kConnect, "{}"));
        ASSERT_EQ(r.Err, "");
        auto v = base::json::Parse(r.Data.str());
        ASSERT_TRUE(v.ok());
        const int64_t port = *v->Find("local_port")->AsInt64();
        EXPECT_GE(port, 30000);
        EXPECT_LE(port, 59999);
        EXPECT_EQ(*v->Find("fd")->AsInt64(), 11 + i);
        EXPECT_TRUE(base::ParseRFC3339(v->Find("created")->Text()).ok());
    }
}

}  // namespace
}  // namespace zelko::svc
