// vorun (also web): a line-oriented text browser. Each page is fetched through one session,
// its inline scripts run once against a document tree of their own, and the page is
// printed as text with its numbered links; then one command per line picks what comes next.

#include <charconv>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"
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
// Links listed under a page; the rest can still be followed by number.
constexpr size_t kListedLinks = 30;

// The localStorage files through the session's file host, where Nuvel keeps them too: one
// store for both browsers. A fresh system has no folder for them; the first write makes it.
class fileHostStorage final : public js::ServiceStorageFiles {
  public:
    explicit fileHostStorage(CommandContext& ctx) : ctx_(ctx) {}

    base::Result<std::string> Read(const std::string& path) override {
        auto text = ctx_.fs().ReadFile(path);
        // A file that is not there reads as empty; any other failure is one.
        if (!text.ok() && !ctx_.fs().Stat(path).ok()) return std::string();
        return text;
    }
    base::Result<void> Replace(const std::string& path, std::string_view text) override {
        return ctx_.fs().ReplaceMakingFolder(path, text, svc::Content::Text);
    }

  private:
    CommandContext& ctx_;  // the command's, which outlives the page's scripts
};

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
    js::LocalStorageFile local(std::make_shared<fileHostStorage>(ctx),
                               std::string(js::kLocalStorageDir), js::StorageOrigin(finalURL),
                               false);
    auto sessionStore = std::make_shared<js::StorageMap>();
    js::InstallStorage(vm, local.Map(), sessionStore);
    (void)js::bind::RunPageScripts(*dom, scripts);  // failing scripts do not stop the page
    if (!ctx.stopRequested()) vm.RunTasks();
    (void)local.Flush();  // the page is shown regardless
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
