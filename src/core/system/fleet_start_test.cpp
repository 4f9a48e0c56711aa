#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "base/encoding.h"
#include "base/file.h"
#include "base/http_testing.h"
#include "core/system/internal.h"
#include "platform/fleet/fleet.h"

namespace zelko::system::internal {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Sets the variables for one test and removes them afterwards.
class scopedEnv {
  public:
    explicit scopedEnv(std::vector<std::pair<std::string, std::string>> vars)
        : vars_(std::move(vars)) {
        for (const auto& [k, v] : vars_) ::setenv(k.c_str(), v.c_str(), 1);
    }
    ~scopedEnv() {
        for (const auto& [k, v] : vars_) ::unsetenv(k.c_str());
    }

  private:
    std::vector<std::pair<std::string, std::string>> vars_;
};

TEST(FleetStart, AMalformedKeyIsReplacedAndTheAgentReports) {
    base::http::testing::TestServer plane([](const base::http::testing::ServedRequest&) {
        base::http::testing::Reply r;
        r.body = "{\"id\":\"d\"}";
        return r;
    });
    char tmpl[] = "/tmp/fleet_start_test.XXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    ASSERT_TRUE(
        base::WriteFile(dir + "/fleet.key", base::Base64Encode(std::string(32, 'k')) + "\n", 0600)
            .ok());
    ASSERT_TRUE(base::WriteFile(dir + "/fleet-enroll.json", "{not json", 0600).ok());
    base::StringWriter echo;
    std::string deviceID;
    {
        scopedEnv vars({{"ZELKO_FLEET_URL", plane.BaseURL()}, {"ZELKO_FLEET_INTERVAL", "90"}});
        bootState st;
        kernel::BootResult b = kernel::Boot();
        st.k = std::move(b.kernel);
        st.rootProc = b.root;
        st.k->SetEchoWriter(&echo);
        st.stateDir = dir;
        startFleetAgent(st, false);
        for (int i = 0; i < 500 && plane.Requests().size() < 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        auto id = fleet::LoadIdentity(dir + "/fleet");
        ASSERT_TRUE(id.ok());
        deviceID = fleet::DeviceID(id->Pub);
    }
    const std::string logged = echo.String();
    // A key that does not load is replaced without a word; the token that does not decode
    // is named.
    EXPECT_THAT(logged, Not(HasSubstr("identity")));
    EXPECT_THAT(logged, HasSubstr("enroll token " + dir + "/fleet-enroll.json: "));
    EXPECT_THAT(logged, HasSubstr("Fleet agent reporting to " + plane.BaseURL() + " every 1m0s"));
    const auto reqs = plane.Requests();
    ASSERT_GE(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].target, "/fleet/enroll");
    EXPECT_EQ(reqs[1].target, "/fleet/heartbeat");
    EXPECT_THAT(reqs[1].body, HasSubstr("\"device_id\":\"" + deviceID + "\""));
    fs::remove_all(dir);
}

TEST(FleetStart, NothingWithoutAControlPlane) {
    base::StringWriter echo;
    bootState st;
    kernel::BootResult b = kernel::Boot();
    st.k = std::move(b.kernel);
    st.k->SetEchoWriter(&echo);
    st.stateDir = "/nonexistent";
    startFleetAgent(st, false);
    EXPECT_EQ(echo.String(), "");
    base::MutexLock lock(st.tasksMu);
    EXPECT_TRUE(st.tasks.empty());
}

}  // namespace
}  // namespace zelko::system::internal
