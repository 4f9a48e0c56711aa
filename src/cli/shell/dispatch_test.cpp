/*
 * Checks the shell's command dispatch from the outside: a command is run by name through
 * executeCmd, its text is captured, and the text, the returned value and LastExit are compared
 * with fixed expectations. Other tests walk the registry itself and hold it against hand-kept sets
 * of names, the manual's page list and the full help text. ShellPeer reaches the shell's inner
 * state (environment, aliases, history, functions) to set up a case or look at its effect. A
 * command added to the registry is picked up by the name-driven tests, so it has to agree with
 * those sets, and a new help line has to be added to the expected text.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/fmt.h"
#include "cli/commands/media/internal/graphics.h"
#include "cli/commands/media/internal/sound.h"
#include "cli/shell/registry.h"
#include "cli/shell/shell.h"
#include "cli/shell/shell_testing.h"
#include "core/buildinfo/buildinfo.h"
#include "platform/man/man.h"

namespace zelko::shell {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Every name and alias of the registry, as text.
std::vector<std::string> allNames() {
    std::vector<std::string> names;
    // Copies the views into strings, because callers join the names with text by + and put them
    // into std::set<std::string>.
    for (std::string_view name : CommandNames()) names.emplace_back(name);
    return names;
}

// The families built so far; every other name answers "not available".
// The names whose command families are not built yet (the games launch stand-ins).
const std::set<std::string> kPending = {"ping"};

// Records what the shell asks of it and answers with a line of its own.
class FakeConsole : public Console {
  public:
    // Logs the call before answering. The answer goes to the writer passed in, so a test can tell
    // from captured output that the shell handed over its own writer.
    void Exec(std::string_view name, const std::vector<std::string>& args,
              base::Writer& out) override {
        // The printed arguments follow the name with no separator, so a call with no arguments
        // still logs an empty list. A test should build its expected entry with PrintToString too
        // and not spell out the layout.
        calls.push_back(std::string(name) + ::testing::PrintToString(args));
        (void)out.Write("console: " + std::string(name) + "\n");
    }
    // One entry for each Exec call, in call order; empty means the shell never reached the
    // console.
    std::vector<std::string> calls;
};

// Fixture with one shell per test. GoogleTest builds a new object for each TEST_F, so aliases,
// variables or functions changed in one test do not reach the next, while commands run within one
// test share their state.
class DispatchTest : public ::testing::Test {
  protected:
    // Gives back the captured text and leaves the other two results behind: executeCmd's value in
    // returned, and the exit status in the shell, read by status(). The next run overwrites both,
    // so check them before running anything else.
    std::string run(const std::string& name, const std::vector<std::string>& args = {}) {
        return sh().captureOutput([&] { returned = sh().executeCmd(name, args); });
    }
    Shell& sh() { return f.shell(); }
    int64_t status() { return sh().LastExit(); }

    ShellFixture f;
    // Starts at -1, which no test expects as a status, so a check made before any run fails
    // instead of passing by chance on 0.
    int64_t returned = -1;
};

// One row of a table-driven test. Rows are written as brace lists, so the order of the fields
// matters: name, arguments, exact output, exit status.
struct cmdCase {
    std::string name;
    std::vector<std::string> args;
    std::string out;
    int64_t status;
};

TEST_F(DispatchTest, EveryNameOfTheTableDispatches) {
    const std::vector<std::string> names = allNames();
    // A name in two rows would leave one of them unreachable.
    ASSERT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
    // An empty pipe keeps cat from reading the test's standard input.
    ShellPeer(sh()).pipeActive() = true;
    // The diagnostics find no devices here, whatever the host has, and their seconds are short.
    commands::media::internal::GraphicsDevices none;
    // Paths that do not exist make lookups by path fail, and the openers below make direct opens
    // fail. Both are needed, as otherwise a machine with a real screen, camera or keyboard would
    // give other results.
    none.framebufferPath = none.drmCard = "/nonexistent/fb0";
    none.procInputDevices = none.sysClassInput = none.devInput = "/nonexistent/input";
    none.openFramebuffer =
        [](const std::string&) -> base::Result<std::unique_ptr<framebuffer::FB>> {
        return base::Error::New("no framebuffer", base::ErrorCode::NotFound);
    };
    none.probeGPU = []() -> base::Result<drm::GPUInfo> {
        return base::Error::New("no gpu", base::ErrorCode::NotFound);
    };
    none.openInput = []() -> base::Result<std::unique_ptr<commands::media::internal::InputEvents>> {
        return base::Error::New("no input", base::ErrorCode::NotFound);
    };
    none.openCamera = [](const std::string&) -> base::Result<std::unique_ptr<camera::Client>> {
        return base::Error::New("no camera", base::ErrorCode::NotFound);
    };
    none.second = std::chrono::milliseconds(1);
    // The structure is moved from here, so its fields must be set above this line. The scoped
    // object needs a name: an unnamed temporary would be gone at the end of the statement, before
    // the loop runs.
    commands::media::internal::ScopedGraphicsDevices scoped(std::move(none));
    // Nor any sound device: no PCM folder, no speaker.
    commands::media::internal::SoundDevices silent;
    silent.pcm.devDir = silent.pcm.procDir = "/nonexistent/snd";
    silent.openSpeaker = []() -> base::Result<std::unique_ptr<audio::Speaker>> {
        return base::Error::New("no speaker", base::ErrorCode::NotFound);
    };
    // Returns at once, so a command that waits through this hook costs the test no time.
    silent.sleep = [](std::chrono::milliseconds) {};
    commands::media::internal::ScopedSoundDevices quiet(std::move(silent));
    // Collected from the output alone, without looking at kPending, so that the final comparison
    // is independent of the branches in the loop.
    std::set<std::string> unavailable;
    for (const auto& name : names) {
        const std::string out = run(name);
        EXPECT_THAT(out, Not(HasSubstr("command not found"))) << name;
        // The value handed back by executeCmd and the status kept in the shell must agree,
        // whatever the command did.
        EXPECT_EQ(returned, status()) << name;
        // A pending name must fail with status 1 and the fixed message. Any other name must not
        // print that message, though its status is left open, since many commands rightly fail
        // without arguments or devices.
        if (kPending.count(name)) {
            EXPECT_THAT(out, EndsWith(": not available\n")) << name;
            EXPECT_EQ(status(), 1) << name;
        } else {
            EXPECT_THAT(out, Not(HasSubstr(": not available"))) << name;
        }
        if (out.ends_with(": not available\n")) unavailable.insert(name);
    }
    // Each pending name is a row of the registry, and nothing else answers so.
    EXPECT_EQ(unavailable, kPending);
}

// The message begins with the called name and ignores the arguments. The status of 1 must not
// stick: "true" run straight afterwards has to read 0.
TEST_F(DispatchTest, PlaceholdersNameTheCommandTheyWereCalledBy) {
    EXPECT_EQ(run("ping", {"-x"}), "ping: not available\n");
    EXPECT_EQ(status(), 1);
    // The next command starts from status 0 again.
    EXPECT_EQ(run("true"), "");
    EXPECT_EQ(status(), 0);
}

// Checks the two kinds of row in the registry. A row with a name must have a function and be found
// by its name and aliases; a row without one only adds text to the help, so it has neither
// function nor aliases but must have help.
TEST_F(DispatchTest, EveryRowThatHasANameRunsAndEveryOtherIsHelpOnly) {
    // Taken by reference on purpose: the checks below compare addresses, and a copy of the row
    // would never equal the pointer FindCommand returns.
    for (const Command& c : Shell::Commands()) {
        if (c.name.empty()) {
            EXPECT_EQ(c.run, nullptr);
            EXPECT_TRUE(c.aliases.empty());
            EXPECT_FALSE(c.help.empty());
        } else {
            EXPECT_NE(c.run, nullptr) << c.name;
            // Comparing the address, not just testing for non-null, shows that the name leads to
            // this very row and not to another row that claims it.
            EXPECT_EQ(FindCommand(c.name), &c) << c.name;
            for (std::string_view alias : c.aliases) EXPECT_EQ(FindCommand(alias), &c) << alias;
        }
    }
    // Help-only rows have an empty name, so a plain comparison of names would match one of them.
    // Looking up "" must find nothing, or an empty command would lead to a row whose run is null.
    EXPECT_EQ(FindCommand(""), nullptr);
    // Lookup is case-sensitive: "ls" is a command, "LS" is not.
    EXPECT_EQ(FindCommand("LS"), nullptr);
}

// The names that `which` and `type` search on PATH although the shell runs them.
const std::set<std::string> kOutside = {
    "br",       "browse",       "tar",          "owner",        "setup",   "install",
    "fulldisk", "install-disk", "secure-erase", "secerase",     "product", "selftest",
    "git",      "flow",         "rsync",        "vorun",        "web",     "webshot",
    "play",     "uiscale",      "fbtest",       "display-test", "masoi",   "werewolf"};

// Holds isBuiltin, which and type to the same answer for each registered name. For "ls" they give
// true, "ls: shell built-in" and "ls is a shell builtin"; for "tar", which is in kOutside, they
// give false and "tar: not found" twice. The two commands word a hit differently but a miss alike.
TEST_F(DispatchTest, WhichAndTypeReportEveryOtherNameAsBuiltIn) {
    // An empty PATH: a name that is not built in is found nowhere.
    ShellPeer(sh()).env()["PATH"] = "";
    for (const auto& name : allNames()) {
        SCOPED_TRACE(name);
        const bool outside = kOutside.count(name) == 1;
        EXPECT_EQ(sh().isBuiltin(name), !outside);
        EXPECT_EQ(run("which", {name}),
                  outside ? name + ": not found\n" : name + ": shell built-in\n");
        EXPECT_EQ(run("type", {name}),
                  outside ? name + ": not found\n" : name + " is a shell builtin\n");
    }
    // The loop above visits registered names only, so an entry of kOutside that has left the
    // registry would go unnoticed there. This line makes it fail.
    for (const auto& name : kOutside) EXPECT_NE(FindCommand(name), nullptr) << name;
    EXPECT_FALSE(sh().isBuiltin("zelko-no-such-command"));
}

// Dispatched names that have no manual page; every other dispatched name has one.
const std::set<std::string> kNoPage = {"true",
                                       "false",
                                       "arch",
                                       "logout",
                                       ".",
                                       "spawn",
                                       "threads",
                                       "handles",
                                       "klog",
                                       "free",
                                       "nproc",
                                       "vmo-create",
                                       "vmo-write",
                                       "vmo-read",
                                       "channel-create",
                                       "channel-write",
                                       "channel-read",
                                       "users",
                                       "lock",
                                       "owner",
                                       "systemctl",
                                       "crontab",
                                       "component",
                                       "trace",
                                       "ss",
                                       "linux",
                                       "write",
                                       "move",
                                       "copy",
                                       "stat",
                                       "readlink",
                                       "br",
                                       "browse",
                                       "apps",
                                       "open",
                                       "2048",
                                       "game",
                                       "mines",
                                       "minesweeper",
                                       "wordle",
                                       "sudoku",
                                       "tar",
                                       "[",
                                       "app",
                                       "brol",
                                       "install",
                                       "fulldisk",
                                       "install-disk",
                                       "secure-erase",
                                       "secerase",
                                       "ota",
                                       "reboot",
                                       "shutdown",
                                       "halt",
                                       "poweroff",
                                       "product",
                                       "selfbuild",
                                       "selftest",
                                       "unmount",
                                       "vi",
                                       "nano",
                                       "tv",
                                       "sqlite",
                                       "git",
                                       "docker",
                                       "nc",
                                       "netcat",
                                       "dhcp",
                                       "route",
                                       "nslookup",
                                       "proxy",
                                       "rsync",
                                       "wifi",
                                       "conn",
                                       "bt",
                                       "vorun",
                                       "web",
                                       "weather",
                                       "webshot",
                                       "play",
                                       "pcmtest",
                                       "playwav",
                                       "mictest",
                                       "putb64",
                                       "screenshot",
                                       "uiscale",
                                       "lsdev",
                                       "sensors",
                                       "lspci",
                                       "irq",
                                       "inb",
                                       "outb",
                                       "device-id",
                                       "cameratest",
                                       "fbtest",
                                       "display-test",
                                       "gpu",
                                       "inputdiag",
                                       "wmctrl",
                                       "desktop",
                                       "xrandr",
                                       "clip",
                                       "masoi",
                                       "werewolf"};

// Compares the registry with the manual in both directions: names without a page must be listed in
// kNoPage, and pages without a name must be the few listed below. A new command therefore needs
// either a page or an entry in kNoPage.
TEST_F(DispatchTest, EveryCommandHasAManualPageOrIsListedWithout) {
    // Starts with the whole list of pages and loses each dispatched name in the loop; what is left
    // are pages that no command answers to.
    std::set<std::string> undispatched;
    for (const std::string& page : man::List()) undispatched.insert(page);
    for (const auto& name : allNames()) {
        undispatched.erase(name);
        // EXPECT_NE on two booleans means that exactly one must hold. "ls" has a page and is not
        // listed, true against false; "tar" has none and is listed, false against true. A listed
        // name that later gains a page fails as well, so the list stays exact.
        EXPECT_NE(man::Lookup(name).has_value(), kNoPage.count(name) == 1) << name;
    }
    // Guards against entries for commands that no longer exist, which the loop over the registry
    // would not reach.
    for (const auto& name : kNoPage) EXPECT_NE(FindCommand(name), nullptr) << name;
    // The pages of commands this shell does not have.
    EXPECT_EQ(undispatched, (std::set<std::string>{"chown", "handle", "kobj", "rmdir", "set", "su",
                                                   "svc-call", "userdel", "who"}));

    // man shows every page in the manual's own layout.
    for (const std::string& page : man::List()) {
        base::StringWriter want;
        man::Display(page, want);
        EXPECT_EQ(run("man", {page}), want.String()) << page;
        // The layout is pinned separately from the comparison above, which would still hold if
        // Display and man changed together. A page opens with an empty line and the escape
        // sequence for bold, and closes with its section number, "Page 1" for section 1, and a
        // blank line.
        EXPECT_THAT(want.String(), StartsWith("\n\033[1m")) << page;
        EXPECT_THAT(want.String(),
                    EndsWith(base::Sprintf("Page %d\n\n", man::Lookup(page)->Section)))
            << page;
        EXPECT_EQ(status(), 0) << page;
    }
}

// An unknown name gives status 127, the usual shell value for a command that was not found, and
// the message repeats the name as typed. "LS" and "Help" differ from real commands only in case
// and must still fail.
TEST_F(DispatchTest, UnknownNamesAreNotFound) {
    const std::vector<cmdCase> cases = {
        {"zelko-no-such-command", {}, "zelko-no-such-command: command not found\n", 127},
        // Names match exactly.
        {"LS", {}, "LS: command not found\n", 127},
        {"Help", {}, "Help: command not found\n", 127},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.name, c.args), c.out);
        EXPECT_EQ(status(), c.status);
        EXPECT_EQ(returned, c.status);
    }
}

// Short commands with fixed output. The rows share one shell and run in order, which matters here:
// "true" comes right after "false" to show that the status of 1 is not carried over.
TEST_F(DispatchTest, InlineCommands) {
    const std::vector<cmdCase> cases = {
        {"true", {}, "", 0},
        {"false", {}, "", 1},
        // Every command starts from status 0.
        {"true", {}, "", 0},
        {"pwd", {}, "/\n", 0},
        {"arch", {"-x"}, "ZelkoKernel architecture\n", 0},
        {"clear", {}, "\x1b[2J\x1b[H", 0},
        {"unalias", {}, "", 0},
        {"unalias", {"nosuch"}, "", 0},
    };
    // Checks text, kept status and returned value alike, so a command that prints the right text
    // but reports a different status is caught.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c.name, c.args), c.out);
        EXPECT_EQ(status(), c.status);
        EXPECT_EQ(returned, c.status);
    }

    ShellPeer peer(sh());
    // Only the first argument counts: "ll" is removed and "la" stays. Both checks rely on the
    // aliases a new shell starts with, as this test defines none.
    EXPECT_EQ(run("unalias", {"ll", "la"}), "");
    EXPECT_FALSE(peer.aliases().count("ll"));
    EXPECT_TRUE(peer.aliases().count("la"));

    // Sets the directory directly in the shell's state, without cd, so pwd must print that stored
    // path and not ask the host for its own.
    peer.cwd() = "/home/user";
    EXPECT_EQ(run("pwd"), "/home/user\n");
}

// Covers the ways of leaving the shell. exit and logout say goodbye and leave SwitchTo empty;
// console prints nothing and leaves its own name there, so a caller can tell a plain end from a
// change to the console. Running is false after each of them, yet executeCmd still carries out the
// next command.
TEST_F(DispatchTest, ExitLogoutAndConsole) {
    for (const char* name : {"exit", "logout"}) {
        EXPECT_EQ(run(name), "Goodbye.\n");
        EXPECT_FALSE(sh().Running());
        EXPECT_EQ(sh().SwitchTo(), "");
    }
    EXPECT_EQ(run("console"), "");
    EXPECT_FALSE(sh().Running());
    EXPECT_EQ(sh().SwitchTo(), "console");
    EXPECT_EQ(status(), 0);
}

TEST_F(DispatchTest, HistoryIsNumberedFromOne) {
    // An empty history prints nothing at all. Commands run through executeCmd do not enter
    // themselves either: after the list is set below, just its two entries are shown, without the
    // "history" calls.
    EXPECT_EQ(run("history"), "");
    ShellPeer(sh()).history() = {"ls", "pwd"};
    EXPECT_EQ(run("history"), "    1  ls\n    2  pwd\n");
    std::vector<std::string> many(1000, "x");
    ShellPeer(sh()).history() = many;
    const std::string out = run("history");
    EXPECT_THAT(out, StartsWith("    1  x\n"));
    // Shows the number format at its limit: two blanks, then the number padded to three places,
    // then two blanks. 1 becomes "    1" and 999 becomes "  999"; 1000 needs a fourth place, so it
    // becomes "  1000" and its text moves one column to the right instead of being cut.
    EXPECT_THAT(out, EndsWith("  999  x\n  1000  x\n"));
}

// A function defined by the user hides a command of the same name, and removing it brings the
// command back. The body here is just "true", which prints nothing, so a listing in the output
// could only come from the real ls.
TEST_F(DispatchTest, UserFunctionComesBeforeTheTable) {
    ShellPeer(sh()).funcs()["ls"] = {"true"};
    // The root listing would name etc/; the function runs instead.
    EXPECT_THAT(run("ls", {"/"}), Not(HasSubstr("etc/")));
    ShellPeer(sh()).funcs().erase("ls");
    EXPECT_THAT(run("ls", {"/"}), HasSubstr("etc/"));
}

// Without arguments the variables are printed in key order. With arguments only the first counts:
// {"TERM", "HOME"} prints TERM alone. A variable that is not set gives no text and still status 0,
// so a script cannot tell it apart by status. The first row fixes the environment a new shell
// starts with.
TEST_F(DispatchTest, Env) {
    const std::vector<cmdCase> cases = {
        {"env", {}, "HOME=/root\nPATH=/bin:/usr/bin\nSHELL=/bin/sh\nTERM=xterm-256color\n", 0},
        {"env", {"HOME"}, "/root\n", 0},
        {"env", {"NOPE"}, "", 0},
        {"env", {"TERM", "HOME"}, "xterm-256color\n", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.name, c.args), c.out);
        EXPECT_EQ(status(), c.status);
    }
}

TEST_F(DispatchTest, Export) {
    // The usage line is a reminder, not an error: the status stays 0.
    EXPECT_EQ(run("export"), "usage: export KEY=VALUE\n");
    EXPECT_EQ(status(), 0);
    // A reference into the shell, so the checks below see the changes made by later runs without
    // fetching it again.
    auto& env = ShellPeer(sh()).env();
    // A name without "=" is passed over silently: it is neither created with an empty value nor
    // reported.
    EXPECT_EQ(run("export", {"A"}), "");
    EXPECT_FALSE(env.count("A"));
    // Handles several assignments in one call and splits at the first "=" only, so "C=x=y" stores
    // "x=y" under C. "A=" stores an empty value, which is not the same as A being absent, and
    // "junk" is skipped without stopping the others.
    EXPECT_EQ(run("export", {"A=", "B=2", "C=x=y", "junk"}), "");
    EXPECT_EQ(env.at("A"), "");
    EXPECT_EQ(env.at("B"), "2");
    EXPECT_EQ(env.at("C"), "x=y");
    EXPECT_FALSE(env.count("junk"));
    EXPECT_EQ(run("env"),
              "A=\nB=2\nC=x=y\nHOME=/root\nPATH=/bin:/usr/bin\nSHELL=/bin/sh\n"
              "TERM=xterm-256color\n");
}

TEST_F(DispatchTest, Alias) {
    auto& aliases = ShellPeer(sh()).aliases();
    // Replaces the whole table, so the aliases a new shell starts with do not appear in the
    // listing.
    aliases = {{"ll", "ls -l"}};
    EXPECT_EQ(run("alias"), "alias ll='ls -l'\n");
    // An argument with "=" defines an alias, even an empty one as with "e=". "noequals" is passed
    // over: it defines nothing, prints nothing and leaves the status at 0.
    EXPECT_EQ(run("alias", {"g=grep -i", "e=", "noequals"}), "");
    EXPECT_EQ(status(), 0);
    EXPECT_EQ(aliases,
              (std::map<std::string, std::string>{{"ll", "ls -l"}, {"g", "grep -i"}, {"e", ""}}));
    const std::string out = run("alias");
    for (const char* line : {"alias ll='ls -l'\n", "alias g='grep -i'\n", "alias e=''\n"})
        EXPECT_THAT(out, HasSubstr(line));
    // The order of the lines is left open. The loop shows that the three lines are there, and the
    // equal total length shows that nothing else is.
    EXPECT_EQ(out.size(), std::string("alias ll='ls -l'\nalias g='grep -i'\nalias e=''\n").size());
}

// Flags choose fields, but the order of printing is fixed: system, node, release, version,
// machine. "-rs" and "-r -s" therefore both print "Zelko 1.2.0", and "-mvnrs" names all five and
// equals "-a". Words that are not flags are ignored. An unknown letter such as "-x" chooses no
// field, so nothing is printed, not even a newline, with status 0.
TEST_F(DispatchTest, Uname) {
    // Built from the build information at run time, so the expected text follows the version of
    // the build under test.
    const std::string v = "Zelko Kernel Version " + buildinfo::Full();
    const std::string all = "Zelko zelko 1.2.0 " + v + " amd64\n";
    const std::vector<cmdCase> cases = {
        {"uname", {}, "Zelko\n", 0},
        {"uname", {"foo"}, "Zelko\n", 0},
        {"uname", {"-a"}, all, 0},
        {"uname", {"--all"}, all, 0},
        {"uname", {"-m", "-a"}, all, 0},
        {"uname", {"-rs"}, "Zelko 1.2.0\n", 0},
        {"uname", {"-r", "-s"}, "Zelko 1.2.0\n", 0},
        {"uname", {"-m"}, "amd64\n", 0},
        {"uname", {"-n"}, "zelko\n", 0},
        {"uname", {"-v"}, v + "\n", 0},
        {"uname", {"-mvnrs"}, all, 0},
        {"uname", {"-x"}, "", 0},
        // A lone "-" gives no flag text.
        {"uname", {"-"}, "Zelko\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        EXPECT_EQ(run(c.name, c.args), c.out);
        EXPECT_EQ(status(), c.status);
    }
}

TEST_F(DispatchTest, KernelAndUnameLinuxShowTheHostVersion) {
    // The expectation depends on the host: where the file can be read its exact content is wanted
    // with status 0, otherwise the fixed message with status 1. The test can thus pass on systems
    // without /proc.
    auto host = base::ReadFile("/proc/version");
    const std::string want =
        host.ok() ? host.value() : "kernel: /proc/version not available (not running on Linux?)\n";
    const int64_t wantStatus = host.ok() ? 0 : 1;
    EXPECT_EQ(run("kernel"), want);
    EXPECT_EQ(status(), wantStatus);
    EXPECT_EQ(run("uname", {"--linux"}), want);
    EXPECT_EQ(status(), wantStatus);
    // Only as the first argument; elsewhere its letters are flags ("n" among them).
    EXPECT_EQ(run("uname", {"-s", "--linux"}), "Zelko zelko\n");
}

// Checks the frame of the help text and the rules that hold across its sections; the exact text of
// the sections is compared in the next test.
TEST_F(DispatchTest, HelpBeginsAndEndsAsItShould) {
    const std::string out = run("help");
    EXPECT_EQ(status(), 0);
    std::string rule;
    // Appended in a loop because the character takes three bytes in UTF-8, so the std::string
    // constructor that repeats a single char cannot build the line.
    for (int i = 0; i < 51; ++i) rule += "\u2550";
    EXPECT_THAT(out, StartsWith("Zelko Shell \u2014 Zelko\n" + rule +
                                "\n"
                                "Architecture: Kernel \u2190syscall\u2192 Services \u2190IPC\u2192 "
                                "Shell\n"
                                "Features: pipes (|), chains (&&, ||, ;), $VAR, $(cmd), redirects "
                                "(>, >>)\n"
                                "          scripting (if/for/while), functions, persistence\n"
                                "\n"
                                "Filesystem (IPC \u2192 fshost):\n"
                                "  ls [-l] [path] "));
    EXPECT_THAT(out, EndsWith("\n\nShell:\n"
                              "  export K=V                alias [k=v]               unalias <k>\n"
                              "  source <file>             env [key]                 history\n"
                              "  clear                     uname [-a]                kernel\n"
                              "  svc-list                  arch                      exit\n"
                              "  NAME=value                if/for/while              myfunc() { "
                              "... }\n"
                              "\n"));

    // The seventeen headings, in order, each after a blank line.
    const std::vector<std::string> headings = {"Filesystem (IPC \u2192 fshost):",
                                               "Storage (real disks, not the virtual store):",
                                               "Text Processing (pipe-aware):",
                                               "Kernel Objects (direct syscalls):",
                                               "VMO / Channels:",
                                               "Devices (IPC \u2192 devmgr):",
                                               "Network (IPC \u2192 netstack):",
                                               "Display (IPC \u2192 display):",
                                               "Session (IPC \u2192 sessionmgr):",
                                               "System Administration:",
                                               "Applications:",
                                               "Hardware (shell \u2192 console bridge):",
                                               "HTTP Server & Client:",
                                               "Package Manager:",
                                               "Job Control:",
                                               "Utilities:",
                                               "Shell:"};
    size_t at = 0;
    for (const auto& h : headings) {
        const size_t found = out.find("\n\n" + h + "\n", at);
        ASSERT_NE(found, std::string::npos) << h;
        // Going on from just behind the match forces the headings into the listed order. The
        // ASSERT before it matters: npos + 1 wraps to 0, and the search would start again from the
        // top.
        at = found + 1;
    }
    // Entries are indented two blanks: every line that is neither blank nor a heading.
    size_t headingLines = 0;
    // Skips the title, the rule and the lines on architecture and features, which are not indented
    // like entries. The heading loop has already shown that a blank line exists, so find succeeds
    // here.
    size_t start = out.find("\n\n") + 2;
    while (start < out.size()) {
        const size_t end = out.find('\n', start);
        const std::string line = out.substr(start, end - start);
        // A heading ends in a colon and does not begin with a blank. Any other line that is not
        // empty counts as an entry and must be indented by exactly two blanks, hence the look at
        // the third character.
        if (!line.empty() && line.back() == ':' && line[0] != ' ') {
            ++headingLines;
        } else if (!line.empty()) {
            EXPECT_THAT(line, StartsWith("  ")) << line;
            EXPECT_NE(line[2], ' ') << line;
        }
        start = end + 1;
    }
    // The search above proves that the listed headings are present; the equal count proves that
    // there is no further one.
    EXPECT_EQ(headingLines, headings.size());
    for (const char* form :
         {"pkg install <name>", "(16 packages available)", "mount [-t t] [-o o] <dev> <dir>",
          "curl [-X M] [-d data] [-v] <url>", "date [+fmt|-u|-s <when>|--sync]", "brol [-y] [task]",
          "(type 'hw' for full list, works with pipes: hw lspci | grep Virtio)"})
        EXPECT_THAT(out, HasSubstr(form));
}

// The sections as the registry's rows give them: short forms three to a line until a
// described line breaks the run, help-only rows in their places, one blank line after each.
TEST_F(DispatchTest, HelpSectionsAreDerivedFromTheRegistryRows) {
    const std::string out = run("help");
    const size_t first = out.find("\n\nFilesystem");
    ASSERT_NE(first, std::string::npos);
    // Pins the column widths. Short forms are padded to 26 characters, with no padding after the
    // last on a line; described lines start their text 34 characters after the indent. The 25
    // characters of "grep [-ivnc] <pat> [file]" leave one blank, the 32 of the curl form leave
    // two. The Display section shows a run being broken: "clip [text]" stands alone on its line
    // because the described screenshot line follows it.
    EXPECT_EQ(
        out.substr(first + 2),
        "Filesystem (IPC \u2192 fshost):\n"
        "  ls [-l] [path]            cat <file>                echo [-n] [text]\n"
        "  mkdir <dir>               rm <path>                 touch <file>\n"
        "  mv <src> <dst>            cp <src> <dst>            stat <path>\n"
        "  cd [dir]                  pwd                       du [path]\n"
        "  find <path> <pat>         chmod <p> <path>          write <file> <text>\n"
        "  tree [path]\n"
        "\n"
        "Storage (real disks, not the virtual store):\n"
        "  lsblk [-b] [dev]                  List block devices and partitions\n"
        "  blkid [dev]                       Show file-system types, labels and UUIDs\n"
        "  mount                             Show the mount table\n"
        "  mount [-t t] [-o o] <dev> <dir>   Mount a device or image on a directory\n"
        "  umount [-l] <dir|dev>             Unmount (-l: lazily)\n"
        "  fsck <dev|image>                  Check a file system, read-only\n"
        "  df [-h]                           Disk space of mounted file systems\n"
        "\n"
        "Text Processing (pipe-aware):\n"
        "  grep [-ivnc] <pat> [file] wc [-lwc] [file]          head [-n N] [file]\n"
        "  tail [-n N] [file]        sort [-rnu] [file]        uniq [-cd] [file]\n"
        "  cut -d <d> -f <f> [file]  tr <set1> <set2>          tee <file>\n"
        "  xargs <cmd>               rev [file]\n"
        "\n"
        "Kernel Objects (direct syscalls):\n"
        "  ps                        spawn [name]              kill <handle>\n"
        "  threads <handle>          handles [handle]          dmesg [filt|n]\n"
        "  klog [n]                  uptime\n"
        "\n"
        "VMO / Channels:\n"
        "  vmo-create [size] [name]  vmo-write <h> <data>      vmo-read <h> [size]\n"
        "  channel-create [name]     channel-write <h> <msg>   channel-read <h>\n"
        "\n"
        "Devices (IPC \u2192 devmgr):\n"
        "  lsdev                     sensors                   lspci\n"
        "  irq                       inb <port>                outb <port> <val>\n"
        "\n"
        "Network (IPC \u2192 netstack):\n"
        "  ifconfig                  ping [host]               route\n"
        "  netstat                   nslookup <host>           hostname [name]\n"
        "\n"
        "Display (IPC \u2192 display):\n"
        "  wmctrl [open|close|focus] desktop [new|switch]      xrandr\n"
        "  clip [text]\n"
        "  screenshot <path.png>             Save the screen as a PNG file\n"
        "  pcmtest [hz] [ms]                 Play a test tone\n"
        "  mictest [ms]                      Record from the microphone and show the level\n"
        "  cameratest [dev]                  Capture one frame from a camera\n"
        "  playwav <path.wav>                Play a WAV file\n"
        "  putb64 <path> <base64>            Write a file from base64 text\n"
        "  wifi | wifi scan <iface>          Wi-Fi status, or scan for networks\n"
        "  bt                                Bluetooth adapters\n"
        "  linux ls|cat|dmesg [args]         Files and kernel ring of the host Linux beneath\n"
        "\n"
        "Session (IPC \u2192 sessionmgr):\n"
        "  whoami                    id                        users\n"
        "  useradd <u> <p>           passwd <u> <o> <n>        lock\n"
        "\n"
        "System Administration:\n"
        "  systemctl [cmd]                   Manage services (list, status, start, stop)\n"
        "  crontab [-l|add|rm]               Scheduled commands\n"
        "  weather [city] [-d N]             Weather forecast\n"
        "  brol [-y] [task]                  Coding agent: runs commands, edits files, asks first\n"
        "\n"
        "Applications:\n"
        "  edit [file]                       Text editor\n"
        "  tvlang [file|-e]                  Tarvesh language interpreter and REPL\n"
        "  sql [-e 'query']                  SQL database shell\n"
        "  man <command>                     Manual page of a command\n"
        "  2048 / game                       The 2048 puzzle\n"
        "  wordle                            Guess the five-letter word\n"
        "  mines                             Minesweeper\n"
        "  apps / open <n>                   List applications, open one\n"
        "\n"
        "Hardware (shell \u2192 console bridge):\n"
        "  hw <command>                      Run a debug-console command\n"
        "  hw reg                            CPU registers\n"
        "  hw cpuid                          CPU identification\n"
        "  hw lspci [-v]                     PCI devices\n"
        "  hw inb/outb                       I/O ports\n"
        "  hw acpi thermal                   ACPI thermal zones\n"
        "  hw vmem                           Virtual memory\n"
        "  (type 'hw' for full list, works with pipes: hw lspci | grep Virtio)\n"
        "\n"
        "HTTP Server & Client:\n"
        "  httpd [start|stop|status|log]     Built-in HTTP file server\n"
        "  curl [-X M] [-d data] [-v] <url>  HTTP request, response to the screen\n"
        "  wget [-O file] <url>              Download to a file\n"
        "\n"
        "Package Manager:\n"
        "  pkg install <name>                Install a package (16 packages available)\n"
        "  pkg remove <name>                 Remove a package\n"
        "  pkg list                          Installed packages\n"
        "  pkg search [query]                Search the catalogue\n"
        "  pkg info <name>                   Details of a package\n"
        "\n"
        "Job Control:\n"
        "  cmd &                             Run in the background\n"
        "  jobs                              List background jobs\n"
        "  fg [%N]                           Bring a job to the foreground\n"
        "  bg [%N]                           Resume a job in the background\n"
        "  kill [%N|pid]                     Stop a job or a process\n"
        "  top                               Processes by CPU use\n"
        "  free [-b|-k|-m|-g]                Memory use\n"
        "  nproc                             Number of processors\n"
        "  time <cmd>                        Time a command\n"
        "  wait [%N]                         Wait for background jobs\n"
        "\n"
        "Utilities:\n"
        "  date [+fmt|-u|-s <when>|--sync]   Show or set the date and time\n"
        "  sleep <n>                 seq [first [incr]] last   test / [ expr ]\n"
        "  expr <n> <op> <n>         cal [month year]          printf <fmt>\n"
        "  read <var>                basename <path>           dirname <path>\n"
        "  which <cmd>               type <cmd>                sha256sum [file]\n"
        "  yes [str]                 true / false              sync\n"
        "\n"
        "Shell:\n"
        "  export K=V                alias [k=v]               unalias <k>\n"
        "  source <file>             env [key]                 history\n"
        "  clear                     uname [-a]                kernel\n"
        "  svc-list                  arch                      exit\n"
        "  NAME=value                if/for/while              myfunc() { ... }\n"
        "\n");
}

// With no console attached, hw fails before it looks at its arguments: even the bare "hw", which
// otherwise prints its usage, gives the message and status 1.
TEST_F(DispatchTest, HwWithoutAConsole) {
    EXPECT_EQ(run("hw"), "hw: console not available\n");
    EXPECT_EQ(status(), 1);
    EXPECT_EQ(run("hw", {"lspci"}), "hw: console not available\n");
    EXPECT_EQ(status(), 1);
}

// Uses plain TEST because the shell has to be built with a console, which DispatchTest does not
// give it.
TEST(DispatchHwTest, UsageTextAndConsoleBridge) {
    // Declared before the fixture, which receives its address. Locals are destroyed in reverse
    // order, so the console outlives the shell that may call it.
    FakeConsole con;
    ShellFixture f("", &con);
    Shell& sh = f.shell();
    const std::string usage = sh.captureOutput([&] { sh.executeCmd("hw", {}); });
    EXPECT_EQ(usage,
              "hw \u2014 interact with hardware through the console\n"
              "\n"
              "  hw reg [set <name> <val>]    CPU registers\n"
              "  hw cr                        Control registers (CR0-CR4)\n"
              "  hw flags                     RFLAGS bits\n"
              "  hw cpuid                     CPU identification\n"
              "  hw msr read|write <addr>     Model-Specific Registers\n"
              "\n"
              "  hw inb|inw|ind <port>        Read I/O port\n"
              "  hw outb|outw <port> <val>    Write I/O port\n"
              "\n"
              "  hw idt [n]                   Interrupt Descriptor Table\n"
              "  hw irq [list|info <n>]       IRQ info\n"
              "  hw int <vector>              Trigger interrupt\n"
              "\n"
              "  hw lspci [-v]                PCI devices\n"
              "  hw pci read|write <bdf> ...  PCI config space\n"
              "\n"
              "  hw dma                       DMA channels\n"
              "  hw acpi [tables|thermal]     ACPI info\n"
              "  hw clock                     System clocks\n"
              "  hw power [state]             Power management\n"
              "\n"
              "  hw vmem [dump|alloc|write|map]  Virtual memory\n"
              "  hw kobj [list|info <koid>]      Kernel objects\n"
              "  hw handle [list|info <id>]      Handle table\n"
              "  hw sysinfo                      System info\n"
              "\n"
              "Works with pipes/redirects: hw lspci | grep Virtio\n");
    EXPECT_EQ(sh.LastExit(), 0);
    // The usage text comes from the shell itself; a bare "hw" must not reach the console.
    EXPECT_TRUE(con.calls.empty());

    // The console writes through the shell's writer, so a capture holds its output.
    EXPECT_EQ(sh.captureOutput([&] { sh.executeCmd("hw", {"lspci", "-v"}); }), "console: lspci\n");
    EXPECT_EQ(sh.LastExit(), 0);
    // The first argument becomes the console command and the rest its arguments, so "hw lspci -v"
    // arrives as "lspci" with one argument, "-v". Comparing the whole list also shows that it was
    // called just once.
    EXPECT_EQ(con.calls, (std::vector<std::string>{
                             "lspci" + ::testing::PrintToString(std::vector<std::string>{"-v"})}));
}

TEST_F(DispatchTest, SvcListSortsTheOwnRegistry) {
    // Registered after the services the fixture sets up, yet expected first in the list: only
    // sorting by name can put it there, not the order of registration.
    f.host().Register(std::make_shared<refusingService>("aardvark"));
    EXPECT_EQ(run("svc-list"),
              "Registered services:\n"
              "  - aardvark\n"
              "  - fshost\n"
              "  - sessionmgr\n"
              "  - svchost\n");
    EXPECT_EQ(status(), 0);
}

}  // namespace
}  // namespace zelko::shell
