// docker: the shell's front end to "containerd". Each subcommand is one or two requests;
// the service does the work and resolves ids, prefixes and names.

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "cli/commands/apps/internal.h"
#include "cli/commands/command.h"
#include "core/svc/containerd/client.h"

namespace zelko::commands::apps {

namespace {

// Dispatches on the first argument through one chain of string comparisons, where each branch
// checks its operands, calls the container client and prints the result. Two lambdas serve the
// branches: one prints an error, the other fetches the operand or prints the usage line. No state
// outlives a call, so the subcommands are linked only by the ids the service hands out. Forced
// removal is the one branch that waits, polling at the two intervals below.
constexpr auto kForcePollEvery = std::chrono::milliseconds(100);
// With a poll every 100 ms this allows about 100 polls, fewer when the requests themselves take
// time.
constexpr auto kForcePollFor = std::chrono::seconds(10);

struct helpRow {
    const char* form;
    const char* gap;  // empty: pad the form to the description column
    const char* description;
};

// Descriptions start after 32 characters. "docker ps [-a]" has 14 and is padded with 18 blanks;
// the create form fills all 32 and the run form has 40, so these carry their own gap, or the text
// would touch the form.
constexpr helpRow kHelp[] = {
    {"docker ps [-a]", "", "List containers"},
    {"docker run [--name n] [-d] <image> [cmd]", "  ", "Create and start container"},
    {"docker create <image> [--name n]", " ", "Create container"},
    {"docker start <id>", "", "Start container"},
    {"docker stop <id>", "", "Stop container"},
    {"docker rm [-f] <id>", "", "Remove container (-f: stop it first)"},
    {"docker exec <id> <cmd>", "", "Execute in container"},
    {"docker logs <id>", "", "View container logs"},
    {"docker inspect <id>", "", "Inspect container"},
    {"docker images", "", "List images"},
    {"docker pull <image>", "", "Pull image"},
};

}  // namespace

void internal::cmdDocker(CommandContext& ctx) {
    const Args& args = ctx.args();
    svc::ContainerClient containers(ctx.caller());
    if (args.empty()) {
        std::string help = "docker — container management\n";
        for (const helpRow& row : kHelp) {
            help += base::Sprintf(*row.gap ? "\n  %s" : "\n  %-32s", row.form);
            help += std::string(row.gap) + row.description;
        }
        ctx.println(help);
        return;
    }
    const std::string& sub = args[0];
    // Returns void, so a branch can print the error and leave the handler in one "return
    // fail(...)".
    auto fail = [&ctx](const base::Error& err) { ctx.println("Error: " + err.Message()); };
    // The argument after the subcommand, or the usage line when there is none.
    auto operand = [&](std::string_view usage) -> const std::string* {
        // args[0] is the subcommand, so a size of 1 means no operand. The pointer refers into args
        // and is not owned.
        if (args.size() < 2) {
            ctx.println(usage);
            return nullptr;
        }
        return &args[1];
    };

    if (sub == "ps") {
        const bool all = args.size() > 1 && args[1] == "-a";
        // The header goes out before the request, so it shows even when no row follows.
        ctx.printf("%-12s %-15s %-18s %-10s %-6s %s\n", "CONTAINER ID", "NAME", "IMAGE", "STATUS",
                   "PID", "COMMAND");
        auto list = containers.List();
        if (!list.ok()) return;
        for (const svc::Container& c : *list) {
            if (!all && c.State != "running") continue;
            ctx.printf("%-12s %-15s %-18s %-10s %-6d %s\n", c.ID, c.Name, c.Image, c.State, c.PID,
                       c.Cmd);
        }
    } else if (sub == "run") {
        svc::ContainerCreate arg;
        size_t i = 1;
        // Options end at the first word without a dash: "run --name=web -d img ls -l" gives the
        // name "web", the image "img" and the command "ls -l". The -d branch is empty because run
        // returns after the start either way.
        for (; i < args.size() && args[i].starts_with("-"); ++i) {
            const std::string& o = args[i];
            // A "--name" with no word after it fails this test and ends in the unsupported-option
            // branch.
            if (o == "--name" && i + 1 < args.size()) {
                arg.Name = args[++i];
            } else if (o.starts_with("--name=")) {
                arg.Name = o.substr(7);
            } else if (o == "-d" || o == "--detach") {
            } else if (o == "--") {
                ++i;
                break;
            } else {
                ctx.printf("docker run: option %s is not supported (supported: --name, -d)\n", o);
                ctx.setExit(1);
                return;
            }
        }
        if (i >= args.size()) {
            ctx.println("usage: docker run [--name n] [-d] <image> [cmd]");
            return;
        }
        arg.Image = args[i++];
        // The name may also follow the image, and the last one given wins. The loop stops at the
        // first other word, so a later "--name" belongs to the container's command.
        for (; i + 1 < args.size() && args[i] == "--name"; i += 2) arg.Name = args[i + 1];
        arg.Args.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
        auto created = containers.Create(arg);
        if (!created.ok()) return fail(created.error());
        // Start needs the ID that Create returns; it is printed only once both have succeeded.
        auto started = containers.Start(created->ID);
        if (!started.ok()) return fail(started.error());
        ctx.println(created->ID);
    } else if (sub == "create") {
        const std::string* image = operand("usage: docker create <image> [--name n]");
        if (!image) return;
        svc::ContainerCreate arg;
        arg.Image = *image;
        // Here the first "--name" that has a value wins, and other words after the image are
        // ignored.
        for (size_t i = 2; i + 1 < args.size(); ++i) {
            if (args[i] == "--name") {
                arg.Name = args[i + 1];
                break;
            }
        }
        auto created = containers.Create(arg);
        if (!created.ok()) return fail(created.error());
        ctx.println(created->ID);
    } else if (sub == "start" || sub == "stop") {
        const std::string* id = operand("usage: docker " + sub + " <id>");
        if (!id) return;
        auto r = sub == "start" ? containers.Start(*id) : containers.Stop(*id);
        if (!r.ok()) return fail(r.error());
        ctx.println(*id);
    } else if (sub == "rm") {
        const bool force = args.size() > 1 && (args[1] == "-f" || args[1] == "--force");
        // The id sits at 1 in "rm web" and at 2 in "rm -f web"; the size test below thus catches
        // both "rm" and "rm -f" without an id.
        const size_t at = force ? 2 : 1;
        if (args.size() <= at) {
            ctx.println("usage: docker rm [-f] <id>");
            return;
        }
        const std::string& id = args[at];
        // Stop's result is dropped because Remove runs regardless, and its error is the one the
        // user sees.
        if (force) {
            (void)containers.Stop(id);
            // The kill is sent; wait (at most kForcePollFor) for the process to end.
            const auto begin = std::chrono::steady_clock::now();
            for (;;) {
                auto c = containers.Inspect(id);
                // A failed Inspect also ends the wait. Testing the state before sleeping means a
                // container that has already ended costs no delay.
                if (!c.ok() || c->State != "running") break;
                if (std::chrono::steady_clock::now() - begin >= kForcePollFor) break;
                std::this_thread::sleep_for(kForcePollEvery);
            }
        }
        if (auto r = containers.Remove(id); !r.ok()) return fail(r.error());
        ctx.println(id);
    } else if (sub == "exec") {
        if (args.size() < 3) {
            ctx.println("usage: docker exec <id> <cmd>");
            return;
        }
        svc::ContainerExec arg;
        arg.ID = args[1];
        // Everything after the id is passed on unparsed, dashes included: "exec web ls -l" runs
        // "ls" with "-l".
        arg.Args.assign(args.begin() + 2, args.end());
        auto out = containers.Exec(arg);
        if (!out.ok()) return fail(out.error());
        ctx.println(*out);
    } else if (sub == "logs") {
        const std::string* id = operand("usage: docker logs <id>");
        if (!id) return;
        auto text = containers.Logs(*id);
        if (!text.ok()) return fail(text.error());
        // Printed without an added newline, so the log text appears just as it was received.
        ctx.print(*text);
    } else if (sub == "images") {
        ctx.printf("%-20s %-10s %-10s %s\n", "REPOSITORY", "TAG", "SIZE", "LAYERS");
        auto images = containers.Images();
        if (!images.ok()) return;
        for (const svc::ContainerImage& i : *images)
            ctx.printf("%-20s %-10s %-10s %d\n", i.Name, i.Tag, i.Size, i.Layers);
    } else if (sub == "pull") {
        const std::string* ref = operand("usage: docker pull <image>");
        if (!ref) return;
        auto message = containers.Pull(*ref);
        if (!message.ok()) return fail(message.error());
        ctx.println(*message);
    } else if (sub == "inspect") {
        const std::string* id = operand("usage: docker inspect <id>");
        if (!id) return;
        auto c = containers.Inspect(*id);
        if (!c.ok()) return fail(c.error());
        auto text = base::json::MarshalIndent(*c, "", "  ");
        if (!text.ok()) return fail(text.error());
        ctx.println(*text);
    } else {
        ctx.printf("docker: unknown command '%s'\n", sub);
    }
}

}  // namespace zelko::commands::apps
