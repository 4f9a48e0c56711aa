// The agent's loop, its two calls to the control plane and the health probes.

#include <dirent.h>
#include <sys/statvfs.h>

#include <chrono>
#include <cstdlib>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/file.h"
#include "base/fmt.h"
#include "base/strconv.h"
#include "base/time.h"
#include "platform/fleet/fleet.h"

namespace zelko::fleet {

namespace {

constexpr size_t kMaxProcFile = 4096;
// The kernel's taint bit for an oops since boot.
constexpr int64_t kTaintDie = 0x80;

struct enrollReq {
    SignedEnrollToken Token;
    std::string Pubkey;
};
ZELKO_JSON_FIELDS(enrollReq, (Token, "token"), (Pubkey, "pubkey"))

// The keys of the object store's status record the probe reads.
struct morvStatus {
    bool Running = false;
    int64_t Objects = 0;
    int64_t RepFailed = 0;
};
ZELKO_JSON_FIELDS(morvStatus, (Running, "running"), (Objects, "objects"), (RepFailed, "rep_failed"))

base::http::Client defaultClient() {
    base::http::ClientOptions options;
    options.maxBodyBytes = kMaxReplyBytes;
    return base::http::Client(options);
}

void sendHeartbeat(const AgentConfig& c, const LogFunc& log) {
    auto sent = Report(*c.Client, c.Endpoint, c.Identity, MakeHeartbeat(c));
    if (!sent.ok()) log(base::Sprintf("fleet-agent: report: %v", sent.error()));
}

}  // namespace

base::Duration IntervalFrom(std::string_view setting) {
    auto d = base::ParseDuration(setting);
    if (!d.ok() || d->count() <= 0) return kDefaultInterval;
    return *d;
}

void RunAgent(base::CancelToken& stop, const LogFunc& log, AgentConfig c) {
    if (c.Interval.count() <= 0) c.Interval = kDefaultInterval;
    if (!c.Client) c.Client = defaultClient();
    if (auto enrolled = DoEnroll(*c.Client, c.Endpoint, c.Identity, c.Token); !enrolled.ok())
        log(base::Sprintf("fleet-agent: enroll: %v", enrolled.error()));
    sendHeartbeat(c, log);
    // Ticks stand on a fixed grid from here; a report that overruns skips the ticks it
    // covered instead of sending them back to back.
    auto next = std::chrono::steady_clock::now() + c.Interval;
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (next > now && stop.WaitFor(next - now)) return;
        if (stop.IsCanceled()) return;
        sendHeartbeat(c, log);
        const auto after = std::chrono::steady_clock::now();
        while (next <= after) next += c.Interval;
    }
}

Heartbeat MakeHeartbeat(const AgentConfig& c) {
    Heartbeat hb;
    hb.DeviceID = DeviceID(c.Identity.Pub);
    hb.Hostname = c.Hostname;
    hb.Version = c.Version;
    hb.Channel = c.Channel;
    hb.Edition = c.Edition;
    hb.UptimeSec = Uptime();
    hb.CrashFreeBoot = CrashFreeBoot();
    hb.Health.GCPauseP99Ms = GCPauseP99Ms();
    base::Result<MorvHealth> morv = base::Error::New("fleet: no object store");
    if (c.MorvStatus) {
        auto status = c.MorvStatus();
        morv =
            status.ok() ? MorvHealthFromStatus(*status) : base::Result<MorvHealth>(status.error());
    } else if (!c.MorvURL.empty()) {
        morv = MorvHealthFrom(c.Client ? *c.Client : defaultClient(), c.MorvURL);
    }
    // A probe that fails leaves the figures out.
    if (morv.ok()) {
        if (!c.DataDir.empty()) morv->DiskFreePct = DiskFreePct(c.DataDir);
        hb.Health.Morv = *morv;
    }
    hb.Time = base::FormatRFC3339Nano(base::Now());
    return hb;
}

base::Result<Device> DoEnroll(const base::http::Client& client, std::string_view endpoint,
                              const Identity& id, const SignedEnrollToken& token) {
    const std::string body = TRY(base::json::Marshal(enrollReq{token, base::Base64Encode(id.Pub)}));
    Device d;
    TRY(internal::postInto(client, std::string(endpoint) + "/fleet/enroll", body, d));
    return d;
}

base::Result<Device> Report(const base::http::Client& client, std::string_view endpoint,
                            const Identity& id, const Heartbeat& hb) {
    const SignedHeartbeat signed_ = TRY(Sign(id, hb));
    const std::string body = TRY(base::json::Marshal(signed_));
    Device d;
    TRY(internal::postInto(client, std::string(endpoint) + "/fleet/heartbeat", body, d));
    return d;
}

base::Result<SignedHeartbeat> Sign(const Identity& id, const Heartbeat& hb) {
    if (id.Priv.size() != base::crypto::kEd25519PrivateKeySize) {
        return base::Error::New("fleet: not an Ed25519 private key",
                                base::ErrorCode::InvalidArgument);
    }
    // The encoder is deterministic: these are the bytes the heartbeat has inside the
    // signed record.
    const std::string message = TRY(base::json::Marshal(hb));
    const std::string sig = TRY(base::crypto::Ed25519Sign(id.Priv, message));
    return SignedHeartbeat{hb, base::Base64Encode(sig)};
}

base::Result<MorvHealth> MorvHealthFromStatus(std::string_view statusJSON) {
    morvStatus s;
    TRY(base::json::Unmarshal(statusJSON, s));
    MorvHealth h;
    h.Objects = s.Objects;
    h.DurableWritesOK = s.Running && s.RepFailed == 0;
    return h;
}

base::Result<MorvHealth> MorvHealthFrom(const base::http::Client& client, std::string_view url) {
    base::http::Response resp = TRY(client.Get(url));
    return MorvHealthFromStatus(resp.body);
}

int64_t Uptime() {
    auto text = base::ReadFile("/proc/uptime", kMaxProcFile);
    if (!text.ok()) return 0;
    const std::string_view field = base::strconv::TrimSpace(*text);
    const std::string first(field.substr(0, field.find_first_of(" \t\n")));
    char* end = nullptr;
    const double secs = std::strtod(first.c_str(), &end);
    if (first.empty() || end != first.c_str() + first.size() || !(secs >= 0)) return 0;
    return static_cast<int64_t>(secs);
}

bool CrashFreeBoot() {
    return internal::crashFreeBoot("/proc/sys/kernel/tainted", "/sys/fs/pstore");
}

double GCPauseP99Ms() {
    return 0;
}

double DiskFreePct(const std::string& dir) {
    struct statvfs st {};
    if (::statvfs(dir.c_str(), &st) != 0 || st.f_blocks == 0) return 0;
    return static_cast<double>(st.f_bavail) / static_cast<double>(st.f_blocks) * 100;
}

namespace internal {

bool crashFreeBoot(const std::string& taintedPath, const std::string& pstoreDir) {
    if (auto text = base::ReadFile(taintedPath, kMaxProcFile); text.ok()) {
        auto taint = base::strconv::ParseInt(base::strconv::TrimSpace(*text), 10, 64);
        if (taint.ok() && (*taint & kTaintDie) != 0) return false;
    }
    if (DIR* d = ::opendir(pstoreDir.c_str())) {
        bool crashLog = false;
        while (const dirent* e = ::readdir(d)) {
            if (std::string_view(e->d_name).starts_with("dmesg-")) crashLog = true;
        }
        ::closedir(d);
        if (crashLog) return false;
    }
    return true;
}

base::Result<void> postInto(const base::http::Client& client, std::string_view url,
                            std::string_view body, Device& reply) {
    base::http::Request req;
    req.method = "POST";
    req.url = std::string(url);
    req.headers.emplace_back("Content-Type", "application/json");
    req.body = std::string(body);
    base::http::Response resp = TRY(client.Do(req));
    if (resp.status != 200) {
        return base::Errorf("fleet: %d %s: %s", resp.status, resp.reason,
                            std::string(base::strconv::TrimSpace(resp.body)));
    }
    return base::json::Unmarshal(resp.body, reply);
}

}  // namespace internal

}  // namespace zelko::fleet
