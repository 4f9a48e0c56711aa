#include "platform/container/start.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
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
