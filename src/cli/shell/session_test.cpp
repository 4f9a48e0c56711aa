#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "cli/shell/shell.h"
#include "cli/shell/shell_testing.h"
#include "core/svc/accounts/ops.h"
#include "core/svc/fshost/state.h"
#include "graphics/style/style_testing.h"

namespace zelko::shell {
namespace {

using style::ColorGuard;

struct addUserArg {
    std::string name;
    std::string pass;
};
ZELKO_JSON_FIELDS(addUserArg, (name, "name"), (pass, "pass"))

constexpr char kLoginHeader[] = "  (empty line, \"exit\" or Ctrl-D returns to the boot menu)\n";
constexpr char kHint[] =
    "  A freshly flashed image has the template logins root and user\n"
    "  when the kernel command line sets zelko.insecure_users=1;\n"
    "  on a developer's host, ZELKO_ALLOW_INSECURE_DEFAULT_USERS=1 does\n"
    "  the same, and ZELKO_USER_PASSWORD / ZELKO_ROOT_PASSWORD (what\n"
    "  make run asks for) set their passwords.\n"
    "  An installed disk uses the owner account created at setup\n"
    "  instead.\n";

class SessionTest : public ::testing::Test {
  protected:
    explicit SessionTest(std::string stateDir = "") : fx(std::move(stateDir)) {}

    ColorGuard color{false};
    ShellFixture fx;

    // Runs the interactive loop over `input` and gives everything it printed.
    std::string session(std::string input) {
        Shell& sh = fx.shell();
        sh.SetScanner(base::LineReader::FromString(std::move(input)));
        return sh.captureOutput([&] { sh.Run(); });
    }
    void addUser(const std::string& name, const std::string& pass) {
        svc::Msg m;
        m.Ordinal = svc::ops::sessionmgr::kAddUser;
        m.Data = base::json::RawJSON(base::json::Marshal(addUserArg{name, pass}).value());
        ASSERT_EQ(fx.host().Call("sessionmgr", std::move(m)).reply.Err, "");
    }
    int64_t uid(const std::string& name) { return fx.sessions().ExportUsers().at(name).UID; }
};

TEST_F(SessionTest, LoginGivesUpWithoutAPrompt) {
    struct Case {
        std::string input, want;
    };
    const Case cases[] = {
        {"", std::string(kLoginHeader) + "login: "},
        {"\n", std::string(kLoginHeader) + "login:   back to the menu\n"},
        {"  Q  \n", std::string(kLoginHeader) + "login:   back to the menu\n"},
        {"EXIT\n", std::string(kLoginHeader) + "login:   back to the menu\n"},
        {"Menu\n", std::string(kLoginHeader) + "login:   back to the menu\n"},
        {"quit\n", std::string(kLoginHeader) + "login:   back to the menu\n"},
        {"alice\n", std::string(kLoginHeader) + "login: password: "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(session(c.input), c.want) << c.input;
        EXPECT_FALSE(fx.shell().Running());
        EXPECT_FALSE(fx.peer().loggedIn());
    }
}

TEST_F(SessionTest, ThreeFailedLoginsPrintTheHint) {
    addUser("alice", "secret1");
    const std::string out = session("alice\nwrong\nAlice\nsecret1\nnobody\nsecret1\necho no\n");
    EXPECT_EQ(out, std::string(kLoginHeader) + "login: password: Login incorrect\n" +
                       "login: password: Login incorrect\n" + "login: password: Login incorrect\n" +
                       kHint + "  back to the menu\n");
    EXPECT_EQ(out.find("secret1"), std::string::npos);
    EXPECT_FALSE(fx.peer().loggedIn());
    // Each failure from the console waits longer, whichever account it tried.
    using std::chrono::seconds;
    EXPECT_EQ(fx.loginWaits(),
              (std::vector<std::chrono::milliseconds>{seconds(1), seconds(2), seconds(4)}));
}

TEST_F(SessionTest, LoginThenPromptAndExit) {
    addUser("Bob", "secret1");
    const std::string out = session("wrong\nx\n  Bob  \n  secret1 \npwd\nexit\necho never\n");
    EXPECT_EQ(out, std::string(kLoginHeader) + "login: password: Login incorrect\n" +
                       "login: password: Welcome to Zelko \u2014 Zelko\n" +
                       "Logged in as Bob (uid=" + std::to_string(uid("Bob")) + ")\n\n" +
                       "Bob@zelko:~$ /home/Bob\n" + "Bob@zelko:~$ Goodbye.\n");
    EXPECT_TRUE(fx.peer().loggedIn());
    EXPECT_EQ(fx.peer().env()["USER"], "Bob");
    EXPECT_EQ(fx.peer().env()["HOME"], "/home/Bob");
    EXPECT_EQ(fx.shell().SwitchTo(), "");
    EXPECT_FALSE(fx.shell().Running());

    // A second Run asks nobody to log in again.
    EXPECT_EQ(session("logout\n"), "Bob@zelko:~$ Goodbye.\n");
    // After "logout" the next one does.
    EXPECT_FALSE(fx.peer().loggedIn());
    EXPECT_EQ(session("\n"), std::string(kLoginHeader) + "login:   back to the menu\n");
    EXPECT_EQ(session("Bob\nsecret1\nexit\n"),
              std::string(kLoginHeader) + "login: password: Welcome to Zelko \u2014 Zelko\n" +
                  "Logged in as Bob (uid=" + std::to_string(uid("Bob")) + ")\n\n" +
                  "Bob@zelko:~$ Goodbye.\n");
}

TEST_F(SessionTest, PromptForms) {
    auto& env = fx.peer().env();
    auto& cwd = fx.peer().cwd();
    struct Case {
        std::string user, home, cwd, want;
    };
    const Case cases[] = {
        {"root", "/root", "/root/src", "root@zelko:~/src# "},
        {"user", "/home/user", "/", "user@zelko:/$ "},
        {"user", "/home/user", "/home/user", "user@zelko:~$ "},
        {"user", "/home/u", "/home/user", "user@zelko:~ser$ "},
        {"", "", "/tmp", "@zelko:/tmp$ "},
        {"rooted", "/", "/x", "rooted@zelko:~x$ "},
    };
    for (const auto& c : cases) {
        env["USER"] = c.user;
        env["HOME"] = c.home;
        cwd = c.cwd;
        EXPECT_EQ(fx.peer().prompt(), c.want) << c.user << " " << c.cwd;
    }
    ColorGuard on(true);
    env["USER"] = "root";
    env["HOME"] = "/root";
    cwd = "/root/src";
    EXPECT_EQ(fx.peer().prompt(),
              "\33[92mroot\33[0m\33[90m@zelko:\33[0m\33[94m~/src\33[0m\33[90m#\33[0m ");
    env["USER"] = "";
    EXPECT_EQ(fx.peer().prompt(), "\33[90m@zelko:\33[0m\33[94m~/src\33[0m\33[90m$\33[0m ");
}

TEST_F(SessionTest, HistoryKeepsTrimmedLinesWithoutPasswords) {
    fx.shell().LoginAs("root");
    fx.run("echo from-exec");
    const std::string out = session(
        "  ls /nowhere  \n\n   # only a comment\npwd\nuseradd bob pw1 extra\n"
        "passwd bob pw1 pw2\nowner carol pw3\nowner\ntrue && useradd dan pw4\nhistory\n");
    EXPECT_EQ(fx.peer().history(),
              (std::vector<std::string>{"ls /nowhere", "pwd", "useradd bob", "passwd bob",
                                        "owner carol", "owner", "useradd dan", "history"}));
    const std::string listing =
        "    1  ls /nowhere\n    2  pwd\n    3  useradd bob\n    4  passwd bob\n"
        "    5  owner carol\n    6  owner\n    7  useradd dan\n    8  history\n";
    EXPECT_NE(out.find(listing), std::string::npos) << out;
    for (const char* secret : {"pw1", "pw2", "pw3", "pw4"})
        EXPECT_EQ(out.find(secret), std::string::npos) << secret;
}

TEST_F(SessionTest, HistoryKeepsNoPasswordsRunByAliasSubstitutionOrTime) {
    fx.shell().LoginAs("root");
    fx.peer().aliases()["mkuser"] = "useradd";
    fx.peer().aliases()["mkbob"] = "useradd bob";
    fx.peer().aliases()["again"] = "time again";
    struct Case {
        std::string line, kept;
    };
    const std::vector<Case> cases = {
        {"mkuser eve pw1", "useradd eve"},
        {"mkbob pw2", "useradd bob"},
        {"echo $(passwd eve pw3)", "passwd eve"},
        {"X=$(echo $(owner olga pw4))", "owner olga"},
        {"echo $(true; mkuser fay pw5", "useradd fay"},
        {"time useradd gus pw6", "useradd gus"},
        {"time mkuser hal pw7", "useradd hal"},
        // Neither loops for ever.
        {"again pw8", "again pw8"},
        {"echo useradd ivy", "echo useradd ivy"},
    };
    for (const Case& c : cases) {
        fx.peer().history().clear();
        session(c.line + "\n");
        EXPECT_EQ(fx.peer().history(), std::vector<std::string>{c.kept}) << c.line;
    }
}

TEST_F(SessionTest, BlocksTypedAtThePrompt) {
    fx.shell().LoginAs("root");
    const std::string p = "root@zelko:~# ";
    EXPECT_EQ(session("if true; then\necho yes\nelse\necho no\nfi\necho after\n"),
              p + "> > > > yes\n" + p + "after\n" + p);
    // History holds every line of the block.
    EXPECT_EQ(fx.peer().history().size(), 6u);
    // A loop on one line keeps the block open until a line that begins with "done".
    EXPECT_EQ(
        session("for i in a; do echo $i; done\necho inner\ndone\n"),
        p + "> > " +
            std::string("inner\n").append("inner\n").append("inner\n").append("inner\n").append(
                "inner\n") +
            p);
    // End of input drops an open block unrun.
    EXPECT_EQ(session("if true; then\necho x\n"), p + "> > ");
    // "exit" ends the loop only after the whole block ran.
    EXPECT_EQ(session("if true; then\nexit\necho still\nfi\necho never\n"),
              p + "> > > Goodbye.\nstill\n");
}

TEST_F(SessionTest, FunctionsDefinedAtThePrompt) {
    fx.shell().LoginAs("root");
    const std::string p = "root@zelko:~# ";
    EXPECT_EQ(session("greet() {\n  echo hello  \n\n}\ngreet a b\n"),
              p + "> > > " + p + "hello\n" + p);
    EXPECT_EQ(fx.peer().funcs()["greet"], (std::vector<std::string>{"echo hello", ""}));
    session("greet(){\necho hi\n}\n");
    EXPECT_EQ(fx.run("greet"), "hi\n");
    // Not on one line, not through Exec, and the end of input ends a body.
    session("one() { echo hi; }\n");
    EXPECT_EQ(fx.peer().funcs().count("one"), 0u);
    fx.run("two() {");
    EXPECT_EQ(fx.peer().funcs().count("two"), 0u);
    session("open() {\necho partial\n");
    EXPECT_EQ(fx.peer().funcs()["open"], (std::vector<std::string>{"echo partial"}));
}

TEST_F(SessionTest, AssignmentsAndProfileAtThePrompt) {
    ASSERT_TRUE(fx.fs().root().WriteFile("/root/.profile", "P=$HOME/p\n", false).ok());
    fx.shell().LoginAs("root");
    EXPECT_EQ(session("X=$(echo a=b)\necho $X\n"),
              "root@zelko:~# root@zelko:~# a=b\nroot@zelko:~# ");
    EXPECT_EQ(fx.peer().env()["P"], "/root/p");
}

TEST_F(SessionTest, ConsoleAndExitEndTheLoop) {
    fx.shell().LoginAs("user");
    EXPECT_EQ(session("console\necho never\n"), "user@zelko:~$ ");
    EXPECT_EQ(fx.shell().SwitchTo(), "console");
    // The next Run starts with SwitchTo emptied.
    EXPECT_EQ(session("exit\n"), "user@zelko:~$ Goodbye.\n");
    EXPECT_EQ(fx.shell().SwitchTo(), "");
    fx.run("console");
    EXPECT_EQ(fx.shell().SwitchTo(), "console");
    fx.shell().ClearSwitchTo();
    EXPECT_EQ(fx.shell().SwitchTo(), "");
}

TEST_F(SessionTest, AnOverlongLineEndsTheSessionAsAFailure) {
    fx.shell().LoginAs("user");
    const std::string longLine(base::LineReader::kMaxLine + 1, 'x');
    const std::string out = session("echo a\n" + longLine + "\necho never\n");
    EXPECT_EQ(out, "user@zelko:~$ a\nuser@zelko:~$ ");
    EXPECT_EQ(fx.shell().LastExit(), 1);
    // The ordinary end of input is no failure.
    session("echo b\n");
    EXPECT_EQ(fx.shell().LastExit(), 0);
}

TEST_F(SessionTest, LoginAs) {
    Shell& sh = fx.shell();
    sh.LoginAs("root");
    EXPECT_EQ(fx.peer().env()["HOME"], "/root");
    EXPECT_EQ(fx.peer().cwd(), "/root");
    EXPECT_EQ(sh.captureOutput([&] { sh.LoginAsInteractive("bob"); }),
              "Zelko \u2014 logged in as bob (ssh)\n\n");
    EXPECT_EQ(fx.peer().env()["USER"], "bob");
    EXPECT_EQ(fx.peer().env()["HOME"], "/home/bob");
    EXPECT_EQ(fx.peer().cwd(), "/home/bob");
    EXPECT_TRUE(fx.peer().loggedIn());
}

class SavedSessionTest : public SessionTest {
  protected:
    SavedSessionTest() : SessionTest(makeDir()) {}
    ~SavedSessionTest() override { std::filesystem::remove_all(dir_); }

    static std::string makeDir() {
        char tmpl[] = "/tmp/vez-state-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        return dir_;
    }
    static inline std::string dir_;
};

TEST_F(SavedSessionTest, RunSavesTheStateWhenItEnds) {
    // A login that fails saves nothing.
    session("\n");
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/state.json"));

    addUser("carol", "secret1");
    session("carol\nsecret1\nwrite /tmp/saved hello\n");
    auto fs = svc::NewFsHost();
    auto sessions = svc::NewSessionMgr(svc::TemplatePasswords{"", ""});
    ASSERT_TRUE(svc::LoadState(dir_, fs.get(), *sessions).ok());
    EXPECT_EQ(fs->root().ReadFile("/tmp/saved").value(), "hello\n");
    EXPECT_EQ(sessions->ExportUsers().count("carol"), 1u);
}

// Stands in for the debug console: looks at the shell from inside a command.
class ProbeConsole : public Console {
  public:
    Shell* sh = nullptr;
    void Exec(std::string_view name, const std::vector<std::string>&, base::Writer& out) override {
        if (name == "probe") {
            (void)out.Write(sh->Interactive() ? "interactive\n" : "no input\n");
            (void)out.Write(sh->scanner()->ReadLine() ? "line\n" : "end of input\n");
        } else if (name == "boom") {
            (void)out.Write("partial\n");
            throw 42;  // not a std::exception: only Exec's own guard stops it
        }
    }
};

// A shell whose debug console answers "hw probe" and "hw boom", its terminal reading `typed`.
struct probedShell {
    explicit probedShell(std::string typed) {
        console.sh = &fx.shell();
        fx.shell().SetScanner(base::LineReader::FromString(std::move(typed)));
    }
    ColorGuard color{false};
    ProbeConsole console;
    ShellFixture fx{"", &console};
};

// A command whose output is piped on, substituted or redirected has no terminal to ask in: its
// question would go where nobody sees it. The last stage of a pipeline still has one.
TEST(OneCommandTest, CapturedCommandsHaveNoTerminalToAskIn) {
    probedShell probed("");
    Shell& sh = probed.fx.shell();
    struct row {
        std::string line;
        std::string shown;
    };
    const row rows[] = {
        {"hw probe", "interactive\nend of input\n"},
        {"echo x | hw probe", "interactive\nend of input\n"},
        {"hw probe | cat", "no input\nend of input\n"},
        {"hw probe | cat | cat", "no input\nend of input\n"},
        {"echo \"$(hw probe)\"", "no input\nend of input\n"},
        {"hw probe > /tmp/p; cat /tmp/p", "no input\nend of input\n"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(sh.captureOutput([&] { sh.processLine(r.line); }), r.shown) << r.line;
        EXPECT_TRUE(sh.Interactive()) << r.line;
    }
}

TEST(OneCommandTest, EdgeCases) {
    probedShell probed("typed\n");
    ShellFixture& fx = probed.fx;
    Shell& sh = fx.shell();
    base::LineReader* const before = sh.scanner();

    EXPECT_EQ(fx.run("echo hi"), "hi\n");
    EXPECT_EQ(sh.LastExit(), 0);
    EXPECT_EQ(fx.run("false"), "");
    EXPECT_EQ(sh.LastExit(), 1);
    EXPECT_EQ(fx.run("nosuch"), "nosuch: command not found\n");
    EXPECT_EQ(sh.LastExit(), 127);
    fx.run("cd /tmp");
    EXPECT_EQ(fx.run("pwd"), "/tmp\n");
    EXPECT_EQ(fx.run("echo a | cat > /tmp/o"), "");
    EXPECT_EQ(fx.file("/tmp/o"), "a\n");

    // Commands meet the end of input and know nobody can answer.
    EXPECT_EQ(fx.run("hw probe"), "no input\nend of input\n");
    EXPECT_TRUE(sh.Interactive());
    EXPECT_EQ(sh.scanner(), before);

    // A failure inside the line: status 1, the text so far, everything given back.
    EXPECT_EQ(fx.run("echo before; hw boom; echo not-reached"),
              "before\npartial\nvez: internal error\n");
    EXPECT_EQ(sh.LastExit(), 1);
    EXPECT_EQ(sh.scanner(), before);
    EXPECT_TRUE(sh.Interactive());
    EXPECT_EQ(fx.run("echo a | cat"), "a\n");

    // Exec logs nobody in, and "exit" through it only clears running.
    EXPECT_EQ(fx.run("exit"), "Goodbye.\n");
    EXPECT_FALSE(fx.peer().loggedIn());
    EXPECT_TRUE(fx.peer().history().empty());
    EXPECT_EQ(sh.captureOutput([&] { sh.Run(); }).substr(0, 2), "  ");
}

TEST(OneCommandTest, ConcurrentCallsGetOnlyTheirOwnOutput) {
    ShellFixture fx;
    constexpr int kRounds = 40;
    auto worker = [&](std::string word, int* bad) {
        const std::string want = word + "\n" + word + "\n" + word + "\n";
        for (int i = 0; i < kRounds; ++i)
            if (fx.run("echo " + word + "; /bin/echo " + word + "; echo " + word + " | cat") !=
                want)
                ++*bad;
    };
    int badA = 0, badB = 0;
    std::thread a(worker, "aaa", &badA);
    std::thread b(worker, "bbb", &badB);
    a.join();
    b.join();
    EXPECT_EQ(badA, 0);
    EXPECT_EQ(badB, 0);
}

TEST_F(SessionTest, PasswordIsReadWithEchoOff) {
    addUser("dave", "secret1");
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    auto echoOn = [&] {
        struct termios t {};
        ::tcgetattr(slave, &t);
        return (t.c_lflag & ECHO) != 0;
    };
    // Waits until the terminal's echo is `on`, for at most two seconds.
    auto waitEcho = [&](bool on) {
        for (int i = 0; i < 200 && echoOn() != on; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return echoOn() == on;
    };
    Shell& sh = fx.shell();
    struct Case {
        std::string typed;  // after the password prompt
        bool loggedIn;
    };
    for (const Case& c : {Case{"\x04", false}, Case{"secret1\nexit\n", true}}) {
        sh.SetScanner(base::LineReader::FromFd(slave));
        ASSERT_TRUE(echoOn());
        std::string out;
        std::thread loop([&] { out = sh.captureOutput([&] { sh.Run(); }); });
        ASSERT_EQ(::write(master, "dave\n", 5), 5);
        EXPECT_TRUE(waitEcho(false));
        ASSERT_EQ(::write(master, c.typed.data(), c.typed.size()),
                  static_cast<ssize_t>(c.typed.size()));
        loop.join();
        EXPECT_TRUE(echoOn()) << c.typed;
        EXPECT_EQ(fx.peer().loggedIn(), c.loggedIn);
        EXPECT_EQ(out.find("secret1"), std::string::npos);
    }
    ::close(master);
    ::close(slave);
}

TEST_F(SessionTest, InterruptPrintsOneEmptyLine) {
    fx.shell().LoginAs("root");
    // Entering Run twice starts one watcher only.
    EXPECT_EQ(session("exit\n"), "root@zelko:~# Goodbye.\n");

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    Shell& sh = fx.shell();
    sh.SetScanner(base::LineReader::FromFd(fds[0]));
    std::string out;
    std::thread loop([&] { out = sh.captureOutput([&] { sh.Run(); }); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::raise(SIGINT);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(::write(fds[1], "exit\n", 5), 5);
    loop.join();
    ::close(fds[0]);
    ::close(fds[1]);
    EXPECT_EQ(out, "root@zelko:~# \nGoodbye.\n");
}

TEST(SessionLoginTest, OnlyRootOrTheOwnerMayChangeTheMachine) {
    struct adminCase {
        std::string login;  // empty: nobody logged in
        std::string owner;
        std::string line;  // run after the login
        bool allowed;
    };
    const std::vector<adminCase> cases = {
        {"", "", "", false},
        {"root", "", "", true},
        {"bob", "", "", false},
        {"ann", "ann", "", true},
        {"bob", "ann", "", false},
        // The variable is the user's to change; the login is not.
        {"bob", "ann", "export USER=root", false},
        {"root", "", "logout", false},
    };
    for (const auto& c : cases) {
        ShellFixture fx;
        fx.sessions().SetMachineBinding(c.owner.empty() ? "" : "machine-1", c.owner);
        if (!c.login.empty()) fx.shell().LoginAs(c.login);
        if (!c.line.empty()) fx.run(c.line);
        const std::string out = fx.shell().captureOutput(
            [&] { EXPECT_EQ(fx.shell().requireRootOrOwner("setup"), c.allowed); });
        EXPECT_EQ(out, c.allowed ? ""
                                 : "setup: permission denied: only root or the machine's owner "
                                   "may do this\n")
            << c.login << " " << c.line;
        if (!c.allowed) {
            EXPECT_EQ(fx.shell().LastExit(), 1) << c.login << " " << c.line;
        }
    }
}

// The two ways a tool of the coding agent runs a line: captured without input, or shown and
// captured at once; both put the session back as it was.
TEST_F(SessionTest, CapturedAndTeedRunsRestoreTheSession) {
    Shell& sh = fx.shell();
    sh.SetScanner(base::LineReader::FromString("typed\n"));
    struct row {
        std::string line;
        std::string output;
        int64_t status;
    };
    const row rows[] = {
        {"echo hi", "hi\n", 0},
        {"echo a; false", "a\n", 1},
        // A command that reads gets the end of input, not the terminal's line.
        {"read x; echo [$x]", "[]\n", 0},
        {"nosuchcommand", "nosuchcommand: command not found\n", 127},
    };
    for (const row& r : rows) {
        sh.setExit(5);
        std::string shown = sh.captureOutput([&] {
            const CapturedRun run = sh.runCaptured(r.line);
            EXPECT_EQ(run.output, r.output) << r.line;
            EXPECT_EQ(run.status, r.status) << r.line;
        });
        EXPECT_EQ(shown, "") << r.line;
        EXPECT_TRUE(sh.Interactive()) << r.line;
    }
    // The terminal's line is still there for the session.
    EXPECT_EQ(sh.scanner()->ReadLine().value_or("<none>"), "typed");

    std::string shown = sh.captureOutput([&] {
        const CapturedRun run = sh.runTee([&] { sh.processLine("echo both"); });
        EXPECT_EQ(run.output, "both\n");
        EXPECT_EQ(run.status, 0);
    });
    EXPECT_EQ(shown, "both\n");
}

}  // namespace
}  // namespace zelko::shell
