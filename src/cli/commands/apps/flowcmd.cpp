// The flow command: runs a one-line pipeline from the timer source into the stdout, count or
// object-store sink (apps/kivflow/builtins.h), for at most a minute.

#include "cli/commands/apps/flowcmd.h"

#include <chrono>

#include "apps/kivflow/builtins.h"
#include "base/duration.h"
#include "base/fmt.h"
#include "base/http.h"
#include "base/sync.h"
#include "cli/commands/apps/internal.h"
#include "cli/commands/command.h"
#include "core/svc/morv/client.h"

namespace zelko::commands::apps {

namespace {

using namespace std::chrono_literals;

constexpr base::Duration kRunLimit = 60s;
constexpr base::Duration kStoreLimit = 10s;
// How often the run's watcher looks for an interrupt of the session.
constexpr base::Duration kInterruptPoll = 50ms;

class httpObjectStore final : public kivflow::ObjectStore {
  public:
    explicit httpObjectStore(std::string baseURL)
        : baseURL_(std::move(baseURL)), client_(options()) {}

    base::Result<int> Put(std::string_view bucket, std::string_view key,
                          std::string_view body) override {
        // NOTE: the bucket and the key go into the path as they are, unescaped.
        auto resp = TRY(svc::SendObject(client_, baseURL_, bucket, key, body));
        return resp.status;
    }

  private:
    static base::http::ClientOptions options() {
        base::http::ClientOptions o;
        o.timeout = kStoreLimit;
        return o;
    }

    const std::string baseURL_;
    const base::http::Client client_;
};

}  // namespace

std::unique_ptr<kivflow::ObjectStore> NewHTTPObjectStore(std::string baseURL) {
    return std::make_unique<httpObjectStore>(std::move(baseURL));
}

void internal::cmdFlow(CommandContext& ctx) {
    const Args& args = ctx.args();
    if (args.empty()) {
        ctx.println("usage: flow '<ingest …> | <filter/map …> | <ship …>'");
        ctx.println("  sources: timer:<dur>[:count]   sinks: stdout, count, morv:<bucket>");
        ctx.println("  ex: flow 'ingest timer:300ms:5 | filter n >= 2 | ship stdout'");
        return;
    }
    std::string text;
    for (const std::string& a : args) text += (text.empty() ? "" : " ") + a;

    // The run ends quietly after a minute, at an interrupt of the session, or once a
    // capture has all it takes.
    base::CancelToken cancel;
    const uint64_t interrupts = ctx.interruptCount();
    auto watcher =
        base::Task::Start("flow-deadline", [&ctx, &cancel, interrupts](base::CancelToken& stop) {
            const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
            while (std::chrono::steady_clock::now() < deadline) {
                if (stop.WaitFor(kInterruptPoll)) return;
                if (ctx.interruptCount() != interrupts) break;
            }
            cancel.Cancel();
        });
    if (!watcher.ok()) return ctx.println("flow: " + watcher.error().Message());
    const std::function<void()> written = [&ctx, &cancel] {
        if (ctx.stopRequested()) cancel.Cancel();
    };
    auto store = NewHTTPObjectStore();
    kivflow::Outcome out = kivflow::Run(cancel, text, kivflow::BuiltinSources(),
                                        kivflow::BuiltinSinks(ctx.Writer(), written, *store));
    watcher.value().Stop();
    if (out.Err) return ctx.println("flow: " + out.Err->Message());
    ctx.printf("flow: %d records shipped\n", out.Written);
}

}  // namespace zelko::commands::apps
