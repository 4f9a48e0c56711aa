#pragma once

// The application broker: the router socket of one isolated application. It reads routed
// envelopes from that application's process only and forwards to the upstream caller just
// the requests its allow function grants; everything else is answered with a refusal.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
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

class Broker {
  public:
    // Stops listening, ends every open connection and joins their tasks.
    ~Broker();
    Broker(const Broker&) = delete;
    Broker& operator=(const Broker&) = delete;

    // The path of the listening socket.
    const std::string& Socket() const { return sock_; }
    // Serve only the process `pid` from now on (0: any process this program started).
    void ExpectPeer(pid_t pid) { expected_.store(pid); }
    // Stops listening and removes the socket file; a second Close only removes the file
    // again. Connections already open run on until their peer closes them.
    void Close();

  private:
    friend base::Result<std::unique_ptr<Broker>> StartBroker(std::string_view, Caller*, AllowFn,
                                                             PeerCheck);

    Broker(std::string sock, Caller& up, AllowFn allow, PeerCheck check);
    bool admit(const base::Fd& conn) const;
    void connection(int fd);
    Msg forward(std::string_view service, Msg request);

    const std::string sock_;
    Caller& up_;
    const AllowFn allow_;
    const PeerCheck check_;
    std::atomic<pid_t> expected_{0};

    base::Mutex mu_;
    bool listening_ GUARDED_BY(mu_) = false;  // false after Close
    // Set once by StartBroker; destroying it ends the open connections.
    std::unique_ptr<internal::ConnServer> server_;
};

// Listens at `sock` (any file there is removed first) and starts the accept task. Checks in
// this order: "broker: empty socket path", "broker: no upstream caller", "broker: no allow
// list" (InvalidArgument); then a listen error is returned as it came. `up` must outlive
// the broker. Without `check`, a peer is served when this program started it and, once
// ExpectPeer named a process, only when it is that process.
base::Result<std::unique_ptr<Broker>> StartBroker(std::string_view sock, Caller* up, AllowFn allow,
                                                  PeerCheck check = {});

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
    // Grants the file host's folder `dir` read-write or, with `rw` false, read-only; a
    // read-write grant stays read-write. A path that is not absolute grants nothing.
    void GrantFolder(std::string_view dir, bool rw);
    // Whether the service is granted and the grant is full or `op` is not Mutating, or else
    // the service is "fshost" and the folders let the request through (FoldersAllow).
    bool Allows(std::string_view service, uint32_t op, const base::json::RawJSON& data) const;
    // Allows, so that the table is an AllowFn.
    bool operator()(std::string_view service, uint32_t op, const base::json::RawJSON& data) const {
        return Allows(service, op, data);
    }
    // The granted services, sorted; "fshost" once for any number of folders.
    std::vector<std::string> Services() const;
    // Whether nothing is granted: the application then needs no broker.
    bool Empty() const { return full_.empty() && folders_.empty(); }

  private:
    std::map<std::string, bool, std::less<>> full_;  // service -> granted in full
    std::vector<FolderGrant> folders_;
};

}  // namespace zelko::svc
