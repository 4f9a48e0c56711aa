#include "core/svc/compositor/client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/encoding.h"
#include "core/svc/svc_testing.h"

namespace zelko::svc {
namespace {

using Case = testing::ClientCase<CompositorClient>;
using testing::Outcome;

// The desktop as its clients see it: the catalogue, the processes and the screenshot answer
// with the JSON texts set here (an empty screenshot text: no screen to show); a launch knows
// "notes" and a kill "notes-1", and both refuse anything else.
class fakeCompositor final : public Service {
  public:
    Msg Handle(Msg request) override {
        std::string name;
        if (denied != nullptr && (request.Ordinal == ops::compositor::kLaunch ||
                                  request.Ordinal == ops::compositor::kKill ||
                                  request.Ordinal == ops::compositor::kScreenshot))
            return errorReply(std::string(denied) + ": " +
                              std::string(ops::compositor::kNotScreenUser));
        switch (request.Ordinal) {
            case ops::compositor::kCatalogue:
                return answer(request.Ordinal, catalogue);
            case ops::compositor::kProcesses:
                return answer(request.Ordinal, processes);
            case ops::compositor::kScreenshot:
                if (screenshot.empty()) return errorReply("screenshot: no desktop surface yet");
                return answer(request.Ordinal, screenshot);
            case ops::compositor::kLaunch:
                if (auto bad = unmarshalArg(request.Data, name)) return *bad;
                if (name != "notes") return errorReply("no such app: " + name);
                return reply(request.Ordinal, std::string("notes launched"));
            case ops::compositor::kKill:
                if (auto bad = unmarshalArg(request.Data, name)) return *bad;
                if (name != "notes-1") return errorReply("no such app process: " + name);
                return reply(request.Ordinal, std::string());
        }
        return errorReply("compositor: unknown operation");
    }
    std::string Name() const override { return "compositor"; }

    std::string catalogue, processes, screenshot;
    const char* denied = nullptr;  // the refusal's word for a caller that may not use the screen

  private:
    static Msg answer(uint32_t op, const std::string& data) {
        Msg m = okReply(op);
        m.Data = base::json::RawJSON(data);
        return m;
    }
};

// "malformed" for a reply that came back and does not decode, else the call's Outcome.
template <typename T>
std::string malformedOr(const base::Result<T>& r) {
    if (!r.ok() && r.error().Code() == base::ErrorCode::Malformed && !r.error().Is(Refused()))
        return "malformed";
    return Outcome(r);
}

// The records decode and encode back to the desktop's bytes; a refusal keeps its text; a
// request the desktop never gets says there is no desktop session, and is no bad reply.
TEST(CompositorClientTest, AgainstTheDesktop) {
    fakeCompositor desktop;
    const std::string catalogue =
        R"([{"name":"KivCraft","service":"kivcraft","desc":"Block world","category":"games",)"
        R"("isolate":true,"running":2},)"
        R"({"name":"Notes","service":"notes","desc":"Sticky notes","isolate":false,"running":0}])";
    const std::string processes =
        R"([{"instance":"kivcraft-1","app":"KivCraft","pid":4242,"restarts":1,"alive":true,)"
        R"("frames":1234,"surface":"/run/zelko/kivcraft-1.surf","rss_kb":20480,)"
        R"("cpu_pct":12.5,"fps":59.94,"surface_kb":8100}])";
    desktop.catalogue = catalogue;
    desktop.processes = processes;
    const std::string lost = "failed: no desktop session: service not found: compositor";
    const std::vector<Case> cases = {
        {[](CompositorClient& c) { return Outcome(c.Catalogue()); }, catalogue, lost},
        {[](CompositorClient& c) { return Outcome(c.Processes()); }, processes, lost},
        {[](CompositorClient& c) { return Outcome(c.Launch("notes")); }, R"("notes launched")",
         lost},
        {[](CompositorClient& c) { return Outcome(c.Launch("nope")); },
         "refused: no such app: nope", lost},
        {[](CompositorClient& c) { return Outcome(c.Kill("notes-1")); }, R"("")", lost},
        {[](CompositorClient& c) { return Outcome(c.Kill("ghost")); },
         "refused: no such app process: ghost", lost},
        {[&](CompositorClient& c) {
             desktop.catalogue = R"([{"name":"a","isolate":"yes"}])";
             return malformedOr(c.Catalogue());
         },
         "malformed", lost},
        {[&](CompositorClient& c) {
             desktop.processes = R"([{"instance":"a","frames":-1}])";
             return malformedOr(c.Processes());
         },
         "malformed", lost},
        {[&](CompositorClient& c) {
             desktop.processes = "";
             return malformedOr(c.Processes());
         },
         "malformed", lost},
    };
    testing::RunClientCases(desktop, cases);
}

// The screenshot's bytes arrive as they were sent; a screenshot the desktop cannot give is its
// refusal, and one that is not delivered is the host's own failure, not reworded.
TEST(CompositorClientTest, Screenshot) {
    fakeCompositor desktop;
    const std::string png("\x89PNG\r\n\x1a\n\0\xff", 10);
    auto shot = [&](const std::string& data) {
        return [&desktop, data](CompositorClient& c) {
            desktop.screenshot = data;
            return Outcome(c.Screenshot(), [](const std::string& bytes) {
                return "bytes " + base::HexEncode(bytes);
            });
        };
    };
    const std::vector<Case> cases = {
        {shot("\"" + base::Base64Encode(png) + "\""), "bytes 89504e470d0a1a0a00ff"},
        {shot(R"("")"), "bytes "},
        {shot(""), "refused: screenshot: no desktop surface yet"},
    };
    testing::RunClientCases(desktop, cases);
    // A result that is no byte string is a bad reply, not a refusal.
    DirectCaller direct(desktop);
    CompositorClient client(direct);
    for (const char* data : {R"("not base64!")", "42", R"({"png":"AA=="})"}) {
        SCOPED_TRACE(data);
        desktop.screenshot = data;
        EXPECT_EQ(malformedOr(client.Screenshot()), "malformed");
    }
}

// A caller refused the screen is told by the code PermissionDenied, the desktop's text kept;
// the desktop's other refusals carry no such code.
TEST(CompositorClientTest, ARefusalOfTheScreenHasItsCode) {
    fakeCompositor desktop;
    DirectCaller direct(desktop);
    CompositorClient client(direct);
    const std::string denied(ops::compositor::kNotScreenUser);
    desktop.denied = "app";
    for (const base::Result<std::string>& r :
         {client.Launch("notes"), client.Kill("notes-1"), client.Screenshot()}) {
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().Code(), base::ErrorCode::PermissionDenied);
        EXPECT_EQ(r.error().Message(), "app: " + denied);
        EXPECT_TRUE(r.error().Is(Refused()));
    }
    desktop.denied = nullptr;
    for (const base::Result<std::string>& r : {client.Launch("nope"), client.Screenshot()}) {
        ASSERT_FALSE(r.ok());
        EXPECT_NE(r.error().Code(), base::ErrorCode::PermissionDenied) << r.error().Message();
    }
}

}  // namespace
}  // namespace zelko::svc
