#pragma once

// The fleet agent: the device's own Ed25519 identity, enrolment with a fleet control plane,
// and a signed heartbeat at once and then at a fixed interval, carrying who the machine is,
// what it runs and a few health figures. The agent only talks; it never takes commands.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/duration.h"
#include "base/error.h"
#include "base/http.h"
#include "base/json.h"
#include "base/sync.h"

namespace zelko::fleet {

// The device's key pair. `Priv` is 64 bytes (seed, then public key), `Pub` 32. Stored as
// "<prefix>.key" (base64 and a newline, mode 0600) and "<prefix>.pub" (the same, 0644).
struct Identity {
    std::string Priv;
    std::string Pub;
};

struct EnrollToken {
    std::string Fleet;
    std::string Nonce;
    std::string Expires;  // RFC 3339, passed on as read
};
ZELKO_JSON_FIELDS(EnrollToken, (Fleet, "fleet"), (Nonce, "nonce"), (Expires, "expires"))

// The control plane's token; the device checks neither its signature nor its expiry.
struct SignedEnrollToken {
    EnrollToken Token;
    std::string Signature;
};
ZELKO_JSON_FIELDS(SignedEnrollToken, (Token, "token"), (Signature, "signature"))

struct MorvHealth {
    int64_t Objects = 0;
    double DiskFreePct = 0;
    bool DurableWritesOK = false;
};
ZELKO_JSON_FIELDS(MorvHealth, (Objects, "objects"), (DiskFreePct, "disk_free_pct"),
                  (DurableWritesOK, "durable_writes_ok"))

// Each figure is left out when zero, false or absent.
struct Health {
    double GCPauseP99Ms = 0;
    bool ApplyFailed = false;
    std::optional<MorvHealth> Morv;
};
ZELKO_JSON_FIELDS(Health, (GCPauseP99Ms, "gc_pause_p99_ms", base::json::OmitEmpty),
                  (ApplyFailed, "apply_failed", base::json::OmitEmpty),
                  (Morv, "morv", base::json::OmitEmpty))

struct Heartbeat {
    std::string DeviceID;
    std::string Hostname;
    std::string Version;
    std::string Channel;
    std::string Edition;
    int64_t UptimeSec = 0;
    bool CrashFreeBoot = false;
    fleet::Health Health;
    std::string Time;  // RFC 3339 with fractional seconds
};
ZELKO_JSON_FIELDS(Heartbeat, (DeviceID, "device_id"), (Hostname, "hostname"), (Version, "version"),
                  (Channel, "channel"), (Edition, "edition"), (UptimeSec, "uptime_sec"),
                  (CrashFreeBoot, "crash_free_boot"), (Health, "health"), (Time, "time"))

// The heartbeat and the base64 Ed25519 signature over its compact JSON, byte for byte as it
// is embedded here.
struct SignedHeartbeat {
    fleet::Heartbeat Heartbeat;
    std::string Signature;
};
ZELKO_JSON_FIELDS(SignedHeartbeat, (Heartbeat, "heartbeat"), (Signature, "signature"))

// The control plane's answer to both calls; decoded to check it, otherwise unused.
struct Device {
    std::string ID;
    std::string Pubkey;
    std::string Fleet;
    std::string Group;
    int64_t Ring = 0;
    std::string Hostname;
    std::string Version;
    std::string Channel;
    std::string Edition;
    std::string Enrolled;
    std::string LastSeen;
    int64_t UptimeSec = 0;
    bool CrashFreeBoot = false;
    fleet::Health Health;
};
ZELKO_JSON_FIELDS(Device, (ID, "id"), (Pubkey, "pubkey"), (Fleet, "fleet"),
                  (Group, "group", base::json::OmitEmpty), (Ring, "ring"), (Hostname, "hostname"),
                  (Version, "version"), (Channel, "channel"), (Edition, "edition"),
                  (Enrolled, "enrolled"), (LastSeen, "last_seen"), (UptimeSec, "uptime_sec"),
                  (CrashFreeBoot, "crash_free_boot"), (Health, "health"))

// The longest reply body the agent reads from the control plane or the object store.
inline constexpr size_t kMaxReplyBytes = size_t{1} << 20;
// The interval when none, or no positive one, is configured.
inline constexpr base::Duration kDefaultInterval = std::chrono::seconds(60);

using LogFunc = std::function<void(std::string_view line)>;

struct AgentConfig {
    std::string Endpoint;  // the control plane's base URL, used as written
    SignedEnrollToken Token;
    fleet::Identity Identity;
    base::Duration Interval = kDefaultInterval;
    std::string Hostname;
    std::string Version;
    std::string Channel;
    std::string Edition;
    // Where the object store's status record (JSON with "running", "objects" and
    // "rep_failed") is read; empty for no object-store health. `MorvStatus`, when set,
    // supplies that record instead of a GET of `MorvURL`.
    std::string MorvURL;
    std::function<base::Result<std::string>()> MorvStatus;
    std::string DataDir;  // the file system whose free space the object-store figures carry
    std::optional<base::http::Client> Client;  // a client with kMaxReplyBytes when empty
};

// Enrols once, then reports at once and at every interval until `stop` is canceled. Failures
// are logged ("fleet-agent: enroll: ...", "fleet-agent: report: ...") and never end it; a
// report that overruns the interval drops the ticks it missed.
void RunAgent(base::CancelToken& stop, const LogFunc& log, AgentConfig config);

// The heartbeat of this moment for `config`.
Heartbeat MakeHeartbeat(const AgentConfig& config);

// POSTs the token and the public key to `endpoint` + "/fleet/enroll".
base::Result<Device> DoEnroll(const base::http::Client& client, std::string_view endpoint,
                              const Identity& id, const SignedEnrollToken& token);
// Signs `hb` and POSTs it to `endpoint` + "/fleet/heartbeat".
base::Result<Device> Report(const base::http::Client& client, std::string_view endpoint,
                            const Identity& id, const Heartbeat& hb);
// Fails when the private key is not 64 bytes.
base::Result<SignedHeartbeat> Sign(const Identity& id, const Heartbeat& hb);

// The object-store figures from its status record; "disk_free_pct" is left 0.
base::Result<MorvHealth> MorvHealthFromStatus(std::string_view statusJSON);
// GETs `url` (whatever the status) and reads the status record from the body.
base::Result<MorvHealth> MorvHealthFrom(const base::http::Client& client, std::string_view url);

// Whole seconds since the kernel booted; 0 when unknown.
int64_t Uptime();
// False when the kernel is tainted by an oops or pstore holds a crash log of an earlier boot.
bool CrashFreeBoot();
// Pauses of a memory collector: this build's run time has none, so 0 (left out).
double GCPauseP99Ms();
// Blocks free to unprivileged users over total blocks, in percent; 0 when unknown.
double DiskFreePct(const std::string& dir);

// The first 16 hex digits of SHA-256 over the public key.
std::string DeviceID(std::string_view pub);
base::Result<Identity> NewIdentity();
// Reads "<prefix>.key"; the public key is its last 32 bytes. Anything but 64 bytes of
// base64 fails with InvalidArgument ("fleet: not an Ed25519 private key").
base::Result<Identity> LoadIdentity(std::string_view prefix);
base::Result<Identity> LoadPrivateKey(std::string_view path);
// Writes "<prefix>.key" (0600, never readable by others even while it is written) and then
// "<prefix>.pub" (0644), each durably.
base::Result<void> WriteIdentity(std::string_view prefix, const Identity& id);

// The interval a setting gives: a duration with units; kDefaultInterval when empty,
// unparsable, zero or negative.
base::Duration IntervalFrom(std::string_view setting);

namespace internal {
// As CrashFreeBoot, from a tainted-file path and a pstore directory.
bool crashFreeBoot(const std::string& taintedPath, const std::string& pstoreDir);
// POSTs `body` (JSON, or nothing when empty) and decodes a 200 reply into `reply`; another
// status fails with "fleet: <status line>: <trimmed body>".
base::Result<void> postInto(const base::http::Client& client, std::string_view url,
                            std::string_view body, Device& reply);
}  // namespace internal

}  // namespace zelko::fleet
