/*
 * Drives a real broker over a Unix socket and checks which requests it forwards, how it words a
 * refusal and which peers and accounts it serves. Most broker tests dial the socket from this
 * process, send routed envelopes and compare whole replies, then ask a recording upstream which
 * calls reached it, since a refusal must never get that far. The fixture owns the temporary
 * directory, the upstream and the broker, and ends the broker before the rest. The peer tests need
 * a process this program started, so the binary runs itself again as a child that reports back
 * through a pipe. The grant rules are also checked on their own, without a socket.
 */
#include "core/svc/broker.h"
#include "core/svc/proxyd/ops.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "base/io.h"
#include "base/net.h"
#include "base/proc.h"
#include "base/testing.h"
#include "base/thread_annotations.h"
#include "core/svc/dbd/ops.h"
#include "core/svc/fshost/client.h"
#include "core/svc/fshost/fshost.h"
#include "core/svc/fshost/ops.h"
#include "core/svc/netstack/ops.h"
#include "core/svc/remote.h"
#include "core/svc/svchost/ops.h"
#include "core/svc/wire.h"

namespace zelko::svc {
namespace {

using base::testing::HasErrorText;
using base::testing::IsOk;

// The one operation the tests send the upstream "echo", which answers any operation.
constexpr uint32_t kEchoOp = 500;

// Tests compare refusals to this text exactly. RefusalIsByteExactOnTheWire also holds its length,
// 57 bytes, so a change of wording has to be made there too.
const std::string kRefusedFshost = "not permitted: fshost op is not granted by this app's Use";

// Also serves as the expected success reply: the fake upstream returns the operation and argument
// it was given, so request(2, kEchoOp, "[1,2]") is both what is sent and what must come back.
Msg request(uint32_t tx, uint32_t op, std::string data = "") {
    Msg m;
    m.TxID = tx;
    m.Ordinal = op;
    m.Data = base::json::RawJSON(std::move(data));
    return m;
}

// Leaves Data and Code at their defaults, so comparing a whole reply with this also shows that it
// carries no argument and no code.
Msg failed(uint32_t tx, uint32_t op, std::string err) {
    Msg m;
    m.TxID = tx;
    m.Ordinal = op;
    m.Err = std::move(err);
    return m;
}

// The upstream: "fshost", "proxyd" and "echo" answer with their operation and the argument back,
// TxID 0 as a host's reply may carry; "busted" answers with a failure reply of its own; any other
// name is not delivered.
class FakeUpstream final : public Caller {
  public:
    // Records the call before it waits at the gate, so calls() shows a request even while it is
    // being held. The mutex is given up during the wait; otherwise no second call could arrive and
    // raise inFlight_.
    CallResult Call(std::string_view service, Msg req) override {
        {
            // Each call has its own five seconds, so a gate that is never filled delays a test and
            // makes its maxInFlight() check fail instead of hanging it.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            base::MutexLock lock(mu_);
            calls_.push_back(std::string(service) + " " + std::to_string(req.Ordinal));
            // The account is not an argument of Call, so it has to be read here, while the
            // broker's call is still running.
            callers_.push_back(CurrentCaller());
            ++inFlight_;
            maxInFlight_ = std::max(maxInFlight_, inFlight_);
            // Wakes the calls already held, since this arrival may be the one that fills the gate.
            cv_.NotifyAll();
            // Holds the call until `gate_` calls are in flight together, or gives up.
            while (inFlight_ < gate_) {
                if (!cv_.WaitUntil(mu_, deadline)) break;
            }
            // Must be cleared before inFlight_ goes down. With a gate of 8 the eighth call leaves
            // the loop and lowers the count to 7; were the gate still 8, the seven woken calls
            // would find 7 < 8 and wait for their deadlines.
            gate_ = 0;  // reached once: the gate stays open
            --inFlight_;
        }
        CallResult r;
        if (service == "fshost" || service == "proxyd" || service == "echo") {
            // TxID is left alone, so a client that finds its own TxID in the reply knows the
            // broker put it there.
            r.reply.Ordinal = req.Ordinal;
            r.reply.Data = req.Data;
        } else if (service == "busted") {
            // The call itself succeeds, with `err` unset, and only the reply reports a failure.
            // This is the case where the broker passes the upstream's text and operation 0 on
            // unchanged.
            r.reply = failed(0, 0, "busted: disk on fire");
        } else {
            // An undelivered call sets both `err` and a reply with operation 0 and Code -3. The
            // client must get its own operation and no code instead, so a broker that merely
            // copied this reply would be noticed.
            r.err = base::Error::New("not found", base::ErrorCode::NotFound);
            r.reply = failed(0, 0, "not found");
            r.reply.Code = -3;
        }
        return r;
    }
    // Returns a copy made under the lock, so a test can compare it while the broker's tasks are
    // still running.
    std::vector<std::string> calls() {
        base::MutexLock lock(mu_);
        return calls_;
    }
    // The caller each call was made for, in order.
    std::vector<CallerID> callers() {
        base::MutexLock lock(mu_);
        return callers_;
    }
    // Set this before the calls it should hold; the first call to get past the gate resets it to
    // 0, so each use needs a new setGate.
    void setGate(int n) {
        base::MutexLock lock(mu_);
        gate_ = n;
    }
    int maxInFlight() {
        base::MutexLock lock(mu_);
        return maxInFlight_;
    }

  private:
    base::Mutex mu_;
    base::CondVar cv_;
    std::vector<std::string> calls_ GUARDED_BY(mu_);
    std::vector<CallerID> callers_ GUARDED_BY(mu_);
    int inFlight_ GUARDED_BY(mu_) = 0;
    int maxInFlight_ GUARDED_BY(mu_) = 0;
    int gate_ GUARDED_BY(mu_) = 0;
};

// The grant an application with "fshost" read-only and "echo", "busted" and "ghost" in
// full would get.
bool appGrant(std::string_view service, uint32_t op, const base::json::RawJSON&) {
    // Reads are decided by Mutating, so this grant follows the service's own list. "ghost" is
    // granted although the upstream does not know it, which is how a request gets past the grant
    // and then fails to be delivered.
    if (service == "fshost") return !Mutating(service, op);
    return service == "echo" || service == "busted" || service == "ghost";
}

// Needed wherever the test itself is the client: the broker's own check drops this process,
// because the program did not start it.
bool anyPeer(const base::PeerCred&) {
    return true;
}

// `body` behind its 4-byte length.
std::string frame(const std::string& body) {
    std::string b;
    internal::putU32(b, static_cast<uint32_t>(body.size()));
    return b + body;
}

// mkdtemp writes the final name over the X's, hence the mutable string. On failure the result is
// empty, which SetUp checks before building paths from it.
std::string tempDir() {
    std::string tmpl = "/tmp/zelko-broker-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) return "";
    return tmpl;
}

// lstat does not follow links, so a dangling symbolic link left at the path still counts as a file
// there.
bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// One client connection speaking routed envelopes.
class Client {
  public:
    static base::Result<Client> Dial(const std::string& path) {
        return Client(TRY(base::ConnectUnix(path)));
    }
    // Sends one request and waits for one frame, so requests on a connection reach the upstream in
    // the order of the calls. The reply's TxID is not checked here; tests see it when they compare
    // the whole message.
    base::Result<Msg> Call(std::string_view target, const Msg& m) {
        TRY(writeBytes(writer_, encodeRoute(target, m)));
        return readFrame(reader_);
    }
    // Writes the bytes as they are, with no length in front, so tests can send broken frames. A
    // well-formed envelope sent this way must go through frame() first.
    base::Result<void> Send(std::string_view bytes) { return writer_.Write(bytes); }
    // What the broker sends next: a frame, or the end of the stream.
    base::Result<Msg> Next() { return readFrame(reader_); }

  private:
    explicit Client(base::Fd fd)
        : fd_(std::make_unique<base::Fd>(std::move(fd))),
          reader_(fd_->get()),
          writer_(fd_->get()) {}
    // Must stay declared before reader_ and writer_: members are initialised in declaration order,
    // and both take their descriptor from fd_.
    std::unique_ptr<base::Fd> fd_;
    FdReader reader_;
    base::FdWriter writer_;

  public:
    // Builds a new reader and writer on the moved descriptor instead of moving the old ones. State
    // held by the old reader is not carried over, so move a Client only before its first read, as
    // Dial does. The source is left without a descriptor and must not be used again.
    Client(Client&& o) noexcept : fd_(std::move(o.fd_)), reader_(fd_->get()), writer_(fd_->get()) {}
};

class BrokerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // As the program does at start: a peer gone mid-reply is a write error, not a signal.
        ::signal(SIGPIPE, SIG_IGN);
        // Without the check below, a failed mkdtemp would leave dir_ empty and put the socket in
        // the root directory.
        dir_ = tempDir();
        ASSERT_FALSE(dir_.empty());
        sock_ = dir_ + "/editor-1.broker.sock";
    }
    void TearDown() override {
        // The broker goes first, while up_ still exists and before its socket file is removed. The
        // results of the two calls after it are ignored, as the file may be gone already; rmdir
        // works only once the directory is empty, so it comes last.
        broker_.reset();
        ::unlink(sock_.c_str());
        ::rmdir(dir_.c_str());
    }
    // An empty `check`, as from start(nullptr), selects the broker's own peer test, while leaving
    // the argument out admits any peer. Without `acting`, requests are forwarded for NoLogin.
    void start(PeerCheck check = anyPeer, AllowFn allow = appGrant, ActingFn acting = {}) {
        auto b = StartBroker(sock_, &up_, std::move(allow), std::move(check), std::move(acting));
        ASSERT_THAT(b, IsOk());
        broker_ = std::move(b).release_value();
    }

    std::string dir_;
    std::string sock_;
    FakeUpstream up_;
    // Declared after up_, so it is destroyed before it even without TearDown; the broker keeps
    // using its upstream for as long as it lives.
    std::unique_ptr<Broker> broker_;
};

TEST(StartBroker, ChecksItsArgumentsInOrder) {
    FakeUpstream up;
    // Path, upstream and allow function are all missing here, yet only the path is reported; each
    // later call mends one more argument, which shows the order of the checks.
    EXPECT_THAT(StartBroker("", nullptr, nullptr), HasErrorText("broker: empty socket path"));
    EXPECT_THAT(StartBroker("", &up, appGrant), HasErrorText("broker: empty socket path"));
    EXPECT_THAT(StartBroker("/tmp/x.broker.sock", nullptr, nullptr),
                HasErrorText("broker: no upstream caller"));
    EXPECT_THAT(StartBroker("/tmp/x.broker.sock", &up, nullptr),
                HasErrorText("broker: no allow list"));
    // All arguments are valid, so this gets as far as binding and shows the system's error coming
    // back without a prefix from the broker.
    EXPECT_THAT(StartBroker("/nonexistent-zelko-dir/x.broker.sock", &up, appGrant),
                HasErrorText("net: bind /nonexistent-zelko-dir/x.broker.sock: no such file or "
                             "directory"));
}

TEST(RegistryAccept, TheFourManifestTypesInOrder) {
    EXPECT_EQ(
        kRegistryAccept,
        "application/vnd.docker.distribution.manifest.list.v2+json, "
        "application/vnd.docker.distribution.manifest.v2+json, "
        "application/vnd.oci.image.index.v1+json, application/vnd.oci.image.manifest.v1+json");
}

TEST(Mutating, EverythingButEachServicesReads) {
    // Written out instead of taken from the service's own list, so that a change to that list
    // fails here. An operation that becomes a read has to be added to both.
    const std::vector<uint32_t> fshostReads = {ops::fshost::kReadDir,    ops::fshost::kReadFile,
                                               ops::fshost::kStat,       ops::fshost::kDiskUsage,
                                               ops::fshost::kFind,       ops::fshost::kReadlink,
                                               ops::fshost::kReadBinary, ops::fshost::kExport};
    // The same numbers are tried under four names, which shows that an operation is judged only
    // together with its service. A number in this range that is not listed above must count as a
    // change.
    for (uint32_t op = 95; op <= 125; ++op) {
        const bool read =
            std::find(fshostReads.begin(), fshostReads.end(), op) != fshostReads.end();
        EXPECT_EQ(Mutating("fshost", op), !read) << op;
        // A service without a read list changes state with every operation, and names are
        // matched exactly.
        EXPECT_TRUE(Mutating("dbd", op)) << op;
        EXPECT_TRUE(Mutating("FSHOST", op)) << op;
        EXPECT_TRUE(Mutating("", op)) << op;
    }
    struct Case {
        std::string_view service;
        uint32_t op;
        bool mutating;
    };
    const std::vector<Case> cases = {
        {"proxyd", ops::proxyd::kAdd, true},
        {"proxyd", ops::proxyd::kRemove, true},
        {"proxyd", ops::proxyd::kList, false},
        // The same numbers mean other operations of containerd.
        {"containerd", ops::proxyd::kAdd, false},
        {"containerd", ops::proxyd::kRemove, true},
        {"dbd", ops::dbd::kExec, true},
        {"weatherd", 875, true},
        // A desktop login opens a shell; its lines and its end change the session.
        {"svchost", ops::svchost::kDeskLogin, true},
        {"svchost", ops::svchost::kDeskLogout, true},
        {"svchost", ops::svchost::kShell, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Mutating(c.service, c.op), c.mutating) << c.service << " " << c.op;
}

TEST(Grants, ListsItsServicesSortedAndKeepsAFullGrantFull) {
    const base::json::RawJSON none;
    Grants g;
    EXPECT_TRUE(g.Empty());
    EXPECT_EQ(g.Services(), std::vector<std::string>{});
    EXPECT_FALSE(g.Allows("fshost", ops::fshost::kReadFile, none));
    // proxyd goes from reads to full, and echo is granted its reads after a full grant. Both end
    // up full, so the order of Grant calls cannot narrow what was given.
    g.Grant("proxyd", false);
    g.Grant("echo", true);
    g.Grant("echo", false);
    g.Grant("fshost", false);
    g.Grant("proxyd", true);
    EXPECT_FALSE(g.Empty());
    EXPECT_EQ(g.Services(), (std::vector<std::string>{"echo", "fshost", "proxyd"}));
    EXPECT_TRUE(g.Allows("echo", kEchoOp, none));
    EXPECT_TRUE(g.Allows("proxyd", ops::proxyd::kAdd, none));
    // With no folders granted, a write is not rescued by the folder check that comes after the
    // service grant.
    EXPECT_FALSE(g.Allows("fshost", ops::fshost::kWriteFile, none));
    // The desktop's shell sessions are granted in full only.
    Grants ro, full;
    ro.Grant("svchost", false);
    full.Grant("svchost", true);
    for (uint32_t op :
         {ops::svchost::kDeskLogin, ops::svchost::kDeskLogout, ops::svchost::kShell}) {
        EXPECT_FALSE(ro.Allows("svchost", op, none)) << op;
        EXPECT_TRUE(full.Allows("svchost", op, none)) << op;
    }
}

TEST(Grants, FoldersOfTheFileHost) {
    using base::json::RawJSON;
    const RawJSON inNuvel(R"({"path":"/etc/nuvel/a","content":"x"})");
    const RawJSON inEtc(R"({"path":"/etc/passwd","content":"x"})");
    // The link lies in the granted folder but its target does not. It must be refused, or later
    // access through the link would lead out of the folder.
    const RawJSON symlink(R"({"target":"/etc/passwd","link":"/etc/nuvel/l"})");

    // A folder that is not absolute grants nothing.
    Grants bad;
    for (std::string_view dir : {"", "etc", "./etc"}) bad.GrantFolder(dir, true);
    EXPECT_TRUE(bad.Empty());
    EXPECT_EQ(bad.Services(), std::vector<std::string>{});

    Grants g;
    g.GrantFolder("/home/user", false);
    // The doubled and trailing slashes are there on purpose: this has to become the same folder as
    // the plain spelling on the next line, or the read-only grant would stand beside it as a
    // second entry.
    g.GrantFolder("/etc//nuvel/", true);
    g.GrantFolder("/etc/nuvel", false);  // the same folder, cleaned: it stays read-write
    EXPECT_FALSE(g.Empty());
    EXPECT_EQ(g.Services(), std::vector<std::string>{"fshost"});
    EXPECT_TRUE(g.Allows("fshost", ops::fshost::kWriteFile, inNuvel));
    EXPECT_FALSE(g.Allows("fshost", ops::fshost::kWriteFile, inEtc));
    EXPECT_TRUE(g.Allows("fshost", ops::fshost::kReadFile, RawJSON(R"("/home/user/a")")));
    EXPECT_FALSE(g.Allows("fshost", ops::fshost::kWriteFile,
                          RawJSON(R"({"path":"/home/user/a","content":"x"})")));
    // A relative path lies in no granted folder, even though its text resembles the start of one.
    EXPECT_FALSE(g.Allows("fshost", ops::fshost::kReadFile, RawJSON(R"("etc")")));
    EXPECT_FALSE(g.Allows("fshost", ops::fshost::kReadFile, RawJSON(R"("/etc/passwd")")));
    EXPECT_FALSE(g.Allows("fshost", ops::fshost::kSymlink, symlink));
    // An export is a read, but with an empty argument it names no path to place in a folder, so
    // folder grants refuse it. Under a grant of the whole service's reads the same request passes,
    // as checked further down.
    EXPECT_FALSE(g.Allows("fshost", ops::fshost::kExport, RawJSON("")));
    // Folders are the file host's only.
    EXPECT_FALSE(g.Allows("proxyd", ops::proxyd::kList, RawJSON(R"("/etc/nuvel/a")")));

    // A grant of the whole host keeps its old reach beside folders: every operation and path,
    // undecodable arguments included, or its reads anywhere.
    Grants full;
    full.GrantFolder("/etc/nuvel", true);
    full.Grant("fshost", true);
    EXPECT_EQ(full.Services(), std::vector<std::string>{"fshost"});
    // The argument names a path outside the folder and then is not even JSON; both pass because a
    // full grant is settled before the argument is looked at.
    for (uint32_t op = ops::fshost::kReadDir; op <= ops::fshost::kImport; ++op) {
        EXPECT_TRUE(full.Allows("fshost", op, inEtc)) << op;
        EXPECT_TRUE(full.Allows("fshost", op, RawJSON("not json"))) << op;
    }
    EXPECT_TRUE(full.Allows("fshost", ops::fshost::kSymlink, symlink));
    Grants reads;
    reads.Grant("fshost", false);
    reads.GrantFolder("/etc/nuvel", true);
    // Service and folder grants add up. Reading /etc/passwd passes through the first, writing
    // /etc/nuvel/a through the second, and writing /etc/passwd is covered by neither.
    EXPECT_TRUE(reads.Allows("fshost", ops::fshost::kReadFile, RawJSON(R"("/etc/passwd")")));
    EXPECT_TRUE(reads.Allows("fshost", ops::fshost::kExport, RawJSON("")));
    EXPECT_TRUE(reads.Allows("fshost", ops::fshost::kWriteFile, inNuvel));
    EXPECT_FALSE(reads.Allows("fshost", ops::fshost::kWriteFile, inEtc));
    // Folders beside other services: listed once, in order.
    Grants mixed;
    mixed.Grant("netstack", true);
    mixed.GrantFolder("/etc/nuvel", true);
    mixed.Grant("dbd", false);
    EXPECT_EQ(mixed.Services(), (std::vector<std::string>{"dbd", "fshost", "netstack"}));
}

// An application granted fshost and proxyd read-only, dbd and svchost read-only (which declare
// no reads) and echo in full, through a real broker.
TEST_F(BrokerTest, AGrantTableRefusesWritesUnderReadOnlyGrants) {
    Grants grants;
    grants.Grant("fshost", false);
    grants.Grant("proxyd", false);
    grants.Grant("dbd", false);
    grants.Grant("svchost", false);
    grants.Grant("echo", true);
    // The table is copied into the broker's allow function, so grants added to `grants` after this
    // point would not reach the running broker.
    start(anyPeer, grants);
    // A refusal keeps the request's TxID and operation, which is how a client matches it to what
    // it asked.
    auto refused = [](uint32_t tx, uint32_t op, std::string_view service) {
        return failed(
            tx, op,
            "not permitted: " + std::string(service) + " op is not granted by this app's Use");
    };
    struct Case {
        std::string target;
        Msg req;
        Msg want;
    };
    const std::vector<Case> cases = {
        {"fshost", request(1, ops::fshost::kReadFile, R"("/a")"),
         request(1, ops::fshost::kReadFile, R"("/a")")},
        {"fshost", request(2, ops::fshost::kWriteFile, "{}"),
         refused(2, ops::fshost::kWriteFile, "fshost")},
        {"proxyd", request(3, ops::proxyd::kList), request(3, ops::proxyd::kList)},
        {"proxyd", request(4, ops::proxyd::kAdd, "{}"), refused(4, ops::proxyd::kAdd, "proxyd")},
        {"dbd", request(5, ops::dbd::kExec, "{}"), refused(5, ops::dbd::kExec, "dbd")},
        {"echo", request(6, kEchoOp, "1"), request(6, kEchoOp, "1")},
        {"netstack", request(7, ops::netstack::kInterfaces),
         refused(7, ops::netstack::kInterfaces, "netstack")},
        // A read-only grant of the host opens no desktop shell session.
        {"svchost", request(8, ops::svchost::kDeskLogin, R"({"user":"a","pass":"p"})"),
         refused(8, ops::svchost::kDeskLogin, "svchost")},
        {"svchost", request(9, ops::svchost::kShell, R"({"session":"t","line":"id"})"),
         refused(9, ops::svchost::kShell, "svchost")},
        {"svchost", request(10, ops::svchost::kDeskLogout, R"("t")"),
         refused(10, ops::svchost::kDeskLogout, "svchost")},
    };
    ASSERT_OK_AND_ASSIGN(Client c, Client::Dial(sock_));
    for (const Case& k : cases) {
        ASSERT_OK_AND_ASSIGN(Msg got, c.Call(k.target, k.req));
        EXPECT_EQ(got, k.want) << k.target << " " << k.req.Ordinal;
    }
    // Only requests 1, 3 and 6 of the ten get through. The order is fixed because the client waits
    // for each reply before it sends the next request.
    EXPECT_EQ(up_.calls(), (std::vector<std::string>{"fshost 101", "proxyd 912", "echo 500"}));
}

// A web browser's folder grants through a real broker in front of a real file host.
TEST_F(BrokerTest, FolderGrantsReachTheFileHostOnlyInTheirFolders) {
    std::unique_ptr<FsHost> host = NewFsHost();
    DirectCaller files(*host);
    Grants grants;
    grants.GrantFolder("/etc/nuvel", true);
    grants.GrantFolder("/home/user", false);
    // start() would connect the fixture's fake upstream, so the broker is started directly here to
    // put the real file host behind it.
    auto b = StartBroker(sock_, &files, grants, anyPeer);
    ASSERT_THAT(b, IsOk());
    broker_ = std::move(b).release_value();
    struct Case {
        uint32_t op;
        std::string data;
        std::string err;  // empty: the file host's success
    };
    // Two paths here use "..". "/etc/nuvel/../passwd" begins with the granted folder but means
    // /etc/passwd, so comparing the raw text would let it out. "/bin/x/../../etc/nuvel/cache"
    // comes down to /etc/nuvel/cache as text, yet is refused because it passes through directories
    // outside the folder.
    const std::vector<Case> cases = {
        {ops::fshost::kMkdir, R"("/etc/nuvel")", ""},
        {ops::fshost::kWriteFile, R"({"path":"/etc/nuvel/settings.json","content":"{}"})", ""},
        {ops::fshost::kWriteFile, R"({"path":"/etc/passwd","content":"x"})", kRefusedFshost},
        {ops::fshost::kWriteFile, R"({"path":"/etc/nuvel/../passwd","content":"x"})",
         kRefusedFshost},
        {ops::fshost::kWriteFile, R"({"path":"/home/user/a","content":"x"})", kRefusedFshost},
        {ops::fshost::kMkdir, R"("/bin/x/../../etc/nuvel/cache")", kRefusedFshost},
        {ops::fshost::kReadFile, R"("/etc/passwd")", kRefusedFshost},
        {ops::fshost::kSymlink, R"({"target":"/etc/passwd","link":"/etc/nuvel/p"})",
         kRefusedFshost},
        {ops::fshost::kReadDir, R"("/home/user")", ""},
    };
    ASSERT_OK_AND_ASSIGN(Client c, Client::Dial(sock_));
    uint32_t tx = 0;
    for (const Case& k : cases) {
        ASSERT_OK_AND_ASSIGN(Msg got, c.Call("fshost", request(++tx, k.op, k.data)));
        EXPECT_EQ(got.Err, k.err) << k.op << " " << k.data;
        // A refusal is compared as a whole message; a success only by its empty error, since its
        // data is the file host's own.
        if (!k.err.empty()) {
            EXPECT_EQ(got, failed(tx, k.op, k.err)) << k.op << " " << k.data;
        }
    }
    ASSERT_OK_AND_ASSIGN(Msg read, c.Call("fshost", request(++tx, ops::fshost::kReadFile,
                                                            R"("/etc/nuvel/settings.json")")));
    // The file holds {} as text, so it comes back as a JSON string with quotes around it, not as
    // an object.
    EXPECT_EQ(read, request(tx, ops::fshost::kReadFile, R"("{}")"));
    // What was refused never reached the host.
    FsClient direct(files);
    // Read without the broker: both refused writes would have replaced the content with "x". The
    // two Stat calls below look in the same way for traces of the refused mkdir and symlink.
    EXPECT_THAT(direct.ReadFile("/etc/passwd"),
                base::testing::IsOkAndHolds(
                    "root:x:0:0:root:/root:/bin/sh\nuser:x:1000:1000:user:/home/user:/bin/sh\n"));
    EXPECT_THAT(direct.Stat("/bin/x"), HasErrorText("not found: /bin/x"));
    EXPECT_THAT(direct.Stat("/etc/nuvel/p"), HasErrorText("not found: /etc/nuvel/p"));
}

TEST_F(BrokerTest, ForwardsWhatIsGrantedAndRefusesTheRest) {
    start();
    struct Case {
        std::string target;
        Msg req;
        Msg want;
        bool upstream;  // the call reaches the upstream caller
    };
    // Compare the operation in the two failure replies: "busted" was sent 7 and answers 0, as its
    // upstream did, while "ghost" gets its own 42 back because no host answered. The empty target
    // leaves two spaces in the refusal, where the name would stand.
    std::vector<Case> cases = {
        {"fshost", request(1, ops::fshost::kReadFile, R"({"path":"/home"})"),
         request(1, ops::fshost::kReadFile, R"({"path":"/home"})"), true},
        {"echo", request(2, kEchoOp, "[1,2]"), request(2, kEchoOp, "[1,2]"), true},
        // The upstream's own failure reply passes as it came, with the request's TxID.
        {"busted", request(3, 7), failed(3, 0, "busted: disk on fire"), true},
        // Not delivered: the error's text, the request's operation, no routing code.
        {"ghost", request(4, 42), failed(4, 42, "not found"), true},
        {"netstack", request(5, 300, "{}"),
         failed(5, 300, "not permitted: netstack op is not granted by this app's Use"), false},
        {"", request(6, 1), failed(6, 1, "not permitted:  op is not granted by this app's Use"),
         false},
        {"Echo", request(7, kEchoOp),
         failed(7, kEchoOp, "not permitted: Echo op is not granted by this app's Use"), false},
    };
    // The operation number doubles as TxID. The argument "1" is no real path, but this grant does
    // not look at arguments and the upstream only sends it back.
    for (uint32_t op :
         {ops::fshost::kReadDir, ops::fshost::kStat, ops::fshost::kDiskUsage, ops::fshost::kFind,
          ops::fshost::kReadlink, ops::fshost::kReadBinary, ops::fshost::kExport})
        cases.push_back({"fshost", request(op, op, "1"), request(op, op, "1"), true});
    for (uint32_t op :
         {ops::fshost::kWriteFile, ops::fshost::kMkdir, ops::fshost::kRemove, ops::fshost::kMove,
          ops::fshost::kCopy, ops::fshost::kTouch, ops::fshost::kChmod, ops::fshost::kSymlink,
          ops::fshost::kLink, ops::fshost::kWriteBinary, ops::fshost::kImport})
        cases.push_back(
            {"fshost", request(op, op, R"({"path":"/x"})"), failed(op, op, kRefusedFshost), false});

    ASSERT_OK_AND_ASSIGN(Client c, Client::Dial(sock_));
    std::vector<std::string> reached;
    for (const Case& k : cases) {
        ASSERT_OK_AND_ASSIGN(Msg got, c.Call(k.target, k.req));
        EXPECT_EQ(got, k.want) << k.target << " " << k.req.Ordinal;
        if (k.upstream) reached.push_back(k.target + " " + std::to_string(k.req.Ordinal));
    }
    // Compares the list in full, so a refused request that still reached the upstream would show
    // up as an extra entry.
    EXPECT_EQ(up_.calls(), reached);
}

TEST_F(BrokerTest, RefusalIsByteExactOnTheWire) {
    start();
    ASSERT_OK_AND_ASSIGN(base::Fd fd, base::ConnectUnix(sock_));
    base::FdWriter w(fd.get());
    FdReader r(fd.get());
    ASSERT_THAT(
        writeBytes(w, encodeRoute("fshost", request(0x01020304, ops::fshost::kWriteFile, "{}"))),
        IsOk());
    ASSERT_OK_AND_ASSIGN(std::string body, readBytes(r));
    // The explicit 18 keeps the zero bytes, at the first of which a plain string literal would
    // end. The TxID was chosen with four different bytes so that their order shows, and \x39 is
    // 57, the length of the refusal text.
    const std::string want = std::string("SV\x01M\x01\x02\x03\x04\0\0\0\x66\0\0\0\0\0\x39", 18) +
                             kRefusedFshost + std::string(4, '\0');
    EXPECT_EQ(body, want);
}

TEST_F(BrokerTest, BadFramesCloseOnlyThatConnection) {
    start();
    const std::string routed = encodeRoute("echo", request(1, kEchoOp, "1"));
    std::string oversize;
    // Only the length is sent, one above the limit and with no body behind it, so the broker has
    // to close on the length alone instead of waiting for more.
    internal::putU32(oversize, kMaxFrame + 1);
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The truncated envelope gets its length from the shortened body, so the frame itself is
    // complete and the fault shows only when the envelope is decoded.
    const std::vector<Case> cases = {
        {"not an envelope", std::string("\0\0\0\x05hello", 9)},
        {"message envelope", frame(encodeWire(request(1, kEchoOp)))},
        {"truncated envelope", frame(routed.substr(0, routed.size() - 3))},
        {"frame too large", oversize},
        {"half a header", std::string("\0\0", 2)},
    };
    // Opened before the bad connections and kept through all of them, while `fresh` shows each
    // time that new connections are still accepted.
    ASSERT_OK_AND_ASSIGN(Client healthy, Client::Dial(sock_));
    for (const Case& k : cases) {
        {
            ASSERT_OK_AND_ASSIGN(Client bad, Client::Dial(sock_));
            ASSERT_THAT(bad.Send(k.bytes), IsOk()) << k.name;
            // Half a header has nothing to answer yet: this side closes with it unfinished.
            if (std::string_view(k.name) != "half a header") {
                EXPECT_THAT(bad.Next(), HasErrorText("svc: read frame: end of stream")) << k.name;
            }
        }
        // The broker and its other connections are untouched.
        EXPECT_THAT(healthy.Call("echo", request(9, kEchoOp, "2")),
                    base::testing::IsOkAndHolds(request(9, kEchoOp, "2")))
            << k.name;
        ASSERT_OK_AND_ASSIGN(Client fresh, Client::Dial(sock_));
        EXPECT_THAT(fresh.Call("echo", request(10, kEchoOp, "3")),
                    base::testing::IsOkAndHolds(request(10, kEchoOp, "3")))
            << k.name;
    }
    // Five cases with two good calls each; none of the bad frames added a call.
    EXPECT_EQ(up_.calls().size(), 10u);
}

TEST_F(BrokerTest, ConnectionsAreServedInParallel) {
    start();
    constexpr int kClients = 8;
    constexpr int kCalls = 20;
    // If connections were served one after another, the first call would be held alone until its
    // deadline and maxInFlight() would end at 1.
    up_.setGate(kClients);  // the first calls wait until every client has one in flight
    std::vector<std::thread> threads;
    // Each thread writes only its own element and the vector is read after the joins, so it needs
    // no lock.
    std::vector<int> good(kClients, 0);
    for (int i = 0; i < kClients; ++i) {
        threads.emplace_back([&, i] {
            auto c = Client::Dial(sock_);
            // Leaves this client's count at 0, which the check after the joins reports.
            if (!c.ok()) return;
            for (int j = 0; j < kCalls; ++j) {
                // Unique over all clients because j stays below 1000: client 3, call 7 uses 3007.
                // As the argument carries the same number, a reply that went to the wrong
                // connection would not match.
                uint32_t tx = static_cast<uint32_t>(i * 1000 + j);
                std::string data = std::to_string(tx);
                auto got =
                    c.value().Call(j % 2 ? "echo" : "fshost",
                                   request(tx, j % 2 ? kEchoOp : ops::fshost::kReadFile, data));
                if (got.ok() &&
                    got.value() == request(tx, j % 2 ? kEchoOp : ops::fshost::kReadFile, data))
                    ++good[i];
                // Reuses the TxID of the call just answered, which is free again. Refusals are
                // mixed in between forwarded calls to show that the two do not disturb each other
                // on one connection.
                auto refused = c.value().Call("fshost", request(tx, ops::fshost::kRemove));
                if (refused.ok() && refused.value() == failed(tx, 104, kRefusedFshost)) ++good[i];
            }
        });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < kClients; ++i) EXPECT_EQ(good[i], 2 * kCalls) << "client " << i;
    // Exactly 8, not more, because each client waits for its reply before it sends again. The
    // total below is 8 * 20 = 160, as the 160 refused requests are not passed on.
    EXPECT_EQ(up_.maxInFlight(), kClients);
    EXPECT_EQ(up_.calls().size(), static_cast<size_t>(kClients * kCalls));
}

TEST_F(BrokerTest, CloseStopsListeningAndLeavesOpenConnections) {
    start();
    EXPECT_EQ(broker_->Socket(), sock_);
    ASSERT_OK_AND_ASSIGN(Client open, Client::Dial(sock_));
    // A connect can succeed before the broker has accepted it. A finished call proves that this
    // connection is being served before Close is tested.
    ASSERT_THAT(open.Call("echo", request(1, kEchoOp, "1")), IsOk());
    broker_->Close();
    EXPECT_FALSE(exists(sock_));
    EXPECT_THAT(base::ConnectUnix(sock_),
                HasErrorText("net: connect " + sock_ + ": no such file or directory"));
    EXPECT_THAT(open.Call("echo", request(2, kEchoOp, "2")),
                base::testing::IsOkAndHolds(request(2, kEchoOp, "2")));
    // A second Close only removes the file again.
    ASSERT_EQ(::close(::open(sock_.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600)), 0);
    broker_->Close();
    EXPECT_FALSE(exists(sock_));
}

TEST_F(BrokerTest, ReplacesAFileAtThePath) {
    // An ordinary file at the path would make bind fail, so the broker has to remove it first. If
    // open fails, close gets -1 and fails as well, so this one assertion covers both.
    ASSERT_EQ(::close(::open(sock_.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600)), 0);
    start();
    ASSERT_OK_AND_ASSIGN(Client c, Client::Dial(sock_));
    EXPECT_THAT(c.Call("echo", request(1, kEchoOp, "1")), IsOk());
}

TEST_F(BrokerTest, DestroyingTheBrokerEndsOpenConnections) {
    start();
    ASSERT_OK_AND_ASSIGN(Client open, Client::Dial(sock_));
    ASSERT_THAT(open.Call("echo", request(1, kEchoOp, "1")), IsOk());
    // The connection is idle at this point, so its task is waiting for a request; destruction has
    // to end that wait, or this line would never return.
    broker_.reset();
    EXPECT_THAT(open.Next(), HasErrorText("svc: read frame: end of stream"));
}

// The child half of the peer tests: this binary again, started with kSockEnv set.
constexpr const char* kSockEnv = "BROKER_TEST_SOCK";
// The child's report has a descriptor of its own because the test framework prints to standard
// output.
constexpr int kReportFd = 3;

TEST(BrokerChild, Main) {
    const char* sock = ::getenv(kSockEnv);
    // In an ordinary run of the whole binary the variable is not set, so this test is skipped.
    if (sock == nullptr) GTEST_SKIP() << "the child half of the broker peer tests";
    ::signal(SIGPIPE, SIG_IGN);
    std::string out;
    auto c = Client::Dial(sock);
    if (!c.ok()) {
        out = "dial: " + c.error().Message();
    } else {
        // A peer the broker drops can still connect, so being turned away shows up here as "no
        // reply" and not as a dial error.
        auto got = c.value().Call("echo", request(5, kEchoOp, "\"hi\""));
        out = got.ok() ? "reply " + got.value().Data.str() : "no reply";
    }
    base::FdWriter(kReportFd).Write(out + "\n").ok();
    ::_exit(0);
}

// What a child process of this program gets from the broker at `sock`; `started` hears of
// the start as a child record's start hook does: 0 before it, then the child's pid.
base::Result<std::string> childCall(const std::string& sock,
                                    const std::function<void(pid_t)>& started = {}) {
    char exe[4096];
    // readlink does not end the text with a zero byte, so the path is built from the returned
    // length.
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return base::Error::FromErrno("readlink /proc/self/exe", errno);
    base::SpawnOptions cmd;
    cmd.path.assign(exe, static_cast<size_t>(n));
    cmd.argv = {cmd.path, "--gtest_filter=BrokerChild.Main"};
    cmd.env = {std::string(kSockEnv) + "=" + sock};
    cmd.inherit_env = base::InheritEnv::Yes;
    int report[2];
    // Close-on-exec keeps both ends out of the child except for the copy placed at kReportFd, so
    // the pipe closes when the child exits.
    if (::pipe2(report, O_CLOEXEC) != 0) return base::Error::FromErrno("pipe", errno);
    base::Fd rd(report[0]), wr(report[1]);
    cmd.fds = {{wr.get(), kReportFd}};
    // Has to come before the spawn: the child may connect before its pid is known here, and the 0
    // makes the broker hold that peer instead of dropping it at once.
    if (started) started(0);
    base::Child child = TRY(base::Spawn(cmd));
    if (started) started(child.pid());
    // The loop below ends when no write end is open any more, so with this one still open it would
    // wait for ever.
    wr.reset();
    std::string out;
    char buf[512];
    for (;;) {
        ssize_t got = ::read(rd.get(), buf, sizeof buf);
        if (got <= 0) break;
        out.append(buf, static_cast<size_t>(got));
    }
    // Waits only after the output has been read to its end, so the child cannot be stuck on a full
    // pipe while this side waits for it.
    TRY(child.Wait());
    return out;
}

TEST_F(BrokerTest, ServesOnlyTheApplicationProcess) {
    start(nullptr);  // the broker's own check
    // This process was not started by the program: closed before anything is read.
    ASSERT_OK_AND_ASSIGN(Client self, Client::Dial(sock_));
    EXPECT_THAT(self.Next(), HasErrorText("svc: read frame: end of stream"));

    // Before a start names its process, not even a child of this program is served.
    EXPECT_THAT(childCall(sock_), base::testing::IsOkAndHolds("no reply\n"));
    // The child whose start names it is, though it may connect before its pid is known.
    std::vector<pid_t> told;
    auto expect = [&](pid_t pid) {
        // Kept so the test can check that the broker was told 0 before the pid, the order that
        // covers an early connection.
        told.push_back(pid);
        broker_->ExpectPeer(pid);
    };
    EXPECT_THAT(childCall(sock_, expect), base::testing::IsOkAndHolds("reply \"hi\"\n"));
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0], 0);
    // Another child of this program, started after it, is not.
    EXPECT_THAT(childCall(sock_), base::testing::IsOkAndHolds("no reply\n"));
    // A failed start leaves no process to serve.
    broker_->ExpectPeer(-1);
    EXPECT_THAT(childCall(sock_), base::testing::IsOkAndHolds("no reply\n"));
    // Of the four child runs and this process's own connection, only the run named by its start
    // got a request through.
    EXPECT_EQ(up_.calls(), std::vector<std::string>{"echo 500"});
}

// A forwarded request is made for the account the acting function names, whatever the
// application's envelope claims; without the function for nobody, never for the system.
TEST_F(BrokerTest, ForwardsForTheActingAccountNeverTheSystem) {
    struct Case {
        const char* name;
        ActingFn acting;
        CallerID want;
    };
    const Case cases[] = {
        {"screen login",
         [] {
             return CallerID{"ada", false};
         },
         CallerID{"ada", false}},
        {"screen owner",
         [] {
             return CallerID{"owner", true};
         },
         CallerID{"owner", true}},
        {"no acting function", nullptr, NoLogin()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Ends the previous broker before the next one listens at the same path. Left to the
        // assignment in start(), it would be destroyed only after its successor was already
        // running.
        broker_.reset();
        start(anyPeer, appGrant, c.acting);
        ASSERT_OK_AND_ASSIGN(Client app, Client::Dial(sock_));
        // The application claims the system, then root.
        for (const CallerID& claim : {CallerID{}, CallerID{"root", true}}) {
            // Call() has no way to claim an account, so the envelope is built with the claim and
            // sent raw, with frame() adding the length.
            ASSERT_THAT(app.Send(frame(encodeRoute("echo", request(1, kEchoOp, "1"), claim))),
                        IsOk());
            ASSERT_OK_AND_ASSIGN(Msg got, app.Next());
            EXPECT_EQ(got.Err, "");
        }
    }
    const std::vector<CallerID> got = up_.callers();
    // Three brokers with two claims each. The upstream outlives them all, so its list runs through
    // the cases in order, and i / 2 finds the case: entry 3 is the screen owner's, sent with the
    // root claim.
    ASSERT_EQ(got.size(), 6u);
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i], cases[i / 2].want) << i;
        EXPECT_FALSE(got[i].system()) << i;
    }
    EXPECT_FALSE(NoLogin().mayChangeMachine());
}

}  // namespace
}  // namespace zelko::svc
