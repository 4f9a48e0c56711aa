// vorun (also web): a line-oriented text browser. Each page is fetched through one session,
// its inline scripts run once against a document tree of their own, and the page is
// printed as text with its numbered links; then one command per line picks what comes next.

#include <charconv>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/http.h"
#include "base/io.h"
#include "base/json.h"
#include "base/strconv.h"
#include "cli/commands/command.h"
#include "cli/commands/http/internal/client.h"
#include "graphics/style/style.h"
#include "web/fetch/fetch.h"
#include "web/fetch/session.h"
#include "web/html/parse.h"
#include "web/html/render.h"
#include "web/js/bind/console.h"
#include "web/js/bind/dom.h"
#include "web/js/bind/storage.h"
#include "web/js/vm.h"

namespace zelko::commands::http::internal {

namespace {

constexpr std::string_view kPrompt = "vorun> ";
constexpr std::string_view kStorageDir = "/etc/nuvel/localstorage/";
// Links listed under a page; the rest can still be followed by number.
constexpr size_t kListedLinks = 30;

// Reads the JSON file at `path` into `target`; a missing, unreadable or undecodable file
// leaves it as it was.
void fsReadJSON(CommandContext& ctx, const std::string& path, js::StorageMap& target) {
    auto content = ctx.fs().ReadFile(path);
    if (!content.ok() || content->empty()) return;
    js::StorageMap decoded;
    if (base::json::Unmarshal(*content, decoded).ok()) target = std::move(decoded);
}

// Replaces the file at `path` with `value` as compact JSON; a failed write is not reported.
void fsWriteJSON(CommandContext& ctx, const std::string& path, const js::StorageMap& value) {
    auto text = base::json::Marshal(value);
    if (!text.ok()) return;
    (void)ctx.fs().WriteFile(path, *text, svc::Append::No);  // the page is shown regardless
}

// Whether any script has text to run: script elements with no content cost no interpreter
// and no file access.
bool hasScript(const std::vector<std::string>& scripts) {
    for (const std::string& s : scripts) {
        if (!base::strconv::TrimSpace(s).empty()) return true;
    }
    return false;
}

// Runs the page's inline scripts once against a tree of its own, with the origin's
// localStorage read before and written back after. An interrupt stops them as it stops a
// command.
void runScripts(CommandContext& ctx, const std::string& finalURL, const std::string& body,
                const std::vector<std::string>& scripts,
                const std::shared_ptr<fetch::Session>& session) {
    html::NodePtr tree = html::Parse(body);
    js::CleanWriter console(ctx.Writer());
    js::VM vm;
    vm.Out = &console;
    // Asked on the run's thread while this one waits for it.
    vm.Interrupted = [&ctx] { return ctx.stopRequested(); };
    vm.EnableEventLoop();
    js::Ref<js::bind::DOMBinding> dom = js::bind::BindDOM(vm, tree, finalURL, session);
    const std::string path = vorunLocalStoragePath(vorunOrigin(finalURL));
    auto local = std::make_shared<js::StorageMap>();
    fsReadJSON(ctx, path, *local);
    auto sessionStore = std::make_shared<js::StorageMap>();
    js::InstallStorage(vm, local, sessionStore);
    (void)js::bind::RunPageScripts(*dom, scripts);  // failing scripts do not stop the page
    if (!ctx.stopRequested()) vm.RunTasks();
    fsWriteJSON(ctx, path, *local);
}

// `text` from a page or its server without its control characters, as console output is
// passed on: a page's text, its link addresses and its address must not send escape
// sequences to the user's terminal.
std::string printable(std::string_view text) {
    base::StringWriter out;
    js::CleanWriter clean(out);
    if (!clean.Write(text).ok()) return "";  // a string writer fails only when memory runs out
    return out.Take();
}

// Prints the page as text, its links and the prompt.
void printPage(CommandContext& ctx, const std::string& finalURL, const html::Rendered& page) {
    ctx.print(style::Accent("┌─ Vorun ─ ") + style::Muted(printable(finalURL)) + "\n");
    ctx.print(printable(page.Text));
    ctx.print("\n");
    if (!page.Links.empty()) {
        ctx.print(style::Muted("─── links ───") + "\n");
        for (size_t i = 0; i < page.Links.size() && i < kListedLinks; ++i) {
            ctx.printf("  %s %s\n", style::Accent(base::Sprintf("[%d]", i + 1)),
                       style::Muted(printable(page.Links[i])));
        }
        if (page.Links.size() > kListedLinks) {
            ctx.printf("  %s\n", style::Muted(base::Sprintf("… and %d more",
                                                            page.Links.size() - kListedLinks)));
        }
    }
    ctx.print(style::Accent(kPrompt) + style::Muted("[n] follow · b back · o <url> · q quit\n"));
    ctx.print(kPrompt);
}

// The link number `s` names, or 0 when it names none of `count` links.
size_t linkNumber(std::string_view s, size_t count) {
    size_t n = 0;
    const char* end = s.data() + s.size();
    auto [ptr, ec] = std::from_chars(s.data(), end, n);
    if (s.empty() || ec != std::errc() || ptr != end || n < 1 || n > count) return 0;
    return n;
}

}  // namespace

std::string vorunOrigin(std::string_view address) {
    if (!base::http::ParseURL(address).ok()) return "unknown";
    // The authority as written: after "scheme://", before the path, query or fragment.
    std::string_view rest = address;
    const size_t scheme = rest.find("://");
    if (scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    if (rest.empty() || rest.front() == ':') return "unknown";
    return std::string(rest);
}

std::string vorunLocalStoragePath(std::string_view origin) {
    std::string name(origin);
    for (char& c : name) {
        if (c == ':' || c == '/') c = '_';
    }
    return std::string(kStorageDir) + name + ".json";
}

void cmdVorun(CommandContext& ctx) {
    runVorun(ctx, ctx.args());
}

void runVorun(CommandContext& ctx, const Args& args) {
    if (args.empty()) {
        ctx.println("usage: vorun <url>");
        ctx.setExit(1);
        return;
    }
    std::shared_ptr<fetch::Session> session = fetch::NewSession();
    std::vector<std::string> history;
    std::string next = args[0];
    base::LineReader& input = ctx.lineInput();
    for (;;) {
        auto fetched = session->Fetch(next);
        if (!fetched.ok()) {
            ctx.printf("vorun: %s\n", printable(base::Sprintf("%v", fetched.error())));
            ctx.setExit(1);
            return;
        }
        const std::string finalURL = fetched->finalURL;
        const html::Rendered page = html::Render(fetched->body);
        if (hasScript(page.Scripts)) {
            runScripts(ctx, finalURL, fetched->body, page.Scripts, session);
            if (ctx.stopRequested()) return;
        }
        printPage(ctx, finalURL, page);

        auto line = input.ReadLine();
        if (!line) return;
        const std::string_view cmd = base::strconv::TrimSpace(*line);
        if (cmd.empty() || cmd == "q") return;
        if (cmd == "b") {
            if (history.empty()) {
                ctx.println("vorun: no history");
                continue;
            }
            next = history.back();
            history.pop_back();
            continue;
        }
        if (cmd.starts_with("o ")) {
            history.push_back(finalURL);
            next = std::string(base::strconv::TrimSpace(cmd.substr(2)));
            continue;
        }
        const size_t n = linkNumber(cmd, page.Links.size());
        if (n == 0) {
            ctx.println("vorun: not a link number");
            continue;
        }
        history.push_back(finalURL);
        next = fetch::Resolve(finalURL, page.Links[n - 1]);
    }
}

}  // namespace zelko::commands::http::internal
