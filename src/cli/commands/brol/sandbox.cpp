// The agent's two container tools, straight to "containerd": container_run starts a container
// that keeps running; run_in_sandbox runs one shell command in a throwaway container, waits for
// it within a deadline, reads its output and removes it.
//
// A sandbox run has no way out to the network unless the user lets that one run have it: the
// container is made with the network "none" (a namespace of its own with loopback only).

#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "apps/brol/policy.h"
#include "base/duration.h"
#include "base/fmt.h"
#include "base/strconv.h"
#include "base/strings.h"
#include "base/time.h"
#include "cli/commands/brol/internal/brol.h"
#include "core/svc/containerd/client.h"

namespace zelko::commands::brol {

namespace {

using base::json::Value;
using dezaru::ToolResult;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kDefaultImage = "alpine:latest";

ToolResult failed(std::string err) {
    return {"", base::Error::New(std::move(err))};
}

sandboxRun failedRun(std::string output, int64_t status, std::string err) {
    return {std::move(output), status, base::Error::New(std::move(err))};
}

// A name of its own for each run: the Unix time in nanoseconds modulo 100000.
std::string sandboxName() {
    return base::Sprintf("brol-sbx-%d", base::Now().UnixNano() % 100000);
}

// The run's end once its container is known: it is removed on every way out except the one
// that keeps a container that would not stop.
class removal {
  public:
    removal(svc::ContainerClient& client, std::string id) : client_(client), id_(std::move(id)) {}
    removal(const removal&) = delete;
    removal& operator=(const removal&) = delete;
    ~removal() {
        if (!keep_) (void)client_.Remove(id_);
    }
    void keep() { keep_ = true; }

  private:
    svc::ContainerClient& client_;
    const std::string id_;
    bool keep_ = false;
};

// Create (911) with only the members that are set: no "name" for an empty name, no "args"
// for an empty list.
base::Result<svc::Container> createContainer(CommandContext& sh, const std::string& image,
                                             const std::string& name,
                                             const std::vector<std::string>& args,
                                             std::string_view network) {
    Value arg = Value::Object();
    arg.Set("image", Value::String(image));
    if (!name.empty()) arg.Set("name", Value::String(name));
    if (!args.empty()) {
        Value list = Value::Array();
        for (const std::string& a : args) list.Push(Value::String(a));
        arg.Set("args", std::move(list));
    }
    if (!network.empty()) arg.Set("network", Value::String(std::string(network)));
    return svc::callFor<svc::Container>(sh.caller(), "containerd",
                                        svc::request(svc::ops::containerd::kCreate, arg));
}

}  // namespace

std::string sandboxImage(std::string_view image) {
    if (!image.empty()) return std::string(image);
    const char* env = std::getenv("ZELKO_SANDBOX_IMAGE");
    if (env != nullptr && *env != '\0') return env;
    return std::string(kDefaultImage);
}

sandboxRun runInSandbox(CommandContext& sh, std::string_view image, std::string_view command,
                        bool network, const sandboxTimes& times) {
    const std::string chosen = sandboxImage(image);
    svc::ContainerClient client(sh.caller());
    auto made = createContainer(sh, chosen, sandboxName(), {"/bin/sh", "-c", std::string(command)},
                                network ? std::string_view() : svc::kNetworkNone);
    if (!made.ok())
        return failedRun("", 0,
                         base::Sprintf("sandbox: %s (is %s pulled? `docker pull %s`)",
                                       made.error().Message(), chosen, chosen));
    svc::Container c = std::move(made).release_value();
    removal cleanup(client, c.ID);

    auto started = client.Start(c.ID);
    if (!started.ok()) return failedRun("", 0, "sandbox start: " + started.error().Message());
    c = std::move(started).release_value();
    if (c.Runtime != "real") {
        (void)client.Stop(c.ID);
        return failedRun("", 0,
                         "no real container backend on this platform \u2014 sandbox unavailable");
    }

    Clock::time_point deadline = Clock::now() + times.deadline;
    bool stopped = false;
    for (;;) {
        auto seen = client.Inspect(c.ID);
        if (!seen.ok()) return failedRun("", 0, "sandbox: " + seen.error().Message());
        c = std::move(seen).release_value();
        if (c.State != "running") break;
        if (Clock::now() > deadline) {
            if (stopped) {
                cleanup.keep();
                return failedRun(
                    "", 0, base::Sprintf("sandbox container %s did not stop after kill", c.ID));
            }
            (void)client.Stop(c.ID);
            stopped = true;
            deadline = Clock::now() + times.grace;
        }
        std::this_thread::sleep_for(times.poll);
    }

    auto logs = client.Logs(c.ID);
    if (!logs.ok())
        // The command ran, but what it printed is lost: not a success to report.
        return failedRun("", c.ExitCode, "sandbox logs: " + logs.error().Message());
    std::string output = std::move(logs).release_value();
    if (stopped)
        return failedRun(std::move(output), c.ExitCode,
                         "killed after " + base::FormatDuration(times.deadline));
    return {std::move(output), c.ExitCode, std::nullopt};
}

bool approveSandboxNetwork(Env env, std::string_view command) {
    if (env.s.yes) return true;
    if (!env.sh.Interactive() || env.sh.scanner() == nullptr) return false;
    env.sh.print(
        base::Sprintf("\n%s\u26a0 run_in_sandbox%s with network: %s\n", kYellow, kReset, command));
    env.sh.print("  allow network for this run? [y/N] ");
    const std::optional<std::string> answer = env.sh.scanner()->ReadLine();
    if (!answer) return false;
    const std::string a = base::strings::ToLowerASCII(base::strconv::TrimSpace(*answer));
    return a == "y" || a == "yes";
}

ToolResult agentContainerRun(CommandContext& sh, const Value& input) {
    const Value* imageValue = input.Find("image");
    const std::string image =
        imageValue != nullptr && imageValue->IsString() ? imageValue->Text() : std::string();
    if (!zelko::brol::IsImageRef(image))
        return failed(base::Sprintf("not an image reference: %q", image));
    const Value* nameValue = input.Find("name");
    const std::string name =
        nameValue != nullptr && nameValue->IsString() ? nameValue->Text() : std::string();
    if (!name.empty() && !zelko::brol::IsToolName(name))
        return failed(base::Sprintf("not a container name: %q", name));
    std::vector<std::string> args;
    if (const Value* list = input.Find("args"); list != nullptr && list->IsArray()) {
        for (const Value& v : list->Items()) {
            if (!v.IsString()) return failed("args must be strings");
            args.push_back(v.Text());
        }
    }

    svc::ContainerClient client(sh.caller());
    auto made = createContainer(sh, image, name, args, {});
    if (!made.ok()) return failed("create: " + made.error().Message());
    const svc::Container c = std::move(made).release_value();
    auto started = client.Start(c.ID);
    if (!started.ok()) {
        (void)client.Remove(c.ID);
        return failed("start: " + started.error().Message());
    }
    return {base::Sprintf("started container %s (%s) from %s", c.ID, c.Name, image), std::nullopt};
}

}  // namespace zelko::commands::brol
