#include "platform/container/start.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/testing.h"
#include "platform/container/init.h"

namespace zelko::container {
namespace {

namespace fs = std::filesystem;
using Files = std::vector<std::pair<std::string, std::string>>;

TEST(Cgroup, LimitsBecomeFiles) {
    struct Case {
        svc::ResourceLimits limits;
        Files files;
    };
    const std::vector<Case> cases = {
        {{512, 100, 0}, {{"memory.max", "536870912"}, {"cgroup.procs", "77"}}},
        {{0, 0, 0}, {{"cgroup.procs", "77"}}},
        {{-1, -5, -2}, {{"cgroup.procs", "77"}}},
        {{64, 1, 16},
         {{"memory.max", "67108864"},
          {"pids.max", "16"},
          {"cpu.max", "1000 100000"},
          {"cgroup.procs", "77"}}},
        {{1, 50, 0},
         {{"memory.max", "1048576"}, {"cpu.max", "50000 100000"}, {"cgroup.procs", "77"}}},
        {{1, 99, 0},
         {{"memory.max", "1048576"}, {"cpu.max", "99000 100000"}, {"cgroup.procs", "77"}}},
        {{1, 101, 0}, {{"memory.max", "1048576"}, {"cgroup.procs", "77"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(
            std::vector<int64_t>{c.limits.MaxMemMB, c.limits.MaxCPU, c.limits.MaxPIDCount}));
        EXPECT_EQ(CgroupFiles(c.limits, 77), c.files);
    }
}

TEST(Start, CommandWordsAndEnvironment) {
    svc::Container c;
    c.Args = {"/bin/sh", "-c", "echo hi"};
    c.Cmd = "/bin/sh -c echo hi";
    EXPECT_EQ(CommandWords(c), (std::vector<std::string>{"/bin/sh", "-c", "echo hi"}));
    c.Args = {};
    EXPECT_EQ(CommandWords(c), (std::vector<std::string>{"/bin/sh", "-c", "echo", "hi"}));
    c.Cmd = " \t ";
    EXPECT_EQ(CommandWords(c), std::vector<std::string>{"/bin/sh"});

    EXPECT_EQ(Environment(c),
              std::vector<std::string>{
                  "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"});
    c.Env = {{"A", "1"}};
    EXPECT_EQ(Environment(c), std::vector<std::string>{"A=1"});
}

TEST(Start, WithoutAnImageNothingStarts) {
    const fs::path store =
        fs::temp_directory_path() / ("zelko-start-" + std::to_string(::getpid()));
    fs::remove_all(store);
    {
        Runtime rt(store.string(), store.string() + "/no-cgroup");
        svc::Container c;
        c.ID = "0123456789ab";
        c.Image = "alpine:latest";
        auto r = rt.Start(c, [](int64_t) {});
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().Message(),
                  "no rootfs for alpine:latest at " + store.string() +
                      "/images/alpine/latest — extract an image rootfs there first");
        c.Image = "../../etc";
        EXPECT_FALSE(rt.Start(c, [](int64_t) {}).ok());
        // Nothing ran: stop sends nothing, logs of a container without files are empty.
        EXPECT_THAT(rt.Stop(c), base::testing::IsOk());
        EXPECT_THAT(rt.Logs(c), base::testing::IsOkAndHolds(std::string()));
        ASSERT_THAT(base::MkdirAll(store.string() + "/run/" + c.ID, 0755), base::testing::IsOk());
        ASSERT_THAT(base::WriteFile(store.string() + "/run/" + c.ID + "/neterr",
                                    "container net: x\n", 0644),
                    base::testing::IsOk());
        ASSERT_THAT(base::WriteFile(store.string() + "/run/" + c.ID + "/log", "out", 0644),
                    base::testing::IsOk());
        EXPECT_THAT(rt.Logs(c), base::testing::IsOkAndHolds(std::string("container net: x\nout")));
        EXPECT_THAT(rt.Remove(c), base::testing::IsOk());
        EXPECT_FALSE(fs::exists(store / "run" / c.ID));
    }
    fs::remove_all(store);
}

// The program a runtime is given is what starts as the init: held on descriptor 3 until the
// start releases it, its output in the log, and nothing of the starting process's
// environment but the init's role and description.
TEST(Start, TheNamedProgramStartsAsTheInit) {
    if (::getuid() != 0) GTEST_SKIP() << "new namespaces need root";
    const fs::path store =
        fs::temp_directory_path() / ("zelko-program-" + std::to_string(::getpid()));
    fs::remove_all(store);
    fs::create_directories(store / "images" / "tree" / "latest");
    const std::string program = (store / "init.sh").string();
    ASSERT_THAT(base::WriteFile(program,
                                "#!/bin/sh\n"
                                "read -r go <&3\n"
                                "echo \"released=$go\"\n"
                                "env | grep -c ZELKO_\n"
                                "echo \"$ZELKO_CONTAINER_INIT leak=${ZELKO_TEST_LEAK:-none}\"\n",
                                0755),
                base::testing::IsOk());
    ::setenv("ZELKO_TEST_LEAK", "1", 1);
    {
        Runtime rt(store.string(), (store / "no-cgroup").string(), program);
        svc::Container c;
        c.ID = "00000000000a";
        c.Image = "tree";
        std::promise<int64_t> ended;
        auto r = rt.Start(c, [&ended](int64_t code) { ended.set_value(code); });
        ASSERT_THAT(r, base::testing::IsOk());
        auto code = ended.get_future();
        ASSERT_EQ(code.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        EXPECT_EQ(code.get(), 0);
        EXPECT_THAT(rt.Logs(c),
                    base::testing::IsOkAndHolds(std::string("released=1\n2\n1 leak=none\n")));
    }
    ::unsetenv("ZELKO_TEST_LEAK");
    fs::remove_all(store);
}

TEST(Init, LookPathInTheContainersEnvironment) {
    const fs::path dir = fs::temp_directory_path() / ("zelko-look-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    fs::create_directories(dir / "b" / "tool.d");
    ASSERT_THAT(base::WriteFile((dir / "a" / "tool").string(), "", 0644), base::testing::IsOk());
    ASSERT_THAT(base::WriteFile((dir / "b" / "tool").string(), "", 0755), base::testing::IsOk());
    fs::create_symlink(dir / "b" / "tool", dir / "a" / "linked");
    const std::string a = (dir / "a").string(), b = (dir / "b").string();
    struct Case {
        std::string name;
        std::vector<std::string> env;
        std::string want;  // "" for not found
    };
    const std::vector<Case> cases = {
        {"tool", {"PATH=" + a + ":" + b}, b + "/tool"},  // a's copy is not executable
        {"linked", {"PATH=" + a}, a + "/linked"},
        {"tool.d", {"PATH=" + b}, ""},
        {"tool", {"PATH=/nowhere", "PATH=" + b}, b + "/tool"},  // the last PATH counts
        {"tool", {"PATH="}, ""},
        {"./relative/x", {}, "./relative/x"},
        {"nosuchcommand", {"A=1"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = LookPathIn(c.name, c.env);
        if (c.want.empty()) {
            EXPECT_FALSE(r.ok());
        } else {
            EXPECT_THAT(r, base::testing::IsOkAndHolds(c.want));
        }
    }
    EXPECT_EQ(LookPathIn("nosuchcommand", {}).error().Message(),
              "nosuchcommand: command not found in container PATH "
              "(/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)");
    fs::remove_all(dir);
}

}  // namespace
}  // namespace zelko::container
