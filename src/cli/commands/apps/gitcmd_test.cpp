/*
 * Runs git command lines through a shell fixture and compares their output and exit status with
 * exact text, first on a repository in /w and then against a sync server on a loopback port. The
 * fixture switches colour off for plain expected strings and starts each test in an empty /w.
 * Within a test the steps share one session, so each table row relies on the state left by the
 * rows before it. The server runs on a thread of its own and answers a fixed number of
 * connections, which the client commands have to use up before it can be destroyed.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "base/fmt.h"
#include "base/net.h"
#include "base/testing.h"
#include "cli/shell/shell_testing.h"
#include "graphics/style/style.h"
#include "platform/vcs/mem_fs.h"
#include "platform/vcs/repo.h"
#include "platform/vcs/sync.h"

namespace zelko::commands::apps {
namespace {

using shell::ShellFixture;

class GitCmdTest : public ::testing::Test {
  protected:
    GitCmdTest() {
        // The switch outlives the fixture, so the destructor turns it back on for whatever test
        // runs next.
        style::SetColor(false);
        f_.run("mkdir /w");
        f_.run("cd /w");
    }
    ~GitCmdTest() override { style::SetColor(true); }

    // The short id of the newest commit of the repository at /w.
    std::string newest() {
        // The log begins with the newest commit, and its line begins with the seven-character id.
        // Call this only after a commit: on an empty log it would cut "no comm" out of "no commits
        // yet".
        std::string line = f_.run("git log");
        return line.substr(0, 7);
    }

    ShellFixture f_;
};

TEST_F(GitCmdTest, LocalSubcommands) {
    // The rows run in order, and "git init" in the third divides them: before it status fails,
    // after it a second init does. The f_.run("git") in the last row is evaluated while the table
    // is being built, so it runs before the first row.
    expectLines(f_, {
                        {"git status", "git: not a git repository (run 'git init')\n", 1},
                        {"git log", "no commits yet\n", 0},
                        {"git init", "Initialized empty git repository in /w/.git\n", 0},
                        {"git init", "git: already a git repository\n", 1},
                        {"git add", "usage: git add <file>...\n", 1},
                        {"git add nope.txt", "git: add nope.txt: not found: /w/nope.txt\n", 1},
                        {"git commit -m", "usage: git commit -m <message>\n", 1},
                        {"git commit -m \"\"", "usage: git commit -m <message>\n", 1},
                        {"git commit -m x", "git: nothing staged to commit\n", 1},
                        {"git status", "clean — nothing to commit\n", 0},
                        {"git diff", "no changes\n", 0},
                        {"git checkout", "usage: git checkout <branch|hash>\n", 1},
                        {"git checkout HEAD", "git: no branch or commit matches HEAD\n", 1},
                        {"git merge", "usage: git merge <branch>\n", 1},
                        {"git branch", "* main\n", 0},
                        {"git bogus", "git: unknown subcommand: bogus\n" + f_.run("git"), 0},
                    });
    f_.run("write a.txt one");
    expectLines(f_, {
                        {"git status", "clean — nothing to commit\n", 0},  // never added
                        {"git add a.txt", "", 0},
                        {"git status", "  a.txt                    staged\n", 0},
                        {"git diff", "no changes\n", 0},
                    });
    // With -m given twice the last message wins. The 17 characters are "[", seven of id and the
    // nine of "] second\n"; substr(8) skips the id, which is not known beforehand.
    std::string out = f_.run("git commit -m first -m second");
    ASSERT_EQ(f_.shell().LastExit(), 0);
    ASSERT_EQ(out.size(), 17u) << out;
    EXPECT_EQ(out.substr(0, 1) + out.substr(8), "[] second\n");
    const std::string first = newest();

    // The new text is not staged, so status says modified and diff compares it with the committed
    // "one". A missing file among the arguments sets the status to 1 but does not suppress the
    // diff of the file before it.
    f_.run("write a.txt two");
    expectLines(f_,
                {
                    {"git status", "  a.txt                    modified\n", 0},
                    {"git diff", "diff a.txt\n- one\n+ two\n", 0},
                    {"git diff a.txt gone.txt",
                     "diff a.txt\n- one\n+ two\ngit: diff gone.txt: not found: /w/gone.txt\n", 1},
                    {"git branch topic", "created branch topic\n", 0},
                    {"git branch", "* main\n  topic\n", 0},
                });
    // The branch topic was created before this commit and stays on the first one, so main is now
    // one commit ahead of it.
    f_.run("git add a.txt");
    f_.run("git commit -m two");
    // Four characters of an id are enough to check it out, and the answer shows all seven. Merging
    // topic into main changes nothing, because main already contains topic's only commit.
    expectLines(f_,
                {
                    {"git checkout topic", "switched to branch topic\n", 0},
                    {"git checkout " + first.substr(0, 4), "HEAD detached at " + first + "\n", 0},
                    {"git checkout main", "switched to branch main\n", 0},
                    {"git merge topic", "already up to date\n", 0},
                });
    // Back on main the file holds main's version again, after the visits to topic and to the first
    // commit.
    EXPECT_EQ(f_.file("/w/a.txt"), "two\n");
    const std::string log = f_.run("git log");
    // One line for each commit: the merge that was already up to date must not have added a third.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
    EXPECT_EQ(log.find('\x1b'), std::string::npos);
}

TEST_F(GitCmdTest, ColoursFollowTheSwitch) {
    f_.run("git init");
    // This has to come after the fixture's constructor, which turned colour off.
    style::SetColor(true);
    expectLines(f_, {
                        {"git branch", "\x1b[92m* main\x1b[0m\n", 0},
                        {"git status", "\x1b[90mclean — nothing to commit\x1b[0m\n", 0},
                        {"git diff", "\x1b[90mno changes\x1b[0m\n", 0},
                    });
    f_.run("write a.txt one");
    f_.run("git add a.txt");
    f_.run("git commit -m one");
    f_.run("write a.txt two");
    // The padding stands outside the escape codes, so they do not shift the status column. In the
    // diff each line is closed before its newline, so no colour runs on into the next line.
    expectLines(f_, {
                        {"git status", "  a.txt                    \x1b[91mmodified\x1b[0m\n", 0},
                        {"git diff",
                         "\x1b[1mdiff a.txt\x1b[0m\n\x1b[91m- one\x1b[0m\n"
                         "\x1b[92m+ two\x1b[0m\n",
                         0},
                    });
}

TEST_F(GitCmdTest, UsageLines) {
    const std::string usage = f_.run("git");
    EXPECT_EQ(f_.shell().LastExit(), 0);
    // One heading and thirteen command lines; a new subcommand with its own line changes this
    // number.
    EXPECT_EQ(std::count(usage.begin(), usage.end(), '\n'), 14);
    EXPECT_NE(usage.find("\n  git serve [port]         serve this repo over the network\n"),
              std::string::npos)
        << usage;
    // Below the heading every description begins in column 28.
    std::istringstream lines(usage);
    std::string line;
    // The heading is read and dropped, as it does not follow the column layout.
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        // Guards the fixed offsets used below. Index 27 is column 28: "  git serve [port]" takes
        // 18 characters and nine blanks fill it up to there. Since indexes 25 and 26 must be
        // blank, a longer command form would fail here.
        ASSERT_GT(line.size(), 28u) << line;
        EXPECT_EQ(line.substr(0, 6), "  git ") << line;
        EXPECT_EQ(line.substr(25, 2), "  ") << line;
        EXPECT_NE(line[27], ' ') << line;
    }
    // Arguments are checked before the repository: in a directory without one, an incomplete push
    // still gets its usage line, and only the complete one is told that there is no repository.
    expectLines(f_, {
                        {"git push", "usage: git push <host> <port> [branch]\n", 1},
                        {"git pull h", "usage: git pull <host> <port> [branch]\n", 1},
                        {"git clone h", "usage: git clone <host> <port> [dir]\n", 1},
                        {"git push h 1", "git: not a git repository (run 'git init')\n", 1},
                        {"git serve", "git: not a git repository (run 'git init')\n", 1},
                    });
}

// A sync server in memory on a loopback port, answering `n` connections.
class memServer {
  public:
    // Everything the thread uses is set up before it starts: the repository with one commit, then
    // the listener. Port 0 lets the system pick a free port, which is read back from the bound
    // socket.
    explicit memServer(int n) : repo_(vcs::Repo::Open(fs_, "/srv")) {
        EXPECT_TRUE(repo_.Init().ok());
        EXPECT_TRUE(fs_.WriteFile("/srv/r.txt", "remote\n").ok());
        EXPECT_TRUE(repo_.Add({"r.txt"}).ok());
        EXPECT_TRUE(repo_.Commit("remote", base::Time::Unix(100)).ok());
        auto ln = base::ListenTCP("tcp4", "127.0.0.1:0");
        EXPECT_TRUE(ln.ok());
        ln_ = std::move(ln).release_value();
        auto addr = base::SockAddr::FromFd(ln_.get(), false);
        port_ = base::SplitHostPort(addr.value().String()).value().port;
        task_ = std::thread([this, n] {
            vcs::ServeOptions o;
            o.pushes = vcs::Pushes::Accepted;
            // Connections are served one after another, never side by side. A failed accept ends
            // the thread early.
            for (int i = 0; i < n; ++i) {
                auto c = base::AcceptTCP(ln_);
                if (!c.ok()) return;
                (void)vcs::Serve(repo_, std::move(c).release_value(), o);
            }
        });
    }
    // Waits until all n connections have been served, so a test that makes fewer blocks here.
    ~memServer() { task_.join(); }
    const std::string& port() const { return port_; }
    vcs::Repo& repo() { return repo_; }

  private:
    // Must stay declared before repo_, which is opened on it: members are initialised in
    // declaration order.
    vcs::MemFS fs_;
    vcs::Repo repo_;
    base::Fd ln_;
    std::string port_;
    std::thread task_;
};

TEST_F(GitCmdTest, CloneCommitPushAndPull) {
    // The four are the first clone, the push and the two pulls. The second clone is refused
    // because its directory is already a repository, and it uses up no connection.
    memServer srv(4);
    const std::string at = "127.0.0.1 " + srv.port();
    expectLines(f_, {
                        {"git clone " + at, "cloned into clone (branch main)\n", 0},
                        {"git clone " + at, "git: clone is already a repository\n", 1},
                    });
    EXPECT_EQ(f_.file("/w/clone/r.txt"), "remote\n");
    // The commands that follow act on the clone, so the session has to move into it.
    f_.run("cd clone");
    f_.run("write l.txt local");
    f_.run("git add l.txt");
    f_.run("git commit -m local");
    const std::string mine = newest();
    expectLines(f_, {
                        {"git push " + at, "updated main → " + mine + "\n", 0},
                        {"git pull " + at, "already up to date\n", 0},
                    });
    // The pull was answered after the push on the same thread, so the push is complete by the time
    // the head is read.
    EXPECT_EQ(vcs::Short(srv.repo().Head()), mine);
    // The last connection: a pull of a branch the server lacks.
    f_.run("git branch solo");
    // Without a branch argument pull asks for the current branch, so being on solo, which was
    // never pushed, is what provokes the error.
    f_.run("git checkout solo");
    expectLines(f_, {{"git pull " + at, "git: remote has no branch \"solo\"\n", 1}});
}

TEST_F(GitCmdTest, ConnectFailures) {
    // Without a repository push would stop at that message and never dial.
    f_.run("git init");
    auto ln = base::ListenTCP("tcp4", "127.0.0.1:0");
    ASSERT_TRUE(ln.ok());
    const std::string port =
        base::SplitHostPort(base::SockAddr::FromFd(ln.value().get(), false).value().String())
            .value()
            .port;
    ln.value().reset();  // nothing listens there now
    std::string out = f_.run("git push 127.0.0.1 " + port);
    EXPECT_EQ(f_.shell().LastExit(), 1);
    // rfind with position 0 tests for a prefix. The system's own reason follows it and is left
    // unchecked.
    EXPECT_EQ(out.rfind("git: net: dial tcp 127.0.0.1:" + port + ": ", 0), 0u) << out;
    // An IPv6 host must be put in brackets, or its colons would run into the one before the port.
    out = f_.run("git push ::1 " + port);
    EXPECT_EQ(out.rfind("git: net: dial tcp [::1]:" + port + ": ", 0), 0u) << out;
}

}  // namespace
}  // namespace zelko::commands::apps
