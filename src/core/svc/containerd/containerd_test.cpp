#include "core/svc/containerd/containerd.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/testing.h"
#include "base/thread_annotations.h"
#include "core/svc/containerd/ops.h"

namespace zelko::svc {
namespace {

namespace op = ops::containerd;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::UnorderedElementsAreArray;

Msg call(Service& s, uint32_t ordinal, std::string data) {
    Msg m;
    m.TxID = 9;
    m.Ordinal = ordinal;
    m.Data = base::json::RawJSON(std::move(data));
    return s.Handle(m);
}

std::string jsonText(const std::string& s) {
    return base::json::Marshal(s).value();
}

template <typename T>
T decoded(const Msg& m) {
    EXPECT_EQ(m.Err, "");
    T value{};
    EXPECT_THAT(base::json::Unmarshal(m.Data.str(), value), base::testing::IsOk()) << m.Data.str();
    return value;
}

// The failure reply of every operation: operation 0, the text, no data, code 0.
void expectFailure(const Msg& m, const std::string& text) {
    EXPECT_EQ(m.Err, text);
    EXPECT_EQ(m.Ordinal, 0u);
    EXPECT_EQ(m.Code, 0);
    EXPECT_TRUE(m.Data.empty()) << m.Data.str();
}

class ContainerMgrTest : public ::testing::Test {
  protected:
    Container create(const std::string& arg) {
        Msg m = call(*mgr, op::kCreate, arg);
        EXPECT_EQ(m.Ordinal, op::kCreate) << m.Err;
        return decoded<Container>(m);
    }
    Container on(uint32_t ordinal, const std::string& ref) {
        Msg m = call(*mgr, ordinal, jsonText(ref));
        EXPECT_EQ(m.Ordinal, ordinal) << m.Err;
        return decoded<Container>(m);
    }

    std::unique_ptr<ContainerMgr> mgr = NewContainerMgr(ContainerHooks{});
};

TEST_F(ContainerMgrTest, ANewManagerHasTheCatalogueAndNoContainers) {
    EXPECT_EQ(mgr->Name(), "containerd");
    Msg list = call(*mgr, op::kList, "");
    EXPECT_EQ(list.Err, "");
    EXPECT_EQ(list.Ordinal, op::kList);
    EXPECT_EQ(list.Data.str(), "null");

    auto images = decoded<std::vector<ContainerImage>>(call(*mgr, op::kImages, ""));
    std::vector<std::string> keys;
    for (const ContainerImage& i : images) keys.push_back(i.Name + ":" + i.Tag);
    EXPECT_THAT(keys, UnorderedElementsAreArray({"alpine:latest", "ubuntu:22.04", "nginx:latest",
                                                 "redis:7", "postgres:16", "python:3.12", "node:20",
                                                 "busybox:latest"}));
    // Byte-exact rows, members in the record's order.
    const std::string text = call(*mgr, op::kImages, "").Data.str();
    EXPECT_THAT(text, HasSubstr(R"({"name":"nginx","tag":"latest","size":"142MB","layers":7,)"
                                R"("cmds":["nginx","-g","daemon off;"],"runtime":""})"));
    EXPECT_THAT(text, HasSubstr(R"({"name":"node","tag":"20","size":"1.1GB","layers":9,)"
                                R"("cmds":["node"],"runtime":""})"));
}

TEST_F(ContainerMgrTest, CreateDerivesNameCommandAndLimits) {
    struct Case {
        std::string arg;
        std::string name;  // a regular expression
        std::string cmd;
        std::vector<std::string> args;
        ResourceLimits limits;
    };
    const std::vector<Case> cases = {
        {R"({"image":"alpine:latest"})", "alpine-[0-9a-f]{4}", "/bin/sh", {}, {512, 100, 0}},
        {R"({"image":"nginx:latest"})", "nginx-[0-9a-f]{4}", "nginx", {}, {512, 100, 0}},
        {R"({"name":"web","image":"nginx:latest","args":["sleep","60"]})",
         "web",
         "sleep 60",
         {"sleep", "60"},
         {512, 100, 0}},
        {R"({"image":"redis:7","cmd":"redis-server --port 1","args":["x"]})",
         "redis-[0-9a-f]{4}",
         "redis-server --port 1",
         {"x"},
         {512, 100, 0}},
        {R"({"image":"busybox:latest","limits":{}})",
         "busybox-[0-9a-f]{4}",
         "/bin/sh",
         {},
         {512, 100, 0}},
        {R"({"image":"busybox:latest","limits":{"max_mem_mb":-5,"max_cpu_pct":-1,"max_pids":-2}})",
         "busybox-[0-9a-f]{4}",
         "/bin/sh",
         {},
         {-5, -1, -2}},
        {R"({"image":"busybox:latest","limits":{"max_mem_mb":64,"max_pids":16},"other":1})",
         "busybox-[0-9a-f]{4}",
         "/bin/sh",
         {},
         {64, 100, 16}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arg);
        Container got = create(c.arg);
        EXPECT_THAT(got.ID, MatchesRegex("[0-9a-f]{12}"));
        EXPECT_THAT(got.Name, MatchesRegex(c.name));
        if (c.name != "web") {
            EXPECT_EQ(got.Name.substr(got.Name.size() - 4), got.ID.substr(0, 4));
        }
        EXPECT_EQ(got.State, "created");
        EXPECT_EQ(got.Cmd, c.cmd);
        EXPECT_EQ(got.Args, c.args);
        EXPECT_EQ(got.Limits, c.limits);
        EXPECT_EQ(got.PID, 0);
        EXPECT_EQ(got.Runtime, "");
        EXPECT_FALSE(got.Created.IsZero());
    }
}

TEST_F(ContainerMgrTest, TheRecordIsWrittenByteForByte) {
    Container c = create(R"({"name":"n","image":"alpine:latest","env":{"B":"2","A":"1"}})");
    c.Created = base::Time::Unix(1767225600, 500000000).UTC();
    EXPECT_EQ(base::json::Marshal(c).value(),
              R"({"id":")" + c.ID +
                  R"(","name":"n","image":"alpine:latest","state":"created","cmd":"/bin/sh",)"
                  R"("created":"2026-01-01T00:00:00.5Z","env":{"A":"1","B":"2"},"mounts":null,)"
                  R"("limits":{"max_mem_mb":512,"max_cpu_pct":100,"max_pids":0},"pid":0,)"
                  R"("exit_code":0,"runtime":""})");
    Container bare = create(R"({"image":"alpine:latest","args":["a"]})");
    EXPECT_THAT(base::json::Marshal(bare).value(),
                MatchesRegex(R"(.*"cmd":"a","args":\["a"\],"created":"[^"]+","env":null,.*)"));
}

TEST_F(ContainerMgrTest, ANetworkOfNoneIsKeptWithTheRecord) {
    Container c = create(R"({"image":"alpine:latest","network":"none"})");
    EXPECT_EQ(c.Network, "none");
    EXPECT_THAT(base::json::Marshal(c).value(), HasSubstr(R"("runtime":"","network":"none"})"));
    EXPECT_EQ(on(op::kStart, c.ID).Network, "none");
    EXPECT_EQ(on(op::kInspect, c.ID).Network, "none");
}

TEST_F(ContainerMgrTest, BadArgumentsAndUnknownOperationsFail) {
    struct Case {
        uint32_t ordinal;
        std::string data;
        std::string err;  // a prefix
    };
    const std::vector<Case> cases = {
        {918, jsonText("x"), "unknown container operation"},
        {919, "", "unknown container operation"},
        {0, "", "unknown container operation"},
        {op::kCreate, "", "malformed argument: "},
        {op::kCreate, "[1]", "malformed argument: "},
        {op::kStart, "{}", "malformed argument: "},
        {op::kInspect, "", "malformed argument: "},
        {op::kPull, "7", "malformed argument: "},
        {op::kCreate, R"({"image":"alpine"})", "image not found: alpine"},
        {op::kCreate, R"({"image":""})", "image not found: "},
        {op::kCreate, R"({"image":"alpine:latest","network":"host"})",
         "unknown network \"host\" (only \"none\")"},
        {op::kStart, jsonText(""), "container not found: "},
        {op::kStop, jsonText("nope"), "container not found: nope"},
        {op::kRemove, jsonText("nope"), "container not found: nope"},
        {op::kInspect, jsonText("nope"), "container not found: nope"},
        {op::kLogs, jsonText("nope"), "container not found"},
        {op::kExec, R"({"id":"nope","args":["ls"]})", "container not found"},
        {op::kExec, R"({"id":"nope","cmd":"  \t "})", "empty command"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.ordinal) + " " + c.data);
        Msg m = call(*mgr, c.ordinal, c.data);
        EXPECT_EQ(m.Err.substr(0, c.err.size()), c.err);
        if (!c.err.ends_with(": ")) {
            EXPECT_EQ(m.Err, c.err);
        }
        expectFailure(m, m.Err);
    }
    // None of them changed a table.
    EXPECT_EQ(call(*mgr, op::kList, "").Data.str(), "null");
}

TEST_F(ContainerMgrTest, AReferenceIsAnIdAPrefixOrAName) {
    Container a = create(R"({"name":"twin","image":"alpine:latest"})");
    Container b = create(R"({"name":"twin","image":"busybox:latest"})");
    EXPECT_NE(a.ID, b.ID);
    EXPECT_EQ(on(op::kInspect, a.ID).ID, a.ID);
    EXPECT_EQ(on(op::kInspect, b.ID.substr(0, 11)).ID, b.ID);
    EXPECT_THAT(on(op::kInspect, "twin").ID, ::testing::AnyOf(a.ID, b.ID));
    // "tw" is neither a name nor a prefix of a hexadecimal id.
    expectFailure(call(*mgr, op::kInspect, jsonText("tw")), "container not found: tw");
    expectFailure(call(*mgr, op::kInspect, jsonText("")), "container not found: ");
}

TEST_F(ContainerMgrTest, TheSimulatedRuntimeRunsItsOwnLifecycle) {
    Container c = create(R"({"name":"s","image":"alpine:latest","args":["sleep","9"]})");
    Container d = create(R"({"name":"t","image":"alpine:latest"})");

    // A created container is stopped without any runtime.
    Container never = on(op::kStop, "t");
    EXPECT_EQ(never.State, "stopped");
    EXPECT_EQ(never.ExitCode, 0);
    EXPECT_EQ(never.Runtime, "");

    Container running = on(op::kStart, "s");
    EXPECT_EQ(running.State, "running");
    EXPECT_EQ(running.PID, 101);
    EXPECT_EQ(running.Runtime, "sim");
    expectFailure(call(*mgr, op::kStart, jsonText("s")), "container already running");
    expectFailure(call(*mgr, op::kRemove, jsonText("s")), "stop container first");
    EXPECT_EQ(on(op::kStart, d.ID).PID, 102);

    ContainerExecOutput out =
        decoded<ContainerExecOutput>(call(*mgr, op::kExec, R"({"id":"s","cmd":" ls  -l\t/ "})"));
    EXPECT_EQ(out.Output, "[s] exec: ls -l /\n(executed in namespace " + c.ID + ")");
    out = decoded<ContainerExecOutput>(
        call(*mgr, op::kExec, R"({"id":"s","cmd":"ignored","args":["a b","c"]})"));
    EXPECT_EQ(out.Output, "[s] exec: a b c\n(executed in namespace " + c.ID + ")");

    Msg logs = call(*mgr, op::kLogs, jsonText("s"));
    EXPECT_EQ(logs.Ordinal, op::kLogs);
    EXPECT_THAT(decoded<std::string>(logs),
                MatchesRegex(R"(\[[0-9]{2}:[0-9]{2}:[0-9]{2}\] Started s \(image=alpine:latest, )"
                             R"(pid=101\))"
                             "\n"
                             R"(\[[0-9]{2}:[0-9]{2}:[0-9]{2}\] Running sleep 9)"
                             "\n"));

    Container stopped = on(op::kStop, "s");
    EXPECT_EQ(stopped.State, "stopped");
    expectFailure(call(*mgr, op::kExec, R"({"id":"s","args":["ls"]})"), "container not running");
    // A restart gets a new id; ids are never reused.
    EXPECT_EQ(on(op::kStart, "s").PID, 103);
    on(op::kStop, "s");

    Msg removed = call(*mgr, op::kRemove, jsonText(c.ID.substr(0, 3)));
    EXPECT_EQ(removed.Err, "");
    EXPECT_EQ(removed.Ordinal, op::kRemove);
    EXPECT_TRUE(removed.Data.empty());
    expectFailure(call(*mgr, op::kInspect, jsonText(c.ID)), "container not found: " + c.ID);
    auto left = decoded<std::vector<Container>>(call(*mgr, op::kList, ""));
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].ID, d.ID);
}

TEST_F(ContainerMgrTest, ASimulatedPullAddsARowOnce) {
    Msg m = call(*mgr, op::kPull, jsonText("alpine"));
    EXPECT_EQ(m.Ordinal, op::kPull);
    EXPECT_EQ(decoded<std::string>(m), "pulled (sim): alpine");
    EXPECT_EQ(decoded<std::string>(call(*mgr, op::kPull, jsonText("alpine"))),
              "image already exists: alpine");
    EXPECT_EQ(decoded<std::string>(call(*mgr, op::kPull, jsonText("alpine:latest"))),
              "image already exists: alpine:latest");
    EXPECT_THAT(call(*mgr, op::kImages, "").Data.str(),
                HasSubstr(R"({"name":"alpine","tag":"latest","size":"","layers":0,"cmds":null,)"
                          R"("runtime":"sim"})"));
    // The new key can be created from.
    EXPECT_EQ(create(R"({"image":"alpine"})").Cmd, "");
}

// A runtime that records its calls. Its start hook asks the manager for the list while it
// runs, which would deadlock if the manager held its lock across the hook.
class FakeRuntime {
  public:
    ContainerHooks hooks() {
        ContainerHooks h;
        h.start = [this](const Container& c, ContainerExited exited) -> base::Result<int64_t> {
            Msg list = call(*mgr, op::kList, "");
            base::MutexLock lock(mu_);
            calls_.push_back("start " + c.Name + " " + c.State + (list.Err.empty() ? "" : "!"));
            if (failStart_) return base::Error::New("no such image");
            exited_ = std::move(exited);
            if (exitAtOnce_) exited_(3);
            return int64_t{4242};
        };
        h.stop = [this](const Container& c) -> base::Result<void> {
            base::MutexLock lock(mu_);
            calls_.push_back("stop " + c.Name);
            return {};
        };
        h.logs = [this](const Container& c) -> base::Result<std::string> {
            base::MutexLock lock(mu_);
            calls_.push_back("logs " + c.Name);
            return std::string("hello\nno newline");
        };
        h.remove = [this](const Container& c) -> base::Result<void> {
            base::MutexLock lock(mu_);
            calls_.push_back("remove " + c.Name);
            return base::Error::New("busy");
        };
        h.exec = [this](const Container& c, const std::vector<std::string>& words) {
            base::MutexLock lock(mu_);
            calls_.push_back("exec " + c.ID.substr(0, 0) + words.front());
            ContainerHooks::ExecResult r;
            r.output = " \n denied \n";
            if (words.front() == "bad") r.err = base::Error::New("exit status 2");
            if (words.front() == "quiet") {
                r.err = base::Error::New("exit status 1");
                r.output = "\n";
            }
            return r;
        };
        h.pull = [this](std::string_view ref, const std::function<void(std::string_view)>& p) {
            base::MutexLock lock(mu_);
            calls_.push_back("pull " + std::string(ref) + (p ? " progress" : ""));
            if (ref == "missing:1")
                return base::Result<void>(base::Error::New("manifest: status 404"));
            return base::Result<void>();
        };
        return h;
    }
    void end(int64_t code) {
        ContainerExited e;
        {
            base::MutexLock lock(mu_);
            e = exited_;
        }
        e(code);
    }
    std::vector<std::string> calls() {
        base::MutexLock lock(mu_);
        return std::exchange(calls_, {});
    }

    ContainerMgr* mgr = nullptr;
    bool failStart_ = false;
    bool exitAtOnce_ = false;

  private:
    base::Mutex mu_;
    std::vector<std::string> calls_ GUARDED_BY(mu_);
    ContainerExited exited_ GUARDED_BY(mu_);
};

class RealRuntimeTest : public ContainerMgrTest {
  protected:
    RealRuntimeTest() {
        mgr = NewContainerMgr(runtime.hooks());
        runtime.mgr = mgr.get();
    }
    FakeRuntime runtime;
};

TEST_F(RealRuntimeTest, AStartedContainerStopsWhenItsProcessEnds) {
    create(R"({"name":"r","image":"busybox:latest"})");
    Container c = on(op::kStart, "r");
    EXPECT_EQ(c.State, "running");
    EXPECT_EQ(c.PID, 4242);
    EXPECT_EQ(c.Runtime, "real");
    EXPECT_EQ(runtime.calls(), std::vector<std::string>{"start r created"});

    // The stop reply is taken before the process has ended.
    EXPECT_EQ(on(op::kStop, "r").State, "running");
    EXPECT_EQ(runtime.calls(), std::vector<std::string>{"stop r"});
    runtime.end(-1);
    c = on(op::kInspect, "r");
    EXPECT_EQ(c.State, "stopped");
    EXPECT_EQ(c.ExitCode, -1);
    // A second report of the same run changes nothing.
    runtime.end(5);
    EXPECT_EQ(on(op::kInspect, "r").ExitCode, -1);

    EXPECT_EQ(decoded<std::string>(call(*mgr, op::kLogs, jsonText("r"))), "hello\nno newline");
    // The remove hook's failure is not reported and the record goes all the same.
    EXPECT_EQ(call(*mgr, op::kRemove, jsonText("r")).Err, "");
    EXPECT_EQ(runtime.calls(), (std::vector<std::string>{"logs r", "remove r"}));
    expectFailure(call(*mgr, op::kInspect, jsonText("r")), "container not found: r");
    // The exit of a removed container reaches nothing.
    runtime.end(0);
}

TEST_F(RealRuntimeTest, AProcessThatEndsBeforeItsStartReturnsLeavesTheRecordStopped) {
    runtime.exitAtOnce_ = true;
    create(R"({"name":"quick","image":"busybox:latest"})");
    Container c = on(op::kStart, "quick");
    EXPECT_EQ(c.State, "stopped");
    EXPECT_EQ(c.ExitCode, 3);
    EXPECT_EQ(c.PID, 4242);
    // It can be started again, and then runs.
    runtime.exitAtOnce_ = false;
    EXPECT_EQ(on(op::kStart, "quick").State, "running");
}

TEST_F(RealRuntimeTest, HookFailuresLeaveTheRecordAsItWas) {
    create(R"({"name":"f","image":"busybox:latest"})");
    runtime.failStart_ = true;
    expectFailure(call(*mgr, op::kStart, jsonText("f")), "start: no such image");
    Container c = on(op::kInspect, "f");
    EXPECT_EQ(c.State, "created");
    EXPECT_EQ(c.Runtime, "");
    // Never started for real: stop and remove call no hook.
    EXPECT_EQ(on(op::kStop, "f").State, "stopped");
    EXPECT_EQ(call(*mgr, op::kRemove, jsonText("f")).Err, "");
    EXPECT_EQ(runtime.calls(), std::vector<std::string>{"start f created"});
}

TEST_F(RealRuntimeTest, ExecRunsWithoutTheLockAndReportsItsOutput) {
    create(R"({"name":"e","image":"busybox:latest"})");
    on(op::kStart, "e");
    runtime.calls();
    struct Case {
        std::string args;
        std::string output;
        std::string err;
    };
    const std::vector<Case> cases = {
        {R"(["ok"])", " \n denied \n", ""},
        {R"(["bad","x"])", "", "exec: exit status 2: denied"},
        {R"(["quiet"])", "", "exec: exit status 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        Msg m = call(*mgr, op::kExec, R"({"id":"e","args":)" + c.args + "}");
        if (!c.err.empty()) {
            expectFailure(m, c.err);
            continue;
        }
        EXPECT_EQ(m.Ordinal, op::kExec);
        EXPECT_EQ(decoded<ContainerExecOutput>(m).Output, c.output);
    }
    EXPECT_EQ(runtime.calls(), (std::vector<std::string>{"exec ok", "exec bad", "exec quiet"}));
}

TEST_F(RealRuntimeTest, APullReplacesTheRowOnlyWhenItSucceeds) {
    EXPECT_EQ(decoded<std::string>(call(*mgr, op::kPull, jsonText("alpine:latest"))),
              "pulled: alpine:latest");
    expectFailure(call(*mgr, op::kPull, jsonText("missing:1")), "pull: manifest: status 404");
    EXPECT_EQ(runtime.calls(), (std::vector<std::string>{"pull alpine:latest", "pull missing:1"}));
    const std::string images = call(*mgr, op::kImages, "").Data.str();
    EXPECT_THAT(images, HasSubstr(R"({"name":"alpine","tag":"latest","size":"","layers":0,)"
                                  R"("cmds":null,"runtime":"real"})"));
    EXPECT_THAT(images, ::testing::Not(HasSubstr("missing")));
    EXPECT_EQ(decoded<std::vector<ContainerImage>>(call(*mgr, op::kImages, "")).size(), 8u);
}

}  // namespace
}  // namespace zelko::svc
