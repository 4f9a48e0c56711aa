/*
 * Checks that shell requests reach the upstream caller with a session filled in and that other
 * requests pass through unchanged. A recorder stands in for the upstream and writes down what it
 * receives. One wrapper serves the whole table, because it looks up the screen's session on each
 * call rather than when it is made.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/svc/proto.h"
#include "desktop/appiso/client.h"
#include "desktop/deskenv/deskenv.h"

namespace zelko::appiso {
namespace {

class recorder final : public svc::Caller {
  public:
    svc::CallResult Call(std::string_view service, svc::Msg request) override {
        // Service, ordinal and data go into one string, so a single comparison covers the whole
        // message.
        seen.push_back(std::string(service) + " " + std::to_string(request.Ordinal) + " " +
                       request.Data.str());
        return {svc::Msg{}, std::nullopt};
    }
    std::vector<std::string> seen;
};

TEST(ScreenSession, AnAppsShellLinesRunInADesktopSession) {
    recorder up;
    svc::Caller* c = internal::screenSessionCaller(&up);
    // Wrappers are kept in a static map keyed by the upstream pointer, hence the same result
    // twice. The wrapper holds that bare pointer, so c must not be called once up is gone.
    EXPECT_EQ(internal::screenSessionCaller(&up), c);
    EXPECT_EQ(internal::screenSessionCaller(nullptr), nullptr);
    struct Case {
        const char* screen;
        const char* service;
        uint32_t op;
        const char* data;
        const char* sent;
    } cases[] = {
        // The plain form, which PID 1 runs in its console shell, never leaves an app.
        {"tok", "svchost", 904, "\"ls /\"", "svchost 904 {\"session\":\"tok\",\"line\":\"ls /\"}"},
        {"", "svchost", 904, "\"ls /\"", "svchost 904 {\"session\":\"\",\"line\":\"ls /\"}"},
        {"tok", "svchost", 904, " {\"session\":\"\",\"line\":\"ps\"}",
         "svchost 904 {\"session\":\"tok\",\"line\":\"ps\"}"},
        // The app's own login stays its own.
        {"tok", "svchost", 904, "{\"session\":\"mine\",\"line\":\"ps\"}",
         "svchost 904 {\"session\":\"mine\",\"line\":\"ps\"}"},
        // What does not decode goes on as it is, for the host to refuse.
        {"tok", "svchost", 904, "{\"line\":", "svchost 904 {\"line\":"},
        {"tok", "svchost", 904, "12", "svchost 904 12"},
        {"tok", "svchost", 902, "5", "svchost 902 5"},
        {"tok", "fshost", 904, "\"x\"", "fshost 904 \"x\""},
    };
    for (const Case& k : cases) {
        deskenv::SetShellSession(k.screen);
        svc::Msg m;
        m.Ordinal = k.op;
        m.Data = base::json::RawJSON(k.data);
        up.seen.clear();
        (void)c->Call(k.service, m);
        // Exactly one message must arrive, for refused input too; the ASSERT also guards the index
        // below.
        ASSERT_EQ(up.seen.size(), 1u);
        EXPECT_EQ(up.seen[0], k.sent) << k.data;
    }
    // The session is kept outside this test, so it is emptied again for whatever runs next.
    deskenv::SetShellSession("");
}

}  // namespace
}  // namespace zelko::appiso
