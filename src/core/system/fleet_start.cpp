// The fleet agent's start: its configuration from the environment and the state directory,
// then the agent in a task of its own for the life of the process.

#include <unistd.h>

#include "base/file.h"
#include "base/fmt.h"
#include "core/buildinfo/buildinfo.h"
#include "core/svc/morv/client.h"
#include "core/system/internal.h"
#include "data/assets.h"
#include "platform/fleet/fleet.h"

namespace zelko::system::internal {

namespace {

constexpr size_t kMaxTokenFile = 64 << 10;

std::string hostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return "";
    return name;
}

}  // namespace

void startFleetAgent(bootState& st, bool morvStarted) {
    const std::string url = env("ZELKO_FLEET_URL");
    if (url.empty()) return;
    fleet::AgentConfig c;
    c.Endpoint = url;
    const std::string prefix = st.stateDir.empty() ? "" : st.stateDir + "/fleet";
    auto id = prefix.empty() ? base::Result<fleet::Identity>(base::Error::New("no state directory"))
                             : fleet::LoadIdentity(prefix);
    if (!id.ok()) {
        id = fleet::NewIdentity();
        if (!id.ok()) {
            st.log("fleet", "identity: " + id.error().Message());
            return;
        }
        auto kept = prefix.empty()
                        ? base::Result<void>(base::Error::New("fleet: no state directory"))
                        : fleet::WriteIdentity(prefix, *id);
        if (!kept.ok()) st.log("fleet", "persist identity: " + kept.error().Message());
    }
    c.Identity = std::move(*id);

    std::string tokenPath = env("ZELKO_FLEET_TOKEN");
    if (tokenPath.empty() && !st.stateDir.empty()) tokenPath = st.stateDir + "/fleet-enroll.json";
    if (auto text = base::ReadFile(tokenPath, kMaxTokenFile); text.ok()) {
        if (auto decoded = base::json::Unmarshal(*text, c.Token); !decoded.ok())
            st.log("fleet", "enroll token " + tokenPath + ": " + decoded.error().Message());
    }
    c.Interval = fleet::IntervalFrom(env("ZELKO_FLEET_INTERVAL"));
    c.Hostname = hostName();
    c.Version = buildinfo::Full();
    c.Channel = std::string(buildinfo::Channel());
    c.Edition = std::string(buildinfo::Edition());
    c.MorvURL = env("ZELKO_FLEET_MORV_URL");
    if (c.MorvURL.empty() && morvStarted) {
        // The object store's HTTP root is an HTML page; its status operation carries the
        // figures.
        svc::SvcHost* host = st.host.get();
        c.MorvStatus = [host]() -> base::Result<std::string> {
            const svc::MorvStatus status = TRY(svc::MorvClient(*host).Status());
            return base::json::Marshal(status);
        };
    }
    c.DataDir = std::string(data::DataDir());
    const base::Duration interval = c.Interval;
    bootState* self = &st;
    st.startTask("fleet-agent", [self, c = std::move(c)](base::CancelToken& stop) {
        fleet::RunAgent(
            stop, [self](std::string_view line) { self->log("fleet", line); }, c);
    });
    st.log("init", base::Sprintf("Fleet agent reporting to %s every %s", url,
                                 base::FormatDuration(interval)));
}

}  // namespace zelko::system::internal
