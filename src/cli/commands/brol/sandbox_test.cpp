/*
 * Runs the container tools against a "containerd" service that records each request before
 * answering it, so a test can check both the tool's result and the exact requests behind it. The
 * first group works on simulated containers and checks input rules, request order and clean-up
 * without any privileges. The second builds a small busybox image on disk and runs real containers
 * through the runtime, and skips itself where root, busybox or namespaces are missing. The
 * recorder and the shell's host are made anew for each test, so requests from one test do not show
 * up in another.
 */
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/fmt.h"
#include "base/json.h"
#include "base/strconv.h"
#include "cli/commands/brol/internal/brol.h"
#include "cli/shell/shell_testing.h"
#include "core/svc/containerd/client.h"
#include "core/svc/containerd/containerd.h"
#include "platform/container/runtime.h"
#include "platform/container/start.h"

namespace zelko::commands::brol {
namespace {

// Started again by the runtime as a sandbox container's first process, this test program is
// the container init, as the system's own executable is.
[[maybe_unused]] const bool kContainerInitRole = [] {
    const char* init = std::getenv("ZELKO_CONTAINER_INIT");
    // This runs while static objects are initialized, before main, so a process started as
    // container init never gets as far as running tests. _Exit ends it with the init's status and
    // without exit handlers or static destructors. In a normal start the variable is not "1" and
    // the lambda just returns false.
    if (init != nullptr && std::string_view(init) == "1") std::_Exit(container::RunContainerInit());
    return false;
}();

using base::json::Value;
namespace fs = std::filesystem;

// "containerd" with the given hooks, keeping every request's operation and argument.
class recordingContainers final : public svc::Service {
  public:
    explicit recordingContainers(svc::ContainerHooks hooks)
        : mgr_(svc::NewContainerMgr(std::move(hooks))) {}
    svc::Msg Handle(svc::Msg request) override {
        // Recorded before the request is moved into the manager, since its data can't be read
        // afterwards. A request that the manager then refuses is therefore in the list too.
        requests.emplace_back(request.Ordinal, request.Data.str());
        return mgr_->Handle(std::move(request));
    }
    std::string Name() const override { return "containerd"; }

    // The operations in order, the tests' own listings left out.
    std::vector<uint32_t> ops() const {
        std::vector<uint32_t> out;
        for (const auto& r : requests)
            if (r.first != svc::ops::containerd::kList) out.push_back(r.first);
        return out;
    }
    // The argument of the latest create.
    std::string lastCreate() const {
        for (auto it = requests.rbegin(); it != requests.rend(); ++it)
            if (it->first == svc::ops::containerd::kCreate) return it->second;
        return "<none>";
    }
    std::vector<std::pair<uint32_t, std::string>> requests;

  private:
    std::unique_ptr<svc::ContainerMgr> mgr_;
};

// Gives success a text of its own, so one string comparison checks both whether there was an error
// and which one, and a failed check prints the message.
std::string errOf(const std::optional<base::Error>& err) {
    return err ? err->Message() : "<none>";
}

// A shell whose "containerd" simulates containers (or runs `hooks`).
class Containers : public ::testing::Test {
  protected:
    void SetUp() override { install({}); }
    // A test may call this again after SetUp to change the hooks. svc_ then points to the new
    // recorder, whose request list starts empty, and the later registration has to be the one that
    // serves the shell.
    void install(svc::ContainerHooks hooks) {
        svc_ = std::make_shared<recordingContainers>(std::move(hooks));
        fx.host().Register(svc_);
    }
    Env env() { return Env{fx.shell(), s}; }
    // Calls the tool function directly, not through the tool table. The text must be valid JSON,
    // because value() is taken without a check.
    dezaru::ToolResult run(std::string_view json) {
        return agentContainerRun(fx.shell(), base::json::Unmarshal<Value>(json).value());
    }
    size_t containers() {
        auto list = svc::ContainerClient(fx.host()).List();
        // 999 stands for a failed listing, so that it can't pass for the expected 0. The listing
        // goes through the recorder as well: it adds to requests, but ops() leaves it out.
        return list.ok() ? list->size() : 999;
    }

    shell::ShellFixture fx;
    brolSession s;
    std::shared_ptr<recordingContainers> svc_;
};

TEST_F(Containers, ContainerRunChecksItsInputFirst) {
    struct row {
        std::string input;
        std::string err;
    };
    // A SHA-256 digest is 64 hex digits, so this makes a well-formed reference that passes the
    // tool's own check and is refused only by the service.
    const std::string digest(64, 'a');
    const std::vector<row> rows = {
        {R"({"image":"Alpine"})", R"(not an image reference: "Alpine")"},
        {R"({"image":""})", R"(not an image reference: "")"},
        {R"({"image":"alpine;reboot"})", R"(not an image reference: "alpine;reboot")"},
        {R"({"image":"alpine","name":"-x"})", R"(not a container name: "-x")"},
        {R"({"image":"alpine","name":".x"})", R"(not a container name: ".x")"},
        {R"({"image":"alpine","name":"a b"})", R"(not a container name: "a b")"},
        {R"({"image":"alpine","args":["sh",1]})", "args must be strings"},
        // Past the checks: the service's refusal.
        {R"({"image":"nosuch:1"})", "create: image not found: nosuch:1"},
        {R"({"image":"alpine:3@sha256:)" + digest + R"("})",
         "create: image not found: alpine:3@sha256:" + digest},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.input);
        const auto before = svc_->requests.size();
        const auto res = run(r.input);
        EXPECT_EQ(res.Output, "");
        EXPECT_EQ(errOf(res.Err), r.err);
        // Input the tool refuses must not cause any request, so the count stays as it was. The
        // "create: " rows are exempt because there the refusal comes from the service, which had
        // to be asked.
        if (!r.err.starts_with("create: ")) {
            EXPECT_EQ(svc_->requests.size(), before);
        }
    }
}

TEST_F(Containers, ContainerRunStartsAndLeavesItRunning) {
    // "args" is a string here, not an array, and the tool passes over it without an error. An
    // array holding something other than a string is refused instead.
    auto res = run(R"({"image":"alpine:latest","args":"ignored"})");
    ASSERT_EQ(errOf(res.Err), "<none>");
    // One create and one start. This has to be checked before the listing below, which goes
    // through the same recorder and would make it three.
    ASSERT_EQ(svc_->requests.size(), 2u);
    // No name and no args in the create object when none are given.
    EXPECT_EQ(svc_->requests[0], std::make_pair(svc::ops::containerd::kCreate,
                                                std::string(R"({"image":"alpine:latest"})")));
    const auto list = svc::ContainerClient(fx.host()).List().value();
    ASSERT_EQ(list.size(), 1u);
    const svc::Container& c = list[0];
    EXPECT_EQ(c.State, "running");
    EXPECT_EQ(res.Output,
              base::Sprintf("started container %s (%s) from alpine:latest", c.ID, c.Name));
    EXPECT_THAT(c.Name, ::testing::StartsWith("alpine-"));
    // Unlike a sandbox run, container_run sends no "network" member, so the container is not put
    // on the network "none".
    EXPECT_EQ(c.Network, "");

    res = run(R"({"image":"busybox:latest","name":"web.1","args":["/bin/sh","-c","httpd -f"]})");
    ASSERT_EQ(errOf(res.Err), "<none>");
    // Compares the whole text, so the order of the members, the order of the arguments and the
    // space inside "httpd -f" all count.
    EXPECT_EQ(svc_->lastCreate(),
              R"({"image":"busybox:latest","name":"web.1","args":["/bin/sh","-c","httpd -f"]})");
    EXPECT_THAT(res.Output, ::testing::EndsWith(" (web.1) from busybox:latest"));
}

TEST_F(Containers, ContainerRunRemovesWhatDidNotStart) {
    svc::ContainerHooks hooks;
    // The hook fails after the create has succeeded, which is the case where a container exists
    // but must not be left behind.
    hooks.start = [](const svc::Container&, svc::ContainerExited) -> base::Result<int64_t> {
        return base::Error::New("no rootfs");
    };
    install(std::move(hooks));
    const auto res = run(R"({"image":"alpine:latest"})");
    // The hook says only "no rootfs". The tool puts one "start: " in front, and the other is
    // already part of the error the client hands back.
    EXPECT_EQ(errOf(res.Err), "start: start: no rootfs");
    EXPECT_EQ(containers(), 0u);
    EXPECT_EQ(svc_->ops(),
              (std::vector<uint32_t>{svc::ops::containerd::kCreate, svc::ops::containerd::kStart,
                                     svc::ops::containerd::kRemove}));
}

TEST_F(Containers, SandboxNeedsARealBackend) {
    ::unsetenv("ZELKO_SANDBOX_IMAGE");
    // The empty image selects the default. Whether the backend is real is known only from the
    // answer to start, so the container is created and started before the run is refused.
    const sandboxRun r = runInSandbox(fx.shell(), "", "echo never", false);
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(errOf(r.err),
              "no real container backend on this platform \u2014 sandbox unavailable");
    namespace op = svc::ops::containerd;
    // The stop is sent explicitly once the runtime turns out not to be "real". The remove comes
    // after it, from the destructor of the clean-up object as runInSandbox returns.
    EXPECT_EQ(svc_->ops(),
              (std::vector<uint32_t>{op::kCreate, op::kStart, op::kStop, op::kRemove}));
    EXPECT_EQ(containers(), 0u);
    // The default image, a name of its own, the command as one word and no network.
    const Value create = base::json::Unmarshal<Value>(svc_->requests[0].second).value();
    EXPECT_EQ(create.Find("image")->Text(), "alpine:latest");
    // The number is a remainder below 100000 printed without padding, so 42 gives "brol-sbx-42"
    // and a leading zero appears only in "0" itself.
    EXPECT_THAT(create.Find("name")->Text(), ::testing::MatchesRegex("brol-sbx-(0|[1-9][0-9]*)"));
    EXPECT_EQ(base::json::Marshal(*create.Find("args")).value(),
              R"(["/bin/sh","-c","echo never"])");
    EXPECT_EQ(create.Find("network")->Text(), "none");
}

TEST_F(Containers, SandboxImageChoiceAndCreateFailure) {
    ::setenv("ZELKO_SANDBOX_IMAGE", "nosuch:2", 1);
    EXPECT_EQ(sandboxImage(""), "nosuch:2");
    // An image named in the call wins over the variable, and the variable wins over the built-in
    // default, which the check after unsetenv shows.
    EXPECT_EQ(sandboxImage("busybox:latest"), "busybox:latest");
    const sandboxRun r = runInSandbox(fx.shell(), "", "true", false);
    ::unsetenv("ZELKO_SANDBOX_IMAGE");
    EXPECT_EQ(sandboxImage(""), "alpine:latest");
    EXPECT_EQ(errOf(r.err),
              "sandbox: image not found: nosuch:2 (is nosuch:2 pulled? `docker pull nosuch:2`)");
    // A failed create gives no container ID, and runInSandbox returns before it makes the clean-up
    // object, so no remove may follow.
    EXPECT_EQ(svc_->ops(), std::vector<uint32_t>{svc::ops::containerd::kCreate});
}

TEST_F(Containers, NetworkOnlyWithTheUsersYes) {
    struct row {
        bool yes;
        bool terminal;
        std::string typed;
        bool allowed;
    };
    // With the approve-all flag the answer is not read at all. Without a terminal even a waiting
    // "y" is not read. At a terminal the answer is trimmed and lowercased, so " YES " counts as
    // "yes", while an empty line, end of input (the row with "") and "a" all refuse.
    const std::vector<row> rows = {
        {true, false, "", true},        {false, false, "y\n", false}, {false, true, "y\n", true},
        {false, true, " YES \n", true}, {false, true, "n\n", false},  {false, true, "\n", false},
        {false, true, "", false},       {false, true, "a\n", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.typed);
        s.yes = r.yes;
        fx.peer().noInput() = !r.terminal;
        // Each row gets its own input, and the shell's former scanner is put back afterwards, so
        // what one row leaves unread can't answer the next row's question.
        auto was = fx.shell().swapScanner(base::LineReader::FromString(r.typed));
        CapturedRun asked = fx.shell().runTee(
            [&] { EXPECT_EQ(approveSandboxNetwork(env(), "apk add curl"), r.allowed); });
        (void)fx.shell().swapScanner(std::move(was));
        // The question may appear only when it can matter: not with the approve-all flag set, and
        // not without a terminal.
        EXPECT_EQ(asked.output.find("allow network for this run? [y/N] ") != std::string::npos,
                  !r.yes && r.terminal);
    }
    // Refused, the run does not start at all.
    s.yes = false;
    fx.peer().noInput() = true;
    const auto tools = dezaruTools(env());
    base::CancelToken ctx;
    // The tool is picked by position: index 1 has to stay run_in_sandbox, here and in the exit
    // status test below.
    const auto res = tools[1].Run(
        ctx, base::json::Unmarshal<Value>(R"({"command":"apk add curl","network":true})").value());
    EXPECT_EQ(errOf(res.Err),
              "the user denied network for this sandbox run; run it without network or ask the "
              "user");
    // Holds for the whole test, the rows above included: asking for permission sends nothing to
    // "containerd" either.
    EXPECT_TRUE(svc_->requests.empty());
}

// The real runtime over a busybox image: a store made from /bin/busybox as a pull leaves it.
class RealSandbox : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "not root";
        if (!fs::exists("/bin/busybox")) GTEST_SKIP() << "busybox-static missing";
        // The process ID keeps test programs running at the same time out of each other's store. A
        // directory left by an earlier process with the same ID is deleted next.
        store_ = fs::temp_directory_path() / ("zelko-sbx-" + std::to_string(::getpid()));
        fs::remove_all(store_);
        const fs::path image = store_ / "images" / "busybox" / "latest";
        fs::create_directories(image / "bin");
        fs::create_directories(image / "proc");
        fs::copy_file("/bin/busybox", image / "bin" / "busybox");
        // Busybox picks the applet from the name it is called by, so links to the one binary are
        // enough. A command used in these tests that is not built into the shell needs its link
        // here.
        for (const char* applet : {"sh", "echo", "cat", "sleep", "ip", "true"})
            fs::create_symlink("busybox", image / "bin" / applet);
        ::unsetenv("ZELKO_CONTAINER_NETNS");
        runtime_ =
            std::make_unique<container::Runtime>(store_.string(), (store_ / "no-cgroup").string());
        svc_ = std::make_shared<recordingContainers>(runtime_->Hooks());
        fx_ = std::make_unique<shell::ShellFixture>();
        fx_->host().Register(svc_);
        // Namespaces and overlay mounts here at all?
        const sandboxRun probe = sandbox("true");
        // Only a failed start counts as "no containers here". Any other error of the probe lets
        // the test run and fail visibly. The probe's requests stay in the recorder, so tests must
        // not count from the first one.
        if (probe.err && probe.err->Message().starts_with("sandbox start: "))
            GTEST_SKIP() << "no containers here: " << probe.err->Message();
    }
    void TearDown() override {
        // Released in the reverse order of SetUp: the host lets go of the service, the service
        // goes before the runtime whose hooks it uses, and the files go last. After an early skip
        // the store path is still empty and there is nothing to delete.
        fx_.reset();
        svc_.reset();
        runtime_.reset();
        if (!store_.empty()) fs::remove_all(store_);
    }

    // By default the state is polled every 20 ms, the command may run for 20 s, and after a stop
    // it has 5 s to end.
    sandboxRun sandbox(std::string_view command, bool network = false,
                       sandboxTimes times = {std::chrono::milliseconds(20),
                                             std::chrono::seconds(20), std::chrono::seconds(5)}) {
        return runInSandbox(fx_->shell(), "busybox:latest", command, network, times);
    }
    size_t containers() {
        auto list = svc::ContainerClient(fx_->host()).List();
        return list.ok() ? list->size() : 999;
    }

    fs::path store_;
    std::unique_ptr<container::Runtime> runtime_;
    std::shared_ptr<recordingContainers> svc_;
    std::unique_ptr<shell::ShellFixture> fx_;
};

TEST_F(RealSandbox, OutputAndExitStatus) {
    // Writes to both streams, since the container's log is expected to hold both. Only the
    // presence of each line is checked, not their order.
    const sandboxRun ok = sandbox("echo hello; echo to-stderr >&2");
    EXPECT_EQ(errOf(ok.err), "<none>");
    EXPECT_EQ(ok.status, 0);
    EXPECT_THAT(ok.output, ::testing::HasSubstr("hello\n"));
    EXPECT_THAT(ok.output, ::testing::HasSubstr("to-stderr\n"));

    // Through the tool: a failing command gives its output and its status.
    brolSession s;
    const auto tools = dezaruTools(Env{fx_->shell(), s});
    base::CancelToken ctx;
    const auto res =
        tools[1].Run(ctx, base::json::Unmarshal<Value>(
                              R"({"command":"echo partial; exit 3","image":"busybox:latest"})")
                              .value());
    EXPECT_EQ(res.Output, "partial\n");
    // runInSandbox reports a failing command through its status, with no error set. It is the tool
    // that turns status 3 into this error, and it still hands over the output.
    EXPECT_EQ(errOf(res.Err), "exit status 3");
    EXPECT_EQ(containers(), 0u);
}

TEST_F(RealSandbox, DeadlineStopsTheCommandAndKeepsItsOutput) {
    const auto start = std::chrono::steady_clock::now();
    // The sleep outlasts the one-second deadline by far, so the polling loop has to send the stop
    // and then wait, for at most 5 s, until the container is no longer running.
    const sandboxRun r =
        sandbox("echo started; sleep 60", false,
                {std::chrono::milliseconds(20), std::chrono::seconds(1), std::chrono::seconds(5)});
    // Well below the 60 s sleep, so passing shows that the command was stopped and did not simply
    // finish.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(errOf(r.err), "killed after 1s");
    EXPECT_EQ(r.status, -1);
    // The logs are read after the stop, so what was printed before the deadline is kept and
    // returned along with the error.
    EXPECT_THAT(r.output, ::testing::HasSubstr("started\n"));
    EXPECT_EQ(containers(), 0u);
    EXPECT_EQ(svc_->ops().back(), svc::ops::containerd::kRemove);
}

TEST_F(RealSandbox, LoopbackOnlyUnlessNetworkIsAllowed) {
    // Interface names as the kernel lists them for the reader's network namespace.
    auto names = [](const std::string& dev) {
        std::vector<std::string> out;
        for (std::string_view rest = dev; !rest.empty();) {
            const size_t nl = rest.find('\n');
            const std::string_view line = rest.substr(0, nl);
            // The two heading lines of /proc/net/dev have no colon and are passed over. A line
            // such as "    lo: 0 0" gives "lo".
            if (const size_t colon = line.find(':'); colon != std::string_view::npos)
                out.emplace_back(base::strconv::TrimSpace(line.substr(0, colon)));
            rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        }
        return out;
    };
    const sandboxRun closed = sandbox("cat /proc/net/dev; ip link show lo");
    ASSERT_EQ(errOf(closed.err), "<none>") << closed.output;
    // Both commands write to one output. It is cut at "1: lo", where the text of ip begins,
    // because its lines have colons too and would be read as interfaces.
    EXPECT_EQ(names(closed.output.substr(0, closed.output.find("1: lo"))),
              std::vector<std::string>{"lo"});
    // Loopback in a new network namespace starts out down, so the UP flag shows that it was
    // brought up for the container.
    EXPECT_THAT(closed.output, ::testing::ContainsRegex("1: lo: <[A-Z_,]*UP"));

    // Allowed, the run has the runtime's network: here the host's own.
    const sandboxRun open = sandbox("cat /proc/net/dev", true);
    ASSERT_EQ(errOf(open.err), "<none>") << open.output;
    std::string host;
    {
        std::FILE* f = std::fopen("/proc/net/dev", "r");
        ASSERT_NE(f, nullptr);
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) host.append(buf, n);
        std::fclose(f);
    }
    // Only the names are compared, as the counters in the file change between the two readings.
    EXPECT_EQ(names(open.output), names(host));
    std::vector<std::string> creates;
    for (const auto& [op, data] : svc_->requests)
        if (op == svc::ops::containerd::kCreate) creates.push_back(data);
    // The list also holds the create of the probe in SetUp, so the two runs are counted from the
    // back: with three creates, index 1 is the closed run and index 2 the open one.
    ASSERT_GE(creates.size(), 2u);
    EXPECT_THAT(creates[creates.size() - 2], ::testing::HasSubstr(R"("network":"none")"));
    EXPECT_THAT(creates.back(), ::testing::Not(::testing::HasSubstr("network")));
}

}  // namespace
}  // namespace zelko::commands::brol
