/*
 * Listens on a Unix socket for one application and passes its service requests to an upstream
 * caller, refusing those its grants don't cover. StartBroker binds the socket and starts a server
 * that runs admit on a new connection, then connection, which loops over frames and hands each
 * request to forward. forward asks the AllowFn before anything goes upstream. Grants holds
 * whole-service, per-operation and folder permissions, and its Allows has the arguments such a
 * function receives. With no PeerCheck supplied, ExpectPeer must name the application's pid, or
 * admit waits for it and then refuses.
 */
#include "core/svc/broker.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "base/fmt.h"
#include "base/io.h"
#include "base/proc.h"
#include "core/svc/containerd/ops.h"
#include "core/svc/crond/ops.h"
#include "core/svc/display/ops.h"
#include "core/svc/fshost/ops.h"
#include "core/svc/gitd/ops.h"
#include "core/svc/initd/ops.h"
#include "core/svc/netstack/ops.h"
#include "core/svc/pkgmgr/ops.h"
#include "core/svc/procfs/ops.h"
#include "core/svc/proxyd/ops.h"
#include "core/svc/remote.h"
#include "core/svc/socketd/ops.h"
#include "core/svc/traced/ops.h"
#include "core/svc/wire.h"

namespace zelko::svc {

using base::Error;
using base::Result;

namespace {

// The service whose folders a Grants table holds.
constexpr std::string_view kFolderService = "fshost";

// Each service's operations that change nothing; a service missing here has none.
const std::map<std::string_view, std::set<uint32_t>>& readOps() {
    // Built once, on first use. The string_view keys point at literals, so they stay valid for the
    // life of the program, and they must match the service names that requests carry: the socketd
    // entry takes its list from ops::socketmgr.
    static const std::map<std::string_view, std::set<uint32_t>> ops = [] {
        std::map<std::string_view, std::set<uint32_t>> m;
        auto add = [&m](std::string_view service, const auto& reads) {
            m[service].insert(reads.begin(), reads.end());
        };
        add("containerd", ops::containerd::kReads);
        add("crond", ops::crond::kReads);
        add("display", ops::display::kReads);
        add("fshost", ops::fshost::kReads);
        add("gitd", ops::gitd::kReads);
        add("initd", ops::initd::kReads);
        add("netstack", ops::netstack::kReads);
        add("pkgmgr", ops::pkgmgr::kReads);
        add("procfs", ops::procfs::kReads);
        add("proxyd", ops::proxyd::kReads);
        add("socketd", ops::socketmgr::kReads);
        add("traced", ops::tracer::kReads);
        return m;
    }();
    return ops;
}

// A peer that is refused or breaks the protocol is dropped; the log says why.
void logDrop(const std::string& sock, const std::string& why) {
    (void)base::Stderr().Write("broker " + sock + ": dropping connection: " + why + "\n");
}

// Leaves TxID unset; connection fills it in before the reply is sent.
Msg failure(uint32_t op, std::string err) {
    Msg m;
    m.Ordinal = op;
    m.Err = std::move(err);
    return m;
}

}  // namespace

// Errs towards true: an unknown service, or an operation not listed as a read, counts as a change,
// so a new operation needs a full or named grant until it is added to its kReads.
bool Mutating(std::string_view service, uint32_t op) {
    const auto& reads = readOps();
    auto it = reads.find(service);
    return it == reads.end() || it->second.count(op) == 0;
}

// Grants only widen. Grant("crond", true) followed by Grant("crond", false) leaves full access in
// place, whatever the order.
void Grants::Grant(std::string_view service, bool full) {
    auto [it, added] = full_.try_emplace(std::string(service), full);
    if (!added) it->second = it->second || full;
}

void Grants::GrantOps(std::string_view service, const std::vector<uint32_t>& ops) {
    // Returning before try_emplace keeps a service with no operations out of Services().
    if (ops.empty()) return;
    auto [it, added] = ops_.try_emplace(std::string(service));
    it->second.insert(ops.begin(), ops.end());
}

// A relative or empty path is ignored without an error. Repeats of the same cleaned path merge,
// and rw wins over read-only; a folder nested in another keeps its own entry.
void Grants::GrantFolder(std::string_view dir, bool rw) {
    if (dir.empty() || dir[0] != '/') return;
    const std::string clean = base::CleanPath(dir);
    for (FolderGrant& f : folders_) {
        if (f.dir == clean) {
            f.rw = f.rw || rw;
            return;
        }
    }
    folders_.push_back(FolderGrant{clean, rw});
}

// The kinds of grant add up, and one match is enough. With Grant("gitd", false) and
// GrantOps("gitd", {op}), where op is not a read, the first test fails and the second allows it.
// The request data matters only for folder grants.
bool Grants::Allows(std::string_view service, uint32_t op, const base::json::RawJSON& data) const {
    auto it = full_.find(service);
    if (it != full_.end() && (it->second || !Mutating(service, op))) return true;
    if (auto named = ops_.find(service); named != ops_.end() && named->second.count(op) != 0)
        return true;
    return service == kFolderService && !folders_.empty() && FoldersAllow(folders_, op, data);
}

// The set removes duplicates across the three kinds of grant and gives sorted names.
std::vector<std::string> Grants::Services() const {
    std::set<std::string, std::less<>> names;
    for (const auto& [name, full] : full_) names.insert(name);
    for (const auto& [name, ops] : ops_) names.insert(name);
    if (!folders_.empty()) names.insert(std::string(kFolderService));
    return {names.begin(), names.end()};
}

Broker::Broker(std::string sock, Caller& up, AllowFn allow, PeerCheck check, ActingFn acting)
    : sock_(std::move(sock)),
      up_(up),
      allow_(std::move(allow)),
      check_(std::move(check)),
      acting_(std::move(acting)) {}

// Zero means not named yet, so waiters keep waiting; a negative pid ends their wait and refuses
// them.
void Broker::ExpectPeer(pid_t pid) {
    {
        base::MutexLock lock(peerMu_);
        expected_ = pid;
    }
    peerNamed_.NotifyAll();
}

// A peer that connects while its start is under way (the child may run before the spawn
// returns its pid) waits for the start to name its process.
bool Broker::expectedPeer(pid_t pid) {
    // Fixed once, before the loop, so wakeups that leave expected_ at zero don't extend the wait.
    // On timeout expected_ is still zero and the peer is refused.
    const auto deadline = std::chrono::steady_clock::now() + kStartWait;
    base::MutexLock lock(peerMu_);
    while (expected_ == 0) {
        if (!peerNamed_.WaitUntil(peerMu_, deadline)) break;
    }
    return expected_ > 0 && pid == expected_;
}

Broker::~Broker() {
    Close();
    // The server's callbacks hold a raw pointer to this broker, so it is destroyed here, while the
    // other members still exist.
    server_.reset();
}

void Broker::Close() {
    bool listening = false;
    {
        base::MutexLock lock(mu_);
        // The exchange lets just one caller go on to close the server, even if Close runs again
        // from the destructor. The flag is also false when the server never started, which keeps
        // the null server_ from being used.
        listening = std::exchange(listening_, false);
    }
    if (listening) server_->Close();
    if (!sock_.empty()) ::unlink(sock_.c_str());
}

// A process other than the application gets no answer at all.
bool Broker::admit(const base::Fd& conn) {
    auto peer = base::PeerCredentials(conn);
    if (!peer.ok()) {
        logDrop(sock_, peer.error().Message());
        return false;
    }
    bool allowed = false;
    // A supplied check replaces the default test entirely, including the wait for ExpectPeer.
    if (check_) {
        allowed = check_(peer.value());
    } else {
        allowed = expectedPeer(peer.value().pid) && base::SpawnedByUs(peer.value().pid);
    }
    if (!allowed)
        logDrop(sock_, base::Sprintf("peer pid %d is not the application", peer.value().pid));
    return allowed;
}

// Serves one request at a time, so replies leave in the order the requests came. A refused or
// failed call still gets a reply and the loop goes on; a read, decode or send failure ends it.
void Broker::connection(int fd) {
    FdReader reader(fd);
    for (;;) {
        auto frame = readBytes(reader);
        if (!frame.ok()) {
            // The peer closing between frames is the normal end.
            if (!base::IsClosed(frame.error())) logDrop(sock_, frame.error().Message());
            return;
        }
        // A bad frame or an envelope of another kind ends the connection without a reply.
        auto routed = decodeRoute(frame.value());
        if (!routed.ok()) {
            logDrop(sock_, routed.error().Message());
            return;
        }
        RoutedMsg& in = routed.value();
        // Saved before the message is moved into forward, then put on whatever reply comes back,
        // so the peer can match it to its request.
        const uint32_t tx = in.msg.TxID;
        Msg reply = forward(in.target, std::move(in.msg));
        reply.TxID = tx;
        if (!internal::sendMsg(fd, reply).ok()) return;
    }
}

Msg Broker::forward(std::string_view service, Msg request) {
    // Kept apart because request is moved into the upstream call, and the failure reply after it
    // still needs the ordinal.
    const uint32_t op = request.Ordinal;
    if (!allow_(service, op, request.Data))
        return failure(
            op, "not permitted: " + std::string(service) + " op is not granted by this app's Use");
    // The upstream names this thread's caller in the request it sends: the broker's own
    // identity (the system) never reaches it.
    const CallerScope acting(acting_ ? acting_() : NoLogin());
    // The scope object above must live until this call returns. Without an acting_ function it
    // carries NoLogin().
    CallResult result = up_.Call(service, std::move(request));
    if (result.err) return failure(op, result.err->Message());
    return std::move(result.reply);
}

Result<std::unique_ptr<Broker>> StartBroker(std::string_view sock, Caller* up, AllowFn allow,
                                            PeerCheck check, ActingFn acting) {
    // Arguments are checked before the socket is bound, so a rejected call leaves any file at the
    // path alone. forward calls the allow function without testing it, hence the check here; check
    // and acting may be empty.
    if (sock.empty())
        return Error::New("broker: empty socket path", base::ErrorCode::InvalidArgument);
    if (up == nullptr)
        return Error::New("broker: no upstream caller", base::ErrorCode::InvalidArgument);
    if (!allow) return Error::New("broker: no allow list", base::ErrorCode::InvalidArgument);
    const std::string path(sock);
    // ListenUnix removes whatever file is at the path first.
    base::Fd ln = TRY(base::ListenUnix(path));
    // From here the broker's destructor cleans up: if the server fails to start, the early return
    // unlinks the socket file.
    std::unique_ptr<Broker> broker(
        new Broker(path, *up, std::move(allow), std::move(check), std::move(acting)));
    // The callbacks can keep this pointer because moving the unique_ptr to the caller doesn't move
    // the broker itself.
    Broker* raw = broker.get();
    broker->server_ = TRY(internal::ConnServer::Start(
        "broker", std::move(ln), [raw](const base::Fd& conn) { return raw->admit(conn); },
        [raw](int fd) { raw->connection(fd); }));
    {
        base::MutexLock lock(broker->mu_);
        // Set only once server_ is in place, since Close uses server_ whenever this is true.
        broker->listening_ = true;
    }
    return broker;
}

}  // namespace zelko::svc
