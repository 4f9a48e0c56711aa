#pragma once

// The application broker: the router socket of one isolated application. It reads routed
// envelopes from that application's process only and forwards to the upstream caller just
// the requests its allow function grants, each for the account its acting function names
// (never the system); everything else is answered with a refusal.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/file.h"
#include "base/json.h"
#include "base/net.h"
#include "base/thread_annotations.h"
#include "core/svc/conn_server.h"
#include "core/svc/folder_grant.h"
#include "core/svc/proto.h"

namespace zelko::svc {

// Whether a request for operation `op` of `service` with argument `data` may go upstream.
using AllowFn =
    std::function<bool(std::string_view service, uint32_t op, const base::json::RawJSON& data)>;
// Whether the process at the other end of a new connection may be served.
using PeerCheck = std::function<bool(const base::PeerCred&)>;
// The account a forwarded request is made for, asked afresh for each request.
using ActingFn = std::function<CallerID()>;

class Broker {
  public:
    // Stops listening, ends every open connection and joins their tasks.
    ~Broker();
    Broker(const Broker&) = delete;
    Broker& operator=(const Broker&) = delete;

    // The path of the listening socket.
    const std::string& Socket() const { return sock_; }
    // Serves only the process `pid`, once this program started it, from now on. 0: a start
    // is under way, so a new peer waits (up to kStartWait) until the start names its
    // process; below 0: no process (the start failed). Until it is first called no peer is
    // served. Connections already open are not affected.
    void ExpectPeer(pid_t pid) EXCLUDES(peerMu_);
    // How long a new peer waits for a start under way to name its process.
    static constexpr std::chrono::seconds kStartWait{2};
    // Stops listening and removes the socket file; a second Close only removes the file
    // again. Connections already open run on until their peer closes them.
    void Close();

  private:
    friend base::Result<std::unique_ptr<Broker>> StartBroker(std::string_view, Caller*, AllowFn,
                                                             PeerCheck, ActingFn);

    Broker(std::string sock, Caller& up, AllowFn allow, PeerCheck check, ActingFn acting);
    bool admit(const base::Fd& conn) EXCLUDES(peerMu_);
    bool expectedPeer(pid_t pid) EXCLUDES(peerMu_);
    void connection(int fd);
    Msg forward(std::string_view service, Msg request);

    const std::string sock_;
    Caller& up_;
    const AllowFn allow_;
    const PeerCheck check_;
    const ActingFn acting_;

    base::Mutex peerMu_;
    base::CondVar peerNamed_;
    pid_t expected_ GUARDED_BY(peerMu_) = -1;  // the process served; see ExpectPeer

    base::Mutex mu_;
    bool listening_ GUARDED_BY(mu_) = false;  // false after Close
    // Set once by StartBroker; destroying it ends the open connections.
    std::unique_ptr<internal::ConnServer> server_;
};

// Listens at `sock` (any file there is removed first) and starts the accept task. Checks in
// this order: "broker: empty socket path", "broker: no upstream caller", "broker: no allow
// list" (InvalidArgument); then a listen error is returned as it came. `up` must outlive
// the broker. Without `check`, a peer is served only when it is the process ExpectPeer named
// and this program started it; every other peer is dropped and logged. Each forwarded request
// is made for the account `acting` gives; without it, for NoLogin.
base::Result<std::unique_ptr<Broker>> StartBroker(std::string_view sock, Caller* up, AllowFn allow,
                                                  PeerCheck check = {}, ActingFn acting = {});

// The Accept header sent when a manifest is fetched from a container registry.
inline constexpr std::string_view kRegistryAccept =
    "application/vnd.docker.distribution.manifest.list.v2+json, "
    "application/vnd.docker.distribution.manifest.v2+json, "
    "application/vnd.oci.image.index.v1+json, "
    "application/vnd.oci.image.manifest.v1+json";

// Whether operation `op` of `service` may change state, which a read-only grant refuses:
// every operation but the ones its service declares as reads (kReads in its ops.h), and every
// operation of a service that declares none. Names are matched exactly.
bool Mutating(std::string_view service, uint32_t op);

// The services one application may reach through its broker: each granted in full or for its
// reads only, and folders of the file host, each with everything below it. The compositor fills
// it from the application's capabilities and hands it to StartBroker as the allow function.
class Grants {
  public:
    // Grants `service` in full or, with `full` false, its reads; a full grant stays full.
    void Grant(std::string_view service, bool full);
    // Grants just the operations `ops` of `service`, whatever they change.
    void GrantOps(std::string_view service, const std::vector<uint32_t>& ops);
    // Grants the file host's folder `dir` read-write or, with `rw` false, read-only; a
    // read-write grant stays read-write. A path that is not absolute grants nothing.
    void GrantFolder(std::string_view dir, bool rw);
    // Whether the service is granted and the grant is full or `op` is not Mutating, or `op` is
    // one of the service's granted operations, or else the service is "fshost" and the folders
    // let the request through (FoldersAllow).
    bool Allows(std::string_view service, uint32_t op, const base::json::RawJSON& data) const;
    // Allows, so that the table is an AllowFn.
    bool operator()(std::string_view service, uint32_t op, const base::json::RawJSON& data) const {
        return Allows(service, op, data);
    }
    // The granted services, sorted; "fshost" once for any number of folders.
    std::vector<std::string> Services() const;
    // Whether nothing is granted: the application then needs no broker.
    bool Empty() const { return full_.empty() && ops_.empty() && folders_.empty(); }

  private:
    std::map<std::string, bool, std::less<>> full_;               // service -> granted in full
    std::map<std::string, std::set<uint32_t>, std::less<>> ops_;  // service -> its granted ops
    std::vector<FolderGrant> folders_;
};

}  // namespace zelko::svc
