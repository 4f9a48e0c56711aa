#include "core/svc/gitd/gitd.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <utility>

#include "base/fmt.h"
#include "base/net.h"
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
int freePort() {
    auto ln = base::ListenTCP("tcp4", "127.0.0.1:0");
    EXPECT_TRUE(ln.ok());
    auto addr = base::SockAddr::FromFd(ln.value().get(), false);
    auto hp = base::SplitHostPort(addr.value().String());
    return std::stoi(hp.value().port);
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

}  // namespace
}  // namespace zelko::svc
