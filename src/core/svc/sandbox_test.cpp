/*
 * Checks confinement from both sides. The policy record, the parent's command building and the
 * refusals are tested in this process; dropping privileges and mounting run in a second copy of
 * this binary, so that they leave this one as it was. runChild starts that copy with a mode in its
 * environment, SandboxChild.Main applies the sandbox and writes what it then sees to a pipe, and
 * the parent compares report, standard error and exit status with the expected text.
 */
#include "core/svc/sandbox_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "base/file.h"
#include "base/fmt.h"
#include "base/testing.h"

namespace zelko::svc {
namespace {

using base::testing::HasErrorText;
using base::testing::IsOk;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string kGap =
    "fs_access (only the real user-data root is hidden; allow-list paths still need pivot_root)";

// Fills the record by position, so it depends on the field order of SandboxPolicy: swapping the
// two booleans there would still compile. Enforce defaults to true here, unlike in the record
// itself.
SandboxPolicy policy(bool dev, bool net, std::vector<std::string> paths, bool enforce = true) {
    return SandboxPolicy{dev, net, std::move(paths), enforce};
}

TEST(SandboxPolicyJSON, ByteExact) {
    struct Case {
        SandboxPolicy p;
        std::string json;
    };
    // The cases cover two special encodings: an empty path list becomes null, and a false
    // `enforce` is left out. Each text must also decode to the same record.
    const std::vector<Case> cases = {
        {policy(false, false, {}),
         R"({"dev_access":false,"net_access":false,"fs_access":null,"enforce":true})"},
        {policy(true, false, {"/tmp", "/home"}, false),
         R"({"dev_access":true,"net_access":false,"fs_access":["/tmp","/home"]})"},
        {SandboxPolicy{}, R"({"dev_access":false,"net_access":false,"fs_access":null})"},
    };
    for (const Case& c : cases) {
        EXPECT_THAT(base::json::Marshal(c.p), base::testing::IsOkAndHolds(c.json));
        EXPECT_THAT(base::json::Unmarshal<SandboxPolicy>(c.json), base::testing::IsOkAndHolds(c.p));
    }
    EXPECT_THAT(base::json::Unmarshal<SandboxPolicy>(R"({"enforce":true,"fs_access":["/a"]})"),
                base::testing::IsOkAndHolds(policy(false, false, {"/a"})));
}

TEST(ApplySandbox, ClonesAndEnvironmentForEachPolicy) {
    struct Case {
        const char* name;
        SandboxPolicy p;
        int namespaces;
        bool env;
        std::vector<std::string> gaps;
    };
    // The mount namespace and the environment entry go together, since the child has a view to
    // rebuild just when devices or paths are confined. "network only" confines the network alone:
    // the clone flag does all of it, and the child is told nothing.
    const std::vector<Case> cases = {
        {"not enforced", policy(false, false, {"/tmp"}, false), 0, false, {}},
        {"network only", policy(true, false, {}), CLONE_NEWNET, false, {}},
        {"everything allowed", policy(true, true, {}), 0, false, {}},
        {"no devices", policy(false, true, {}), CLONE_NEWNS, true, {}},
        {"nothing", policy(false, false, {}), CLONE_NEWNET | CLONE_NEWNS, true, {}},
        {"paths", policy(true, true, {"/home"}), CLONE_NEWNS, true, {kGap}},
    };
    for (const Case& c : cases) {
        base::SpawnOptions cmd;
        cmd.env = {"ZELKO_SVC=devmgr", "ZELKO_SVC_SOCK=/tmp/zelko-svc/devmgr.sock"};
        cmd.namespaces = CLONE_NEWUTS;  // set by someone else; kept
        ASSERT_OK_AND_ASSIGN(std::vector<std::string> gaps, applySandbox(cmd, c.p));
        EXPECT_EQ(gaps, c.gaps) << c.name;
        EXPECT_EQ(sandboxGaps(c.p), c.gaps) << c.name;
        EXPECT_EQ(cmd.namespaces, c.namespaces | CLONE_NEWUTS) << c.name;
        std::vector<std::string> env = {"ZELKO_SVC=devmgr",
                                        "ZELKO_SVC_SOCK=/tmp/zelko-svc/devmgr.sock"};
        if (c.env) env.push_back("ZELKO_SANDBOX=" + MUST(base::json::Marshal(c.p)));
        EXPECT_EQ(cmd.env, env) << c.name;
    }
}

// The table above builds its expected entry with the same encoder; this literal also pins the
// bytes the child receives.
TEST(ApplySandbox, EnvironmentEntryIsExact) {
    base::SpawnOptions cmd;
    ASSERT_THAT(applySandbox(cmd, policy(false, false, {"/tmp"})), IsOk());
    EXPECT_THAT(cmd.env, ElementsAre(R"(ZELKO_SANDBOX={"dev_access":false,"net_access":false,)"
                                     R"("fs_access":["/tmp"],"enforce":true})"));
}

TEST(PathAllowed, CoversTheUserDataRoot) {
    struct Case {
        std::vector<std::string> allowed;
        bool covered;
    };
    // The byte after the matched prefix decides. For "/home" it is path[5], a slash, so the root
    // is covered; for "/home/" it is path[6], 'u', and for "/" path[1], 'h', so neither covers it.
    // An empty entry matches on the slash at path[0].
    const std::vector<Case> cases = {
        {{}, false},
        {{"/home/user"}, true},
        {{"/home"}, true},
        {{""}, true},
        {{"/tmp", "/home"}, true},
        {{"/tmp"}, false},
        {{"/"}, false},
        {{"/home/"}, false},
        {{"/home/u"}, false},
        {{"/home/user/docs"}, false},
        {{"/home/user/"}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pathAllowed(c.allowed, "/home/user"), c.covered)
            << ::testing::PrintToString(c.allowed);
    }
    EXPECT_TRUE(pathAllowed({"/srv"}, "/srv/www/index.html"));
    EXPECT_FALSE(pathAllowed({"/srv"}, "/srvx"));
}

TEST(SandboxDevNodes, TheMinimalSet) {
    std::vector<std::string> got;
    for (const DevNode& n : sandboxDevNodes())
        got.push_back(base::Sprintf("%s %d,%d", n.name, n.major, n.minor));
    EXPECT_THAT(got, ElementsAre("null 1,3", "zero 1,5", "full 1,7", "random 1,8", "urandom 1,9",
                                 "tty 5,0"));
}

// Runs in the test process itself, so each value must end before a mount or a loss of privileges.
// The first two do nothing because Enforce stays false and `drop` defaults to IfEnforced; the
// enforced one stops at the namespace check, ahead of dropPrivileges.
TEST(EnforceSandbox, WhatItDoesWithEachValue) {
    EXPECT_THAT(internal::enforceSandbox(""), IsOk());
    EXPECT_THAT(internal::enforceSandbox(R"({"dev_access":false,"net_access":false})"), IsOk());
    EXPECT_THAT(internal::enforceSandbox("{not json"),
                HasErrorText("ZELKO_SANDBOX: invalid character 'n' looking for beginning of "
                             "object key string"));
    EXPECT_THAT(internal::enforceSandbox(R"({"enforce":"yes"})"),
                HasErrorText("ZELKO_SANDBOX: json: cannot unmarshal string into value of type "
                             "bool"));
    // This process shares its parent's mount namespace: nothing may be mounted here.
    EXPECT_THAT(internal::enforceSandbox(R"({"enforce":true,"dev_access":true,"net_access":true,)"
                                         R"("fs_access":["/tmp"]})"),
                HasErrorText("mount namespace: shared with the parent process"));
    // Devices are denied here, so if the namespace check did not come first, a tmpfs could cover
    // the /dev this process shares with its parent.
    EXPECT_THAT(buildJail(policy(false, false, {})),
                HasErrorText("mount namespace: shared with the parent process"));
}

// The child half runs in a process of its own: this binary again, started by the tests below
// with kModeEnv set, running only SandboxChild.Main.
constexpr const char* kModeEnv = "SVC_SANDBOX_TEST_MODE";
// The descriptor runChild maps for the child. A channel of its own keeps the report free of what
// the test framework prints on standard output.
constexpr int kReportFd = 3;

// Repeats until short writes are completed. The exit statuses 94 to 98 each mark a different
// failed step of the child half.
void childWrite(const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
        ssize_t n = ::write(kReportFd, s.data() + off, s.size() - off);
        if (n <= 0) ::_exit(98);
        off += static_cast<size_t>(n);
    }
}

// A failed stat counts as shared: when the namespaces cannot be compared, the caller must not
// mount.
bool sameMountNamespaceAsParent() {
    struct stat a {
    }, b{};
    std::string parent = "/proc/" + std::to_string(::getppid()) + "/ns/mnt";
    return ::stat("/proc/self/ns/mnt", &a) != 0 || ::stat(parent.c_str(), &b) != 0 ||
           (a.st_dev == b.st_dev && a.st_ino == b.st_ino);
}

// A user-data root with one file in it, on a tmpfs over /home of this namespace only.
void makeHomeFixture() {
    if (sameMountNamespaceAsParent()) ::_exit(97);  // never mount in the machine's namespace
    // A new mount namespace starts as a copy whose mounts may still propagate to the peers they
    // were copied from. buildJail makes them private too, but it runs after the fixture has
    // already mounted.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(96);
    struct stat st {};
    if (::stat("/home", &st) != 0 || !S_ISDIR(st.st_mode)) return;
    if (::mount("tmpfs", "/home", "tmpfs", 0, "mode=0755") != 0) ::_exit(95);
    if (::mkdir("/home/user", 0755) != 0) ::_exit(94);
    std::ofstream("/home/user/secret") << "x";
}

// "net" and the names of this process's network interfaces, sorted.
std::string netLine() {
    // The heading lines of this table hold no colon, which drops them. Names are padded on the
    // left: in "    lo: 0" the name runs from 4 up to the colon at 6.
    std::ifstream net("/proc/net/dev");
    std::string line;
    std::vector<std::string> ifaces;
    while (std::getline(net, line)) {
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        auto first = line.find_first_not_of(' ');
        ifaces.push_back(line.substr(first, colon - first));
    }
    std::sort(ifaces.begin(), ifaces.end());
    std::string all = "net";
    for (const auto& i : ifaces) all += " " + i;
    return all;
}

// This process's capability sets and no_new_privs, as the kernel reports them.
std::string privilegeLines() {
    // Lines come out in the kernel's order, not that of the key list, so the expected texts below
    // must follow the order of the status file.
    std::ifstream status("/proc/self/status");
    std::string line, out;
    while (std::getline(status, line)) {
        for (const char* key : {"CapInh:", "CapPrm:", "CapEff:", "CapBnd:", "NoNewPrivs:"})
            if (line.rfind(key, 0) == 0) out += line + "\n";
    }
    return out;
}

// The device lines are sorted and come first because the jail test compares the start of the
// report; the other lines are appended after the sort to keep them behind.
std::string describeChild() {
    std::vector<std::string> lines;
    if (DIR* d = ::opendir("/dev")) {
        while (dirent* e = ::readdir(d)) {
            std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            struct stat st {};
            // lstat, so that a symbolic link is reported as "other" instead of as the device it
            // points to.
            if (::lstat(("/dev/" + name).c_str(), &st) != 0) continue;
            lines.push_back(base::Sprintf("dev %s %s %o %d,%d", name,
                                          S_ISCHR(st.st_mode) ? "c" : "other", st.st_mode & 07777,
                                          major(st.st_rdev), minor(st.st_rdev)));
        }
        ::closedir(d);
    }
    std::sort(lines.begin(), lines.end());
    struct stat st {};
    lines.push_back(::stat("/home/user/secret", &st) == 0 ? "secret visible" : "secret hidden");
    lines.push_back(netLine());
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out + privilegeLines();
}

// The entry point of the child, skipped in an ordinary run. Once a mode is set each path ends with
// _exit, so the framework prints no result and the status is the one chosen here.
TEST(SandboxChild, Main) {
    const char* mode = ::getenv(kModeEnv);
    if (mode == nullptr) GTEST_SKIP() << "the child half of the sandbox tests";
    if (std::string(mode) == "drop") {
        auto dropped = dropPrivileges();
        childWrite(dropped.ok() ? privilegeLines() : dropped.error().Message() + "\n");
        ::_exit(0);
    }
    // The fixture must come before the sandbox: mounting needs a capability that enforcement
    // drops, and the file has to exist to be hidden.
    if (std::string(mode) == "jail") makeHomeFixture();
    enforceSandboxSelf();
    childWrite(std::string(mode) == "jail" ? describeChild() : "applied\n");
    ::_exit(0);
}

struct ChildRun {
    base::ExitStatus status;
    std::string report;
    std::string err;
};

std::string readAll(base::Fd fd) {
    std::string out;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n <= 0) return out;
        out.append(buf, static_cast<size_t>(n));
    }
}

// Runs SandboxChild.Main in a new process built like a service child's command.
base::Result<ChildRun> runChild(const std::string& mode, base::SpawnOptions cmd) {
    char exe[4096];
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return base::Error::FromErrno("readlink /proc/self/exe", errno);
    cmd.path.assign(exe, static_cast<size_t>(n));
    cmd.argv = {cmd.path, "--gtest_filter=SandboxChild.Main"};
    cmd.env.insert(cmd.env.begin(), std::string(kModeEnv) + "=" + mode);
    cmd.inherit_env = base::InheritEnv::Yes;
    int report[2], err[2];
    if (::pipe2(report, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        return base::Error::FromErrno("pipe", errno);
    base::Fd reportRead(report[0]), reportWrite(report[1]), errRead(err[0]), errWrite(err[1]);
    cmd.fds = {{reportWrite.get(), kReportFd}, {errWrite.get(), 2}};
    base::Child child = TRY(base::Spawn(cmd));
    // The parent's copies of the write ends must go before reading, or readAll would wait for an
    // end of file that cannot come.
    reportWrite.reset();
    errWrite.reset();
    ChildRun run;
    // Read before Wait: a child whose report fills the pipe blocks until someone empties it, and
    // would not exit.
    run.report = readAll(std::move(reportRead));
    run.err = readAll(std::move(errRead));
    run.status = TRY(child.Wait());
    return run;
}

TEST(EnforceSandboxSelf, EndsTheChildWithStatusFiveWhenThePolicyCannotBeApplied) {
    struct Case {
        const char* name;
        std::vector<std::string> env;
        int status;
        std::string report;
        std::string err;
    };
    const std::string refusal = "zelko: sandbox enforcement failed, refusing to start: ";
    // The environment is set by hand rather than through applySandbox, so no clone flag goes with
    // it and the enforced case meets its parent's mount namespace. An unset variable and an empty
    // one both count as no policy.
    const std::vector<Case> cases = {
        {"no policy", {}, 0, "applied\n", ""},
        {"empty policy", {"ZELKO_SANDBOX="}, 0, "applied\n", ""},
        {"not enforced", {R"(ZELKO_SANDBOX={"dev_access":false})"}, 0, "applied\n", ""},
        // Cloned without a mount namespace of its own: refused, not applied to the parent's.
        {"shared mount namespace",
         {R"(ZELKO_SANDBOX={"dev_access":false,"enforce":true})"},
         5,
         "",
         refusal + "mount namespace: shared with the parent process\n"},
        {"not JSON",
         {"ZELKO_SANDBOX=[1"},
         5,
         "",
         refusal + "ZELKO_SANDBOX: unexpected end of JSON input\n"},
    };
    for (const Case& c : cases) {
        base::SpawnOptions cmd;
        cmd.env = c.env;
        ASSERT_OK_AND_ASSIGN(ChildRun run, runChild("enforce", cmd));
        EXPECT_EQ(run.status, (base::ExitStatus{base::ExitStatus::Kind::Exited, c.status}))
            << c.name;
        EXPECT_EQ(run.report, c.report) << c.name;
        EXPECT_EQ(run.err, c.err) << c.name;
    }
}

const std::string kNoPrivileges =
    "CapInh:\t0000000000000000\n"
    "CapPrm:\t0000000000000000\n"
    "CapEff:\t0000000000000000\n";

// Whatever this process holds, the child ends with no capabilities and no_new_privs; only a
// child that may (root here) also empties its bounding set.
TEST(DropPrivileges, LeavesTheChildNothing) {
    ASSERT_OK_AND_ASSIGN(ChildRun run, runChild("drop", base::SpawnOptions{}));
    ASSERT_TRUE(run.status.Success()) << run.status.String() << " " << run.err;
    std::string bounding = "CapBnd:\t0000000000000000\n";
    // Without root the bounding set is expected to stay as inherited, so this process's own line
    // becomes the expected one.
    if (::geteuid() != 0) {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("CapBnd:", 0) == 0) bounding = line + "\n";
    }
    EXPECT_EQ(run.report, kNoPrivileges + bounding + "NoNewPrivs:\t1\n");
}

// Root only: the child is cloned into new mount and network namespaces, so nothing it mounts
// reaches this machine.
TEST(SandboxJail, TheChildsViewForEachPolicy) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for namespaces, mounts and mknod";
    struct stat home {};
    const bool haveHome = ::stat("/home", &home) == 0 && S_ISDIR(home.st_mode);
    const std::string sixNodes =
        "dev full c 666 1,7\n"
        "dev null c 666 1,3\n"
        "dev random c 666 1,8\n"
        "dev tty c 666 5,0\n"
        "dev urandom c 666 1,9\n"
        "dev zero c 666 1,5\n";
    struct Case {
        const char* name;
        SandboxPolicy p;
        bool minimalDev;
        bool secretVisible;
        bool ownNet;
    };
    // An empty path list restricts no files, so "nothing allowed" still sees the secret, while
    // "/tmp" hides it. "/" and "/home/" hide it as well, because pathAllowed takes entries
    // literally and a trailing slash breaks the match.
    const std::vector<Case> cases = {
        {"nothing allowed", policy(false, false, {}), true, true, true},
        {"network only", policy(true, false, {}), false, true, true},
        {"/home allowed", policy(true, true, {"/home"}), false, true, false},
        {"/tmp allowed", policy(true, true, {"/tmp"}), false, false, false},
        {"/ allowed", policy(true, true, {"/"}), false, false, false},
        {"/home/ allowed", policy(false, true, {"/home/"}), true, false, false},
    };
    for (const Case& c : cases) {
        base::SpawnOptions cmd;
        ASSERT_OK_AND_ASSIGN(std::vector<std::string> gaps, applySandbox(cmd, c.p));
        (void)gaps;
        // The fixture mounts a tmpfs over /home: always in a namespace of the child's own.
        cmd.namespaces |= CLONE_NEWNS;
        ASSERT_OK_AND_ASSIGN(ChildRun run, runChild("jail", cmd));
        ASSERT_TRUE(run.status.Success())
            << c.name << ": " << run.status.String() << " " << run.err;
        const std::string& r = run.report;
        if (c.minimalDev) {
            EXPECT_EQ(r.substr(0, sixNodes.size()), sixNodes) << c.name;
            EXPECT_EQ(r.find("dev ", sixNodes.size()), std::string::npos) << c.name;
        } else {
            EXPECT_NE(r.substr(0, sixNodes.size()), sixNodes) << c.name;
        }
        if (haveHome) {
            EXPECT_NE(r.find(c.secretVisible ? "secret visible" : "secret hidden"),
                      std::string::npos)
                << c.name << "\n"
                << r;
        }
        // A new network namespace is expected to hold loopback alone; a shared one shows the same
        // interfaces as this process.
        const std::string net = c.ownNet ? "net lo" : netLine();
        // The newlines on both sides match a whole line, so "net lo" does not pass for "net lo
        // eth0".
        EXPECT_NE(r.find("\n" + net + "\n"), std::string::npos) << c.name << "\n" << r;
        // Only a child with a jail to build gets the policy, and drops everything after it.
        const std::string privileges =
            kNoPrivileges + "CapBnd:\t0000000000000000\nNoNewPrivs:\t1\n";
        // runChild took a copy, so `cmd.env` still holds just what applySandbox added, without the
        // mode entry. For "network only" that is nothing: the child gets no policy and keeps its
        // privileges, although Enforce is set.
        const bool jailed = !cmd.env.empty();
        EXPECT_EQ(r.find(privileges) != std::string::npos, jailed) << c.name << "\n" << r;
    }
}

}  // namespace
}  // namespace zelko::svc
