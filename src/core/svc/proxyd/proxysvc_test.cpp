#include "core/svc/proxyd/proxysvc.h"
#include "core/svc/rights.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/net.h"
#include "base/testing.h"
#include "core/svc/proxyd/client.h"
#include "core/svc/proxyd/ops.h"

namespace zelko::svc {
namespace {

namespace op = ops::proxyd;
using namespace std::chrono_literals;

Msg req(uint32_t o, std::string data = "") {
    Msg m;
    m.Ordinal = o;
    m.Data = base::json::RawJSON(std::move(data));
    return m;
}

TEST(ProxySvc, Operations) {
    ProxySvc svc;
    struct Step {
        Msg request;
        uint32_t op;
        std::string err, data;
    };
    const std::vector<Step> steps = {
        {req(op::kList), op::kList, "", "[]"},
        {req(op::kAdd, R"({"id":"web","listen":"127.0.0.1:0","backend":"10.0.0.1:80"})"), op::kAdd,
         "", R"({"id":"web","listen":"127.0.0.1:0","backend":"10.0.0.1:80","proto":""})"},
        {req(op::kList, "ignored"), op::kList, "",
         R"([{"rule":{"id":"web","listen":"127.0.0.1:0","backend":"10.0.0.1:80","proto":"tcp"},)"
         R"("rx_bytes":0,"tx_bytes":0,"total_conns":0,"active_conns":0}])"},
        {req(op::kAdd, R"({"id":"web","listen":"127.0.0.1:0","backend":"10.0.0.1:80"})"), 0,
         R"(rule "web" already exists)", ""},
        {req(op::kAdd, R"({"id":"x"})"), 0, "id, listen, and backend are required", ""},
        {req(op::kRemove, "web"), 0, "malformed argument: ", ""},
        {req(op::kAdd), 0, "malformed argument: ", ""},
        {req(op::kRemove, R"("nope")"), 0, R"(rule "nope" not found)", ""},
        {req(op::kRemove, R"("web")"), op::kRemove, "", ""},
        {req(op::kList), op::kList, "", "[]"},
        {req(913), 0, "unknown proxy operation", ""},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.request.Ordinal);
        Msg got = svc.Handle(s.request);
        EXPECT_EQ(got.Ordinal, s.op);
        EXPECT_EQ(got.Err.substr(0, s.err.size()), s.err);
        if (s.err.empty()) {
            EXPECT_EQ(got.Err, "");
        }
        EXPECT_EQ(got.Code, 0);
        EXPECT_EQ(got.Data.str(), s.data);
    }
}

TEST(ProxySvc, IdleConnectionsClose) {
    ASSERT_OK_AND_ASSIGN(base::Fd backend, base::ListenTCP("tcp4", "127.0.0.1:0"));
    ASSERT_OK_AND_ASSIGN(auto baddr, base::SockAddr::FromFd(backend.get(), false));
    ProxySvc svc(200ms);
    // A listener on a port the test picks first.
    ASSERT_OK_AND_ASSIGN(base::Fd probe, base::ListenTCP("tcp4", "127.0.0.1:0"));
    ASSERT_OK_AND_ASSIGN(auto paddr, base::SockAddr::FromFd(probe.get(), false));
    probe.reset();
    Msg added = svc.Handle(req(op::kAdd, R"({"id":"idle","listen":")" + paddr.String() +
                                             R"(","backend":")" + baddr.String() + R"("})"));
    ASSERT_EQ(added.Err, "");
    ASSERT_OK_AND_ASSIGN(base::Fd client, base::DialTCP("tcp4", paddr.String(), 2s));
    ASSERT_OK_AND_ASSIGN(base::Fd server, base::AcceptTCP(backend));
    // Nothing moves: the forwarder ends both sides, and the client reads the end.
    timeval tv{5, 0};
    ::setsockopt(client.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char c;
    EXPECT_EQ(::recv(client.get(), &c, 1, 0), 0);
}

// A caller that answers every call with a fixed result.
struct fixedCaller : Caller {
    CallResult result;
    std::vector<Msg> seen;
    CallResult Call(std::string_view service, Msg request) override {
        EXPECT_EQ(service, "proxyd");
        seen.push_back(std::move(request));
        return result;
    }
};

TEST(ProxyCall, RequestsAndFailures) {
    fixedCaller c;
    c.result.reply.Ordinal = op::kAdd;
    ASSERT_OK(ProxyCall(c).Add("web", ":8080", "10.0.0.1:80", ""));
    ASSERT_OK(ProxyCall(c).Remove("web"));
    ASSERT_EQ(c.seen.size(), 2u);
    EXPECT_EQ(c.seen[0],
              req(op::kAdd, R"({"id":"web","listen":":8080","backend":"10.0.0.1:80","proto":""})"));
    EXPECT_EQ(c.seen[1], req(op::kRemove, R"("web")"));

    // The service's refusal, word for word, whatever the code.
    c.result.reply = errorReply("service not found: proxyd");
    c.result.reply.Code = -4;
    c.result.err = base::Error::New("service not found: proxyd");
    auto listed = ProxyCall(c).List();
    ASSERT_FALSE(listed.ok());
    EXPECT_EQ(listed.error().Message(), "service not found: proxyd");

    // A failed exchange leaves the reply empty and says so only in the error: still a failure.
    c.result.reply = Msg{};
    c.result.err = base::Error::New("router proxyd: connection refused");
    for (auto r : {ProxyCall(c).Add("a", ":1", "b:2", ""), ProxyCall(c).Remove("a")}) {
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().Message(), "router proxyd: connection refused");
    }
    EXPECT_FALSE(ProxyCall(c).List().ok());

    // A list that does not decode gives what did, and no error.
    c.result.err.reset();
    c.result.reply = Msg{};
    c.result.reply.Data = base::json::RawJSON(std::string("[]"));
    ASSERT_OK_AND_ASSIGN(auto none, ProxyCall(c).List());
    EXPECT_TRUE(none.empty());
}

TEST(ProxyCall, AgainstTheService) {
    struct inProcess : Caller {
        ProxySvc svc;
        CallResult Call(std::string_view, Msg request) override {
            return {svc.Handle(request), {}};
        }
    } c;
    ProxyCall pc(c);
    ASSERT_OK(pc.Add("web", "127.0.0.1:0", "10.0.0.1:80", ""));
    auto again = pc.Add("web", "127.0.0.1:0", "10.0.0.1:80", "");
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().Message(), R"(rule "web" already exists)");
    ASSERT_OK_AND_ASSIGN(auto rules, pc.List());
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].Rule.Proto, "tcp");
}

TEST(ServiceMayCall, RuleChangesNeedAGrant) {
    struct Case {
        std::string caller, service;
        uint32_t op;
        bool want;
    };
    const std::vector<Case> cases = {
        {"httpd", "proxyd", op::kAdd, false}, {"httpd", "proxyd", op::kRemove, false},
        {"httpd", "proxyd", op::kList, true}, {"crond", "proxyd", op::kAdd, false},
        {"httpd", "netstack", 300, true},     {"httpd", "containerd", op::kAdd, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ServiceMayCall(c.caller, c.service, c.op), c.want) << c.caller << " " << c.op;
}

}  // namespace
}  // namespace zelko::svc
