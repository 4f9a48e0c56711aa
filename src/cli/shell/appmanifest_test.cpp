#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/shell/shell_testing.h"
#include "core/svc/proto.h"

namespace zelko::shell {

namespace internal {
std::string fmtKB(int64_t kib);
}  // namespace internal

namespace {

// The desktop's "compositor" as the app command sees it: one canned reply per operation;
// it keeps every request.
class fakeCompositor final : public svc::Service {
  public:
    svc::Msg Handle(svc::Msg request) override {
        requests.push_back(request);
        auto it = replies.find(request.Ordinal);
        return it != replies.end() ? it->second : svc::errorReply("compositor: unknown operation");
    }
    std::string Name() const override { return "compositor"; }

    // Operation `op` answers with the JSON text `data`.
    void answer(uint32_t op, std::string data) {
        svc::Msg m;
        m.Ordinal = op;
        m.Data = base::json::RawJSON(std::move(data));
        replies[op] = std::move(m);
    }
    void refuse(uint32_t op, std::string text) { replies[op] = svc::errorReply(std::move(text)); }

    std::map<uint32_t, svc::Msg> replies;
    std::vector<svc::Msg> requests;
};

constexpr char kUsage[] =
    "app \u2014 GUI apps declared in an app manifest (KIV-260)\n"
    "  app list                 declared catalog (isolated apps marked)\n"
    "  app launch <name>        open an app window (name or service, e.g. kivcraft)\n"
    "  app ps                   app processes owned by the desktop compositor\n"
    "  app kill <instance>      kill an app process (its window says \"stopped\")\n"
    "\n"
    "Needs a running desktop session \u2014 the compositor is what answers these.\n";

class AppManifestTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto svc = std::make_shared<fakeCompositor>();
        compositor = svc.get();
        f.host().Register(std::move(svc));
    }
    // The data of every request, in order.
    std::vector<std::string> sent() {
        std::vector<std::string> out;
        for (const auto& r : compositor->requests)
            out.push_back(std::to_string(r.Ordinal) + " " + r.Data.str());
        return out;
    }

    ShellFixture f;
    fakeCompositor* compositor = nullptr;
};

TEST(AppManifest, WithoutADesktop) {
    ShellFixture f;
    expectLines(f, {
                       {"app", kUsage, 0},
                       {"app list", "  no desktop session: not found\n", 1},
                       {"app ps", "  no desktop session: not found\n", 1},
                       {"app launch kivcraft", "  no desktop session: not found\n", 1},
                       {"app kill kivcraft-1", "  no desktop session: not found\n", 1},
                   });
}

TEST_F(AppManifestTest, UsageLinesAndUnknownSubcommands) {
    expectLines(f, {
                       {"app", kUsage, 0},
                       {"app launch", "usage: app launch <name>\n", 1},
                       {"app open", "usage: app launch <name>\n", 1},
                       {"app kill", "usage: app kill <instance>   (see: app ps)\n", 1},
                       {"app stop", "usage: app kill <instance>   (see: app ps)\n", 1},
                       {"app LIST", "app: unknown subcommand \"LIST\" (try: app)\n", 1},
                       {"app 'a\"b'", "app: unknown subcommand \"a\\\"b\" (try: app)\n", 1},
                   });
    EXPECT_TRUE(compositor->requests.empty());
}

TEST_F(AppManifestTest, Catalogue) {
    compositor->answer(
        969,
        R"([{"name":"KivCraft","service":"kivcraft","desc":"Block world","category":"games",)"
        R"("isolate":true,"running":2},)"
        R"({"name":"Notes","service":"notes","desc":"Sticky notes","isolate":false,"running":0},)"
        R"({"name":"Paint","service":"paint","desc":"Draw","category":"","isolate":true,)"
        R"("running":0}])");
    const std::string table =
        "  APP            SERVICE      CATEGORY  PROCESS     DESCRIPTION\n"
        "  KivCraft       kivcraft     games     own-proc x2 Block world\n"
        "  Notes          notes        -         in-process  Sticky notes\n"
        "  Paint          paint        -         own-proc    Draw\n"
        "  3 apps declared\n";
    expectLines(f, {{"app list", table, 0}, {"app ls", table, 0}});
    EXPECT_THAT(sent(), ::testing::ElementsAre("969 ", "969 "));

    compositor->answer(969, "[]");
    expectLines(f, {{"app list",
                     "  APP            SERVICE      CATEGORY  PROCESS     DESCRIPTION\n"
                     "  0 apps declared\n",
                     0}});
}

TEST_F(AppManifestTest, Processes) {
    compositor->answer(
        970,
        R"([{"instance":"kivcraft-1","app":"KivCraft","pid":4242,"restarts":0,"alive":true,)"
        R"("frames":1234,"surface":"/run/zelko/kivcraft-1.surf","rss_kb":20480,"cpu_pct":12.345,)"
        R"("fps":59.94,"surface_kb":8100},)"
        R"({"instance":"paint-1","app":"Paint","pid":77,"restarts":3,"alive":false,"frames":0,)"
        R"("surface":"","rss_kb":1536,"cpu_pct":0,"fps":0,"surface_kb":8100}])");
    const std::string table =
        "  INSTANCE     APP         PID    STATE    RST  RSS      CPU%   FPS    FRAMES\n"
        "  kivcraft-1   KivCraft    4242   running  0    20.0M    12.3   59.9   1234\n"
        "  paint-1      Paint       77     stopped  3    1.50M    0.0    0.0    0\n"
        "  2 process(es), 21.5M resident total; surface 7.91M each (shared with the "
        "compositor)\n";
    expectLines(f, {{"app ps", table, 0}, {"app procs", table, 0}});

    compositor->answer(970, "[]");
    expectLines(
        f, {
               {"app ps", "  no app processes (open an isolated app: app launch kivcraft)\n", 0},
           });
}

TEST_F(AppManifestTest, LaunchAndKill) {
    compositor->answer(968, R"j("Kiv Craft launched (kivcraft: own process)")j");
    compositor->answer(971, R"j("a killed (its window reports it stopped)")j");
    expectLines(f,
                {
                    {"app launch Kiv Craft", "  Kiv Craft launched (kivcraft: own process)\n", 0},
                    {"app open notes", "  Kiv Craft launched (kivcraft: own process)\n", 0},
                    {"app start x", "  Kiv Craft launched (kivcraft: own process)\n", 0},
                    {"app kill a b", "  a killed (its window reports it stopped)\n", 0},
                    {"app stop a", "  a killed (its window reports it stopped)\n", 0},
                });
    EXPECT_THAT(sent(), ::testing::ElementsAre(R"(968 "Kiv Craft")", R"(968 "notes")", R"(968 "x")",
                                               R"(971 "a")", R"(971 "a")"));

    // A reply that is empty or no JSON text prints nothing and succeeds.
    for (const char* data : {R"("")", "", "42", R"({"msg":"x"})"}) {
        SCOPED_TRACE(data);
        compositor->answer(968, data);
        expectLines(f, {{"app launch kivcraft", "", 0}});
    }
}

TEST_F(AppManifestTest, RefusalsReachTheUserIndented) {
    compositor->refuse(968, "no such app: nope");
    compositor->refuse(971, "no such app process: ghost");
    compositor->refuse(969, "no desktop session running");
    expectLines(f, {
                       {"app launch nope", "  no such app: nope\n", 1},
                       {"app kill ghost", "  no such app process: ghost\n", 1},
                       {"app list", "  no desktop session running\n", 1},
                       {"app ps", "  compositor: unknown operation\n", 1},
                   });
}

TEST_F(AppManifestTest, MalformedReplies) {
    struct malformed {
        uint32_t op;
        std::string line;
        std::string data;
    };
    const std::vector<malformed> cases = {
        {969, "app list", ""},
        {969, "app list", "{}"},
        {969, "app list", "[1]"},
        {969, "app list", R"([{"name":"a","isolate":"yes"}])"},
        {969, "app list", R"([{"name":"a","running":1.5}])"},
        {970, "app ps", R"("text")"},
        {970, "app ps", R"([{"instance":"a","frames":-1}])"},
        {970, "app ps", R"([{"instance":"a","frames":4294967296}])"},
        {970, "app ps", R"([{"instance":"a","cpu_pct":"high"}])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        compositor->answer(c.op, c.data);
        expectLines(f, {{c.line, "  malformed reply\n", 1}});
    }
}

TEST_F(AppManifestTest, ResidentTotalStopsAtTheRange) {
    compositor->answer(970, R"([{"instance":"a","rss_kb":9223372036854775807,"surface_kb":1},)"
                            R"({"instance":"b","rss_kb":10,"surface_kb":1}])");
    EXPECT_THAT(f.run("app ps"),
                ::testing::HasSubstr("  2 process(es), 9007199254740992.0M resident total; "
                                     "surface 1K each"));
    EXPECT_EQ(f.shell().LastExit(), 0);
}

TEST(AppManifestFmtKB, Sizes) {
    const std::vector<std::pair<int64_t, std::string>> cases = {
        {0, "0K"},        {1023, "1023K"},      {1024, "1.00M"},
        {1536, "1.50M"},  {10239, "10.00M"},    {10240, "10.0M"},
        {20480, "20.0M"}, {1048576, "1024.0M"}, {-5, "-5K"},
    };
    for (const auto& [kib, want] : cases) EXPECT_EQ(internal::fmtKB(kib), want) << kib;
}

}  // namespace
}  // namespace zelko::shell
