// httpd: starts, stops and inspects the web server, the service "httpd".

#include <string>
#include <vector>

#include "cli/commands/command.h"
#include "cli/commands/http/http.h"
#include "cli/commands/http/internal/client.h"
#include "core/svc/httpd/client.h"

namespace zelko::commands::http {

namespace {

// The decimal integer at the start of `word` (an optional sign, then digits); nothing when
// it does not begin with one.
std::optional<int64_t> leadingInt(std::string_view word) {
    size_t i = 0;
    bool negative = false;
    // The sign is consumed here, so the check below looks at the character after it: "-", "+x" and
    // an empty word all give nothing, while "-5" goes on with the 5.
    if (i < word.size() && (word[i] == '-' || word[i] == '+')) negative = word[i++] == '-';
    if (i == word.size() || word[i] < '0' || word[i] > '9') return std::nullopt;
    int64_t v = 0;
    // Parsing stops at the first non-digit, so "80abc" gives 80. The cap is applied after each
    // digit, so v * 10 + 9 starts from at most 2^40 and cannot overflow int64_t, however many
    // digits follow.
    for (; i < word.size() && word[i] >= '0' && word[i] <= '9'; ++i)
        v = std::min<int64_t>(v * 10 + (word[i] - '0'), int64_t{1} << 40);
    return negative ? -v : v;
}

// Dispatches on the first word, with no words meaning "status". Only start and stop ask
// requireRootOrOwner first; status and log are open to any caller, and any other first word, even
// an option as in "httpd -p 80", ends at the usage text with status 1.
void cmdHttpd(CommandContext& ctx) {
    const Args& args = ctx.args();
    const std::string sub = args.empty() ? "status" : args[0];
    svc::HTTPDClient client(ctx.caller());
    if (sub == "start") {
        if (!ctx.requireRootOrOwner("httpd")) return;
        svc::HTTPDStartArg arg;
        // These defaults stand unless an option replaces them. Port must hold a value from here
        // on, because the success message dereferences it.
        arg.Port = 8080;
        arg.Root = "/var/www";
        arg.RedirectPort = 0;
        for (size_t i = 1; i < args.size(); ++i) {
            const std::string& w = args[i];
            const bool hasValue = i + 1 < args.size();
            // Tested before hasValue because it takes no value: in "httpd start -d" it is the last
            // word and must still count.
            if (w == "-d" || w == "--disk") {
                arg.Disk = true;
            } else if (!hasValue) {
                continue;  // an option without its value is ignored, like an unknown word
            } else if (w == "-p") {
                // The value is consumed even when it holds no number: "-p abc" skips both words
                // and leaves 8080 in place.
                if (auto n = leadingInt(args[++i])) arg.Port = *n;
            } else if (w == "--redirect") {
                if (auto n = leadingInt(args[++i])) arg.RedirectPort = *n;
            } else if (w == "-r") {
                // Paths are made absolute here, in the shell that knows the working directory,
                // before they go to the service.
                arg.Root = ctx.absPath(args[++i]);
            } else if (w == "-c" || w == "--cert") {
                arg.Cert = ctx.absPath(args[++i]);
            } else if (w == "-k" || w == "--key") {
                arg.Key = ctx.absPath(args[++i]);
            } else if (w == "-l" || w == "--log") {
                arg.Log = ctx.absPath(args[++i]);
            }
        }
        auto st = client.Start(arg);
        if (!st.ok()) {
            ctx.println(st.error().Message());
            ctx.setExit(1);
            return;
        }
        // The port in the reply wins when it is positive; otherwise the requested one is shown.
        const int64_t port = st->Port > 0 ? st->Port : *arg.Port;
        ctx.printf("httpd started: %s on :%d (root: %s, %s)\n", st->TLS ? "https" : "http", port,
                   arg.Root, st->Disk ? "disk" : "vfs");
        return;
    }
    if (sub == "stop") {
        if (!ctx.requireRootOrOwner("httpd")) return;
        (void)client.Stop();
        ctx.println("httpd stopped");
        return;
    }
    if (sub == "status") {
        // A failed call falls back to a default-built status. Finding the server not running
        // leaves the exit status alone.
        const svc::HTTPDStatus st = client.Status().value_or(svc::HTTPDStatus{});
        if (!st.Running) {
            ctx.println("httpd: not running");
            return;
        }
        std::string mode = st.Disk ? "disk" : "vfs";
        if (st.TLS) mode += ", tls";
        ctx.printf("httpd: running on :%d (root: %s, %s, uptime: %s, %d requests)\n", st.Port,
                   st.Root, mode, st.Uptime, st.Requests);
        return;
    }
    if (sub == "log") {
        // An empty log and a failed call both print nothing.
        for (const auto& e : client.Log().value_or(std::vector<svc::HTTPDLogEntry>{}))
            ctx.printf("%s %s %s %d %d\n", e.Time, e.Method, e.Path, e.Status, e.Size);
        return;
    }
    ctx.println("usage: httpd [start|stop|status|log] [-p port] [-r root] [-d] [-c cert -k key]");
    ctx.println("  -d  serve the real filesystem (streams, Range) instead of the VFS");
    ctx.println("  -c/-k  PEM cert and key: serve HTTPS");
    ctx.setExit(1);
}

// "httpd start &": the server started as in the foreground; the job then holds until killed.
void httpdJob(JobContext& job) {
    // The emptiness test must come first, since args()[0] needs an element.
    if (!job.args().empty() && job.args()[0] == "start") job.run("httpd", job.args());
    job.waitUntilKilled();
}

}  // namespace

std::vector<Command> Rows() {
    using enum Family;
    // The httpd row pairs httpdJob with JobEnd::WhenKilled because that function blocks in
    // waitUntilKilled; change the two together.
    return {
        {"httpd",
         {},
         cmdHttpd,
         Http,
         {Described("httpd [start|stop|status|log]", "Built-in HTTP file server")},
         Builtin::Yes,
         {httpdJob, JobEnd::WhenKilled}},
        {"curl",
         {},
         internal::cmdCurl,
         Http,
         {Described("curl [-X M] [-d data] [-v] <url>", "HTTP request, response to the screen")}},
        {"wget",
         {},
         internal::cmdWget,
         Http,
         {Described("wget [-O file] <url>", "Download to a file")}},
        // Not in the help text, which lists the shell's own commands.
        {"vorun", {"web"}, internal::cmdVorun, Applications, {}, Builtin::No},
    };
}

}  // namespace zelko::commands::http
