#include "core/svc/gitd/gitd.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <utility>

#include "base/encoding.h"
#include "base/file.h"
#include "base/fmt.h"
#include "base/io.h"
#include "base/net.h"
#include "base/net_testing.h"
#include "base/testing.h"
#include "core/svc/gitd/client.h"
#include "core/svc/gitd/ops.h"
#include "core/svc/svc_testing.h"
#include "platform/vcs/mem_fs.h"

namespace zelko::svc {
namespace {

namespace op = ops::gitd;
using namespace std::chrono_literals;

Msg req(uint32_t o) {
    Msg m;
    m.Ordinal = o;
    m.Data = base::json::RawJSON(std::string("\"ignored\""));
    return m;
}

// A port of the loopback address that nothing listened on a moment ago.
// A port free now, below the range the kernel hands to outgoing connections: a port from that
// range could be taken by another test's connection before the server binds it.
int freePort() {
    static std::mt19937 pick(std::random_device{}());
    for (;;) {
        const int port = std::uniform_int_distribution<int>(20000, 32000)(pick);
        if (base::ListenTCP("tcp4", base::Sprintf("127.0.0.1:%d", port)).ok()) return port;
    }
}

class GitdTest : public ::testing::Test {
  protected:
    GitdTest() {
        std::string tmpl = "/tmp/gitd-test-XXXXXX";
        EXPECT_NE(::mkdtemp(tmpl.data()), nullptr);
        tmp_ = tmpl;
        settings_.Port = freePort();
        settings_.Limits.Idle = 2s;
    }
    ~GitdTest() override { std::filesystem::remove_all(tmp_); }

    base::Fd dial() {
        auto fd = base::DialTCP("tcp", base::Sprintf("127.0.0.1:%d", settings_.Port), 2s);
        EXPECT_TRUE(fd.ok()) << fd.error().Message();
        return fd.ok() ? std::move(fd).release_value() : base::Fd();
    }

    // A client repository in memory with one commit of `content`.
    std::string commitLocally(vcs::Repo& repo, vcs::MemFS& fs, std::string_view content,
                              int64_t when) {
        if (!repo.Initialized()) {
            EXPECT_TRUE(repo.Init().ok());
        }
        EXPECT_TRUE(fs.WriteFile("/c/f.txt", content).ok());
        EXPECT_TRUE(repo.Add({"f.txt"}).ok());
        auto id = repo.Commit("c", base::Time::Unix(when));
        EXPECT_TRUE(id.ok());
        return id.ok() ? id.value() : "";
    }

    std::string tmp_;
    GitdSettings settings_;
};

TEST_F(GitdTest, OperationsAndStatus) {
    const std::string dir = tmp_ + "/state/git";
    Gitd gitd(dir, settings_);
    const std::string fresh = base::Sprintf(
        R"({"running":false,"port":%d,"repo_dir":"%s","branch":"","commits":0,"sessions":0})",
        settings_.Port, dir);
    const std::string running = base::Sprintf(
        R"({"running":true,"port":%d,"repo_dir":"%s","branch":"main","commits":0,"sessions":0})",
        settings_.Port, dir);
    const std::string stopped = base::Sprintf(
        R"({"running":false,"port":%d,"repo_dir":"%s","branch":"main","commits":0,"sessions":0})",
        settings_.Port, dir);
    struct Step {
        uint32_t op;
        uint32_t wantOp;
        std::string err, data;
    };
    const std::vector<Step> steps = {
        {op::kStatus, op::kStatus, "", fresh},
        {op::kStart, op::kStart, "", running},  // makes the directory and the repository
        {op::kStart, op::kStart, "", running},  // a second start changes nothing
        {op::kStop, op::kStop, "", stopped},
        {op::kStop, op::kStop, "", stopped},
        {983, 0, "unknown gitd operation", ""},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.op);
        Msg reply = gitd.Handle(req(s.op));
        EXPECT_EQ(reply.Ordinal, s.wantOp);
        EXPECT_EQ(reply.Err, s.err);
        EXPECT_EQ(reply.Data.str(), s.data);
    }
    EXPECT_TRUE(std::filesystem::exists(dir + "/.git/HEAD"));
}

TEST_F(GitdTest, ClientAgainstTheService) {
    const std::string dir = tmp_ + "/git";
    Gitd gitd(dir, settings_);
    // A second server on the same port cannot listen while the first runs.
    Gitd second(tmp_ + "/second", settings_);
    const auto status = [&](bool running, std::string_view branch) {
        return base::Sprintf(
            R"({"running":%t,"port":%d,"repo_dir":"%s","branch":"%s","commits":0,"sessions":0})",
            running, settings_.Port, dir, branch);
    };
    using testing::Outcome;
    testing::RunClientCases<GitdClient>(
        gitd, {
                  {[](GitdClient& c) { return Outcome(c.Status()); }, status(false, "")},
                  {[](GitdClient& c) { return Outcome(c.Start()); }, status(true, "main")},
              });
    // The listener's error follows: only what the service adds is checked.
    const std::string inUse = "refused: gitd: net: listen tcp :" + std::to_string(settings_.Port);
    DirectCaller toSecond(second);
    EXPECT_EQ(Outcome(GitdClient(toSecond).Start()).substr(0, inUse.size()), inUse);
    testing::RunClientCases<GitdClient>(
        gitd, {{[](GitdClient& c) { return Outcome(c.Stop()); }, status(false, "main")}});
}

TEST_F(GitdTest, StartOnAPortInUseFailsAndStaysStopped) {
    auto holder = base::ListenTCP("tcp", base::Sprintf(":%d", settings_.Port));
    ASSERT_TRUE(holder.ok());
    Gitd gitd(tmp_ + "/git", settings_);
    Msg reply = gitd.Handle(req(op::kStart));
    EXPECT_EQ(reply.Ordinal, 0u);
    EXPECT_EQ(reply.Err.rfind("gitd: net: listen tcp :", 0), 0u) << reply.Err;
    EXPECT_FALSE(gitd.Status().Running);
}

TEST_F(GitdTest, ServesClonesAndTakesPushesOnlyWhenEnabled) {
    vcs::MemFS fs;
    vcs::Repo client = vcs::Repo::Open(fs, "/c");
    const std::string head = commitLocally(client, fs, "one\n", 10);
    {
        Gitd gitd(tmp_ + "/git", settings_);  // pushes off: the default
        ASSERT_TRUE(gitd.Start().ok());
        auto pushed = vcs::Push(client, dial(), "main");
        ASSERT_FALSE(pushed.ok());
        EXPECT_EQ(pushed.error().Message(), "push refused: this server does not take pushes");
        EXPECT_EQ(gitd.Status().Commits, 0);
    }
    settings_.Pushes = vcs::Pushes::Accepted;
    Gitd gitd(tmp_ + "/git", settings_);
    ASSERT_TRUE(gitd.Start().ok());
    auto pushed = vcs::Push(client, dial(), "main");
    ASSERT_TRUE(pushed.ok()) << pushed.error().Message();
    EXPECT_EQ(pushed.value(), "updated main → " + vcs::Short(head));

    vcs::MemFS other;
    vcs::Repo copy = vcs::Repo::Open(other, "/d");
    auto cloned = vcs::Clone(copy, dial());
    ASSERT_TRUE(cloned.ok()) << cloned.error().Message();
    EXPECT_EQ(copy.Head(), head);
    EXPECT_EQ(other.files().at("/d/f.txt"), "one\n");
    GitdStatus st = gitd.Status();
    EXPECT_EQ(st.Commits, 1);
    EXPECT_EQ(st.Sessions, 2);

    // After stop nothing more is accepted; the count stays and a new start adds to it.
    gitd.Stop();
    EXPECT_FALSE(base::DialTCP("tcp", base::Sprintf("127.0.0.1:%d", settings_.Port), 1s).ok());
    ASSERT_TRUE(gitd.Start().ok());
    vcs::MemFS third;
    vcs::Repo again = vcs::Repo::Open(third, "/e");
    ASSERT_TRUE(vcs::Clone(again, dial()).ok());
    EXPECT_EQ(gitd.Status().Sessions, 3);
}

TEST_F(GitdTest, TwoPushesAtOnceLeaveTheBranchWhole) {
    settings_.Pushes = vcs::Pushes::Accepted;
    settings_.Rewinds = vcs::Rewinds::Allowed;
    Gitd gitd(tmp_ + "/git", settings_);
    ASSERT_TRUE(gitd.Start().ok());
    vcs::MemFS fsA, fsB;
    vcs::Repo a = vcs::Repo::Open(fsA, "/c"), b = vcs::Repo::Open(fsB, "/c");
    const std::string headA = commitLocally(a, fsA, "a\n", 1);
    const std::string headB = commitLocally(b, fsB, "b\n", 2);
    base::Result<std::string> ra = base::Error::New("unset"), rb = base::Error::New("unset");
    std::thread ta([&] { ra = vcs::Push(a, dial(), "main"); });
    std::thread tb([&] { rb = vcs::Push(b, dial(), "main"); });
    ta.join();
    tb.join();
    EXPECT_TRUE(ra.ok());
    EXPECT_TRUE(rb.ok());
    vcs::GitOSFS disk;
    auto ref = disk.ReadFile(tmp_ + "/git/.git/refs/heads/main");
    ASSERT_TRUE(ref.ok());
    EXPECT_TRUE(ref.value() == headA + "\n" || ref.value() == headB + "\n") << ref.value();
    auto list = disk.ReadFile(tmp_ + "/git/.git/branches");
    ASSERT_TRUE(list.ok());
    EXPECT_EQ(list.value(), R"(["main"])");
}

// A connection to the server from `source`, one of the loopback addresses.
base::Fd dialFrom(const std::string& source, int port) {
    auto fd = base::testing::DialFrom(source, static_cast<uint16_t>(port));
    EXPECT_TRUE(fd.ok()) << fd.error().Message();
    return fd.ok() ? std::move(fd).release_value() : base::Fd();
}

// True when the server closed the connection without a byte, within two seconds.
bool closedUnanswered(const base::Fd& fd) {
    pollfd p{fd.get(), POLLIN, 0};
    if (::poll(&p, 1, 2000) != 1) return false;
    char c;
    return ::recv(fd.get(), &c, 1, 0) <= 0;
}

// Every object file's bytes give its id, as a blob or a commit; temporaries are skipped.
void expectObjectsWhole(const std::string& repoDir) {
    size_t seen = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(repoDir + "/.git/objects")) {
        if (!e.is_regular_file() || e.path().filename().string().front() == '.') continue;
        const std::string id =
            e.path().parent_path().filename().string() + e.path().filename().string();
        auto bytes = base::ReadFile(e.path().string());
        ASSERT_TRUE(bytes.ok());
        EXPECT_TRUE(vcs::hashObject(vcs::kBlob, *bytes) == id ||
                    vcs::hashObject(vcs::kCommit, *bytes) == id)
            << id << ": " << bytes->size() << " bytes";
        ++seen;
    }
    EXPECT_GT(seen, 0u);
}

TEST_F(GitdTest, AServerKilledMidPushLeavesNoPartObject) {
    settings_.Pushes = vcs::Pushes::Accepted;
    settings_.Limits.Idle = 30s;  // the client encodes its objects after it has connected
    const std::string dir = tmp_ + "/git";
    vcs::MemFS fs;
    vcs::Repo client = vcs::Repo::Open(fs, "/c");
    std::string big(8 << 20, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 24);
    const std::string head = commitLocally(client, fs, big, 10);
    const std::string blob = vcs::hashObject(vcs::kBlob, big);
    const std::string blobDir = dir + "/.git/objects/" + blob.substr(0, 2);

    // The server in a process of its own, killed as soon as the blob's file appears.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        Gitd gitd(dir, settings_);
        if (!gitd.Start().ok()) ::_exit(1);
        for (;;) ::pause();
    }
    bool up = false;
    for (int i = 0; i < 500 && !up; ++i, std::this_thread::sleep_for(10ms))
        up = base::DialTCP("tcp", base::Sprintf("127.0.0.1:%d", settings_.Port), 1s).ok();
    ASSERT_TRUE(up);
    base::Result<std::string> pushed = base::Error::New("unset");
    std::thread pusher([&] { pushed = vcs::Push(client, dial(), "main"); });
    bool killed = false;
    const auto until = base::MonoNow() + 30s;
    while (!killed && base::MonoNow() < until) {
        std::error_code ec;
        if (std::filesystem::exists(blobDir, ec) && !std::filesystem::is_empty(blobDir, ec)) {
            ::kill(pid, SIGKILL);
            killed = true;
        }
    }
    if (!killed) ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pusher.join();
    ASSERT_TRUE(killed) << (pushed.ok() ? pushed.value() : pushed.error().Message());
    EXPECT_FALSE(pushed.ok()) << "the push was answered before the kill";
    expectObjectsWhole(dir);

    // A restarted server takes the same push whole, and a clone gets every object right.
    Gitd gitd(dir, settings_);
    ASSERT_TRUE(gitd.Start().ok());
    auto again = vcs::Push(client, dial(), "main");
    ASSERT_TRUE(again.ok()) << again.error().Message();
    vcs::MemFS other;
    vcs::Repo copy = vcs::Repo::Open(other, "/d");
    auto cloned = vcs::Clone(copy, dial());
    ASSERT_TRUE(cloned.ok()) << cloned.error().Message();
    EXPECT_EQ(copy.Head(), head);
    EXPECT_TRUE(other.files().at("/d/f.txt") == big);
    expectObjectsWhole(dir);
}

TEST_F(GitdTest, ALargePushToAServerThatTakesNoneGetsTheRefusal) {
    // The pusher encodes the whole message before its first byte goes out, which takes
    // longer than the fixture's idle limit in the slower test builds.
    settings_.Limits.Idle = 30s;
    vcs::MemFS fs;
    vcs::Repo client = vcs::Repo::Open(fs, "/c");
    commitLocally(client, fs, std::string(8 << 20, 'x'), 10);
    Gitd gitd(tmp_ + "/git", settings_);
    ASSERT_TRUE(gitd.Start().ok());
    auto pushed = vcs::Push(client, dial(), "main");
    ASSERT_FALSE(pushed.ok());
    EXPECT_EQ(pushed.error().Message(), "push refused: this server does not take pushes");
}

TEST_F(GitdTest, RequestsOfAllConnectionsTogetherAreCapped) {
    settings_.MaxHeld = 1 << 20;
    settings_.Limits.MaxMessage = 800 << 10;
    settings_.Limits.Idle = 10s;
    Gitd gitd(tmp_ + "/git", settings_);
    ASSERT_TRUE(gitd.Start().ok());
    const std::string start = "{\"op\":\"clone\",\"msg\":\"";
    const std::string part(600 << 10, 'x');
    base::Fd first = dial();
    ASSERT_TRUE(base::SendAll(first, start + part).ok());
    std::this_thread::sleep_for(200ms);  // the first request's bytes are taken
    base::Fd second = dial();
    (void)base::SendAll(second, start + part);  // may be cut off by the close
    EXPECT_TRUE(closedUnanswered(second));
    // The first, whole, is answered.
    ASSERT_TRUE(base::SendAll(first, "\"}").ok());
    char buf[16];
    base::FdReader r(first.get());
    auto n = r.Read(buf, sizeof buf);
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(std::string(buf, n.value()).rfind("{\"op\":\"repo\"", 0), 0u);
}

TEST_F(GitdTest, TheListenerServesAgainOnceDescriptorsAreFree) {
    Gitd gitd(tmp_ + "/git", settings_);
    ASSERT_TRUE(gitd.Start().ok());
    // Every descriptor taken but one, which the client's connection takes: the server's
    // accept fails for want of one.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    int highest = ::dup(0);
    ::close(highest);
    rlimit low = old;
    low.rlim_cur = static_cast<rlim_t>(highest + 64);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<base::Fd> fillers;
    for (int fd; (fd = ::dup(0)) >= 0;) fillers.emplace_back(fd);
    fillers.pop_back();
    auto conn = base::DialTCP("tcp", base::Sprintf("127.0.0.1:%d", settings_.Port), 2s);
    std::this_thread::sleep_for(300ms);  // several accepts fail meanwhile
    fillers.clear();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
    ASSERT_TRUE(conn.ok()) << conn.error().Message();
    vcs::MemFS fs;
    vcs::Repo copy = vcs::Repo::Open(fs, "/d");
    auto cloned = vcs::Clone(copy, std::move(conn).release_value());
    EXPECT_TRUE(cloned.ok()) << cloned.error().Message();
    vcs::MemFS fs2;
    vcs::Repo copy2 = vcs::Repo::Open(fs2, "/e");
    auto again = vcs::Clone(copy2, dial());
    EXPECT_TRUE(again.ok()) << again.error().Message();
}

TEST_F(GitdTest, SlowPeersOfOneSourceLeaveRoomForOthers) {
    settings_.Limits.Idle = 20s;
    Gitd gitd(tmp_ + "/git", settings_);
    ASSERT_TRUE(gitd.Start().ok());
    // As many silent connections from one address as the server takes in all: those past
    // its share are closed at once.
    std::vector<base::Fd> slow;
    for (size_t i = 0; i < settings_.MaxConnections; ++i)
        slow.push_back(dialFrom("127.0.0.1", settings_.Port));
    for (size_t i = settings_.MaxPerSource; i < slow.size(); ++i)
        EXPECT_TRUE(closedUnanswered(slow[i])) << i;
    // Another address still clones.
    vcs::MemFS fs;
    vcs::Repo copy = vcs::Repo::Open(fs, "/d");
    auto cloned = vcs::Clone(copy, dialFrom("127.0.0.2", settings_.Port));
    EXPECT_TRUE(cloned.ok()) << cloned.error().Message();
}

// A push request for branch "main" of one commit whose only file holds `size` bytes "x",
// made by hand: the client's own store keeps no object over the limit, a peer's may.
std::string pushOfXs(size_t size) {
    const std::string content(size, 'x');
    const std::string blob = vcs::hashObject(vcs::kBlob, content);
    const std::string commit =
        "{\"parent\":\"\",\"message\":\"m\",\"time\":1,\"tree\":{\"f\":\"" + blob + "\"}}";
    const std::string head = vcs::hashObject(vcs::kCommit, commit);
    // "xxx" is "eHh4" in base64: the text is built by repetition, which the sanitizers'
    // builds do in a moment, rather than encoded.
    std::string data;
    data.reserve(size / 3 * 4 + 4);
    for (size_t i = 0; i < size / 3; ++i) data += "eHh4";
    data += base::Base64Encode(std::string(size % 3, 'x'));
    return "{\"op\":\"push\",\"branch\":\"main\",\"head\":\"" + head + "\",\"objs\":[{\"h\":\"" +
           blob + "\",\"d\":\"" + data + "\"},{\"h\":\"" + head + "\",\"d\":\"" +
           base::Base64Encode(commit) + "\"}]}\n";
}

// Sends `request` whole and gives the reply up to the server's close.
std::string exchangeRaw(base::Fd conn, const std::string& request) {
    if (!base::SendAll(conn, request).ok()) return "<send failed>";
    std::string got;
    char buf[1 << 16];
    base::FdReader r(conn.get());
    for (;;) {
        auto n = r.Read(buf, sizeof buf);
        if (!n.ok() || n.value() == 0) return got;
        got.append(buf, n.value());
    }
}

// The store keeps no object it could not read back, so a push of one is refused before it is
// acknowledged: were it taken, every clone of the repository would fail from then on.
TEST_F(GitdTest, AnObjectOverTheLimitIsRefusedBeforeItIsStored) {
    settings_.Pushes = vcs::Pushes::Accepted;
    settings_.Limits.Idle = 30s;  // megabytes of base64 through the sanitizers
    Gitd gitd(tmp_ + "/git", settings_);
    ASSERT_TRUE(gitd.Start().ok());
    const std::string over = vcs::hashObject(vcs::kBlob, std::string(vcs::kMaxObject + 1, 'x'));
    EXPECT_EQ(exchangeRaw(dial(), pushOfXs(vcs::kMaxObject + 1)),
              base::Sprintf("{\"err\":\"sync: refused object %s: %d bytes, over the limit of "
                            "%d\"}\n",
                            over, vcs::kMaxObject + 1, vcs::kMaxObject));
    EXPECT_EQ(gitd.Status().Commits, 0);
    EXPECT_FALSE(std::filesystem::exists(tmp_ + "/git/.git/objects/" + over.substr(0, 2)));
    vcs::MemFS fs;
    vcs::Repo copy = vcs::Repo::Open(fs, "/d");
    auto cloned = vcs::Clone(copy, dial());
    EXPECT_TRUE(cloned.ok()) << cloned.error().Message();
}

TEST_F(GitdTest, AFaultOfTheServersRepositoryNamesNoneOfItsFiles) {
    settings_.Pushes = vcs::Pushes::Accepted;
    const std::string dir = tmp_ + "/git";
    Gitd gitd(dir, settings_);
    ASSERT_TRUE(gitd.Start().ok());
    vcs::MemFS fs;
    vcs::Repo client = vcs::Repo::Open(fs, "/c");
    commitLocally(client, fs, "one\n", 10);
    ASSERT_TRUE(vcs::Push(client, dial(), "main").ok());
    const auto objectPath = [&](std::string_view content) {
        const std::string id = vcs::hashObject(vcs::kBlob, content);
        return dir + "/.git/objects/" + id.substr(0, 2) + "/" + id.substr(2);
    };
    struct Case {
        const char* name;
        std::function<void()> damage;
        std::function<base::Result<std::string>()> call;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"an object that cannot be read",
         [&] {
             std::filesystem::remove(objectPath("one\n"));
             std::filesystem::create_directory(objectPath("one\n"));
         },
         [&]() -> base::Result<std::string> {
             vcs::MemFS other;
             vcs::Repo copy = vcs::Repo::Open(other, "/d");
             return vcs::Clone(copy, dial());
         },
         "clone failed: the server could not read its repository"},
        {"an object that cannot be stored",
         [&] {
             const std::string path = objectPath("two\n");
             std::filesystem::remove_all(path.substr(0, path.rfind('/')));
             ASSERT_TRUE(base::WriteFile(path.substr(0, path.rfind('/')), "", 0644).ok());
         },
         [&] {
             commitLocally(client, fs, "two\n", 20);
             return vcs::Push(client, dial(), "main");
         },
         "push failed: the server could not store the objects"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.damage();
        auto got = c.call();
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error().Message(), c.err);
    }
}

TEST_F(GitdTest, PeersOfManyAddressesThatNeverFinishARequestCannotKeepOthersOut) {
    settings_.Limits.Idle = 20s;
    settings_.Limits.Read = 20s;
    Gitd gitd(tmp_ + "/git", settings_);
    ASSERT_TRUE(gitd.Start().ok());
    // Every slot taken by a request begun and never finished, from two addresses, each
    // within its share.
    std::vector<base::Fd> slow;
    for (size_t i = 0; i < settings_.MaxConnections; ++i) {
        slow.push_back(dialFrom(i % 2 ? "127.0.0.3" : "127.0.0.2", settings_.Port));
        ASSERT_TRUE(base::SendAll(slow.back(), "{\"op\":\"clone\"").ok());
        std::this_thread::sleep_for(20ms);  // accepted in this order
    }
    // A third address clones, and the oldest of them makes room for it; the next oldest goes
    // once the slot is taken again.
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        vcs::MemFS fs;
        vcs::Repo copy = vcs::Repo::Open(fs, "/d");
        auto cloned = vcs::Clone(copy, dialFrom("127.0.0.4", settings_.Port));
        EXPECT_TRUE(cloned.ok()) << cloned.error().Message();
        EXPECT_TRUE(closedUnanswered(slow[i]));
        pollfd p{slow[i + 1].get(), POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, 0), 0) << "more than the oldest was ended";
        slow.push_back(dialFrom("127.0.0.5", settings_.Port));
        ASSERT_TRUE(base::SendAll(slow.back(), "{\"op\":\"clone\"").ok());
        std::this_thread::sleep_for(20ms);
    }
}

TEST_F(GitdTest, AConnectionBeingAnsweredIsNotEndedForANewOne) {
    settings_.Pushes = vcs::Pushes::Accepted;
    settings_.Limits.Idle = 30s;
    settings_.MaxConnections = 1;
    Gitd gitd(tmp_ + "/git", settings_);
    ASSERT_TRUE(gitd.Start().ok());
    vcs::MemFS fs;
    vcs::Repo client = vcs::Repo::Open(fs, "/c");
    std::string big(8 << 20, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 24);
    commitLocally(client, fs, big, 10);
    ASSERT_TRUE(vcs::Push(client, dial(), "main").ok());
    std::this_thread::sleep_for(500ms);  // the push's task has ended and given back its slot
    // A clone whose reply, larger than the socket's buffers, waits for its reader.
    base::Fd reading = dialFrom("127.0.0.2", settings_.Port);
    ASSERT_TRUE(base::SendAll(reading, "{\"op\":\"clone\"}").ok());
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(closedUnanswered(dialFrom("127.0.0.3", settings_.Port)));
    const std::string reply = exchangeRaw(std::move(reading), "");
    EXPECT_EQ(reply.rfind("{\"op\":\"repo\"", 0), 0u) << reply.substr(0, 100);
    EXPECT_EQ(reply.back(), '\n');
}

}  // namespace
}  // namespace zelko::svc
