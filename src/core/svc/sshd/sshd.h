#pragma once

// The service "sshd": the SSH server. People log in with a password and get a shell, run one
// command, or transfer files over SFTP. Shells and commands run in a process of their own
// (the SSH session role of this program) with a kernel of its own; SFTP runs in the server.

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/file.h"
#include "base/io.h"
#include "base/json.h"
#include "base/thread_annotations.h"
#include "core/svc/proto.h"
#include "core/svc/rights.h"

namespace zelko::svc {

class SessionMgr;

// How much one connection, and the server, may take. A connection that passes a time limit
// is closed, with whatever its sessions were doing.
struct SSHDLimits {
    // Served at once. When all are taken, the oldest that has not logged in is closed to
    // make room for a new one; when every one has, the new one is closed unanswered.
    size_t maxConnections = 32;
    size_t maxPerSource = 8;  // served at once from one address; more are closed unanswered
    size_t maxSessions = 8;   // session channels open at once on one connection
    int maxAuthFailures = 3;  // wrong passwords on one connection before it is closed
    // Each wrong password waits this long before its answer (on top of the session
    // manager's own waits for that account).
    std::chrono::milliseconds failureDelay{2000};
    // The handshake and the login, from the connection's start; also the longest that one
    // read or write of the transport may wait.
    std::chrono::milliseconds loginTime{30'000};
    std::chrono::milliseconds idleTime{std::chrono::minutes(30)};   // no session data either way
    std::chrono::milliseconds sessionTime{std::chrono::hours(12)};  // the whole connection
};

struct SSHDConfig {
    // Checks passwords in this process (the server inside PID 1); may be null. It must
    // outlive the server.
    SessionMgr* sessMgr = nullptr;
    // Checks passwords through "sessionmgr" when sessMgr is null; may be null (then nobody
    // logs in). It must outlive the server.
    Caller* caller = nullptr;
    std::string stateDir;     // holds "ssh_host_key"; passed to every session
    std::string routerSock;   // PID 1's router socket; empty: no shell or command sessions
    std::string selfBin;      // this program, for session processes; empty: looked up each time
    std::string bootProfile;  // passed to sessions; may be empty
    // The data partition's folder of home directories: SFTP shows a user the folder of
    // that user's name beneath it (made when missing).
    std::string homeRoot = "/zelko-data/home";
    SSHDLimits limits;
};

// The SSH server. Lock order: none beyond mu_.
class SSHServer final : public Service, public Runnable {
  public:
    explicit SSHServer(SSHDConfig config);
    // Close; Serve must have returned.
    ~SSHServer() override;

    // kSessionAccountOp; every other operation: "sshd: no control ops yet".
    Msg Handle(Msg request) override;
    std::string Name() const override { return "sshd"; }

    // ListenAndServe on SSHDListenAddress of the real user id; when that returns, writes
    // "sshd: " and the error to standard error and ends the process with status 1.
    void Run() override;
    // Loads or makes the host key, listens on `address` ("host:port", ":22"), prints
    // "[sshd] listening on <address>" and serves until Close or a failed accept. Errors:
    // "sshd: host key: ..." and the listen error.
    base::Result<void> ListenAndServe(std::string_view address);
    // As ListenAndServe, on a socket that already listens.
    base::Result<void> Serve(base::Fd listener);
    // Stops accepting and ends every connection; Serve then returns. Idempotent.
    void Close();

    const SSHDConfig& Config() const { return config_; }

    // The password check: no side effect on the session manager (nobody becomes its current
    // user, its lock stays); a refusal through the service call is logged to standard error.
    // `from`, the client's address, keeps the waits of wrong passwords to that address.
    bool CheckPassword(std::string_view user, std::string_view password,
                       std::string_view from = {});

    struct State;

  private:
    base::Result<void> serveLoop(base::Fd listener);

    const SSHDConfig config_;
    std::unique_ptr<State> state_;
};

// What start-up gives a child "sshd" as its argument.
struct SSHDArg {
    std::string StateDir;
    std::string BootProfile;
    bool operator==(const SSHDArg&) const = default;
};
ZELKO_JSON_FIELDS(SSHDArg, (StateDir, "state", OmitEmpty), (BootProfile, "profile", OmitEmpty))

// The server from "sshd"'s argument (an SSHDArg's JSON text; empty: neither is known) with
// the router socket of ZELKO_SVC_ROUTER and the caller as the way to "sessionmgr"; null for an
// argument that does not decode.
std::unique_ptr<Service> NewSSHDService(Caller* caller, std::string_view arg);
// The folder of home directories beside a state directory: "home" in its parent, as
// /zelko-data/home is beside /zelko-data/.zelko.
std::string SSHDHomeRoot(std::string_view stateDir);

// ":22" for the real user id 0, ":2222" for any other.
std::string SSHDListenAddress(uid_t realUID);

// The host key "ssh_host_key" in `stateDir` as PEM text. A missing file gets a new 3072-bit
// RSA key (PKCS#8, mode 0600, the directory made with mode 0700). A file that is there but
// cannot be read, or holds no private key this server reads, is left as it is and is an
// error that says so: replacing it would change the machine's identity behind its users.
base::Result<std::string> LoadOrGenerateHostKey(std::string_view stateDir);

}  // namespace zelko::svc
